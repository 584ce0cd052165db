// The persona figure's cost in the real web view, under a display:
// - in the orb as the app runs it: the time each animation frame's callback
//   takes for each look's resting state, and how many frames a second come;
// - every state at the orb's drawn size (64), drawn by the same scene and
//   paint code loaded into the orb's page, with the plain drawing (one path
//   and one parsed colour per dot) measured in turn as the reference;
// - the idle cost: frames asked for and process CPU time while the orb is
//   hidden, against the same while it shows.
// Run inside a display and a D-Bus session (scripts/with-session.sh):
//   node bench/persona_figure.mjs [tessel binary]
// With PERSONA_SHOTS set to a folder, a picture of every state on a light and
// a dark ground is written there. It prints figures; it asserts nothing.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { tmpdir } from 'node:os';

const root = resolve(new URL('..', import.meta.url).pathname);
process.env.TESSEL_APP = process.argv[2] ? resolve(process.argv[2]) : process.env.TESSEL_APP ?? join(root, 'build/src/app/tessel');
const { startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, until } = await import('../e2e/harness.mjs');
const { build } = await import(join(root, 'web/node_modules/rolldown/dist/index.mjs'));

const SHOTS = process.env.PERSONA_SHOTS;
const FRAMES = Number(process.env.FRAMES ?? 120);
const REPEAT = 10;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The figure's own modules, bundled for loading into a page.
async function figureBundle() {
  const entry = join(tmpdir(), `persona-figure-${process.pid}.ts`);
  const src = join(root, 'web/src');
  writeFileSync(entry, `export { sceneAt, paint, channel } from '${src}/features/companion/figure/scene.ts';\nexport { figureConfig, PERSONA_STATES } from '${src}/domain/companion/looks.ts';\n`);
  const out = await build({ input: entry, write: false, resolve: { alias: { '@': src } }, output: { format: 'iife', name: 'PersonaFigure' } });
  // Scripts run by the driver are function bodies: hand the bundle to the page.
  return `${out.output[0].code}\nwindow.PersonaFigure = PersonaFigure;`;
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const mean = s.reduce((a, b) => a + b, 0) / Math.max(1, s.length);
  return { median: s[Math.floor(s.length / 2)] ?? NaN, worst: s[s.length - 1] ?? NaN, mean, n: s.length };
};
const ms = (x) => `${x.toFixed(3)} ms`;

/** User plus system CPU ticks of each of the app's processes (the web processes included). */
function cpuTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(pid, Number(f[11]) + Number(f[12]));
    } catch {
      // gone
    }
  }
  return out;
}

/** CPU seconds spent over the time between two readings, by the processes in both. */
function cpuSpent(before, after) {
  let ticks = 0;
  for (const [pid, t] of after) if (before.has(pid)) ticks += t - before.get(pid);
  return ticks / 100;
}

