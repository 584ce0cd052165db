// Start-up, side by side with a bare web view: from process start to the
// first command answered from the workspace page (and to the window's first
// contentful paint, and to the first frame painted with the workspace
// mounted), against the reference's one answered message; and the
// peak memory of each process tree (PSS summed over the process group, web
// processes included). The two run in turn, so a busy machine slows both.
// Run inside a display and a D-Bus session (scripts/with-session.sh):
//   node bench/startup.mjs [tessel binary] [reference binary]
// NO_PEAK=1 leaves the memory sampling out (reading every process's page
// tables each 25 ms takes a little from both), for the timings alone.
// It prints figures; it asserts nothing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(new URL('..', import.meta.url).pathname);
const app = process.argv[2] ?? join(root, 'build/src/app/tessel');
const reference = process.argv[3] ?? join(root, 'build/bench/bench_reference');
const runs = Math.max(7, Number(process.env.RUNS ?? 7));
// Keep sampling this long after the last figure: the persona windows load
// after the workspace has painted, and their memory counts.
const SETTLE_MS = Number(process.env.SETTLE_MS ?? 3000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Every live process with its parent and process group. */
function processes() {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (fields[0] === 'Z') continue;
      out.push({ pid: Number(name), ppid: Number(fields[1]), pgrp: Number(fields[2]) });
    } catch {
      // the process ended while we looked
    }
  }
  return out;
}

/** The group's processes and anything descended from them (a sandbox may start its own session). */
function tree(group) {
  const all = processes();
  const kids = new Map();
  for (const p of all) {
    if (!kids.has(p.ppid)) kids.set(p.ppid, []);
    kids.get(p.ppid).push(p.pid);
  }
  const seen = new Set(all.filter((p) => p.pgrp === group).map((p) => p.pid));
  const stack = [...seen];
  while (stack.length) {
    for (const k of kids.get(stack.pop()) ?? []) if (!seen.has(k)) seen.add(k), stack.push(k);
  }
  return [...seen];
}

function treePssKiB(group) {
  let total = 0;
  for (const pid of tree(group)) {
    try {
      // Proportional set size: shared pages count once across the tree.
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone
    }
  }
  return total;
}

function signalGroup(group, signal) {
  try {
    process.kill(-group, signal);
  } catch {
    // the group is gone
  }
}

/** Ends the whole process group, web processes included, and waits until it is gone. */
async function endGroup(group) {
  signalGroup(group, 'SIGTERM');
  for (let waited = 0; waited < 3000 && tree(group).length; waited += 50) await sleep(50);
  if (tree(group).length) {
    signalGroup(group, 'SIGKILL');
    for (const pid of tree(group)) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // gone
      }
    }
    for (let waited = 0; waited < 3000 && tree(group).length; waited += 50) await sleep(50);
  }
}

function readTime(file) {
  if (!existsSync(file)) return null;
  const text = readFileSync(file, 'utf8').trim();
  return text ? Number(text) : null;
}

