// The tray icon as a student clicks it: in a real XEmbed system tray
// (trayer) with and without a window manager, and through a StatusNotifier
// host, with the real pointer on the real display; a StatusNotifier watcher
// with no host, which shows nothing, leaving the icon in the XEmbed tray (or
// the orb on screen where there is none) until a host comes; and the popover
// shown under the pointer, which must keep the focus it is given.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, invokeOk, windowState, xdotool, until, missingHere, startTrayHost, workspaceMounted } from './harness.mjs';

function installed(command) {
  try {
    execFileSync('which', [command], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Starts a desktop program on the display; stop() ends it and resolves when it has. */
function startProgram(command, args) {
  const child = spawn(command, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d.toString()));
  const gone = new Promise((r) => child.on('exit', () => r()));
  return {
    log: () => err,
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      return gone;
    },
  };
}

/** The whole screen, tray and persona included, when pictures are asked for (TESSEL_SHOTS). */
function screenShot(name) {
  const folder = process.env.TESSEL_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

/** A home whose persona lives where `home` says ("menubar" is Tray only). */
function homeWith(pimHome) {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimHome }));
  return home;
}

/** The tray icon's window on the screen, {x, y, width, height}, or null while it is not shown. */
function trayIcon() {
  let ids = [];
  try {
    ids = xdotool('search', '--onlyvisible', '--name', '^Pim$').split('\n').filter(Boolean);
  } catch {
    return null; // none yet
  }
  for (const id of ids) {
    const g = Object.fromEntries(
      xdotool('getwindowgeometry', '--shell', id)
        .split('\n')
        .filter(Boolean)
        .map((line) => line.split('='))
        .map(([k, v]) => [k, Number(v)]),
    );
    // The orb is 72 points and the popover 360: the icon is the small one.
    if (g.WIDTH < 64 && g.HEIGHT < 64) return { x: g.X, y: g.Y, width: g.WIDTH, height: g.HEIGHT };
  }
  return null;
}

/** Moves the pointer and resolves once the display has it there. */
async function pointTo(x, y) {
  const [px, py] = [Math.round(x), Math.round(y)];
  xdotool('mousemove', px, py);
  await until(() => xdotool('getmouselocation', '--shell').startsWith(`X=${px}\nY=${py}\n`), `the pointer at ${px},${py}`);
}

/** A left click as a person makes it: the pointer moves there (and is there), the button goes down, then up. */
async function click(x, y) {
  await pointTo(x, y);
  xdotool('mousedown', 1);
  xdotool('mouseup', 1);
}

/**
 * Resolves once the app has handled every event the display had sent it by
 * now (a click, a focus change), for checks that something did not happen.
 */
const displayEvents = (driver) => invokeOk(driver, 'plugin:e2e|display_events');

/** The X window that holds the input focus, as a number. */
const focusedWindow = () => Number(xdotool('getwindowfocus', '-f'));

/**
 * Waits until the shown popover holds the input focus it is given, then
 * until the app has handled what followed: a popover that loses its focus
 * again (and hides) has done so by then.
 */
async function focusSettled(driver) {
  const { xid } = await windowState(driver, 'pim-popover');
  await until(() => focusedWindow() === xid || inside(focusedWindow(), xid), 'the popover holding the focus');
  await displayEvents(driver);
}

/** Whether X window `id` lies inside window `top`. */
function inside(id, top) {
  for (let w = id, depth = 0; w && depth < 16; depth++) {
    if (w === top) return true;
    const parent = /Parent window id: (0x[0-9a-f]+)/.exec(execFileSync('xwininfo', ['-children', '-id', String(w)], { encoding: 'utf8' }));
    w = parent ? Number(parent[1]) : 0;
  }
  return false;
}

const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

const startOnTheDesktop = (home) => startApp({ home, ready: ({ driver }) => workspaceMounted(driver) });

