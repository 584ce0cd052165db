#!/usr/bin/env node
// What a file copied slowly into an assignment workspace costs the Files tab:
// the same 30 MB text file dropped into files/ at once, and copied in over
// 15 s (a 200 KB step every 100 ms, as over a slow link), each while the
// workspace is open on its Files tab. For each:
// - how many times the page read the file whole (its "plugin:fs|read_file"
//   calls for that path);
// - CPU of the app's process tree from the first byte until the file's row
//   shows its text, beside the same app idle over 15 s before;
// - how long after the last byte the row showed the file's text (the row is
//   taken as settled once it has shown the text for 5 s with no read since).
// Run inside a display and a D-Bus session (scripts/with-session.sh):
//   node bench/workspace_copy.mjs [tessel binary]
// BEFORE=/path/to/another/tessel measures that build too, first. It prints
// figures; it asserts nothing.
import { closeSync, mkdirSync, openSync, writeFileSync, writeSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { sleep, TICK, treeOf } from './proc.mjs';
import { finishedSetup, makeHome, openWorkspaceAt, until } from '../e2e/harness.mjs';

const root = resolve(new URL('..', import.meta.url).pathname);
const after = process.argv[2] ? resolve(process.argv[2]) : join(root, 'build/src/app/tessel');
const before = process.env.BEFORE ? resolve(process.env.BEFORE) : null;
const SIZE = 30 * 1_000_000;
const STEP = 200_000;
const STEP_MS = 100;
const IDLE_S = 15;
const WORKSPACE = 'ABCD1234/Assignments/Essay';

/** CPU ticks of the tree started from `binary`, by pid. */
const ticksNow = (binary) => {
  const { pids, rows } = treeOf(binary);
  return new Map(pids.map((pid) => [pid, rows.get(pid).ticks]));
};
/** CPU ms spent between two samples, by processes alive at both. */
const cpuMs = (from, to) => {
  let ticks = 0;
  for (const [pid, t] of to) if (from.has(pid)) ticks += t - from.get(pid);
  return (ticks * 1000) / TICK;
};

/** Counts the page's whole-file reads by path, from now on; the handler is held so it stays wrapped. */
const COUNT_READS = `
  const h = (window.__benchHandler = window.webkit.messageHandlers.tessel);
  const post = h.postMessage.bind(h);
  window.__benchReads = {};
  window.__benchLastRead = 0;
  h.postMessage = (message) => {
    try {
      const m = JSON.parse(message);
      if (m.name === 'plugin:fs|read_file') {
        const path = JSON.parse(m.args).path;
        window.__benchReads[path] = (window.__benchReads[path] ?? 0) + 1;
        window.__benchLastRead = Date.now();
      }
    } catch {}
    return post(message);
  };
  return window.webkit.messageHandlers.tessel.postMessage === h.postMessage;`;

/** The line under a file in the Files table. */
const readingLine = (driver, rel) =>
  driver.executeScript(
    'const row = [...document.querySelectorAll(\'section[aria-label="Files"] tr\')].find((r) => r.querySelector("td div")?.textContent === arguments[0]); return row?.querySelector("td").children[1]?.textContent ?? null;',
    rel,
  );

/** Resolves when the row has shown the file's text for 5 s with no read since; gives when it began to. */
async function settledAt(driver, rel) {
  let since = null;
  const deadline = Date.now() + 180_000;
  while (Date.now() < deadline) {
    const line = await readingLine(driver, rel);
    const lastRead = await driver.executeScript('return window.__benchLastRead');
    const now = Date.now();
    if (line && /characters$/.test(line)) {
      since ??= now;
      if (lastRead > since) since = now;
      if (now - since >= 5000) return since;
    } else {
      since = null;
    }
    await sleep(100);
  }
  return null;
}

const words = 'heat entropy energy system closed open work temperature pressure volume gas ideal cycle engine efficiency '.repeat(2000);
const chunk = Buffer.from(words.slice(0, STEP));

async function measure(label, binary) {
  const home = finishedSetup(makeHome());
  const files = join(home.home, 'Documents', 'Tessel', WORKSPACE, 'files');
  mkdirSync(files, { recursive: true });
  writeFileSync(join(files, 'notes.txt'), 'A short note already there.\n');
  const app = await openWorkspaceAt(home, `#/units/ABCD1234/assessments/${encodeURIComponent(WORKSPACE)}`, { app: binary });
  const { driver } = app;
  try {
    await until(async () => (await readingLine(driver, 'files/notes.txt'))?.endsWith('characters'), 'the workspace Files tab', 60_000);
    if (!(await driver.executeScript(COUNT_READS))) throw new Error('the bridge could not be wrapped to count reads');
    const idleFrom = ticksNow(binary);
    await sleep(IDLE_S * 1000);
    const idle = cpuMs(idleFrom, ticksNow(binary));

    const out = { label, idle };
    for (const [name, slow] of [
      ['at-once.txt', false],
      ['copied.txt', true],
    ]) {
      const path = join(files, name);
      const from = ticksNow(binary);
      const started = Date.now();
      const fd = openSync(path, 'w');
      for (let written = 0; written < SIZE; written += STEP) {
        writeSync(fd, chunk);
        if (slow) await sleep(Math.max(0, started + ((written + STEP) / STEP) * STEP_MS - Date.now()));
      }
      closeSync(fd);
      const ended = Date.now();
      const ready = await settledAt(driver, `files/${name}`);
      const cpu = cpuMs(from, ticksNow(binary));
      const sampled = Date.now();
      const reads = (await driver.executeScript('return window.__benchReads'))[path] ?? 0;
      out[name] = { reads, cpu, writing: (ended - started) / 1000, ready: ready === null ? null : (ready - ended) / 1000, window: (sampled - started) / 1000 };
    }
    return out;
  } finally {
    await app.quit();
    home.dispose();
    await sleep(500);
  }
}

const runs = [...(before ? [['before', before]] : []), ['this build', after]];
for (const [label, binary] of runs) {
  const r = await measure(label, binary);
  console.log(`${label} (${binary}):`);
  console.log(`  idle on the Files tab: ${Math.round(r.idle)} ms CPU over ${IDLE_S} s`);
  for (const [name, what] of [
    ['at-once.txt', 'dropped in at once'],
    ['copied.txt', `copied in over ${r['copied.txt'].writing.toFixed(1)} s`],
  ]) {
    const f = r[name];
    const perIdle = (f.cpu / r.idle) * (IDLE_S / f.window);
    console.log(
      `  ${SIZE / 1_000_000} MB ${what}: read ${f.reads} time${f.reads === 1 ? '' : 's'}; ` +
        `text shown ${f.ready === null ? 'NOT within 180 s' : `${f.ready.toFixed(1)} s after the last byte`}; ` +
        `${Math.round(f.cpu)} ms CPU over ${f.window.toFixed(1)} s (${perIdle.toFixed(1)}x idle's rate)`,
    );
  }
}