async function once(kind) {
  const home = mkdtempSync(join(tmpdir(), `${kind}-bench-`));
  const answerFile = join(home, 'first-answer');
  const paintFile = join(home, 'first-paint');
  const frameFile = join(home, 'first-frame');
  const marksFile = join(home, 'marks');
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
  if (kind === 'tessel') Object.assign(env, { TESSEL_BENCH_FILE: answerFile, TESSEL_BENCH_PAINT_FILE: paintFile, TESSEL_BENCH_FRAME_FILE: frameFile, TESSEL_BENCH_MARKS_FILE: marksFile });
  else env.REF_BENCH_FILE = answerFile;
  const started = Date.now();
  // A group of its own, so the clean-up reaches every process it starts.
  const child = spawn(kind === 'tessel' ? app : reference, [], { env, stdio: 'ignore', detached: true });
  const group = child.pid;
  let peak = 0;
  let answer = null;
  let paint = kind === 'tessel' ? null : undefined;
  let frame = kind === 'tessel' ? null : undefined;
  const deadline = started + 30_000;
  while (Date.now() < deadline) {
    if (!process.env.NO_PEAK) peak = Math.max(peak, treePssKiB(group));
    if (answer === null) answer = readTime(answerFile);
    if (paint === null) paint = readTime(paintFile);
    if (frame === null) frame = readTime(frameFile);
    const last = Math.max(answer ?? Infinity, paint ?? 0, frame ?? 0);
    if (Number.isFinite(last) && paint !== null && frame !== null && Date.now() > last + SETTLE_MS) break;
    await sleep(25);
  }
  await endGroup(group);
  let marks = {};
  try {
    if (existsSync(marksFile)) marks = JSON.parse(readFileSync(marksFile, 'utf8'));
  } catch {
    // no marks: the frame's figure stands alone
  }
  rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 });
  return {
    answer: answer === null ? null : answer - started,
    paint: typeof paint === 'number' ? paint - started : null,
    frame: typeof frame === 'number' ? frame - started : null,
    peak,
    marks: Object.fromEntries(Object.entries(marks).map(([name, at]) => [name, at - started])),
  };
}

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : null;
};
const mb = (kib) => (kib === null ? 'none' : `${(kib / 1024).toFixed(0)} MB`);
const ms = (x) => (x === null ? 'none' : `${x} ms`);

if (!existsSync(reference)) console.log(`no reference binary at ${reference}; build the benchmarks first`);
const results = { tessel: [], reference: [] };
// Warm the file cache; not counted.
await once('reference');
await once('tessel');
for (let i = 0; i < runs; i += 1) {
  // Alternate which goes first, so neither always follows the other's clean-up.
  const order = i % 2 === 0 ? ['reference', 'tessel'] : ['tessel', 'reference'];
  for (const kind of order) {
    const r = await once(kind);
    results[kind].push(r);
    const paint = kind === 'tessel' ? `, first paint ${ms(r.paint)}, workspace frame ${ms(r.frame)}` : '';
    console.log(`run ${i + 1} ${kind.padEnd(9)}: answer ${ms(r.answer)}${paint}, peak tree PSS ${mb(r.peak)}`);
  }
}
const refAnswer = median(results.reference.map((r) => r.answer));
const tesselAnswer = median(results.tessel.map((r) => r.answer));
const tesselPaint = median(results.tessel.map((r) => r.paint));
const tesselFrame = median(results.tessel.map((r) => r.frame));
const refPeak = median(results.reference.map((r) => r.peak));
const tesselPeak = median(results.tessel.map((r) => r.peak));
// Where the time before the frame went: the page's own moments, medians over the runs.
const markNames = [...new Set(results.tessel.flatMap((r) => Object.keys(r.marks)))];
const markMedians = markNames
  .map((name) => [name, median(results.tessel.map((r) => r.marks[name] ?? null))])
  .sort((a, b) => a[1] - b[1]);
if (markMedians.length) console.log(`tessel page moments (median ms from process start): ${markMedians.map(([n, v]) => `${n} ${v}`).join(', ')}`);
const ratio = (a, b) => (a === null || b === null || b === 0 ? 'none' : `${(a / b).toFixed(2)}x`);
console.log(`reference: answer median ${ms(refAnswer)}, peak tree memory median ${mb(refPeak)} (${runs} runs)`);
console.log(`tessel: first answered command median ${ms(tesselAnswer)}, first contentful paint median ${ms(tesselPaint)}, workspace frame painted median ${ms(tesselFrame)}, peak tree memory median ${mb(tesselPeak)} (${runs} runs)`);
console.log(`ratio to the reference's answer: first answered command ${ratio(tesselAnswer, refAnswer)}, first paint ${ratio(tesselPaint, refAnswer)}, workspace frame ${ratio(tesselFrame, refAnswer)}; memory ${ratio(tesselPeak, refPeak)}`);
