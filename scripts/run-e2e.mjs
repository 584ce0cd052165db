#!/usr/bin/env node
// Runs the end-to-end files one after another, each under a time limit: a
// file that hangs (an app that never answers, a wait with no end) is stopped
// and fails by its name, and the next file runs, instead of the whole run
// stalling until CI gives up on it. Whatever a file left running (apps,
// drivers, stand-ins) is ended before the next file starts.
//
//   node scripts/run-e2e.mjs [file ...]    (default: every e2e/*.test.mjs)
//
// TESSEL_E2E_FILE_LIMIT_S sets the limit per file in seconds.
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { processesMarked } from '../e2e/processes.mjs';

const ROOT = resolve(new URL('..', import.meta.url).pathname);
// The slowest file takes a few minutes on a quiet machine; several times that
// still ends a hung file well inside CI's time.
const LIMIT_S = Number(process.env.TESSEL_E2E_FILE_LIMIT_S ?? 900);
if (!(LIMIT_S > 0)) {
  console.error(`TESSEL_E2E_FILE_LIMIT_S must be a number of seconds above 0, not "${process.env.TESSEL_E2E_FILE_LIMIT_S}".`);
  process.exit(2);
}

const files = process.argv.length > 2
  ? process.argv.slice(2).map((f) => resolve(f))
  : readdirSync(join(ROOT, 'e2e')).filter((f) => f.endsWith('.test.mjs')).sort().map((f) => join(ROOT, 'e2e', f));

/** The counts of a TAP report's closing lines ("# pass 3"). */
function counts(tapFile) {
  const found = { tests: 0, pass: 0, fail: 0, cancelled: 0, skipped: 0, todo: 0 };
  let text = '';
  try {
    text = readFileSync(tapFile, 'utf8');
  } catch {
    return found;
  }
  for (const line of text.split('\n')) {
    const m = /^# (tests|pass|fail|cancelled|skipped|todo) (\d+)$/.exec(line);
    if (m) found[m[1]] = Number(m[2]);
  }
  return found;
}

/** Ends every process that carries `marker` and is still running. */
function endLeftovers(marker) {
  const left = processesMarked(marker);
  for (const { pid } of left) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
  return left;
}

function runFile(file, reports) {
  const name = relative(ROOT, file);
  const marker = `TESSEL_E2E_FILE=${randomUUID()}`;
  const tap = join(reports, `${name.replaceAll('/', '_')}.tap`);
  const started = Date.now();
  return new Promise((done) => {
    const child = spawn(
      process.execPath,
      [
        '--test',
        '--test-concurrency=1',
        `--test-reporter=${process.stdout.isTTY ? 'spec' : 'tap'}`,
        '--test-reporter-destination=stdout',
        '--test-reporter=tap',
        `--test-reporter-destination=${tap}`,
        file,
      ],
      // Its own process group, so a file that hangs is stopped whole.
      { cwd: ROOT, env: { ...process.env, TESSEL_E2E_FILE: marker.split('=')[1] }, stdio: ['ignore', 'inherit', 'inherit'], detached: true },
    );
    let hung = false;
    const timer = setTimeout(() => {
      hung = true;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        // ended just now
      }
    }, LIMIT_S * 1000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      const left = endLeftovers(marker);
      const seconds = Math.round((Date.now() - started) / 1000);
      const c = counts(tap);
      let failed = c.fail + c.cancelled;
      if (hung) {
        console.error(`${name} did not end within ${LIMIT_S} s and was stopped.`);
        failed = Math.max(failed, 1);
      } else if (code !== 0 && failed === 0) {
        console.error(`${name} ended with ${signal ?? `status ${code}`} and no failed test.`);
        failed = 1;
      }
      if (left.length > 0) console.error(`${name} left ${left.map((p) => `${p.name} (${p.pid})`).join(', ')} running; ended now.`);
      console.log(`# ${name}: ${c.pass} passed, ${failed} failed, ${c.skipped} skipped in ${seconds} s`);
      done({ name, pass: c.pass, failed, skipped: c.skipped, seconds });
    });
  });
}

const reports = mkdtempSync(join(tmpdir(), 'tessel-e2e-reports-'));
const results = [];
try {
  for (const file of files) results.push(await runFile(file, reports));
} finally {
  rmSync(reports, { recursive: true, force: true });
}
const failedFiles = results.filter((r) => r.failed > 0).map((r) => r.name);
const slowest = [...results].sort((a, b) => b.seconds - a.seconds).slice(0, 3);
console.log(`# slowest files: ${slowest.map((r) => `${r.name} ${r.seconds} s`).join(', ')}`);
if (failedFiles.length > 0) console.log(`# files that failed: ${failedFiles.join(', ')}`);
const total = (key) => results.reduce((sum, r) => sum + r[key], 0);
console.log(`e2e: ${total('pass')} passed, ${total('failed')} failed, ${total('skipped')} skipped`);
process.exit(failedFiles.length > 0 ? 1 : 0);
