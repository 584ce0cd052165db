// What following the tray's StatusNotifier watcher costs an untouched app:
// CPU time of the whole process tree over 10 s, from 20 s after start, for
// the bare web-view reference and for Tessel ("Tray only") with no watcher
// on the bus, beside a watcher with no host, and beside one with a host;
// with the watcher's reads of its host property during the window (the
// property is followed through its signals, so none are expected).
// Run inside a display and a D-Bus session (scripts/with-session.sh):
//   node bench/tray_idle.mjs [tessel binary] [reference binary]
// It prints figures; it asserts nothing.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { sleep, treeCpu, withReference } from './proc.mjs';

const root = resolve(new URL('..', import.meta.url).pathname);
process.env.TESSEL_APP = process.argv[2] ? resolve(process.argv[2]) : process.env.TESSEL_APP ?? join(root, 'build/src/app/tessel');
const reference = process.argv[3] ? resolve(process.argv[3]) : join(root, 'build/bench/bench_reference');
const { startApp, makeHome, switchToSurface, waitForMounted, startTrayHost } = await import('../e2e/harness.mjs');

const IDLE_AFTER_S = 20;
const IDLE_FOR_S = 10;


/** CPU milliseconds of the tree over the idle window that starts IDLE_AFTER_S after `startedAt`. */
async function idleMs(binary, startedAt, during = () => {}) {
  await sleep(Math.max(0, startedAt + IDLE_AFTER_S * 1000 - Date.now()));
  let marks;
  const ms = await treeCpu(binary, IDLE_FOR_S, () => (marks = during()));
  return { ms, extra: marks?.() };
}

const referenceIdle = () => withReference(reference, (started) => idleMs(reference, started));

/** Tessel in "Tray only", beside a watcher stand-in as `watcher` says (null: none). */
async function tesselIdle(watcher) {
  const home = makeHome();
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimHome: 'menubar' }));
  const host = watcher ? await startTrayHost(watcher) : null;
  const started = Date.now();
  const app = await startApp({ home });
  try {
    await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver);
    return await idleMs(process.env.TESSEL_APP, started, () => {
      if (!host) return null;
      const at = host.hostReads();
      return () => host.hostReads() - at;
    });
  } finally {
    await app.quit();
    await host?.stop();
    home.dispose();
    await sleep(500);
  }
}

const ref = await referenceIdle();
const runs = [
  ['no watcher on the bus', null],
  ['a watcher with no host', { host: false }],
  ['a watcher with a host', { host: true }],
];
const results = [];
for (const [what, watcher] of runs) results.push([what, await tesselIdle(watcher)]);
const ref2 = await referenceIdle();

const refMs = (ref.ms + ref2.ms) / 2;
console.log(`idle CPU over ${IDLE_FOR_S} s, from ${IDLE_AFTER_S} s after start (ms of CPU; ratio to the reference's mean)`);
console.log(`  bare web-view reference (before, after)   ${ref.ms.toFixed(0)} ms, ${ref2.ms.toFixed(0)} ms`);
const base = results[0][1].ms;
for (const [what, r] of results) {
  const reads = r.extra == null ? '' : `, host property reads in the window: ${r.extra}`;
  console.log(
    `  Tessel, Tray only, ${what.padEnd(22)} ${r.ms.toFixed(0).padStart(5)} ms  x${(r.ms / Math.max(refMs, 1)).toFixed(2)} reference, x${(r.ms / Math.max(base, 1)).toFixed(2)} no watcher${reads}`,
  );
}
