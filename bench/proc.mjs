// What a process tree costs, read from /proc: the idle and long-use
// benchmarks measure the app (and the bare reference beside it) this one way.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

export const TICK = 100; // clock ticks a second on Linux
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Every live process's parent and CPU ticks, by pid. */
export function table() {
  const rows = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (f[0] === 'Z') continue;
      rows.set(Number(name), { ppid: Number(f[1]), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // gone
    }
  }
  return rows;
}

/** The processes started from `binary` and everything descended from them. */
export function treeOf(binary) {
  const rows = table();
  const mine = new Set();
  for (const pid of rows.keys()) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(`${binary}\0`)) mine.add(pid);
    } catch {
      // gone
    }
  }
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, r] of rows) if (!mine.has(pid) && mine.has(r.ppid)) mine.add(pid), (grew = true);
  }
  return { pids: [...mine], rows };
}

/** Each thread's CPU ticks, by process and thread name. */
export function threadTicks(pids) {
  const out = new Map();
  for (const pid of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // gone
    }
    for (const tid of tids) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        out.set(`${pid}/${tid}`, { name: `${readFileSync(`/proc/${pid}/comm`, 'utf8').trim()}:${name}`, ticks: Number(f[11]) + Number(f[12]) });
      } catch {
        // gone
      }
    }
  }
  return out;
}

/**
 * CPU ms the tree of `binary` spends over `seconds`, counting processes alive
 * at both ends; `during` runs once the window has begun. IDLE_THREADS=1 also
 * prints the busiest threads of the window.
 */
export async function treeCpu(binary, seconds, during = () => {}) {
  const before = treeOf(binary);
  const threadsBefore = process.env.IDLE_THREADS ? threadTicks(before.pids) : null;
  during();
  await sleep(seconds * 1000);
  const after = treeOf(binary);
  let ticks = 0;
  for (const pid of after.pids) if (before.rows.has(pid) && before.pids.includes(pid)) ticks += after.rows.get(pid).ticks - before.rows.get(pid).ticks;
  if (threadsBefore) {
    const busy = [...threadTicks(after.pids)]
      .map(([id, t]) => [t.name, t.ticks - (threadsBefore.get(id)?.ticks ?? t.ticks)])
      .filter(([, d]) => d > 0)
      .sort((x, y) => y[1] - x[1]);
    console.log(`    busiest threads: ${busy.slice(0, 8).map(([n, d]) => `${n} ${(d * 1000) / TICK} ms`).join(', ') || 'none'}`);
  }
  return (ticks * 1000) / TICK;
}

/** Runs `measure(startedAt)` on the bare `reference` window, started in a fresh home, and ends it. */
export async function withReference(reference, measure) {
  // Imported here, not above: a benchmark names the app for the harness
  // before it loads it.
  const { makeHome } = await import('../e2e/harness.mjs');
  const home = makeHome();
  const started = Date.now();
  const child = spawn(reference, [], { env: { ...process.env, ...home.env }, stdio: 'ignore', detached: true });
  try {
    return await measure(started);
  } finally {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // gone
    }
    await sleep(500);
    home.dispose();
  }
}
