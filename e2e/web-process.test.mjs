// The web process that draws every page: its module collects the heap when
// the engine has its private full collection and falls back when it does not;
// one slow collection is never followed at once by another; a web process
// that dies is brought back with the page where the student was; and a page
// that keeps dying is left with a sentence saying so until a spell has passed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync, writeFileSync, existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, xdotool, until } from './harness.mjs';

// The same module as the app's, built with switches a test turns on from the
// environment: act as an engine without the private symbols, be slow, trace.
const TEST_MODULES = join(ROOT, 'build/tests/web-extensions');
const IDLE_LINE = "shell: collected the web process's heap when idle";
const FALLBACK_LINE = 'collections fall back to asking the engine for one soon';

const count = (app, text) => app.driverLog().split('\n').filter((l) => l.includes(text)).length;

// On a failure, what the shell said, to tell why.
async function explained(app, run) {
  try {
    await run();
  } catch (error) {
    const said = app.driverLog().split('\n').filter((l) => l.includes('shell:') || l.includes('WebKit')).slice(-40).join('\n');
    error.message += `\n--- the shell said:\n${said}`;
    throw error;
  }
}

/** The web process drawing this home's pages: the one WebKit process whose HOME is the test's. */
function webProcessOf(home) {
  const found = [];
  for (const pid of readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home.home}`)) found.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function showRoute(driver, hash) {
  await driver.executeScript('location.hash = arguments[0]', hash);
  await until(() => driver.executeScript('return location.hash === arguments[0]', hash), `the route ${hash}`);
}

/** The workspace mounted and on its calendar, where a crash should bring it back to. */
async function workspaceAtCalendar(driver) {
  await switchToSurface(driver, 'workspace');
  await waitForMounted(driver);
  await showRoute(driver, '#/calendar');
}

/** The web processes of this home once the one with pid `gone` has been replaced. */
const replacedProcesses = (home, gone, what) =>
  until(() => {
    const now = webProcessOf(home);
    return now.length > 0 && !now.includes(gone) && now;
  }, what);

test('without the engine\'s private collection the module falls back, and every window keeps working', async () => {
  assert.ok(existsSync(TEST_MODULES), `no test module at ${TEST_MODULES}: build first`);
  const home = finishedSetup(makeHome());
  const app = await startApp({
    home,
    env: { TESSEL_LOG: '1', TESSEL_WEB_EXTENSIONS_DIR: TEST_MODULES, TESSEL_COLLECT_HIDE_PRIVATE: '1' },
  });
  try {
    await explained(app, async () => {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await until(() => count(app, IDLE_LINE) >= 1, 'the collection after start-up', 30_000);
    await showRoute(driver, '#/calendar');
    await until(() => count(app, IDLE_LINE) >= 2, 'a second collection after a page was left', 30_000);
    assert.equal(count(app, FALLBACK_LINE), 1, 'the fall-back is logged once');
    const forced = await invokeFromPage(driver, 'plugin:e2e|collect', { label: 'main' });
    assert.equal(forced.ok?.full, false, JSON.stringify(forced));
    for (const surface of ['workspace', 'orb', 'popover']) {
      await switchToSurface(driver, surface);
      await until(() => driver.executeScript("return document.readyState === 'complete'"), `the ${surface} page`);
      const echo = await invokeFromPage(driver, 'plugin:e2e|json', { surface });
      assert.deepEqual(echo.ok?.echo, { surface }, `the ${surface} window answers`);
    }
    assert.equal(count(app, FALLBACK_LINE), 1, 'and only once');
    assert.equal(count(app, 'stopped: it crashed'), 0);
    });
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a collection slower than the limit is not followed by another until it has answered, and then after a rest', async () => {
  const home = finishedSetup(makeHome());
  const delay = join(home.home, 'collect-delay');
  const trace = join(home.home, 'collect-trace');
  const app = await startApp({
    home,
    env: { TESSEL_LOG: '1', TESSEL_WEB_EXTENSIONS_DIR: TEST_MODULES, TESSEL_COLLECT_DELAY_FILE: delay, TESSEL_COLLECT_TRACE: trace },
  });
  const traced = () => (existsSync(trace) ? readFileSync(trace, 'utf8').trim().split('\n').map((l) => l.split(' ')) : []);
  try {
    await explained(app, async () => {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await until(() => count(app, IDLE_LINE) >= 1, 'the collection after start-up', 30_000);
    const before = traced().length;
    // From now on each collection holds the page 12 s, more than the shell's 10 s limit.
    writeFileSync(delay, '12000');
    // A page left: an idle collection falls due 5 s later, while the slow one below still runs.
    await showRoute(driver, '#/calendar');
    const slow = await invokeFromPage(driver, 'plugin:e2e|collect', { label: 'main' });
    assert.equal(slow.err, 'The web process did not collect its memory in time.', JSON.stringify(slow));
    await until(() => count(app, 'a collection held the web process for') >= 1, 'the slow collection answered', 30_000);
    writeFileSync(delay, '0');
    // Another asked for now runs at once; had the idle one gone out meanwhile,
    // it would stand between them in the web process.
    const next = await invokeFromPage(driver, 'plugin:e2e|collect', { label: 'main' });
    assert.ok(next.ok, JSON.stringify(next));
    const lines = traced().slice(before);
    assert.deepEqual(lines.map(([what]) => what), ['begin', 'end', 'begin', 'end'], JSON.stringify(lines));
    assert.ok(Number(lines[2][1]) >= Number(lines[1][1]), 'one at a time');
    assert.ok(Number(lines[1][1]) - Number(lines[0][1]) >= 12_000, 'the first was the slow one');
    });
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a web process that dies is brought back, with the page where the student was', async () => {
  const home = finishedSetup(makeHome());
  const app = await startApp({ home, env: { TESSEL_LOG: '1' } });
  try {
    await explained(app, async () => {
    const { driver } = app;
    await workspaceAtCalendar(driver);
    await driver.executeScript('window.__beforeCrash = true');
    const [pid, ...others] = webProcessOf(home);
    assert.ok(pid, 'the web process was found');
    assert.deepEqual(others, [], 'every window shares the one web process');
    const collectedBefore = count(app, IDLE_LINE);
    process.kill(pid, 'SIGKILL');
    // WebKit's driver loses a page whose process ended (its scripts answer
    // from nowhere afterwards), so the page's return is read from the shell.
    await until(
      () => count(app, 'window main is back at tessel://localhost/index.html#/calendar') === 1,
      'the workspace page loaded again on its route',
      30_000,
    );
    for (const label of ['main', 'pim-orb', 'pim-popover']) assert.equal(count(app, `window ${label} reloads`), 1, label);
    const [again, ...more] = await replacedProcesses(home, pid, 'a new web process');
    assert.deepEqual(more, [], 'the windows share the new one too');
    // The new process collects as the old one did: it has the module, and the page lives.
    await until(() => count(app, IDLE_LINE) > collectedBefore, 'a collection in the new process', 30_000);
    assert.ok(again > 0);
    });
  } finally {
    await app.quit();
    home.dispose();
  }
});

/** The main window's picture, from the display itself: WebKit's driver is gone once a page has crashed. */
function mainWindowShot(file) {
  const ids = xdotool('search', '--onlyvisible', '--name', '^Tessel$').trim().split('\n');
  const area = (id) => {
    const g = xdotool('getwindowgeometry', '--shell', id);
    return Number(/WIDTH=(\d+)/.exec(g)?.[1] ?? 0) * Number(/HEIGHT=(\d+)/.exec(g)?.[1] ?? 0);
  };
  const id = ids.filter(Boolean).sort((a, b) => area(b) - area(a))[0];
  assert.ok(id, 'the main window is on the display');
  execFileSync('import', ['-window', id, file]);
  return file;
}

/** The darkest and the mean grey of a picture (or of its left `strip` share), 0 (black) to 1 (white). */
function greys(file, strip = 1) {
  const crop = `${Math.round(strip * 100)}%x100%+0+0`;
  const [min, mean] = execFileSync('convert', [file, '-crop', crop, '-colorspace', 'Gray', '-format', '%[fx:minima] %[fx:mean]', 'info:'], { encoding: 'utf8' })
    .trim()
    .split(' ')
    .map(Number);
  return { min, mean };
}

test('after the fourth crash in a spell the workspace window says why, and its page is tried again once the spell has passed', async () => {
  const home = finishedSetup(makeHome());
  const SPELL_MS = 20_000;
  const app = await startApp({ home, env: { TESSEL_LOG: '1', TESSEL_E2E_RELOAD_SPELL_MS: String(SPELL_MS) } });
  const shots = process.env.TESSEL_SHOTS ?? home.home;
  mkdirSync(shots, { recursive: true });
  try {
    await explained(app, async () => {
    await workspaceAtCalendar(app.driver);
    let [pid] = webProcessOf(home);
    for (let crash = 1; crash <= 4; crash += 1) {
      assert.ok(pid, `a web process before crash ${crash}`);
      process.kill(pid, 'SIGKILL');
      if (crash === 4) break;
      await until(() => count(app, 'window main is back at tessel://localhost/index.html#/calendar') === crash, `the page back after crash ${crash}`, 30_000);
      [pid] = await replacedProcesses(home, pid, `a new web process after crash ${crash}`);
    }
    await until(() => count(app, 'window main says why it stopped') === 1, 'the window saying why', 30_000);
    assert.equal(count(app, 'window main reloads'), 3, 'no fourth reload');
    // The sentence is dark text on a light page: no longer an empty white window.
    const stopped = join(shots, 'crash-limit-sentence.png');
    await until(() => greys(mainWindowShot(stopped)).min < 0.4, 'words in the main window', 30_000);
    assert.ok(greys(stopped).mean > 0.8, 'a light page with a line of text');

    // Once the spell has passed, the page is loaded again where the student was.
    await until(() => count(app, 'window main tries its page again') === 1, 'the try after the spell', SPELL_MS + 60_000);
    await until(() => count(app, 'window main is back at tessel://localhost/index.html#/calendar') === 4, 'the page back after the spell', 30_000);
    // The workspace draws again: its sidebar's words down the left edge,
    // where the sentence's page and the splash before the frame are empty.
    assert.ok(greys(stopped, 0.15).min > 0.8, 'nothing at the left edge of the sentence');
    const back = join(shots, 'crash-limit-tried-again.png');
    await until(() => greys(mainWindowShot(back), 0.15).min < 0.4, 'the workspace drawn again', 30_000);
    // And a crash after that is brought back as the first one was.
    const [again] = await replacedProcesses(home, pid, 'the web process of the try');
    process.kill(again, 'SIGKILL');
    await until(() => count(app, 'window main is back at tessel://localhost/index.html#/calendar') === 5, 'the page back after a later crash', 30_000);
    });
  } finally {
    await app.quit();
    home.dispose();
  }
});
