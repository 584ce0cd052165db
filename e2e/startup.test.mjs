// Start-up, windows and shutdown of the real application.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, invokeOk, windowState, xdotool, until, lines } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

test('windows: the workspace shows at its size, the orb floats, the popover waits hidden, closing hides', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    const main = await windowState(driver, 'main');
    assert.deepEqual([main.visible, main.width, main.height], [true, 1440, 900]);
    // No screen here has a notch, so the persona whose home is the notch is the orb.
    const orbShown = await until(async () => {
      const s = await windowState(driver, 'pim-orb');
      return s.visible ? s : null;
    }, 'the orb to show');
    assert.equal(orbShown.exists, true);
    const hiddenPopover = await windowState(driver, 'pim-popover');
    assert.deepEqual([hiddenPopover.exists, hiddenPopover.visible], [true, false]);
    const orb = await windowState(driver, 'pim-orb');
    assert.deepEqual([orb.width, orb.height], [72, 72]);
    const popover = await windowState(driver, 'pim-popover');
    assert.deepEqual([popover.width, popover.height], [360, 520]);

    // The workspace cannot be made smaller than its minimum.
    await invokeOk(driver, 'plugin:e2e|resize', { label: 'main', width: 800, height: 600 });
    const small = await until(async () => {
      const s = await windowState(driver, 'main');
      return s.width !== 1440 || s.height !== 900 ? s : (await new Promise((r) => setTimeout(r, 300)), s);
    }, 'a resize');
    assert.ok(small.width >= 1100 && small.height >= 700, `${small.width}x${small.height}`);

    // The shortcut's action toggles the popover.
    await invokeOk(driver, 'plugin:e2e|shortcut');
    assert.equal((await windowState(driver, 'pim-popover')).visible, true);
    await invokeOk(driver, 'plugin:e2e|shortcut');
    assert.equal((await windowState(driver, 'pim-popover')).visible, false);

    // The close button only hides the workspace while the app is not quitting.
    await invokeOk(driver, 'plugin:e2e|request_close', { label: 'main' });
    const closed = await until(async () => {
      const s = await windowState(driver, 'main');
      return s.visible === false ? s : null;
    }, 'main to hide');
    assert.deepEqual([closed.exists, closed.quitting], [true, false]);
    await invokeOk(driver, 'plugin:e2e|tray_menu', { id: 'pim-open' });
    assert.equal((await windowState(driver, 'main')).visible, true);

    // A first start on a clean machine makes the notch the persona's home.
    const pim = JSON.parse(readFileSync(join(home.appData, 'pim.json'), 'utf8'));
    assert.equal(pim.home, 'notch');
    assert.equal(pim.offer ?? false, false);
  } finally {
    await app.quit();
    home.dispose();
  }
});

// The shortcut as a student presses it: a real X key event on the test
// display, caught by the application's key grab.
test('the global shortcut: a real Ctrl+Shift+O opens the popover, a second press closes it', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  const popover = () => windowState(app.driver, 'pim-popover');
  // A wrong answer shows at once; the right one holds for a while.
  const holds = async (visible) => {
    for (let i = 0; i < 8; i++) {
      assert.equal((await popover()).visible, visible);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await until(async () => (await windowState(driver, 'pim-orb')).visible, 'the orb to show');
    assert.equal((await popover()).visible, false);

    xdotool('key', '--clearmodifiers', 'ctrl+shift+o');
    const shown = await until(async () => {
      const s = await popover();
      return s.visible ? s : null;
    }, 'the popover to open on the first press');
    await holds(true);

    // The popover holds the keyboard focus, as it does after a student opens it:
    // the second press's key grab then takes the focus from it.
    const xid = String(shown.xid);
    if (xdotool('getwindowfocus').trim() !== xid) xdotool('windowfocus', '--sync', xid);
    assert.equal(xdotool('getwindowfocus').trim(), xid);
    await new Promise((r) => setTimeout(r, 300));

    xdotool('key', '--clearmodifiers', 'ctrl+shift+o');
    await until(async () => !(await popover()).visible, 'the popover to close on the second press');
    await holds(false);

    // And a third press opens it again.
    xdotool('key', '--clearmodifiers', 'ctrl+shift+o');
    await until(async () => (await popover()).visible, 'the popover to open on the third press');
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('"Quit Tessel" ends the process with status 0 and the quitting flag set', async () => {
  const home = makeHome();
  const exitFile = join(home.home, 'exits');
  const app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile } });
  try {
    await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver);
    await invokeFromPage(app.driver, 'plugin:e2e|tray_menu', { id: 'pim-quit' }).catch(() => {});
    assert.deepEqual(await until(() => lines(exitFile).length && lines(exitFile), 'the app to exit'), ['0 quitting']);
  } finally {
    await app.quit();
    home.dispose();
  }
});

