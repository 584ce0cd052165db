// Start-up: from process start to the first command answered from the
// workspace page, and the peak memory of the whole process tree (the app and
// its web processes), as the median of several runs. Run inside a display and
// a D-Bus session (scripts/with-session.sh). It prints figures; it asserts nothing.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(new URL('..', import.meta.url).pathname);
const app = process.argv[2] ?? join(root, 'build/src/app/tessel');
const runs = Number(process.env.RUNS ?? 7);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function children() {
  const map = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(pid));
    } catch {
      // the process ended while we looked
    }
  }
  return map;
}

function treeRssKiB(pid) {
  const kids = children();
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      // Proportional set size: shared libraries count once across the tree.
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      total += Number(/Pss:\s+(\d+)/.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone
    }
    stack.push(...(kids.get(p) ?? []));
  }
  return total;
}

async function once(index) {
  const home = mkdtempSync(join(tmpdir(), 'tessel-bench-'));
  const marker = join(home, 'first-reply');
  const started = Date.now();
  const child = spawn(app, [], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), TESSEL_BENCH_FILE: marker },
    stdio: 'ignore',
  });
  let peak = 0;
  let firstReply = null;
  const deadline = started + 30_000;
  while (Date.now() < deadline) {
    peak = Math.max(peak, treeRssKiB(child.pid));
    if (firstReply === null && existsSync(marker)) {
      const text = readFileSync(marker, 'utf8').trim();
      if (text) firstReply = Number(text) - started;
    }
    // Keep sampling a little after the first answer: the page is still settling.
    if (firstReply !== null && Date.now() - started > firstReply + 2000) break;
    await sleep(20);
  }
  child.kill('SIGTERM');
  await sleep(300);
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
  console.log(`run ${index + 1}: first answer ${firstReply ?? 'none'} ms, peak tree PSS ${(peak / 1024).toFixed(0)} MB`);
  return { firstReply, peak };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

const results = [];
await once(-1); // warm the file cache; not counted
for (let i = 0; i < runs; i += 1) results.push(await once(i));
const answered = results.filter((r) => r.firstReply !== null);
console.log(`start-up to first answered command (median of ${answered.length}): ${median(answered.map((r) => r.firstReply))} ms`);
console.log(`peak memory of the process tree (median): ${(median(results.map((r) => r.peak)) / 1024).toFixed(0)} MB`);