/** This app's processes: the one started from our binary and everything descended from it. */
function appProcesses() {
  const parent = new Map();
  const roots = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${name}/cmdline`, 'utf8').startsWith(`${process.env.TESSEL_APP}\0`)) roots.push(Number(name));
    } catch {
      // gone
    }
  }
  const mine = new Set(roots);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, ppid] of parent) if (!mine.has(pid) && mine.has(ppid)) mine.add(pid), (grew = true);
  }
  return [...mine];
}

const WRAP = `
  if (!window.__frameLog) {
    window.__frameLog = [];
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => raf((ts) => { const a = performance.now(); cb(ts); window.__frameLog.push([a, performance.now() - a]); });
  }
  window.__frameLog.length = 0;`;

async function orbFrames(driver, seconds) {
  await driver.executeScript(WRAP);
  await sleep(seconds * 1000);
  const log = await driver.executeScript('return window.__frameLog.slice()');
  const span = log.length > 1 ? (log[log.length - 1][0] - log[0][0]) / 1000 : 0;
  return { ...stats(log.map((f) => f[1])), fps: span > 0 ? (log.length - 1) / span : 0 };
}

const home = makeHome();
const app = await startApp({ home });
try {
  const { driver } = app;
  await switchToSurface(driver, 'workspace');
  await waitForMounted(driver);
  await until(async () => (await invokeFromPage(driver, 'plugin:e2e|window_state', { label: 'pim-orb' })).ok?.visible, 'the orb shown');
  await switchToSurface(driver, 'orb');
  await waitForMounted(driver);
  await until(() => driver.executeScript("return document.querySelector('[data-surface=orb] canvas')?.dataset.personaRunning === 'true'"), 'the figure running');

  // The web view's clock ticks in whole milliseconds: single frames read 0 or
  // 1 ms, so the mean over a few hundred frames is the figure to read here.
  console.log('in the orb, as the app draws it (frame callback time, clock in whole ms):');
  for (const [look, state] of [['ring', 'breathing'], ['braid', 'weaving'], ['shift', 'shaping']]) {
    await switchToSurface(driver, 'workspace');
    await invokeFromPage(driver, 'plugin:event|emit', { event: 'pim://appearance', payload: { look, accent: 'navy' } });
    await switchToSurface(driver, 'orb');
    await until(() => driver.executeScript(`return document.querySelector('[data-surface=orb] canvas')?.dataset.personaState === '${state}'`), look);
    const f = await orbFrames(driver, 4);
    if (f.n === 0) console.log(`  ${look.padEnd(6)} (${state.padEnd(9)}) no animation frames: drawn on the wall clock's beat`);
    else console.log(`  ${look.padEnd(6)} (${state.padEnd(9)}) mean ${ms(f.mean)}, worst ${ms(f.worst)}, ${f.n} frames at ${f.fps.toFixed(1)} fps`);
  }

  // Every state, drawn by the same code in the same page, frames in turn with
  // the reference: in the workspace's window, whose frames run at the display's
  // pace (a resting orb draws on the wall clock's beat, not on animation frames).
  await switchToSurface(driver, 'workspace');
  await driver.manage().setTimeouts({ script: 180_000 });
  await driver.executeScript(await figureBundle());
  // Each display refresh draws the frame REPEAT times over, so the coarse
  // clock still gives a per-frame time for the median and the worst.
  console.log(`every state at size 64, ${FRAMES} refreshes each, per-frame time over ${REPEAT} draws a refresh; reference = the same scenes drawn one path and one colour per dot, in turn:`);
  const results = await driver.executeAsyncScript(
    `const [frames, repeat, done] = arguments;
     const F = window.PersonaFigure;
     const canvas = document.createElement('canvas');
     const scale = Math.min(2, window.devicePixelRatio || 1);
     canvas.width = canvas.height = Math.floor(64 * scale + 0.5);
     const g = canvas.getContext('2d');
     const out = {};
     const states = F.PERSONA_STATES.slice();
     let i = 0, n = 0, figure = [], reference = [];
     const step = (ts) => {
       const state = states[i];
       const config = F.figureConfig(state, 64);
       const t = (ts / 1000) * config.speed;
       // The reference: the same scene drawn plainly, one path and one parsed colour per item.
       const plain = (scene) => {
         for (const l of scene.lines) {
           const v = F.channel(l.w, false);
           g.strokeStyle = 'rgb(' + v + ',' + v + ',' + v + ')'; g.globalAlpha = Math.min(1, l.a); g.lineWidth = l.width;
           g.beginPath(); g.moveTo(l.x1, l.y1); g.lineTo(l.x2, l.y2); g.stroke();
         }
         for (const d of scene.dots) {
           const v = F.channel(d.w, false);
           g.fillStyle = 'rgb(' + v + ',' + v + ',' + v + ')'; g.globalAlpha = Math.min(1, d.a);
           g.beginPath(); g.arc(d.x, d.y, d.r, 0, 2 * Math.PI); g.fill();
         }
         g.globalAlpha = 1;
       };
       let a = performance.now();
       for (let k = 0; k < repeat; k++) {
         g.setTransform(scale, 0, 0, scale, 0, 0); g.clearRect(0, 0, 64, 64);
         plain(F.sceneAt(config, 64, t + k / 600));
         g.getImageData(0, 0, 1, 1);
       }
       reference.push((performance.now() - a) / repeat);
       a = performance.now();
       for (let k = 0; k < repeat; k++) {
         g.setTransform(scale, 0, 0, scale, 0, 0); g.clearRect(0, 0, 64, 64);
         F.paint(g, F.sceneAt(config, 64, t + k / 600), false);
         g.getImageData(0, 0, 1, 1);
       }
       figure.push((performance.now() - a) / repeat);
       if (++n === frames) { out[state] = { figure, reference, dots: F.sceneAt(config, 64, t).dots.length }; figure = []; reference = []; n = 0; i++; }
       if (i < states.length) requestAnimationFrame(step); else done(out);
     };
     requestAnimationFrame(step);`,
    FRAMES,
    REPEAT,
  );
  for (const [state, r] of Object.entries(results)) {
    const f = stats(r.figure);
    const ref = stats(r.reference);
    console.log(
      `  ${state.padEnd(10)} ${String(r.dots).padStart(4)} dots: median ${ms(f.median)}, worst ${ms(f.worst)}; reference median ${ms(ref.median)}, worst ${ms(ref.worst)}; ratio ${(f.median / Math.max(ref.median, 0.001)).toFixed(2)}; median is ${((f.median / 2) * 100).toFixed(0)} % of the 2 ms budget`,
    );
  }

  // Idle: the orb hidden (the persona moved to the menu bar), then shown again.
  await driver.executeScript(WRAP);
  const shownCpu0 = cpuTicks(appProcesses());
  await sleep(3000);
  const shownCpu = cpuSpent(shownCpu0, cpuTicks(appProcesses()));
  const shownFrames = (await driver.executeScript('return window.__frameLog.length')) ?? 0;
  await switchToSurface(driver, 'workspace');
  // The persona moves to the menu bar: the orb window hides.
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimHome: 'menubar' }));
  await invokeFromPage(driver, 'pim_apply_home');
  await until(async () => !(await invokeFromPage(driver, 'plugin:e2e|window_state', { label: 'pim-orb' })).ok?.visible, 'the orb hidden');
  await switchToSurface(driver, 'orb');
  await driver.executeScript(WRAP);
  const hiddenCpu0 = cpuTicks(appProcesses());
  await sleep(3000);
  const hiddenCpu = cpuSpent(hiddenCpu0, cpuTicks(appProcesses()));
  const hiddenFrames = await driver.executeScript('return window.__frameLog.length');
  const running = await driver.executeScript("return document.querySelector('[data-surface=orb] canvas')?.dataset.personaRunning");
  console.log('idle cost over 3 s:');
  console.log(`  orb shown : ${shownFrames} frames, app CPU ${(shownCpu * 1000).toFixed(0)} ms`);
  console.log(`  orb hidden: ${hiddenFrames} frames, app CPU ${(hiddenCpu * 1000).toFixed(0)} ms (figure loop running: ${running})`);

  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    await switchToSurface(driver, 'workspace');
    await driver.executeScript(await figureBundle());
    for (const dark of [false, true]) {
      const png = await driver.executeScript(
        `const dark = arguments[0];
         const F = window.PersonaFigure;
         const cell = 72, cols = 9, sheet = document.createElement('canvas');
         sheet.width = cols * cell * 2; sheet.height = 2 * cell * 2;
         const g = sheet.getContext('2d');
         g.fillStyle = dark ? '#1c1d22' : '#f4f4f6'; g.fillRect(0, 0, sheet.width, sheet.height);
         F.PERSONA_STATES.forEach((state, i) => {
           [64, 20].forEach((size, row) => {
             const c = F.figureConfig(state, size);
             g.setTransform(2, 0, 0, 2, i * cell * 2 + (cell - size), row * cell * 2 + (cell - size));
             F.paint(g, F.sceneAt(c, size, 0.6 + i), dark);
           });
         });
         return sheet.toDataURL('image/png').slice(22);`,
        dark,
      );
      writeFileSync(join(SHOTS, `states-${dark ? 'dark' : 'light'}.png`), Buffer.from(png, 'base64'));
    }
    console.log(`pictures in ${SHOTS}`);
  }
} finally {
  await app.quit();
  home.dispose();
}
