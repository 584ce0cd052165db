// A whole day open, shortened: what the running app costs while a student
// uses it and while it sits untouched.
// - Memory: a set-up home with the Canvas stand-in's data and a 10,000-note
//   folder; the app's process tree (PSS summed over the app and its web and
//   network processes), the web processes' anonymous memory and the tree's
//   private memory (its own pages: other programs starting or ending move
//   PSS, which shares libraries out among them, but not this), after each
//   round of visiting every page (Today, Calendar, Deadlines, Units and a
//   unit's four pages, Revise, Brain, Pim, the Settings sections), and 30 s
//   after the last round. Two walks, each in an app of its own:
//   - student: clicks the sidebar's links, a unit's tabs and the Settings
//     sections as a student does, waits for the page's heading and then no
//     change for 600 ms, and reads memory 3 s after the round's last page,
//     where the student is;
//   - address: sets the address for each page, waits for no change for
//     700 ms, and reads memory back on Today.
//   A resting persona figure stepping through its frames is no change.
//   After each round's reading the app is asked for a full collection of the
//   web process's JavaScript heap (a hook only end-to-end runs have), and
//   memory is read again COLLECT_WAIT_S (default 5) s later, once the
//   allocators have handed freed pages back: what that reading still grows
//   by is held, the rest was garbage not yet collected. The collections
//   change the rounds after them; COLLECT=0 walks without them. The app
//   also collects on its own once a page was left and it has been still for
//   5 s (src/shell/idle_collect.hpp): the walks pause about that long only
//   between rounds, so a plain reading holds at most one round's garbage.
//   The student walk also prints, for each page, what the document holds
//   after its first and its fifth visit (elements, listeners on the window
//   and document and on elements, pending timers and frames, observers,
//   object URLs, workers): a visit that leaves something behind shows as a
//   difference. The bare reference's tree is read before and after, beside
//   them, as a measure of how busy the machine was. WALK=student or
//   WALK=address takes one walk alone.
// - Idle: CPU time of the whole tree over 10 s, starting 20 s after start,
//   untouched, for the bare reference and Tessel in turn: on the setup wizard
//   and on Today with data with Pim's orb shown, and on Today with the orb
//   hidden ("Menu bar only"); and again from 60 s after start (LATE_S).
// Run inside a display and a D-Bus session (scripts/with-session.sh):
//   node bench/long_use.mjs [tessel binary] [reference binary]
// ROUNDS (default 6) sets the rounds; WIZARD_ONLY=1 stops after the first two
// idle readings (the reference and the wizard), a quick look at the idle cost;
// IDLE_ONLY=1 leaves out the memory rounds and takes only the idle readings;
// IDLE_TRACE=1 prints each busy second from the app's first page on (a
// Canvas sync at start, with its loading skeleton and progress bar drawn at
// the display's rate, shows as a run of seconds at about 1.2 s each);
// IDLE_THREADS=1 prints the busiest threads of each idle window. Reading them:
// tessel:VBlankMonitor is WebKit's display clock, started by any drawing on a
// canvas (even one outside the page) and left running for about 20 refreshes
// after it; a style change alone does not start it. The web process's second
// busy thread is its allocator's scavenger, handing freed memory back.
// It prints figures; it asserts nothing.
import { mkdirSync, readFileSync, writeFileSync, utimesSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { TICK, sleep, threadTicks, treeCpu, treeOf, withReference } from './proc.mjs';

const root = resolve(new URL('..', import.meta.url).pathname);
process.env.TESSEL_APP = process.argv[2] ? resolve(process.argv[2]) : process.env.TESSEL_APP ?? join(root, 'build/src/app/tessel');
const reference = process.argv[3] ? resolve(process.argv[3]) : join(root, 'build/bench/bench_reference');
const { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until } = await import('../e2e/harness.mjs');
const { startCanvasStandin } = await import('../e2e/standins/canvas.mjs');

const ROUNDS = Number(process.env.ROUNDS ?? 6);
const NOTES = Number(process.env.NOTES ?? 10_000);
const IDLE_AFTER_S = 20;
const IDLE_FOR_S = 10;
// A second reading of the same app from this many seconds after start (0: none).
const LATE_S = Number(process.env.LATE_S ?? 60);
const COLLECT = process.env.COLLECT !== '0';
const COLLECT_WAIT_S = Number(process.env.COLLECT_WAIT_S ?? 5);
/** Thrown to leave the memory rounds out under IDLE_ONLY. */
const IDLE_ONLY = Symbol('idle only');

// ------------------------------------------------------------ processes


/**
 * PSS and private memory (USS). PSS shares a library's pages out among every
 * process mapping them, so it moves when other programs on the machine start
 * or end; the private part is the process's own.
 */
function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), own: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, own: 0 };
  }
}