/** Opens the popover with a click on the icon, then closes it with a second click. */
async function clickOpensAndCloses(driver, icon) {
  await click(...centre(icon));
  const open = await until(async () => {
    const s = await windowState(driver, 'pim-popover');
    return s.visible ? s : null;
  }, 'the popover opened by the click');
  // The popover keeps clear of the icon, so the next click reaches the icon.
  assert.ok(!overlaps(open, icon), `popover ${JSON.stringify(open)} over the icon ${JSON.stringify(icon)}`);
  // Still open once the focus has settled, and still open when looked at again.
  await focusSettled(driver);
  assert.equal((await windowState(driver, 'pim-popover')).visible, true, 'the popover closed again by itself');
  await click(...centre(icon));
  await until(async () => !(await windowState(driver, 'pim-popover')).visible, 'the popover closed by the second click');
}

// trayer's defaults: a panel along the foot of the screen, the icon at its left.
for (const { what, wm, pimHome } of [
  { what: 'without a window manager, Tray only', wm: false, pimHome: 'menubar' },
  { what: 'under a window manager, with the orb', wm: true, pimHome: 'orb' },
]) {
  test(`a left click on the icon in an XEmbed tray opens and closes Pim (${what})`, async (t) => {
    if (!installed('trayer')) return missingHere(t, 'trayer is not installed (scripts/install-deps.sh --test)');
    if (wm && !installed('openbox')) return missingHere(t, 'openbox is not installed (scripts/install-deps.sh --test)');
    const programs = [];
    const home = homeWith(pimHome);
    let app;
    try {
      if (wm) programs.push(startProgram('openbox', ['--sm-disable']));
      programs.push(startProgram('trayer', []));
      app = await startOnTheDesktop(home);
      const { driver } = app;
      await until(async () => (await invokeOk(driver, 'pim_notch_status')).tray === true, 'the tray seen by the app');
      const icon = await until(trayIcon, 'the icon in the tray');
      if (pimHome === 'orb') assert.equal((await windowState(driver, 'pim-orb')).visible, true);
      await clickOpensAndCloses(driver, icon);
      // And again: a click opens it each time.
      await clickOpensAndCloses(driver, icon);
      // The right button gives the menu, not the popover.
      await pointTo(...centre(icon));
      xdotool('click', 3);
      await displayEvents(driver);
      assert.equal((await windowState(driver, 'pim-popover')).visible, false, 'a right click opened the popover');
      xdotool('key', 'Escape');
    } finally {
      await app?.quit();
      for (const p of programs.reverse()) await p.stop();
      home.dispose();
    }
  });
}

test('a StatusNotifier host holds the item alone, its click opens Pim, and the XEmbed icon comes back without it', async (t) => {
  if (!installed('trayer')) return missingHere(t, 'trayer is not installed (scripts/install-deps.sh --test)');
  const home = homeWith('menubar');
  const host = await startTrayHost();
  const trayer = startProgram('trayer', []);
  let app;
  try {
    app = await startOnTheDesktop(home);
    const { driver } = app;
    await until(() => host.items().length === 1, 'the item registered with the host');
    assert.equal((await invokeOk(driver, 'pim_notch_status')).tray, true);
    // One icon only: the XEmbed one stays out of the XEmbed tray.
    assert.equal(trayIcon(), null, 'the XEmbed icon shows beside the StatusNotifier item');

    // The host's left click, at the point of a panel along the top right.
    const [ax, ay, aw] = (await windowState(driver, 'pim-popover')).workArea;
    await host.activate(ax + aw - 40, ay);
    const open = await until(async () => {
      const s = await windowState(driver, 'pim-popover');
      return s.visible ? s : null;
    }, 'the popover opened by the host');
    assert.deepEqual([open.x, open.y], [ax + aw - 372, ay + 8]);
    await host.activate(ax + aw - 40, ay);
    await until(async () => !(await windowState(driver, 'pim-popover')).visible, 'the popover closed by the host');

    // Without the host, the icon goes into the XEmbed tray and its click works.
    await host.stop();
    const icon = await until(trayIcon, 'the XEmbed icon back in the tray');
    await clickOpensAndCloses(driver, icon);
  } finally {
    await app?.quit();
    await host.stop();
    await trayer.stop();
    home.dispose();
  }
});

