// Window capture in the real application under Xvfb: the student picks a
// window with a click (xdotool stands in for the hand), the popover steps
// aside during the pick and comes back after, and no temporary file stays.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, watch } from 'node:fs';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeOk, windowState, xdotool, until } from './harness.mjs';

/** Starts the capture without waiting; its outcome lands in window.__capture. */
const beginCapture = (driver) =>
  driver.executeScript(
    `window.__capture = null;
     window.__tessel.invoke('pim_screen_capture', {}).then(
       (value) => (window.__capture = { ok: value }),
       (reason) => (window.__capture = { err: reason }));`,
  );
const outcome = (driver) => until(() => driver.executeScript('return window.__capture'), 'the capture to finish', 20_000);

/** Width and height from a PNG's header. */
function pngSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG');
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), bytes: bytes.length };
}

test('a picked window comes back as a scaled PNG; a cancelled pick says so; the popover steps aside and returns', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  const created = new Set();
  let watcher;
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    assert.equal(await invokeOk(driver, 'pim_screen_status', {}), true);
    assert.equal(await invokeOk(driver, 'pim_screen_request', {}), true);

    // A workspace window wider than the limit, and the popover open.
    await invokeOk(driver, 'plugin:e2e|resize', { label: 'main', width: 1800, height: 900 });
    const main = await until(async () => {
      const s = await windowState(driver, 'main');
      return s.visible && s.width === 1800 ? s : null;
    }, 'the workspace window at 1800 wide');
    await invokeOk(driver, 'plugin:e2e|shortcut', {});
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover to show');

    watcher = watch(home.appData, (_, name) => {
      if (name?.startsWith('pim-capture-')) created.add(name);
    });

    // Pick: the popover goes away while the crosshair waits for the click.
    await beginCapture(driver);
    await until(async () => !(await windowState(driver, 'pim-popover')).visible, 'the popover to step aside');
    await new Promise((r) => setTimeout(r, 300));
    xdotool('mousemove', main.x + 400, main.y + 300);
    xdotool('click', 1);
    const picked = await outcome(driver);
    assert.ok(picked.ok, `capture: ${picked.err}`);
    const size = pngSize(picked.ok);
    assert.equal(size.width, 1568, 'the longer side is scaled to the limit');
    assert.equal(size.height, Math.round((900 * 1568) / 1800));
    assert.ok(size.bytes <= 5_200_000);
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover to come back');

    // Cancel: Escape while the crosshair waits.
    await beginCapture(driver);
    await until(async () => !(await windowState(driver, 'pim-popover')).visible, 'the popover to step aside again');
    await new Promise((r) => setTimeout(r, 300));
    xdotool('key', 'Escape');
    assert.deepEqual(await outcome(driver), { err: 'No window was picked' });
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover to come back after a cancel');

    // A second real capture, to compare the temporary names.
    await beginCapture(driver);
    await until(async () => !(await windowState(driver, 'pim-popover')).visible, 'the popover to step aside a third time');
    await new Promise((r) => setTimeout(r, 300));
    xdotool('mousemove', main.x + 200, main.y + 200);
    xdotool('click', 1);
    assert.ok((await outcome(driver)).ok);

    for (const name of created) assert.match(name, /^pim-capture-[0-9a-f]{16}(-scaled)?\.png$/);
    const captures = new Set([...created].map((n) => n.replace('-scaled', '')));
    assert.equal(captures.size, 2, `each capture has its own name: ${[...created].join(', ')}`);
    assert.deepEqual(
      readdirSync(home.appData).filter((n) => n.startsWith('pim-capture-')),
      [],
      'no capture is left in the app-data folder',
    );
  } finally {
    watcher?.close();
    await app.quit();
    home.dispose();
  }
});