// Ctrl+Q as a student presses it, on a display with no tray host: the key is
// the only way out besides the window's menu, and it must work in every window.
for (const label of ['main', 'pim-popover']) {
  test(`a real Ctrl+Q in ${label} ends the process with status 0 and the quitting flag set`, async () => {
    const home = makeHome();
    const exitFile = join(home.home, 'exits');
    const app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile } });
    try {
      const { driver } = app;
      await switchToSurface(driver, 'workspace');
      await waitForMounted(driver);
      if (label === 'pim-popover') await invokeOk(driver, 'plugin:e2e|shortcut');
      const shown = await until(async () => {
        const s = await windowState(driver, label);
        return s.visible ? s : null;
      }, `${label} to show`);
      const xid = String(shown.xid);
      // With no window manager the focus may rest on the pointer's root, which xdotool cannot name.
      const focused = () => {
        try {
          return xdotool('getwindowfocus').trim();
        } catch {
          return null;
        }
      };
      if (focused() !== xid) xdotool('windowfocus', '--sync', xid);
      assert.equal(focused(), xid);
      // A plain q typed into the page quits nothing: it reaches the page as
      // a key like any other, and the app still answers after it.
      await switchToSurface(driver, label === 'main' ? 'workspace' : 'popover');
      await driver.executeScript("window.__typed = []; window.addEventListener('keydown', (e) => window.__typed.push(e.key), true);");
      xdotool('key', '--clearmodifiers', 'q');
      await until(() => driver.executeScript("return window.__typed.includes('q')"), 'the q to reach the page');
      assert.equal((await windowState(driver, label)).visible, true);
      assert.deepEqual(lines(exitFile), []);
      xdotool('key', '--clearmodifiers', 'ctrl+q');
      assert.deepEqual(await until(() => lines(exitFile).length && lines(exitFile), 'the app to exit'), ['0 quitting']);
    } finally {
      await app.quit();
      home.dispose();
    }
  });
}

test('"Quit Tessel" in the window\'s menu ends the process with status 0', async () => {
  const home = finishedSetup(makeHome());
  const exitFile = join(home.home, 'exits');
  const app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile } });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    const menu = await until(async () => (await driver.findElements(By.css('button[aria-haspopup="menu"][aria-label^="Tessel"]')))[0], 'the window menu');
    await menu.click();
    // The menu settles after it opens; read the item once it holds still.
    const item = await until(
      () => driver.executeScript(`const b = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.includes('Quit Tessel'));
        return b ? [b.getAttribute('aria-keyshortcuts'), b.textContent] : null;`),
      'the Quit item',
    );
    assert.deepEqual(item, ['Control+Q', 'Quit TesselCtrl+Q']);
    await driver.executeScript(`[...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.includes('Quit Tessel')).click()`).catch(() => {});
    assert.deepEqual(await until(() => lines(exitFile).length && lines(exitFile), 'the app to exit'), ['0 quitting']);
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('the popover follows a theme chosen in the workspace while it stays open', async () => {
  const home = finishedSetup(makeHome());
  const app = await startApp({ home });
  try {
    const { driver } = app;
    const workspace = await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await invokeOk(driver, 'plugin:e2e|shortcut');
    const popover = await switchToSurface(driver, 'popover');
    await waitForMounted(driver);
    const theme = () => driver.executeScript('return document.documentElement.getAttribute("data-theme")');
    for (const [mode, label] of [['dark', 'Dark'], ['light', 'Light']]) {
      await driver.switchTo().window(workspace);
      await driver.executeScript('location.hash = arguments[0]', '#/settings/general');
      const button = await until(async () => (await driver.findElements(By.xpath(`//div[@aria-label="Theme"]/button[normalize-space(.)="${label}"]`)))[0] ?? null, 'the theme control');
      await button.click();
      await driver.switchTo().window(popover);
      await until(async () => (await theme()) === mode, `the popover to turn ${mode}`);
    }
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('update_restart resolves null and the application starts again', async () => {
  const home = makeHome();
  const exitFile = join(home.home, 'exits');
  const startFile = join(home.home, 'starts');
  const app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile, TESSEL_E2E_START_FILE: startFile } });
  try {
    await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver);
    assert.deepEqual(await invokeFromPage(app.driver, 'update_restart'), { ok: null });
    await until(() => lines(startFile).length === 2, 'a second start');
    assert.deepEqual(lines(exitFile), ['2147483647 quitting']);
  } finally {
    await app.quit();
    home.dispose();
  }
});
