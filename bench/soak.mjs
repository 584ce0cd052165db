// A soak run of the real application: page changes through every route of
// the workspace, with page calls answered late while they happen, late calls
// in flight across reloads, from extra windows that close before their
// answers come, and across quiet spells longer than WebKit's idle limit.
// Prints its figures and the number of crashes; exits non-zero on any crash
// or wrong answer.
//
//   node bench/soak.mjs [--changes 500] [--runs 1] [--app build/src/app/tessel]
// Run inside scripts/with-session.sh (make soak does).
import { chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APP, startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage } from '../e2e/harness.mjs';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const CHANGES = Number(option('changes', '500'));
const RUNS = Number(option('runs', '1'));
const APP_PATH = option('app', APP);
const RELOAD_EVERY = 25;
const WINDOW_EVERY = 40;
const QUIET_EVERY = 200;
const QUIET_MS = 12_000;
const SIGNALS = { 132: 'SIGILL', 134: 'SIGABRT', 135: 'SIGBUS', 136: 'SIGFPE', 139: 'SIGSEGV' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Fired from the page and not awaited: each asks for its own token back after
// up to 2.5 s, and the page tallies what came back. Calls fired just before
// their page goes are not tallied: their answers must never arrive.
const FIRE_LATE = `
  const [count, tracked = true] = arguments;
  const tally = tracked ? (window.__soak ??= { sent: 0, answered: 0, wrong: 0 }) : { sent: 0, answered: 0, wrong: 0 };
  for (let i = 0; i < count; i += 1) {
    const token = Math.random().toString(36).slice(2);
    tally.sent += 1;
    window.__tessel.invoke('plugin:e2e|late', { quietMs: 600000, limitMs: Math.floor(Math.random() * 2500), value: token }).then(
      (r) => { if (r && r.value === token) tally.answered += 1; else tally.wrong += 1; },
      () => { tally.wrong += 1; });
  }`;

function shuffled(list) {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i -= 1) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The app behind a small wrapper that records its pid, log and exit status. */
function wrapped(dir) {
  const wrapper = join(dir, 'tessel-soak');
  writeFileSync(
    wrapper,
    `#!/bin/sh
TESSEL_LOG=1 '${APP_PATH}' "$@" 2>>'${dir}/app.log' &
child=$!
echo $child > '${dir}/app.pid'
trap 'kill -TERM $child 2>/dev/null' TERM INT HUP
while :; do
  wait $child
  status=$?
  kill -0 $child 2>/dev/null || break
done
echo $status >> '${dir}/app.status'
`,
  );
  chmodSync(wrapper, 0o755);
  return wrapper;
}

function rssKiB(dir) {
  try {
    const pid = readFileSync(join(dir, 'app.pid'), 'utf8').trim();
    const match = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

async function oneRun(run) {
  const home = finishedSetup(makeHome());
  const dir = home.home;
  const figures = { run, changes: 0, reloads: 0, windowsClosed: 0, quietSpells: 0, lateSent: 0, lateAnswered: 0, lateWrong: 0, appCrashes: 0, pageCrashes: 0, peakRssMiB: 0 };
  const started = Date.now();
  let app = null;
  let main = null;
  let routes = [];
  const visited = new Set();

  // Folds the page's tally into the figures before the page goes away, once
  // the calls it has in flight have settled.
  const collect = async (driver) => {
    await driver.wait(async () => driver.executeScript('const t = window.__soak; return !t || t.sent === t.answered + t.wrong'), 10_000)
      .catch(() => {});
    const tally = await driver.executeScript('const t = window.__soak; window.__soak = undefined; return t ?? null');
    if (tally) {
      figures.lateSent += tally.sent;
      figures.lateAnswered += tally.answered;
      figures.lateWrong += tally.wrong;
    }
  };
  const launch = async () => {
    app = await startApp({ home, app: wrapped(dir) });
    main = await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver, 30_000);
    await app.driver.manage().setTimeouts({ script: 120_000 });
    routes = (await app.driver.executeAsyncScript(`
      const done = arguments[0];
      window.__tesselFeatures.routes().then(done, () => done([]));`)).map((r) => r.path);
    if (routes.length === 0) throw new Error('the workspace listed no pages');
  };

  await launch();
  let order = [];
  while (figures.changes < CHANGES) {
    const { driver } = app;
    try {
      if (order.length === 0) order = shuffled(routes);
      const path = order.pop();
      visited.add(path);
      await driver.executeScript(FIRE_LATE, 1 + Math.floor(Math.random() * 3));
      await driver.executeScript('location.hash = arguments[0]', `#${path}`);
      figures.changes += 1;
      const at = figures.changes;
      await sleep(60 + Math.random() * 200);
      await driver.wait(async () => driver.executeScript("return !!document.getElementById('root')?.firstChild"), 10_000, 'the page shows nothing');

      if (at % RELOAD_EVERY === 0) {
        // Late calls in flight as the document goes.
        await collect(driver);
        await driver.executeScript(FIRE_LATE, 3, false);
        await driver.navigate().refresh();
        await driver.wait(async () => driver.executeScript(
          "return !!window.__tessel?.invoke && document.readyState === 'complete' && !!document.getElementById('root')?.firstChild"),
        30_000, 'the page did not mount after the reload');
        figures.reloads += 1;
      }
      if (at % WINDOW_EVERY === 0) {
        // A second window's pages, left with answers pending as it closes.
        // The shell opens the workspace page in it by itself.
        await driver.switchTo().newWindow('window');
        await driver.wait(async () => driver.executeScript(
          "return location.protocol === 'tessel:' && !!window.__tessel?.invoke && document.readyState === 'complete' && !!document.getElementById('root')?.firstChild"),
        30_000, 'the second window did not mount');
        for (const extra of shuffled(routes).slice(0, 3)) {
          await driver.executeScript(FIRE_LATE, 2, false);
          await driver.executeScript('location.hash = arguments[0]', `#${extra}`);
          visited.add(extra);
          figures.changes += 1;
          await sleep(150);
        }
        await driver.executeScript(FIRE_LATE, 3, false);
        await driver.close();
        figures.windowsClosed += 1;
        await driver.switchTo().window(main);
      }
      if (at % QUIET_EVERY === 0) {
        // Long enough without a message that WebKit lets its engine context go,
        // with the answer still to come.
        const late = await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: QUIET_MS, limitMs: 60_000, value: 'quiet' });
        if (late?.ok?.value !== 'quiet') figures.lateWrong += 1;
        figures.quietSpells += late?.ok?.quiet ? 1 : 0;
        assertAlive(await invokeFromPage(driver, 'plugin:e2e|json', { after: 'quiet' }));
      }
      figures.peakRssMiB = Math.max(figures.peakRssMiB, Math.round(rssKiB(dir) / 1024));
    } catch (error) {
      // A session that broke is a crash when the app is gone; start it again.
      const status = statuses(dir);
      const crashed = status.some((s) => s in SIGNALS) || !processAlive(dir);
      if (!crashed) throw error;
      figures.appCrashes += 1;
      console.log(`run ${run}: the app ended (${status.map((s) => SIGNALS[s] ?? `exit ${s}`).join(', ') || 'gone'}) after ${figures.changes} page changes: ${error.message.split('\n')[0]}`);
      await app.quit();
      await launch();
    }
  }
  await sleep(3000);
  await collect(app.driver);
  await app.quit();
  const log = existsSync(join(dir, 'app.log')) ? readFileSync(join(dir, 'app.log'), 'utf8') : '';
  figures.pageCrashes = (log.match(/stopped: it crashed/g) ?? []).length;
  figures.lateDroppedForGonePages = (log.match(/settled after its page had gone/g) ?? []).length;
  figures.appCrashes += statuses(dir).filter((s) => s in SIGNALS).length;
  figures.seconds = Math.round((Date.now() - started) / 1000);
  figures.pages = `${visited.size}/${routes.length}`;
  home.dispose();
  return figures;
}

