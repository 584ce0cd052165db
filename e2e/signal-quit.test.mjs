// The end of a session quits as Ctrl+Q does: notes typed a moment before a
// SIGTERM (a logout, a shutdown) are there after the restart, and the
// process went through the quit path rather than dying where it stood.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { appProcessOf, finishedSetup, holdsStill, lines, makeHome, openWorkspaceAt, startApp, storeAndReload, switchToSurface, until, waitForMounted } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

const UNIT = 'BIOL1001';
const NOTES_FIELD = "textarea[aria-label='My notes']";
const notesValue = (driver) => driver.executeScript('return document.querySelector(arguments[0])?.value ?? null', NOTES_FIELD);
const notesStill = (driver) => holdsStill(driver, NOTES_FIELD, 'the notes field holding still');

function deadlines() {
  const essay = new Date(Date.now() + 21 * 86_400_000);
  return JSON.stringify([{ id: 'manual:essay', unit: UNIT, name: 'Essay', weight: 40, due: essay.toISOString() }]);
}

for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  test(`notes typed and followed at once by ${signal} are there after a restart`, async () => {
    const home = finishedSetup(makeHome());
    const exitFile = join(home.home, 'exits');
    let app;
    try {
      app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile } });
      let { driver } = app;
      await switchToSurface(driver, 'workspace');
      await waitForMounted(driver);
      await storeAndReload(driver, { 'tessel-manual': deadlines() });
      await driver.executeScript('location.hash = arguments[0]', `#/units/${UNIT}/weeks/3?stream=lecture`);
      await until(async () => (await notesValue(driver)) === '', 'the notes field', 30_000);
      // Settled: the page has drawn its document side and holds still.
      await notesStill(driver);
      const pids = appProcessOf(home);
      assert.equal(pids.length, 1, `one app process for this home: ${JSON.stringify(pids)}`);

      // Typed, and the signal at once: well inside the page's quiet spell,
      // so only the quit path can have written the words.
      const field = await driver.findElement(By.css(NOTES_FIELD));
      await field.sendKeys('Last words');
      assert.equal(await notesValue(driver), 'Last words');
      process.kill(pids[0], signal);
      assert.deepEqual(await until(() => lines(exitFile).length && lines(exitFile), 'the app to exit'), ['0 quitting']);
      await app.quit();

      assert.deepEqual(readdirSync(join(home.appData, 'week-sessions')), [`${UNIT}.lecture.3.json`]);
      app = await openWorkspaceAt(home, `#/units/${UNIT}/weeks/3?stream=lecture`);
      driver = app.driver;
      await until(async () => (await notesValue(driver)) === 'Last words', 'the words in the notes field after the restart', 30_000);
    } finally {
      await app?.quit();
      home.dispose();
    }
  });
}

test('a second signal while a page still holds the quit up ends it at once', async () => {
  const home = finishedSetup(makeHome());
  const exitFile = join(home.home, 'exits');
  let app;
  try {
    app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile, TESSEL_LOG: '1' } });
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    // A page that never says it has kept what it holds.
    await driver.executeScript('window.__tesselBeforeQuit = () => new Promise(() => {})');
    const [pid] = appProcessOf(home);
    process.kill(pid, 'SIGTERM');
    await until(() => app.driverLog().includes('app: signal 15: quitting'), 'the first signal to be taken');
    process.kill(pid, 'SIGTERM');
    assert.deepEqual(await until(() => lines(exitFile).length && lines(exitFile), 'the app to exit'), ['0 quitting']);
    const log = app.driverLog();
    assert.ok(log.includes('app: signal 15 again: quitting at once'), log.slice(-2000));
    // Ended by the second signal, not by the wait's own limit.
    assert.ok(!log.includes('did not finish within'), log.slice(-2000));
  } finally {
    await app?.quit();
    home.dispose();
  }
});