test('a watcher with no host leaves the icon in the XEmbed tray until a host comes, and takes it back when the host goes', async (t) => {
  if (!installed('trayer')) return missingHere(t, 'trayer is not installed (scripts/install-deps.sh --test)');
  const home = homeWith('menubar');
  const host = await startTrayHost({ host: false });
  const trayer = startProgram('trayer', []);
  let app;
  try {
    app = await startOnTheDesktop(home);
    const { driver } = app;
    // Registered with the watcher all the same, for a host that comes later.
    await until(() => host.items().length === 1, 'the item registered with the watcher');
    const icon = await until(trayIcon, 'the XEmbed icon in the tray beside a watcher with no host');
    await until(async () => (await invokeOk(driver, 'pim_notch_status')).tray === true, 'the tray seen by the app');
    assert.equal((await windowState(driver, 'pim-orb')).visible, false, 'Tray only shows the orb beside a tray');
    screenShot('tray-icon-beside-a-watcher-without-host');
    await clickOpensAndCloses(driver, icon);

    // A host registers late: the item alone, and its click opens Pim.
    await host.setHost(true);
    await until(() => trayIcon() === null, 'the XEmbed icon gone once a host shows the item');
    const [ax, ay, aw] = (await windowState(driver, 'pim-popover')).workArea;
    await host.activate(ax + aw - 40, ay);
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover opened by the host');
    await host.activate(ax + aw - 40, ay);
    await until(async () => !(await windowState(driver, 'pim-popover')).visible, 'the popover closed by the host');

    // The host goes, the watcher stays: the icon is back in the tray and works.
    await host.setHost(false);
    const back = await until(trayIcon, 'the XEmbed icon back once the host has gone');
    await clickOpensAndCloses(driver, back);
  } finally {
    await app?.quit();
    await host.stop();
    await trayer.stop();
    home.dispose();
  }
});

test('Tray only beside a watcher with no host and no tray keeps the orb until a host shows the item', async () => {
  const home = homeWith('menubar');
  const host = await startTrayHost({ host: false });
  let app;
  try {
    app = await startOnTheDesktop(home);
    const { driver } = app;
    await until(() => host.items().length === 1, 'the item registered with the watcher');
    await until(async () => (await windowState(driver, 'pim-orb')).visible, 'the orb on screen while nothing shows the item');
    assert.equal((await invokeOk(driver, 'pim_notch_status')).tray, false);
    screenShot('orb-beside-a-watcher-without-host');

    // A host arrives: the item is seen, and Tray only puts the orb away.
    await host.setHost(true);
    await until(async () => !(await windowState(driver, 'pim-orb')).visible, 'the orb gone to the tray');
    assert.equal((await invokeOk(driver, 'pim_notch_status')).tray, true);

    // The watcher vanishes with its host: the orb is back.
    await host.stop();
    await until(async () => (await windowState(driver, 'pim-orb')).visible, 'the orb back without the watcher');
    assert.equal((await invokeOk(driver, 'pim_notch_status')).tray, false);
  } finally {
    await app?.quit();
    await host.stop();
    home.dispose();
  }
});

test('the popover shown under the resting pointer stays open', async () => {
  const home = homeWith('orb');
  let app;
  try {
    app = await startOnTheDesktop(home);
    const { driver } = app;
    // The shortcut opens it above the orb: rest the pointer there first.
    const orb = await until(async () => {
      const s = await windowState(driver, 'pim-orb');
      return s.visible ? s : null;
    }, 'the orb');
    await pointTo(orb.x + 36, orb.y - 200);
    await invokeOk(driver, 'plugin:e2e|shortcut');
    const open = await until(async () => {
      const s = await windowState(driver, 'pim-popover');
      return s.visible ? s : null;
    }, 'the popover');
    assert.ok(overlaps(open, { x: orb.x + 36, y: orb.y - 200, width: 1, height: 1 }), 'the pointer is not over the popover');
    await focusSettled(driver);
    assert.equal((await windowState(driver, 'pim-popover')).visible, true, 'the popover closed again by itself');
  } finally {
    await app?.quit();
    home.dispose();
  }
});