function rssAnonKiB(pid) {
  try {
    return Number(/^RssAnon:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

/** Tree PSS, the web processes' PSS, the largest web process's anonymous memory (the workspace's), and the tree's private memory. */
function treeMemory(binary) {
  const { pids } = treeOf(binary);
  let total = 0;
  let owned = 0;
  let web = 0;
  let anon = 0;
  for (const pid of pids) {
    const { pss: kib, own } = pssKiB(pid);
    total += kib;
    owned += own;
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('WebKitWebProcess')) (web += kib), (anon = Math.max(anon, rssAnonKiB(pid)));
    } catch {
      // gone
    }
  }
  return { total, web, anon, owned };
}


const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

// ------------------------------------------------------------ the notes folder

function writeNotes(folder, count) {
  let seed = 12345;
  const rand = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff;
  const pick = (list) => list[Math.floor(rand() * list.length)];
  const words = 'lecture theorem proof matrix vector gradient entropy protein enzyme market demand supply contract tort statute algorithm graph tree heap queue stack'.split(' ');
  const tags = ['exam', 'week-3/revision', 'todo', 'important', 'lab', 'reading'];
  const old = new Date(Date.now() - 3_600_000);
  for (let i = 0; i < count; i += 1) {
    const unit = `UNIT${String(i % 40).padStart(4, '0')}`;
    const rel = i % 10 === 0 ? `Notes/note-${i}.md` : `${unit}/Lectures/Week ${String((i % 13) + 1).padStart(2, '0')}/topic-${i}.md`;
    const lines = ['---', `tags: [${pick(tags)}]`, `title: "Topic ${i}"`, '---', '', `# Topic ${i}`, ''];
    for (let p = 0; p < 4; p += 1) lines.push([...Array.from({ length: 40 }, () => pick(words)), `[[topic-${Math.floor(rand() * count)}]]`].join(' '), '');
    const file = join(folder, rel);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, lines.join('\n'));
    utimesSync(file, old, new Date(old.getTime() - i * 1000));
  }
}

// ------------------------------------------------------------ driving

const PAGES = [
  '/today',
  '/calendar',
  '/deadlines',
  '/units',
  '/units/ABCD1234',
  '/units/ABCD1234/weeks',
  '/units/ABCD1234/assessments',
  '/units/ABCD1234/files',
  '/revise',
  '/brain',
  '/pim',
  '/settings/connections',
  '/settings/general',
  '/settings/pim',
  '/settings/ai',
  '/settings/memory',
  '/settings/privacy',
];

/** Goes to a page and waits until it has not changed for `quiet` ms (at most `cap`); resolves to when it last changed. */
async function visit(driver, path, quiet = 700, cap = 12_000) {
  return driver.executeAsyncScript(
    `const [path, quiet, cap, done] = arguments;
     const t0 = performance.now();
     let last = t0;
     const changed = (r) => !(r.type === 'attributes' && r.target.dataset?.personaState);
     const observer = new MutationObserver((records) => { if (records.some(changed)) last = performance.now(); });
     observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
     location.hash = '#' + path;
     const check = () => {
       const now = performance.now();
       if (now - last >= quiet || now - t0 >= cap) { observer.disconnect(); done(Math.round(last - t0)); }
       else setTimeout(check, 50);
     };
     setTimeout(check, 50);`,
    path,
    quiet,
    cap,
  );
}

