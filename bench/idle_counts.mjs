// What a large notes folder costs while Today sits untouched: the note count
// on Today (and Settings, and Pim's empty chat) must follow the folder's
// changes, not read the whole folder again on a timer.
// For each app, in a home of its own with a NOTES-note folder (default
// 10,000, in about 600 folders), started on Today:
// - idle CPU of the whole process tree over IDLE_S (default 60) s from 20 s
//   after start, given per 10 s: a window of several 15 s periods, so work
//   done on such a timer is counted whole whatever its phase;
// - the page's calls to the native half over the same window, by name:
//   "plugin:fs|read_dir" is a folder listed;
// - how long a note written from outside takes to show in Today's tile.
// This build is measured once more with an empty notes folder: what the app
// costs idle apart from the notes, beside what the notes add to it.
// The bare web-view reference is measured before and after, and each app's
// idle figure is printed beside the reference's mean, as a ratio.
// Run inside a display and a D-Bus session (scripts/with-session.sh):
//   node bench/idle_counts.mjs [tessel binary] [reference binary]
// BEFORE=/path/to/another/tessel measures that build too, first (an older
// build, to compare). It prints figures; it asserts nothing.
import { mkdirSync, writeFileSync, utimesSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { sleep, treeCpu, withReference } from './proc.mjs';
import { openWorkspaceAt, makeHome, finishedSetup, until } from '../e2e/harness.mjs';

const root = resolve(new URL('..', import.meta.url).pathname);
const after = process.argv[2] ? resolve(process.argv[2]) : join(root, 'build/src/app/tessel');
const reference = process.argv[3] ? resolve(process.argv[3]) : join(root, 'build/bench/bench_reference');
const before = process.env.BEFORE ? resolve(process.env.BEFORE) : null;
const NOTES = Number(process.env.NOTES ?? 10_000);
const IDLE_S = Number(process.env.IDLE_S ?? 60);
const IDLE_AFTER_S = 20;
const PER_S = 10;

// ------------------------------------------------------------ processes



// ------------------------------------------------------------ the notes folder

/** NOTES notes: 40 units of 13 weeks of lectures, and a tenth in one folder of their own. */
function writeNotes(folder, count) {
  const old = new Date(Date.now() - 3_600_000);
  for (let i = 0; i < count; i += 1) {
    const unit = `UNIT${String(i % 40).padStart(4, '0')}`;
    const rel = i % 10 === 0 ? `Notes/note-${i}.md` : `${unit}/Lectures/Week ${String((i % 13) + 1).padStart(2, '0')}/topic-${i}.md`;
    const file = join(folder, rel);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, `---\ntitle: "Topic ${i}"\n---\n\n# Topic ${i}\n\nSee [[topic-${(i * 7919) % count}]].\n`);
    utimesSync(file, old, old);
  }
}

function setUpHome(notes) {
  const home = finishedSetup(makeHome());
  const folder = join(home.home, 'Documents', 'Tessel');
  mkdirSync(join(folder, 'Notes'), { recursive: true });
  writeNotes(folder, notes);
  return { home, folder };
}

// ------------------------------------------------------------ the page