function assertAlive(reply) {
  if (!reply?.ok) throw new Error(`a call after the quiet spell failed: ${JSON.stringify(reply)}`);
}

function statuses(dir) {
  const file = join(dir, 'app.status');
  return existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map(Number) : [];
}

function processAlive(dir) {
  try {
    const pid = readFileSync(join(dir, 'app.pid'), 'utf8').trim();
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return false;
  }
}

const all = [];
for (let run = 1; run <= RUNS; run += 1) {
  const figures = await oneRun(run);
  all.push(figures);
  console.log(
    `run ${run}: ${figures.changes} page changes over ${figures.pages} pages (${figures.reloads} reloads, ${figures.windowsClosed} windows closed, ` +
      `${figures.quietSpells} quiet spells past WebKit's idle limit) in ${figures.seconds} s; late answers ${figures.lateAnswered} of ${figures.lateSent} ` +
      `to pages still open, ${figures.lateWrong} wrong, ${figures.lateDroppedForGonePages} dropped for pages gone; ` +
      `app crashes ${figures.appCrashes}, page crashes ${figures.pageCrashes}; peak RSS ${figures.peakRssMiB} MiB`,
  );
}
const crashes = all.reduce((n, f) => n + f.appCrashes + f.pageCrashes, 0);
const wrong = all.reduce((n, f) => n + f.lateWrong + (f.lateSent - f.lateAnswered), 0);
console.log(`soak: ${all.length} run(s), crashes ${all.map((f) => f.appCrashes + f.pageCrashes).join(', ')}, wrong answers ${wrong}`);
process.exit(crashes === 0 && wrong === 0 ? 0 : 1);