// The same pages in a student's order, each reached by what a student clicks:
// the sidebar's links, the unit's row in the sidebar, the unit's tabs, the
// sidebar's Settings and the Settings sections. `via` is the link's address
// where it differs from the page's.
const STUDENT_WALK = [
  { path: '/today' },
  { path: '/calendar' },
  { path: '/deadlines' },
  { path: '/units' },
  { path: '/units/ABCD1234' },
  { path: '/units/ABCD1234/weeks' },
  { path: '/units/ABCD1234/assessments' },
  { path: '/units/ABCD1234/files' },
  { path: '/revise' },
  { path: '/brain' },
  { path: '/pim' },
  { path: '/settings/connections' },
  { path: '/settings/general' },
  { path: '/settings/pim' },
  { path: '/settings/ai' },
  { path: '/settings/memory' },
  { path: '/settings/privacy' },
];

/**
 * Clicks the link to `path` as a pointer does (the first one shown, the
 * sidebar's before the page's), then waits for the page's heading and for
 * `quiet` ms without change (at most `cap`); resolves to when it last changed.
 */
async function clickTo(driver, path, quiet = 600, cap = 12_000) {
  // The walk begins where the student already is.
  if ((await driver.executeScript('return location.hash')) === `#${path}`) return 0;
  const link = await until(
    () =>
      driver.executeScript(
        `const href = '#' + arguments[0];
         return [...document.querySelectorAll('a')].find((a) => a.getAttribute('href') === href && a.getClientRects().length > 0 && a.getAttribute('aria-current') !== 'page') ?? null;`,
        path,
      ),
    `a link to ${path}`,
    10_000,
  );
  await link.click();
  return driver.executeAsyncScript(
    `const [path, quiet, cap, done] = arguments;
     const t0 = performance.now();
     let last = t0;
     const changed = (r) => !(r.type === 'attributes' && r.target.dataset?.personaState);
     let arrived = false;
     const observer = new MutationObserver((records) => { if (records.some(changed)) last = performance.now(); });
     observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
     const check = () => {
       const now = performance.now();
       if (!arrived && location.hash === '#' + path && document.querySelector('main h1')) { arrived = true; last = now; }
       if ((arrived && now - last >= quiet) || now - t0 >= cap) { observer.disconnect(); done(Math.round(last - t0)); }
       else setTimeout(check, 50);
     };
     setTimeout(check, 50);`,
    path,
    quiet,
    cap,
  );
}

const heapMiB = (h) => `${(h.size / 1048576).toFixed(0)} MiB in ${h.objects} objects`;

/** Memory COLLECT_WAIT_S after a full collection of the web process's heap, and what the collection found. */
async function collected(driver) {
  const answer = await invokeFromPage(driver, 'plugin:e2e|collect', { label: 'main' });
  await sleep(COLLECT_WAIT_S * 1000);
  // Only a collection counts live objects: before it, the capacity alone means anything.
  const heap = answer.ok
    ? `JS heap capacity ${mib(answer.ok.before.capacity / 1024)} -> ${mib(answer.ok.after.capacity / 1024)}, ${heapMiB(answer.ok.after)} live`
    : `no collection: ${answer.err}`;
  return { memory: treeMemory(process.env.TESSEL_APP), heap };
}

const liveCounts = (driver) => driver.executeScript('return window.__tesselLive?.() ?? null');

async function driven(home, env) {
  const app = await startApp({ home, env });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  await app.driver.manage().setTimeouts({ script: 60_000 });
  return app;
}

async function orbShown(driver) {
  return Boolean((await invokeFromPage(driver, 'plugin:e2e|window_state', { label: 'pim-orb' })).ok?.visible);
}

/**
 * Under IDLE_TRACE=1, each second from now on in which the tree of `binary`
 * used 50 ms or more, with its busiest threads: start-up work that runs into
 * the idle window shows as a run of busy seconds before it.
 */
function traceSeconds(binary, startedAt) {
  let last = null;
  return setInterval(() => {
    const { pids } = treeOf(binary);
    const now = threadTicks(pids);
    if (last) {
      const busy = [...now].map(([id, t]) => [t.name, t.ticks - (last.get(id)?.ticks ?? t.ticks)]).filter(([, d]) => d > 0);
      const total = busy.reduce((a, [, d]) => a + d, 0);
      busy.sort((x, y) => y[1] - x[1]);
      if (total >= 5) console.log(`    second ${Math.round((Date.now() - startedAt) / 1000)}: ${(total * 1000) / TICK} ms (${busy.slice(0, 3).map(([n, d]) => `${n} ${(d * 1000) / TICK}`).join(', ')})`);
    }
    last = now;
  }, 1000);
}

