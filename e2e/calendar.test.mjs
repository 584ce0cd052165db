// The real application subscribes to calendars on the stand-in's hosts: the
// native feed fetch asks before it contacts a new server, and the test answers
// the dialog the way a student would, with the mouse. The timetable survives a
// reload of the page through the study data store's file, and a Canvas calendar feed
// that stops working puts the title bar's connection line in attention.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, xdotool, until, screenshot, storeAndReload } from './harness.mjs';
const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');
import { startCanvasStandin, CANVAS_HOST, FEED_PATH, TIMETABLE_HOST, TIMETABLE_PATH } from './standins/canvas.mjs';

let standin;
let home;
let app;

before(async () => {
  standin = await startCanvasStandin();
  home = finishedSetup(makeHome());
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

function visibleWindows() {
  try {
    return new Set(xdotool('search', '--onlyvisible', '--name', '.*').trim().split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
}

function geometryOf(id) {
  return Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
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
  // A window is mapped once laid out, but may still take its final size:
  // click once two readings agree.
  let last = '';
  const { WIDTH, HEIGHT } = await until(() => {
    const now = geometryOf(dialog);
    const same = JSON.stringify(now) === last;
    last = JSON.stringify(now);
    return same ? now : null;
  }, 'the dialog to settle');
  xdotool('mousemove', '--window', dialog, String(Math.round(WIDTH * (allow ? 0.75 : 0.25))), String(HEIGHT - 14));
  xdotool('click', '1');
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
  await startInPage(driver, 'timetable', 'return calendar.subscribe(args[0], "Semester timetable").then((t) => JSON.parse(JSON.stringify(t)));', link);
  await answerDialog(before, true);
  const result = await outcome(driver, 'timetable');
  assert.ok('ok' in result, JSON.stringify(result));
  const timetable = result.ok;
  assert.equal(timetable.events.length, 23);
  assert.deepEqual(new Set(timetable.events.map((e) => `${e.unit} ${e.title}`)), new Set(['ABCD1234 Lecture', 'ABCD1234 Tutorial', 'BIOL2001 Laboratory']));
  assert.equal(timetable.source.url, link);
  assert.deepEqual(Object.values(approvals() ?? {}).flat().filter((h) => h === TIMETABLE_HOST), [TIMETABLE_HOST], JSON.stringify(approvals()));

  // A timetable an older version left in local storage moves to the
  // timetable's file when the window loads again, and the subscription is
  // refreshed in the background without asking again: the file then keeps
  // the calendar's text.
  const fetchedBefore = standin.requests.filter((r) => r.path === TIMETABLE_PATH).length;
  await storeAndReload(driver, { 'tessel-timetable': JSON.stringify({ ...timetable, events: timetable.events.slice(0, 2) }) });
  await until(() => standin.requests.filter((r) => r.path === TIMETABLE_PATH).length > fetchedBefore, 'the background refresh');
  const kept = () => {
    const file = join(home.appData, 'class-timetable.json');
    const t = existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
    return t && typeof t.calendar === 'string' && t.calendar.includes('BEGIN:VCALENDAR') ? t : null;
  };
  const restored = await until(kept, 'the refreshed timetable in its file');
  assert.equal(restored.source.label, 'Semester timetable');
  assert.equal(await driver.executeScript('return localStorage.getItem("tessel-timetable")'), null, 'moved out of local storage');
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

// Screenshots go here when asked for (TESSEL_SHOTS=folder).
const SHOTS = process.env.TESSEL_SHOTS;
async function shoot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await driver.executeAsyncScript('document.fonts.ready.then(() => setTimeout(arguments[0], 400))');
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await screenshot(driver), 'base64'));
}

const pageText = (driver) => driver.executeScript('return document.querySelector("main")?.innerText ?? document.body.innerText');
const button = (driver, name) =>
  until(
    () => driver.executeScript('return [...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === arguments[0] || b.getAttribute("aria-label") === arguments[0]) ?? null', name),
    `the button ${name}`,
  );

test('the calendar page: weeks across months, and suggestions accepted one by one', async () => {
  const { driver } = app;
  // Two open deadlines three weeks out, so next week has room for suggestions whatever the hour.
  const due = new Date(Date.now() + 21 * 86_400_000).toISOString();
  const manual = [
    { id: 'manual:e2e1', unit: 'ABCD1234', name: 'Essay', weight: 40, due },
    { id: 'manual:e2e2', unit: 'BIOL2001', name: 'Lab report', weight: 20, due },
  ];
  await storeAndReload(driver, { 'tessel-manual': JSON.stringify(manual), 'tessel-study-blocks': null }, { hash: '#/' });
  await driver.executeScript('location.hash = "#/calendar"');
  await until(async () => /Subscribed to your timetable/.test(await pageText(driver)), 'the calendar page with the timetable line');
  assert.doesNotMatch(await pageText(driver), /coming soon/i);

  // Walk forward until a week spans two months: its range names both.
  const meta = () => driver.executeScript('return document.querySelector("main header h1 + div")?.textContent ?? ""');
  let range = '';
  for (let i = 0; i < 6; i += 1) {
    range = await meta();
    if (/^\d{1,2} [A-Z][a-z]{2} to /.test(range)) break;
    await (await button(driver, 'Next week')).click();
  }
  const m = /^(\d{1,2}) ([A-Z][a-z]{2}) to (\d{1,2}) ([A-Z][a-z]{2})( \d{4})?/.exec(range);
  assert.ok(m, `a week across two months reads "29 Jun to 5 Jul": ${range}`);
  assert.notEqual(m[2], m[4]);
  // Walking forward, Sunday lies in another year only across December's end: then, and only then, the year shows.
  assert.equal(Boolean(m[5]), m[2] === 'Dec' && m[4] === 'Jan', range);

  await (await button(driver, 'Today')).click();
  await (await button(driver, 'Next week')).click();
  await (await button(driver, 'Plan my week')).click();
  const counter = () => driver.executeScript('return document.querySelector("[aria-label=\'Suggested study blocks\']")?.innerText ?? ""');
  const first = await until(async () => ((await counter()).match(/1 of (\d+)/) ? await counter() : null), 'the suggestions');
  const total = Number(/1 of (\d+)/.exec(first)[1]);
  assert.ok(total >= 2, first);
  await shoot(driver, 'calendar-light');

  // The day's blocks and suggestions lie on a layer over its classes: the pointer
  // still reaches each class (its tooltip) and each suggestion.
  const hits = await driver.executeScript(`
    const under = (el) => { el.scrollIntoView({ block: 'center' }); const s = el.getBoundingClientRect(); return document.elementFromPoint(s.left + s.width / 2, s.top + Math.min(s.height / 2, 6)); };
    const items = [...document.querySelectorAll('main [role=gridcell] button[aria-label^="Suggested:"], main [role=gridcell] [title*=" Study:"]')];
    const classes = [...document.querySelectorAll('main [role=gridcell] [title]')].filter((el) => !items.some((i) => i === el || i.contains(el)));
    const missed = [];
    // A class may lie under a later one: the pointer then finds that one's tooltip.
    for (const el of classes) { const hit = under(el); if (!hit?.closest('main [role=gridcell] [title]') && !items.some((i) => i.contains(hit))) missed.push(el.title + ' -> ' + (hit?.outerHTML ?? 'nothing').slice(0, 80)); }
    for (const el of items) { const hit = under(el); if (!el.contains(hit)) missed.push(el.getAttribute('aria-label') + ' -> ' + (hit?.outerHTML ?? 'nothing').slice(0, 80)); }
    // The time line is a mark only: the pointer goes through it to what lies under it.
    const line = document.querySelector('main [role=gridcell] > div:last-child > div[aria-hidden]');
    if (line && line.contains(under(line))) missed.push('the time line takes the pointer');
    return { classes: classes.length, items: items.length, missed };`);
  assert.ok(hits.classes > 0 && hits.items >= 2, JSON.stringify(hits));
  assert.deepEqual(hits.missed, []);
  const second = (await driver.findElements(By.css('main [role=gridcell] button[aria-label^="Suggested:"]')))[1];
  await driver.actions().move({ origin: second }).click().perform();
  await until(async () => (await counter()).includes(`2 of ${total}`), 'the pressed suggestion selected');

  await (await button(driver, 'Accept')).click();
  await until(async () => (await counter()).includes(`1 of ${total - 1}`), 'the next suggestion selected');
  const kept = await driver.executeScript('return JSON.parse(localStorage.getItem("tessel-study-blocks") || "{}")');
  const blocks = Object.values(kept).flat();
  assert.equal(blocks.length, 1, JSON.stringify(kept));
  assert.equal(blocks[0].source, 'week');
  assert.equal(await driver.executeScript('return document.querySelectorAll("main [title*=\'Study:\']").length'), 1);

  await storeAndReload(driver, { 'tessel-theme': 'dark' });
  await until(async () => /Subscribed to your timetable/.test(await pageText(driver)), 'the calendar page again');
  await (await button(driver, 'Next week')).click();
  await until(() => driver.executeScript('return document.querySelectorAll("main [title*=\'Study:\']").length === 1'), 'the kept block');
  await shoot(driver, 'calendar-dark');
  await (await button(driver, 'Month')).click();
  await until(() => driver.executeScript('return document.querySelector("main [role=grid][aria-label=Month]") !== null'), 'the month grid');
  await shoot(driver, 'calendar-month-dark');
  await driver.executeScript("localStorage.setItem('tessel-theme', 'light')");
});
