// The notch panel in the real application on an X server: with a simulated
// notch the pointer resting on it peeks, a click opens it and docks the
// popover inside; without one, the pill comes out at the top centre. What
// the panel does is read through its debug command; where its window really
// is, from the X server.
//
// With TESSEL_NOTCH_SHOTS set to a folder, screenshots of each state are
// written there, in light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeOk, windowState, xdotool, until } from './harness.mjs';

const SCREEN_W = 1920;
const SCREEN_H = 1080;
const SHOTS = process.env.TESSEL_NOTCH_SHOTS;

const notch = (driver) => invokeOk(driver, 'plugin:notch|state');

async function settled(driver, want, what) {
  return until(async () => {
    const s = await notch(driver);
    return s && !s.animating && want(s) ? s : null;
  }, what);
}

// The panel's top-left-origin rectangle from the chassis's bottom-left one.
const onScreen = ([x, y, w, h]) => [x, SCREEN_H - y - h, w, h];

// Every mapped top-level window of that size at that place.
function xWindowAt([x, y, w, h]) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree.includes(`${w}x${h}+${x}+${y}`);
}

// The bare X root is black, as the notch is: a desktop-coloured window is
// put under everything else while the picture is taken.
const BACKDROP = `
import sys, tkinter
root = tkinter.Tk()
root.overrideredirect(True)
root.geometry('${SCREEN_W}x${SCREEN_H}+0+0')
root.configure(background=sys.argv[1])
root.update()
root.lower()
root.after(5000, root.destroy)
root.mainloop()
`;
async function shot(name, theme) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  const backdrop = spawn('python3', ['-c', BACKDROP, theme === 'dark' ? '#2b2d35' : '#d9dbe3'], { stdio: 'ignore' });
  try {
    // Let the backdrop and the web views paint before the picture is taken.
    await new Promise((r) => setTimeout(r, 900));
    execFileSync('import', ['-window', 'root', '-crop', '1000x560+460+0', join(SHOTS, `${name}.png`)]);
  } finally {
    backdrop.kill();
  }
}

function homeWith(settings, theme) {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify(settings));
  if (theme) writeFileSync(join(home.appData, 'theme.json'), JSON.stringify({ theme }));
  return home;
}

for (const theme of SHOTS ? ['light', 'dark'] : ['light']) {
  test(`with a simulated notch: a rest peeks, a click opens and docks the popover (${theme})`, async () => {
    const home = homeWith({ pimHome: 'notch' }, theme);
    const app = await startApp({ home, env: { TESSEL_SIMULATED_NOTCH: '200x32' } });
    try {
      const { driver } = app;
      await switchToSurface(driver, 'workspace');
      await waitForMounted(driver);
      xdotool('mousemove', 100, 900);

      // Closed: the notch's own size, hanging from the top centre.
      const idle = await settled(driver, (s) => s.phase === 'idle' && s.visible, 'the closed notch');
      assert.deepEqual(idle.notch, [860, 1048, 200, 32]);
      assert.deepEqual(idle.frame, [854, 1048, 212, 32]);
      assert.deepEqual(idle.shape, [200, 32, 6, 10]);
      assert.equal(idle.live, true);
      assert.ok(xWindowAt(onScreen(idle.frame)), 'the X window is where the chassis put it');
      assert.deepEqual(await invokeOk(driver, 'pim_notch_status'), {
        home: 'notch',
        placement: 'notch',
        notch: true,
        offer: false,
        docked: false,
        tray: false,
      });
      assert.equal((await windowState(driver, 'pim-orb')).visible, false);
      await shot(`notch-closed-${theme}`, theme);

      // Resting on it grows it to the peek.
      xdotool('mousemove', 960, 10);
      const peek = await settled(driver, (s) => s.phase === 'peek', 'the peek');
      assert.deepEqual(peek.frame, [740, 976, 440, 104]);
      assert.deepEqual(peek.shape, [420, 104, 10, 22]);
      assert.deepEqual(peek.labels, { title: 'No more classes today', detail: 'Nothing due this week' });
      assert.ok(xWindowAt(onScreen(peek.frame)));
      await shot(`notch-peek-${theme}`, theme);

      // A click opens it; the popover docks inside, under the notch.
      xdotool('click', 1);
      const open = await settled(driver, (s) => s.phase === 'open' && s.docked, 'the open notch');
      assert.deepEqual(open.frame, [626, 640, 668, 440]);
      assert.equal(open.raised, true);
      const docked = await until(async () => {
        const w = await windowState(driver, 'pim-popover');
        return w.visible && w.width === 616 ? w : null;
      }, 'the docked popover');
      assert.deepEqual([docked.x, docked.y, docked.width, docked.height], [652, 36, 616, 392]);
      await shot(`notch-open-${theme}`, theme);

      // The popover's own close undocks it and takes the body back in.
      await switchToSurface(driver, 'popover');
      await invokeOk(driver, 'pim_popover_close');
      await switchToSurface(driver, 'workspace');
      await settled(driver, (s) => s.phase !== 'open' && !s.docked, 'the body closed');
      const floating = await until(async () => {
        const w = await windowState(driver, 'pim-popover');
        return !w.visible ? w : null;
      }, 'the popover hidden');
      assert.deepEqual([floating.width, floating.height], [360, 520]);
    } finally {
      await app.quit();
      home.dispose();
    }
  });

  test(`without a notch, the pill comes out at the top centre (${theme})`, async () => {
    const home = homeWith({ pimHome: 'notch', pimNoNotch: 'pill' }, theme);
    const app = await startApp({ home });
    try {
      const { driver } = app;
      await switchToSurface(driver, 'workspace');
      await waitForMounted(driver);
      xdotool('mousemove', 960, 700);
      const waiting = await settled(driver, (s) => s.spot === 'pill', 'pill mode');
      assert.equal(waiting.visible, false);
      assert.equal(waiting.live, false);
      assert.equal((await invokeOk(driver, 'pim_notch_status')).placement, 'pill');

      // Far from the centre, the top edge does nothing.
      xdotool('mousemove', 1500, 0);
      xdotool('mousemove', 1501, 0);
      await new Promise((r) => setTimeout(r, 300));
      assert.equal((await notch(driver)).visible, false);

      // Near the centre it reveals the pill, 220 by 28, 6 points under the top.
      xdotool('mousemove', 1000, 0);
      const pill = await settled(driver, (s) => s.visible && s.pillShown, 'the pill');
      assert.deepEqual(onScreen(pill.frame), [850, 6, 220, 28]);
      assert.deepEqual(pill.labels, { title: 'Pim' });
      assert.ok(xWindowAt([850, 6, 220, 28]));
      await shot(`pill-${theme}`, theme);

      // A click on it opens the popover under it.
      xdotool('mousemove', 960, 20);
      xdotool('click', 1);
      const under = await until(async () => {
        const w = await windowState(driver, 'pim-popover');
        return w.visible ? w : null;
      }, 'the popover under the pill');
      assert.deepEqual([under.x, under.y], [780, 42]);
      await shot(`pill-popover-${theme}`, theme);

      // Well below, it goes away again. (Synthetic pointer moves make no raw
      // events, so the pointer is taken over the bare desktop, beside the
      // workspace window.)
      xdotool('mousemove', 20, 1060);
      await settled(driver, (s) => !s.visible && !s.pillShown, 'the pill hidden');
    } finally {
      await app.quit();
      home.dispose();
    }
  });
}