/** Idle CPU of an app started at `startedAt`, from 20 s after start, over 10 s. */
async function idleOf(binary, startedAt) {
  await sleep(Math.max(0, startedAt + IDLE_AFTER_S * 1000 - Date.now()));
  return treeCpu(binary, IDLE_FOR_S);
}


const referenceIdle = () => withReference(reference, (started) => idleOf(reference, started));

/** The bare reference's memory, 5 s after it starts. */
const referenceMemory = () =>
  withReference(async () => {
    await sleep(5000);
    return treeMemory(reference);
  });

/** What each page leaves after its first visit and after a later one; a difference is something a visit keeps. */
function printCounts(counts, later) {
  const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);
  const cell = (c) =>
    `${c.elements} el, ${sum(c.globalListeners)}+${c.elementListeners}+${c.otherListeners} listeners, ${c.intervals} int, ${c.timeouts} tmo, ${c.frames} raf, ${c.observers} obs, ${c.objectUrls} url, ${c.workers} wrk`;
  console.log(`    left alive after a page's visit 1 -> visit ${later} (listeners: window/document + elements + other):`);
  for (const [path, [a, b]] of counts) {
    if (!b) continue;
    const same = JSON.stringify(a) === JSON.stringify(b);
    console.log(`    ${path.padEnd(28)} ${same ? 'same  ' : 'CHANGE'} ${cell(a)}${same ? '' : `  ->  ${cell(b)}`}`);
    if (!same) {
      const grown = Object.keys({ ...a.globalListeners, ...b.globalListeners }).filter((k) => (a.globalListeners[k] ?? 0) !== (b.globalListeners[k] ?? 0));
      if (grown.length) console.log(`      window/document listeners: ${grown.map((k) => `${k} ${a.globalListeners[k] ?? 0}->${b.globalListeners[k] ?? 0}`).join(', ')}`);
    }
  }
}

async function tesselIdle(home, env, prepare) {
  const started = Date.now();
  const app = await driven(home, env);
  try {
    await prepare?.(app.driver);
    const shown = await orbShown(app.driver);
    const note = (await app.driver.executeScript('return document.hasFocus()')) ? 'window focused' : 'window not focused';
    const trace = process.env.IDLE_TRACE ? traceSeconds(process.env.TESSEL_APP, started) : null;
    const cpu = await idleOf(process.env.TESSEL_APP, started);
    if (trace) clearInterval(trace);
    // Work that start-up leaves running (a large notes folder's first index)
    // shows as the difference to the same figure later on.
    const late = LATE_S ? (await sleep(Math.max(0, started + LATE_S * 1000 - Date.now())), await treeCpu(process.env.TESSEL_APP, IDLE_FOR_S)) : null;
    return { cpu, shown, note, late };
  } finally {
    await app.quit();
    await sleep(500);
  }
}

/** Waits for Today, saying where the app is instead when it does not get there. */
async function onToday(driver) {
  let where = '';
  await until(async () => (where = await driver.executeScript('return location.hash')) === '#/today', 'Today', 30_000).catch((error) => {
    throw new Error(`${error.message}; the app shows ${where || 'nothing'}`);
  });
}

// ------------------------------------------------------------ the run

const standin = await startCanvasStandin();
const results = { idle: [] };
const line = (label, ms, late = null) =>
  `  ${label.padEnd(44)} ${String(Math.round(ms)).padStart(5)} ms CPU per ${IDLE_FOR_S} s${late === null ? '' : ` (${Math.round(late)} ms from ${LATE_S} s)`}`;