/** The values of every Notes tile on Today. */
const todayTiles = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('a[href="#/brain"]')]
       .filter((a) => a.children[1]?.textContent === 'Notes')
       .map((a) => a.children[0].textContent)`,
  );

const tilesAt = async (driver, n) => {
  const tiles = await todayTiles(driver);
  return tiles.length > 0 && tiles.every((v) => v.replace(/[^0-9]/g, '') === String(n));
};

/** Counts the page's calls to the native half by name, from now on. */
const COUNT_CALLS = `
  if (!window.__benchCounting) {
    // Held here, the handler's wrapper (with the counting postMessage put on
    // it) is never collected and made anew without it.
    const h = (window.__benchHandler = window.webkit.messageHandlers.tessel);
    const post = h.postMessage.bind(h);
    h.postMessage = (message) => {
      try {
        const name = JSON.parse(message).name;
        window.__benchCalls[name] = (window.__benchCalls[name] ?? 0) + 1;
      } catch {}
      return post(message);
    };
    window.__benchCounting = true;
  }
  window.__benchCalls = {};`;

async function measureTessel(label, binary, notes) {
  const { home, folder } = setUpHome(notes);
  const started = Date.now();
  const app = await openWorkspaceAt(home, '#/today', { app: binary });
  const { driver } = app;
  try {
    await driver.executeScript(COUNT_CALLS);
    // The counter sees the page's own calls.
    await driver.executeAsyncScript('const done = arguments[0]; window.__tessel.invoke("plugin:app|version").then(done, done)');
    const counting = ((await driver.executeScript('return window.__benchCalls'))['plugin:app|version'] ?? 0) > 0;
    const counted = await until(() => tilesAt(driver, notes), `Today's Notes tile at ${notes}`, 120_000).then(
      () => (Date.now() - started) / 1000,
      () => null,
    );
    await sleep(Math.max(0, started + IDLE_AFTER_S * 1000 - Date.now()));
    await driver.executeScript('window.__benchCalls = {}');
    const cpu = ((await treeCpu(binary, IDLE_S)) * PER_S) / IDLE_S;
    const calls = await driver.executeScript('return window.__benchCalls');
    // A note from another program: how long until Today counts it.
    const written = Date.now();
    writeFileSync(join(folder, 'Notes', 'written from outside.md'), '# From outside\n');
    const seen = await until(() => tilesAt(driver, notes + 1), `Today's Notes tile at ${notes + 1}`, 30_000).then(
      () => (Date.now() - written) / 1000,
      () => null,
    );
    return { label, notes, cpu, counting, calls, counted, seen };
  } finally {
    await app.quit();
    home.dispose();
    await sleep(500);
  }
}

const measureReference = () =>
  withReference(reference, async (started) => {
    await sleep(Math.max(0, started + IDLE_AFTER_S * 1000 - Date.now()));
    return ((await treeCpu(reference, IDLE_S)) * PER_S) / IDLE_S;
  });

// ------------------------------------------------------------ the run

const refs = [await measureReference()];
console.log(`reference (bare web view): ${Math.round(refs[0])} ms CPU per ${PER_S} s (mean over ${IDLE_S} s)`);
const results = [];
const runs = [...(before ? [['before', before, NOTES]] : []), ['this build', after, NOTES], ['this build, empty notes folder', after, 0]];
for (const [label, binary, notes] of runs) {
  const r = await measureTessel(label, binary, notes);
  results.push(r);
  const listed = r.calls['plugin:fs|read_dir'] ?? 0;
  const busiest = Object.entries(r.calls)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 5)
    .map(([n, c]) => `${n} ${c}`)
    .join(', ');
  console.log(`${label} (${binary}):`);
  console.log(`  Today ${r.counted === null ? `did NOT show ${r.notes} notes within 120 s` : `counted ${r.notes} notes ${r.counted.toFixed(1)} s after start`}`);
  console.log(`  idle CPU: ${Math.round(r.cpu)} ms per ${PER_S} s (mean over ${IDLE_S} s from ${IDLE_AFTER_S} s after start)`);
  console.log(`  calls to the native half over ${IDLE_S} s idle: ${r.counting ? `${listed} plugin:fs|read_dir; all: ${busiest || 'none'}` : 'NOT COUNTED (the handler could not be wrapped)'}`);
  console.log(`  a note written from outside shown on Today after ${r.seen === null ? 'MORE THAN 30 s' : `${r.seen.toFixed(1)} s`}`);
}
refs.push(await measureReference());
console.log(`reference (bare web view): ${Math.round(refs[1])} ms CPU per ${PER_S} s (mean over ${IDLE_S} s)`);
const mean = (refs[0] + refs[1]) / 2;
console.log(
  `idle on Today with ${NOTES} notes, per ${PER_S} s (targets: at most 300 ms, or at most 3x the reference): reference mean ${Math.round(mean)} ms; ${results
    .map((r) => `${r.label} ${Math.round(r.cpu)} ms (${(r.cpu / mean).toFixed(1)}x)`)
    .join(', ')}`,
);
