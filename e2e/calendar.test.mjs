// The real application subscribes to calendars on the stand-in's hosts: the
// native feed fetch asks before it contacts a new server, and the test answers
// the dialog the way a student would, with the mouse. The timetable survives a
// reload of the page through the study data store, and a Canvas calendar feed
// that stops working puts the title bar's connection line in attention.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, until } from './harness.mjs';
import { startCanvasStandin, CANVAS_HOST, FEED_PATH, TIMETABLE_HOST, TIMETABLE_PATH } from './standins/canvas.mjs';

let standin;
let home;
let app;

before(async () => {
  standin = await startCanvasStandin();
  home = makeHome();
  app = await startApp({ home, env: standin.appEnv() });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  home?.dispose();
  await standin?.close();
});

/** Starts `body` (an async function's text, given the calendar module as `calendar`) in the page, under a name. */
async function startInPage(driver, name, body, ...args) {
  const started = await driver.executeScript(
    `const [name, ...args] = arguments;
     const features = window.__tesselFeatures;
     if (!features) return 'the page exposes no features to this session';
     window.__calendarRuns = window.__calendarRuns || {};
     window.__calendarRuns[name] = null;
     features.calendar().then((calendar) => (async (calendar, ...args) => { ${body} })(calendar, ...args))
       .then((ok) => { window.__calendarRuns[name] = { ok }; },
             (e) => { window.__calendarRuns[name] = { err: e && e.message ? e.name + ': ' + e.message : String(e) }; });
     return 'started';`,
    name,
    ...args,
  );
  assert.equal(started, 'started');
}

async function outcome(driver, name) {
  return until(() => driver.executeScript('return (window.__calendarRuns || {})[arguments[0]] || null', name), `the page's ${name}`, 30_000);
}

const x = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

function visibleWindows() {
  try {
    return new Set(x('search', '--onlyvisible', '--name', '.*').split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
}

function geometryOf(id) {
  return Object.fromEntries(x('getwindowgeometry', '--shell', id).split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

/**
 * Waits for the confirmation dialog (a window of some size that was not there
 * before) and presses one of its buttons, which share its bottom edge:
 * "Don't allow" on the left half, "Allow" on the right.
 */
async function answerDialog(before, allow) {
  const dialog = await until(
    () => [...visibleWindows()].find((id) => !before.has(id) && geometryOf(id).WIDTH > 100) ?? null,
    'the calendar confirmation dialog',
    20_000,
  );
  // Let it finish drawing before the click.
  await new Promise((r) => setTimeout(r, 300));
  const { WIDTH, HEIGHT } = geometryOf(dialog);
  x('mousemove', '--window', dialog, String(Math.round(WIDTH * (allow ? 0.75 : 0.25))), String(HEIGHT - 14));
  x('click', '1');
  await until(() => !visibleWindows().has(dialog), 'the dialog to close', 10_000);
}

const approvals = () => {
  const file = join(home.appData, 'calendar-hosts.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

test('a timetable subscription asks once for its server and comes back after a reload', async () => {
  const { driver } = app;
  const link = `webcal://${TIMETABLE_HOST}${TIMETABLE_PATH}`;
  const before = visibleWindows();
  await startInPage(driver, 'timetable', 'return calendar.subscribe(args[0], "Semester timetable");', link);
  await answerDialog(before, true);
  const result = await outcome(driver, 'timetable');
  assert.ok('ok' in result, JSON.stringify(result));
  const timetable = result.ok;
  assert.equal(timetable.events.length, 23);
  assert.deepEqual(new Set(timetable.events.map((e) => `${e.unit} ${e.title}`)), new Set(['ABCD1234 Lecture', 'ABCD1234 Tutorial', 'BIOL2001 Laboratory']));
  assert.equal(timetable.source.url, link);
  assert.deepEqual(Object.values(approvals() ?? {}).flat().filter((h) => h === TIMETABLE_HOST), [TIMETABLE_HOST], JSON.stringify(approvals()));

  // What the store keeps is read back when the window loads again, and the
  // subscription is refreshed in the background without asking again.
  await driver.executeScript('localStorage.setItem("tessel-timetable", JSON.stringify(arguments[0]))', { ...timetable, events: timetable.events.slice(0, 2) });
  const fetchedBefore = standin.requests.filter((r) => r.path === TIMETABLE_PATH).length;
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await until(() => standin.requests.filter((r) => r.path === TIMETABLE_PATH).length > fetchedBefore, 'the background refresh');
  const restored = await until(
    () => driver.executeScript('const t = JSON.parse(localStorage.getItem("tessel-timetable") || "null"); return t && t.events.length === 23 ? t : null'),
    'the refreshed timetable in local storage',
  );
  assert.equal(restored.source.label, 'Semester timetable');
  assert.equal(visibleWindows().size, before.size, 'no second dialog');
});

test('the Canvas calendar feed: a refused server, then deadlines, then a feed that stops working', async () => {
  const { driver } = app;
  const link = `webcal://${CANVAS_HOST}${FEED_PATH}`;
  const base = `https://${CANVAS_HOST}`;
  const connect = 'return calendar.connectFeed(args[0], args[1]).then((r) => ({ r, summary: calendar.feedSummary(r.deadlines) }));';

  let before = visibleWindows();
  await startInPage(driver, 'refused', connect, link, base);
  await answerDialog(before, false);
  const refused = await outcome(driver, 'refused');
  assert.equal(refused.err, "FeedError: The download wasn't allowed.");

  before = visibleWindows();
  await startInPage(driver, 'feed', connect, link, base);
  await answerDialog(before, true);
  const connected = await outcome(driver, 'feed');
  assert.ok('ok' in connected, JSON.stringify(connected));
  assert.equal(connected.ok.r.url, `https://${CANVAS_HOST}${FEED_PATH}`);
  assert.ok(connected.ok.r.deadlines.some((d) => d.title === 'Essay 1' && d.unit === 'ABCD1234'));
  assert.match(connected.ok.summary, /^Found \d+ deadlines across 1 unit$/);
  const statusLine = () => driver.executeScript('return [...document.querySelectorAll("header a")].map((a) => a.textContent).join("|")');
  assert.doesNotMatch(await statusLine(), /Needs attention/);

  standin.failures.set(FEED_PATH, 404);
  await startInPage(driver, 'refresh', 'return calendar.refreshFeed();');
  const refreshed = await outcome(driver, 'refresh');
  assert.equal(refreshed.ok.error.title, 'The link stopped working.');
  assert.deepEqual(refreshed.ok.deadlines, connected.ok.r.deadlines);
  await until(async () => /Needs attention/.test(await statusLine()), 'the title bar to ask for attention');
});