try {
  console.log(`idle: CPU of the whole process tree over ${IDLE_FOR_S} s, from ${IDLE_AFTER_S} s after start, untouched (in turn):`);
  // MEMORY_ONLY=1 takes the memory rounds alone.
  let ref1 = null;
  let wizard = null;
  if (!process.env.MEMORY_ONLY) {
    ref1 = await referenceIdle();
    console.log(line('reference (bare web view)', ref1));

    // A first launch: the wizard, nothing connected, the orb shown.
    const fresh = makeHome();
    wizard = await tesselIdle(fresh, standin.appEnv(), (driver) => until(async () => (await driver.executeScript('return location.hash')) === '#/wizard', 'the wizard'));
    fresh.dispose();
    console.log(line(`tessel, wizard, orb ${wizard.shown ? 'shown' : 'NOT shown'}`, wizard.cpu, wizard.late) + ` (${wizard.note})`);
  }
  if (process.env.WIZARD_ONLY) process.exit(0);

  // The set-up home: Canvas connected, a large notes folder.
  const home = finishedSetup(makeHome());
  const folder = join(home.home, 'Documents', 'Tessel');
  const written = Date.now();
  writeNotes(folder, NOTES);
  console.log(`memory: ${NOTES} notes written in ${((Date.now() - written) / 1000).toFixed(1)} s; Canvas stand-in data; ${PAGES.length} pages a round`);
  let stored = false;
  let first = true;
  const walks = process.env.WALK ? [process.env.WALK] : ['student', 'address'];
  const refBefore = process.env.IDLE_ONLY ? null : await referenceMemory();
  if (refBefore) console.log(`  reference (bare web view)   : tree ${mib(refBefore.total)} (web processes ${mib(refBefore.web)}, anonymous ${mib(refBefore.anon)}, private ${mib(refBefore.owned)})`);
  for (const walk of process.env.IDLE_ONLY ? ['address'] : walks) {
    const app = await driven(home, standin.appEnv());
    try {
      const { driver } = app;
      if (first) {
        stored = !('err' in (await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token })));
        if (!stored) console.log('  no keychain in this session: Canvas data left out');
        first = false;
      }
      await invokeFromPage(driver, 'plugin:e2e|resize', { label: 'main', width: 1440, height: 900 });
      // The page counts what each visit leaves alive from its next load on.
      await driver.executeScript("localStorage.setItem('tessel-count-live', '1')");
      await driver.navigate().refresh();
      await waitForMounted(driver);
      await driver.manage().setTimeouts({ script: 60_000 });
      await visit(driver, '/today');
      if (stored) {
        const card = "return document.querySelector('[data-testid=due-card]')?.textContent ?? ''";
        const seen = await until(async () => /ABCD1234|BIOL2001/.test(await driver.executeScript(card)), 'Today with data', 30_000).catch(() => false);
        if (!seen) console.log(`  Today shows no Canvas deadlines yet: ${(await driver.executeScript('return document.querySelector("main")?.innerText ?? ""')).slice(0, 200).replace(/\s+/g, ' ')}`);
      }
      // The index of the notes folder builds on its first use: Brain once, then Today again.
      await visit(driver, '/brain', 1500, 30_000);
      if (process.env.IDLE_ONLY) {
        // The next start opens where this one left off; the notes index is
        // given time to be kept, as the rounds would give it.
        await visit(driver, '/today');
        await sleep(10_000);
        throw IDLE_ONLY;
      }
      await visit(driver, '/today');
      await sleep(3000);
      const base = treeMemory(process.env.TESSEL_APP);
      const figures = (m) => `tree ${mib(m.total)} (web processes ${mib(m.web)}, anonymous ${mib(m.anon)}, private ${mib(m.owned)})`;
      console.log(`  ${walk} walk`);
      console.log(`  after Today                 : ${figures(base)}`);
      const rounds = [];
      const collectedRounds = [];
      const counts = new Map(); // page -> [after its first visit, after its fifth (or last)]
      const countedRound = Math.min(5, ROUNDS);
      for (let r = 1; r <= ROUNDS; r += 1) {
        const settled = [];
        const began = Date.now();
        for (const { path } of walk === 'student' ? STUDENT_WALK : PAGES.map((path) => ({ path }))) {
          settled.push([path, walk === 'student' ? await clickTo(driver, path) : await visit(driver, path)]);
          if (walk === 'student' && (r === 1 || r === countedRound)) {
            const c = await liveCounts(driver);
            if (c) counts.set(path, [...(counts.get(path) ?? []), c]);
          }
        }
        if (walk === 'address') {
          await visit(driver, '/today');
          await sleep(2000);
        } else await sleep(3000);
        const m = treeMemory(process.env.TESSEL_APP);
        rounds.push(m);
        const where = walk === 'address' ? 'on Today' : 'on the last page';
        console.log(`  after round ${r} (${((Date.now() - began) / 1000).toFixed(0).padStart(3)} s)       : ${figures(m)}, ${m.total >= base.total ? '+' : ''}${mib(m.total - base.total)} ${where}`);
        if (COLLECT) {
          const c = await collected(driver);
          collectedRounds.push(c.memory);
          console.log(`    after a collection        : ${figures(c.memory)}, ${c.memory.total >= base.total ? '+' : ''}${mib(c.memory.total - base.total)}; ${c.heap}`);
        }
        if (r === 1 || r === ROUNDS) console.log(`    last change after arriving, ms: ${settled.map(([p, ms]) => `${p} ${ms}`).join(', ')}`);
      }
      await sleep(30_000);
      const rest = treeMemory(process.env.TESSEL_APP);
      console.log(`  30 s after round ${ROUNDS}          : ${figures(rest)}`);
      console.log(`  growth: 30 s after round ${ROUNDS} against after round 1: tree ${rest.total >= rounds[0].total ? '+' : ''}${mib(rest.total - rounds[0].total)} (target within 60 MiB), anonymous ${rest.anon >= rounds[0].anon ? '+' : ''}${mib(rest.anon - rounds[0].anon)}, private ${rest.owned >= rounds[0].owned ? '+' : ''}${mib(rest.owned - rounds[0].owned)}`);
      if (collectedRounds.length > 1) {
        const [a, b] = [collectedRounds[0], collectedRounds.at(-1)];
        console.log(`  growth after a collection, round ${ROUNDS} against round 1: tree ${b.total >= a.total ? '+' : ''}${mib(b.total - a.total)}, anonymous ${b.anon >= a.anon ? '+' : ''}${mib(b.anon - a.anon)}, private ${b.owned >= a.owned ? '+' : ''}${mib(b.owned - a.owned)}`);
      }
      if (counts.size) printCounts(counts, countedRound);
    } catch (error) {
      if (error !== IDLE_ONLY) throw error;
    } finally {
      await app.quit();
      await sleep(500);
    }
  }
  if (refBefore) {
    const refAfter = await referenceMemory();
    console.log(`  reference (bare web view)   : tree ${mib(refAfter.total)} (web processes ${mib(refAfter.web)}, anonymous ${mib(refAfter.anon)}, private ${mib(refAfter.owned)}) after the walks`);
  }

  if (process.env.MEMORY_ONLY) process.exit(0);

  // The same home started again, untouched: Today with data, the orb shown, then hidden.
  const today = await tesselIdle(home, standin.appEnv(), onToday);
  console.log(line(`tessel, Today with data, orb ${today.shown ? 'shown' : 'NOT shown'}`, today.cpu, today.late) + ` (${today.note})`);
  const ref2 = await referenceIdle();
  console.log(line('reference (bare web view)', ref2));
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimHome: 'menubar' }));
  const hidden = await tesselIdle(home, standin.appEnv(), onToday);
  console.log(line(`tessel, Today, orb ${hidden.shown ? 'SHOWN' : 'hidden'} (menu bar only)`, hidden.cpu, hidden.late) + ` (${hidden.note})`);
  const refMean = ref1 === null ? ref2 : (ref1 + ref2) / 2;
  // The orb-shown readings side by side, the figures the idle target is about.
  const shownFigure = (r) => (r ? `${Math.round(r.cpu)} ms${r.shown ? '' : ' (orb NOT shown)'}` : 'not taken');
  console.log(
    `idle with the orb shown, per ${IDLE_FOR_S} s (target under 300 ms): reference ${[ref1, ref2].filter((r) => r !== null).map((r) => `${Math.round(r)} ms`).join(' and ')}, wizard ${shownFigure(wizard)}, Today with data ${shownFigure(today)}`,
  );
  console.log(`idle ratios to the reference (mean ${refMean.toFixed(0)} ms): wizard ${wizard ? `${(wizard.cpu / refMean).toFixed(1)}x` : 'not taken'}, Today ${(today.cpu / refMean).toFixed(1)}x, orb hidden ${(hidden.cpu / refMean).toFixed(1)}x (targets: orb shown under 300 ms; hidden at most 3x)`);

  if (stored) {
    const cleanup = await startApp({ home, env: standin.appEnv() });
    await switchToSurface(cleanup.driver, 'workspace');
    await invokeFromPage(cleanup.driver, 'secret_delete', { key: 'canvas_token' }).catch(() => {});
    await cleanup.quit();
  }
  home.dispose();
} finally {
  await standin.close();
}
