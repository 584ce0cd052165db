// The persona as the running application shows it: the orb draws the figure
// in the look the workspace sends, and the workspace keeps the notch's
// picture of the day current from the study blocks it keeps.
//
// With TESSEL_PERSONA_SHOTS set to a folder, a screenshot of the orb in each
// look, and of the notch peeking at the block, is written there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeOk, windowState, xdotool, until, screenshot, storeAndReload } from './harness.mjs';

const SHOTS = process.env.TESSEL_PERSONA_SHOTS;

// What the orb's canvas shows: its state and whether it runs, how many pixels
// are drawn, and a digest of them to tell one frame from the next.
const FIGURE = `
  const canvas = document.querySelector('[data-surface=orb] canvas');
  if (!canvas) return null;
  // A resting figure's canvas is a strip of frames drawn ahead: the one in the box is shown.
  const slot = Number(canvas.dataset.personaFrame ?? 0);
  const data = canvas.getContext('2d').getImageData(0, slot * canvas.width, canvas.width, canvas.width).data;
  let inked = 0, digest = 0;
  for (let i = 3; i < data.length; i += 4) if (data[i] > 0) { inked++; digest = (digest * 31 + i * data[i] + data[i - 1]) % 1000000007; }
  return { state: canvas.dataset.personaState, running: canvas.dataset.personaRunning, name: canvas.getAttribute('aria-label'),
           role: canvas.getAttribute('role'), width: canvas.width, inked, digest };
`;

test('the orb draws the persona, moving, in the look the workspace sends', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await until(async () => (await windowState(driver, 'pim-orb')).visible, 'the orb shown');

    await switchToSurface(driver, 'orb');
    await waitForMounted(driver);
    const first = await until(async () => {
      const f = await driver.executeScript(FIGURE);
      return f && f.inked > 50 && f.running === 'true' ? f : null;
    }, 'the figure drawn');
    // Before the workspace says otherwise, the ring look breathes.
    assert.equal(first.state, 'breathing');
    assert.equal(first.role, 'img');
    assert.equal(first.name, 'Pim');
    assert.ok([64, 128].includes(first.width), `canvas pixels ${first.width}`);
    // It moves: a later frame differs.
    await until(async () => (await driver.executeScript(FIGURE)).digest !== first.digest, 'a later frame');

    const looks = [
      ['ring', 'breathing'],
      ['braid', 'weaving'],
      ['shift', 'shaping'],
    ];
    for (const [look, state] of looks) {
      // Sent again until shown: the workspace's answer to the orb's start-up
      // question may still be on its way.
      const drawn = await until(async () => {
        await invokeOk(driver, 'plugin:event|emit', { event: 'pim://appearance', payload: { look, accent: 'navy' } });
        await new Promise((r) => setTimeout(r, 150));
        const f = await driver.executeScript(FIGURE);
        return f && f.state === state && f.inked > 20 ? f : null;
      }, `the ${look} look`);
      assert.equal(drawn.running, 'true');
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await new Promise((r) => setTimeout(r, 400));
        writeFileSync(join(SHOTS, `orb-${look}.png`), Buffer.from(await screenshot(driver), 'base64'));
      }
    }
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a study block kept in the workspace reaches the notch', async () => {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimHome: 'notch' }));
  const app = await startApp({ home, env: { TESSEL_SIMULATED_NOTCH: '200x32' } });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    // A block running now, kept the way the calendar page keeps it.
    const blocks = await driver.executeScript(`
      const now = new Date();
      const pad = (n) => String(n).padStart(2, '0');
      const minutes = now.getHours() * 60 + now.getMinutes();
      const clock = (m) => pad(Math.floor(m / 60)) + ':' + pad(m % 60);
      const date = now.getFullYear() + '-' + pad(now.getMonth() + 1) + '-' + pad(now.getDate());
      const block = { id: 'e2e-block', assessmentId: 'a1', date, start: clock(Math.max(0, minutes - 30)), end: clock(Math.min(1440, minutes + 50)),
                      title: 'Revise essay', why: '', week: null, kind: 'review' };
      return JSON.stringify({ COMP1010: [block] });`);
    await storeAndReload(driver, { 'tessel-study-blocks': blocks });

    // Resting the pointer on the notch peeks with what is happening now.
    xdotool('mousemove', 100, 900);
    await new Promise((r) => setTimeout(r, 300));
    xdotool('mousemove', 960, 10);
    const peek = await until(async () => {
      const s = await invokeOk(driver, 'plugin:notch|state');
      return s && s.phase === 'peek' && !s.animating ? s : null;
    }, 'the peek');
    assert.match(peek.labels.title, /^Study block: Revise essay · (\d+h )?\d+m left$|^Study block: Revise essay · \d+h left$/);
    if (SHOTS) {
      mkdirSync(SHOTS, { recursive: true });
      await new Promise((r) => setTimeout(r, 500));
      execFileSync('import', ['-window', 'root', '-crop', '600x160+660+0', join(SHOTS, 'notch-peek-block.png')]);
    }
  } finally {
    await app.quit();
    home.dispose();
  }
});
