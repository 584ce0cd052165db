#!/usr/bin/env node
// A timetable at the parser's bound in the running application, beside a
// 65-class timetable in the same run: importing it, restarting, and the first
// visits of Calendar, Today and Deadlines after the restart; then each visit
// of Calendar with a 53,000-class timetable; then a 3.2 MB Canvas calendar
// feed read as the feed is read, beside an 8-event feed. For each it prints
// the longest task on the page's thread (the gaps of a setTimeout(0)
// heartbeat, shown beside the same heartbeat over an idle page) and the
// longest time the window's main loop went without answering (a 10 ms tick
// on the GTK main loop, read through the driven run's own command). The start
// is timed from launch to the page mounted and to the timetable line showing
// every class, and once more for a restart in another time zone, where the
// kept calendar is read on the clock of the zone it was imported in. On
// Calendar after the restart, and in the visits' run, the week arrows from
// one week to the next and back, each timed to the whole next week shown;
// after the restart, a minute passing on the shown week, with the classes the
// clock's tick let go of and drew again. Prints figures beside the control and
// the 200 ms page-task limit; asserts nothing.
//
//   node bench/timetable_pages.mjs     (inside scripts/with-session.sh)
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until, importTimetableFile } from '../e2e/harness.mjs';

const BIG = Number(process.env.BENCH_BIG_EVENTS ?? 3_000); // daily, a year each: past the 1,000,000 kept
const MID = Number(process.env.BENCH_MID_EVENTS ?? 1_060); // weekly for 50 weeks: 53,000 classes
const VISITS = Number(process.env.BENCH_VISITS ?? 3);

const two = (n) => String(n).padStart(2, '0');
/** This week's Monday, `days` on, as a calendar date. */
const dayText = (days) => {
  const day = new Date();
  day.setDate(day.getDate() - ((day.getDay() + 6) % 7) + days);
  return `${day.getFullYear()}${two(day.getMonth() + 1)}${two(day.getDate())}`;
};

/** How many of `events` such events fall in this week: a daily one from its day to Sunday, others once. */
const inThisWeek = (events, rule) => (rule.startsWith('FREQ=DAILY') ? Array.from({ length: events }, (_, i) => 7 - (i % 7)).reduce((a, b) => a + b, 0) : events);

/** `events` events over this week's seven days, each repeating by `rule`. */
function calendar(events, rule, prefix) {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0'];
  for (let i = 0; i < events; i += 1) {
    const date = dayText(i % 7);
    lines.push('BEGIN:VEVENT', `UID:${prefix}${i}`, `DTSTART:${date}T${two(8 + (i % 10))}${two(i % 60)}00`, 'DURATION:PT50M', `RRULE:${rule}`, `SUMMARY:UNIT${1000 + (i % 400)} Class ${i}`, `LOCATION:Room ${i % 200}`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.join('\r\n');
}

/** A Canvas feed of `events` one-off entries, assignments and others, of about `bytes`. */
function canvasFeed(events) {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Canvas//EN'];
  const start = new Date();
  for (let i = 0; i < events; i += 1) {
    const day = new Date(start.getTime() + (i % 120) * 86_400_000);
    const stamp = `${day.getUTCFullYear()}${two(day.getUTCMonth() + 1)}${two(day.getUTCDate())}T${two(i % 24)}0000Z`;
    const kind = i % 3 === 0 ? 'calendar-event' : 'assignment';
    lines.push('BEGIN:VEVENT', `UID:event-${kind}-${i}`, `DTSTART:${stamp}`, `DTEND:${stamp}`, `SUMMARY:Week ${i % 13} quiz for a long unit name ${i} [UNIT${1000 + (i % 400)}]`,
      `DESCRIPTION:${'Read the chapter and answer the questions before the due time. '.repeat(2)}`, `URL:https://canvas.example/courses/${i % 400}/assignments/${i}`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.join('\r\n');
}

// A heartbeat kept running in the page: the longest gap since the last reading.
const HEARTBEAT = `
  if (!window.__beat) {
    const beat = { last: performance.now(), longest: 0 };
    const tick = () => {
      const now = performance.now();
      beat.longest = Math.max(beat.longest, now - beat.last);
      beat.last = now;
      setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    window.__beat = beat;
  }`;
const readBeat = async (driver) => driver.executeScript(`${HEARTBEAT}; const b = window.__beat; const l = Math.max(b.longest, performance.now() - b.last); b.longest = 0; return l;`);
const readLoop = async (driver) => {
  const r = await invokeFromPage(driver, 'plugin:e2e|main_loop', { reset: true });
  if (!r.ok) throw new Error(`main loop probe: ${JSON.stringify(r)}`);
  return r.ok.longest_ms;
};
/** Waits until nothing has taken the page for `ms` (so a reading ends after the work it follows). */
const settle = (driver, ms = 400) =>
  driver.executeAsyncScript(`const [ms, done] = arguments; setTimeout(() => done(), ms);`, ms);

const mainText = (driver) => driver.executeScript('return document.querySelector("main")?.innerText ?? ""');
const classCount = async (driver) => Number((/· ([\d,]+) classes?/.exec(await mainText(driver)) ?? [])[1]?.replace(/,/g, '') ?? NaN);

async function open(home, env = {}) {
  const launched = performance.now();
  // The main loop's probe runs only when asked for: its 10 ms tick is no part of the app.
  const app = await startApp({ home, env: { TESSEL_LOOP_PROBE: '1', ...env } });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver, 60_000);
  await app.driver.manage().setTimeouts({ script: 300_000 });
  await readBeat(app.driver);
  return { app, launched, mounted: performance.now() - launched };
}

const onPage = async (driver, hash) => (await driver.executeScript('return location.hash')).startsWith(hash);
/** A page reached as the student reaches it: a click on its link in the sidebar. */
const go = async (driver, hash) => {
  const clicked = await driver.executeScript(
    'const link = document.querySelector(`nav a[href="${arguments[0]}"], a.nav-item[href="${arguments[0]}"]`); if (!link) return false; link.click(); return true;',
    hash,
  );
  if (!clicked) throw new Error(`no sidebar link to ${hash}`);
};
// The classes shown: a week being let go of is hidden from view and from assistive technology.
const gridClasses = (driver) =>
  driver.executeScript('return document.querySelectorAll("main [role=gridcell] > :not([aria-hidden=true]) [title^=\'UNIT\']").length');
const PAGE_TASK_LIMIT = 200;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Counts the classes each change of the page adds and takes out, from now on.
const WATCH = `
  window.__classes?.watch.disconnect();
  const seen = { added: 0, removed: 0 };
  const collect = (nodes, into) => {
    for (const node of nodes) {
      if (!(node instanceof Element)) continue;
      if (node.matches("[title^='UNIT']")) into.add(node);
      for (const c of node.querySelectorAll("[title^='UNIT']")) into.add(c);
    }
  };
  // A run's box and the classes put in it come in one batch: each class is counted once.
  const watch = new MutationObserver((records) => {
    const added = new Set();
    const removed = new Set();
    for (const r of records) {
      collect(r.addedNodes, added);
      collect(r.removedNodes, removed);
    }
    seen.added += added.size;
    seen.removed += removed.size;
  });
  watch.observe(document.querySelector('main'), { childList: true, subtree: true });
  window.__classes = { seen, watch };`;

/**
 * The week arrows from the shown week: on to the next, the one after, and
 * back, each timed from the click to the whole week shown. `weeks[k]` is how
 * many classes week k (from this one) holds.
 */
async function arrows(driver, weeks) {
  const steps = [
    ['Next week', 1],
    ['Next week', 2],
    ['Previous week', 1],
    ['Previous week', 0],
  ];
  const out = [];
  for (const [label, week] of steps) {
    await settle(driver);
    await readBeat(driver);
    await readLoop(driver);
    const t0 = performance.now();
    const clicked = await driver.executeScript('const b = document.querySelector(`main button[aria-label="${arguments[0]}"]`); b?.click(); return Boolean(b);', label);
    if (!clicked) throw new Error(`no ${label} button`);
    await until(async () => (await gridClasses(driver)) === weeks[week], `week ${week} shown`, 300_000);
    const drawn = performance.now() - t0;
    await settle(driver);
    out.push({ label, week, drawn, page: await readBeat(driver), loop: await readLoop(driver) });
  }
  return out;
}

/** A minute turning on the shown week: the page's longest task over it, and the classes its tick let go of and drew. */
async function minutePasses(driver, shown) {
  await settle(driver);
  await driver.executeScript(WATCH);
  await readBeat(driver);
  await readLoop(driver);
  // The store's clock ticks as each minute begins; a second and a half past it the tick has long been taken.
  const toMinute = await driver.executeScript('return 60000 - (Date.now() % 60000)');
  await sleep(toMinute + 1500);
  await until(async () => (await gridClasses(driver)) === shown, 'the week shown whole again', 300_000);
  await settle(driver);
  const seen = await driver.executeScript('window.__classes.watch.disconnect(); return window.__classes.seen;');
  return { page: await readBeat(driver), loop: await readLoop(driver), ...seen };
}

/** One timetable's import, restart and first visits; then the week arrows and a minute on Calendar. */
async function timetableRound(name, text, expected, weeks) {
  const [week] = weeks;
  const home = finishedSetup(makeHome());
  const out = { name };
  try {
    let { app } = await open(home);
    let { driver } = app;
    try {
      await go(driver, '#/calendar');
      await until(async () => (await mainText(driver)).includes('Import timetable'), 'the calendar page', 30_000);
      await settle(driver);
      await readBeat(driver);
      await readLoop(driver);
      const t0 = performance.now();
      await importTimetableFile(driver, text, `${name}.ics`);
      await until(async () => (await classCount(driver)) === expected, 'the imported timetable', 300_000);
      out.importMs = performance.now() - t0;
      await settle(driver);
      out.importPage = await readBeat(driver);
      out.importLoop = await readLoop(driver);
    } finally {
      await app.quit();
    }

    // The restart: launch to the page mounted, then to every class counted on Calendar.
    const opened = await open(home);
    app = opened.app;
    driver = app.driver;
    try {
      out.mountMs = opened.mounted;
      await go(driver, '#/calendar');
      await until(async () => (await classCount(driver)) === expected, 'the timetable after the restart', 300_000);
      out.startMs = performance.now() - opened.launched;
      // A crowded week is drawn a step a task: the visit lasts until all of it is.
      await until(async () => (await gridClasses(driver)) === week, 'this week drawn', 120_000);
      await settle(driver);
      out.calendarPage = await readBeat(driver);
      await go(driver, '#/today');
      await until(async () => (await onPage(driver, '#/today')) && (await mainText(driver)).length > 0, 'Today', 60_000);
      await settle(driver);
      out.todayPage = await readBeat(driver);
      await go(driver, '#/deadlines');
      await until(async () => (await onPage(driver, '#/deadlines')) && (await mainText(driver)).length > 0, 'Deadlines', 60_000);
      await settle(driver);
      out.deadlinesPage = await readBeat(driver);
      // Since the loop's first turn: the whole start and the three visits.
      out.restartLoop = await readLoop(driver);
      await go(driver, '#/calendar');
      await until(async () => (await gridClasses(driver)) === week, 'this week drawn again', 120_000);
      out.arrows = await arrows(driver, weeks);
      out.minute = await minutePasses(driver, week);
    } finally {
      await app.quit();
    }

    // A restart in another time zone: the kept calendar is read on the clock of the zone it was imported in.
    const away = await open(home, { TZ: AWAY_ZONE });
    try {
      out.awayMountMs = away.mounted;
      await go(away.app.driver, '#/calendar');
      await until(async () => (await classCount(away.app.driver)) === expected, 'the timetable after a restart in another zone', 300_000);
      out.awayStartMs = performance.now() - away.launched;
      await settle(away.app.driver);
      out.awayPage = await readBeat(away.app.driver);
    } finally {
      await away.app.quit();
    }
  } finally {
    home.dispose();
  }
  return out;
}

/** Visits of Calendar, from Today each time, with a timetable of `expected` classes; then the week arrows. */
async function calendarVisits(name, text, expected, weeks) {
  const [week] = weeks;
  const home = finishedSetup(makeHome());
  const visits = [];
  let weekArrows = [];
  try {
    const { app } = await open(home);
    const { driver } = app;
    try {
      await go(driver, '#/calendar');
      await until(async () => (await mainText(driver)).includes('Import timetable'), 'the calendar page', 30_000);
      await importTimetableFile(driver, text, `${name}.ics`);
      await until(async () => (await classCount(driver)) === expected, 'the imported timetable', 300_000);
      for (let i = 0; i < VISITS; i += 1) {
        await go(driver, '#/today');
        await until(async () => (await onPage(driver, '#/today')) && (await mainText(driver)).length > 0, 'Today', 60_000);
        await settle(driver);
        await readBeat(driver);
        await readLoop(driver);
        const t0 = performance.now();
        await go(driver, '#/calendar');
        await until(async () => (await gridClasses(driver)) === week, 'the week drawn', 120_000);
        const drawn = performance.now() - t0;
        await settle(driver);
        visits.push({ drawn, page: await readBeat(driver), loop: await readLoop(driver) });
      }
      weekArrows = await arrows(driver, weeks);
    } finally {
      await app.quit();
    }
  } finally {
    home.dispose();
  }
  return { name, visits, arrows: weekArrows };
}

/** A Canvas feed read as the feed is read (its deadlines on the calendar reader's thread). */
async function feedRounds(texts) {
  const home = finishedSetup(makeHome());
  const out = [];
  try {
    const { app } = await open(home);
    const { driver } = app;
    try {
      for (const [name, events] of texts) {
        // The feed is made in the page, as the feed fetch hands it over, not sent
        // through the driver, whose own copy of 3 MB would weigh on the window.
        await driver.executeScript(
          `const two = ${two.toString()};
           const canvasFeed = ${canvasFeed.toString()};
           window.__feed = canvasFeed(arguments[0]);`,
          events,
        );
        await settle(driver);
        await readBeat(driver);
        await readLoop(driver);
        const r = await driver.executeAsyncScript(
          `const [done] = arguments;
           const text = window.__feed;
           window.__feed = null;
           const t0 = performance.now();
           window.__tesselFeatures.calendar().then((m) => m.readFeedOffThread(text)).then(
             (d) => done({ deadlines: d.length, ms: performance.now() - t0, mb: text.length / 1e6 }), (e) => done({ error: String(e) }));`,
        );
        await settle(driver);
        out.push({ name, ...r, page: await readBeat(driver), loop: await readLoop(driver) });
      }
      // The same heartbeat over the page left alone.
      await readBeat(driver);
      await settle(driver, 1500);
      out.push({ name: 'idle page, 1.5 s', page: await readBeat(driver), loop: await readLoop(driver) });
    } finally {
      await app.quit();
    }
  } finally {
    home.dispose();
  }
  return out;
}

const HERE = Intl.DateTimeFormat().resolvedOptions().timeZone;
const AWAY_ZONE = HERE === 'Australia/Perth' ? 'Europe/London' : 'Australia/Perth';
const f = (ms) => (typeof ms === 'number' ? `${ms.toFixed(0)}` : '-');
const ratio = (a, b) => (b > 0 ? (a / b).toFixed(2) : '-');

const within = (ms) => (ms <= PAGE_TASK_LIMIT ? 'within' : 'OVER');
/** The arrows of a crowded run beside the control's, step by step. */
function printArrows(r, control) {
  for (const [i, a] of r.arrows.entries()) {
    const c = control.arrows[i];
    console.log(
      `  ${r.name.padEnd(8)} ${a.label.padEnd(13)} to week +${a.week}: shown ${f(a.drawn)} page ${f(a.page)} loop ${f(a.loop)} (control page ${f(c.page)} loop ${f(c.loop)}; ` +
        `page ratio ${ratio(a.page, c.page)}; ${within(a.page)} ${PAGE_TASK_LIMIT} ms)`,
    );
  }
}

// Weekly five times from this week's days: 13 classes in each of the next weeks.
const CONTROL_WEEKS = [13, 13, 13];
const control = await timetableRound('control', calendar(13, 'FREQ=WEEKLY;COUNT=5', 'k'), 65, CONTROL_WEEKS);
// Daily from this week's days: the rest of this week, then every event on each day.
const big = await timetableRound('big', calendar(BIG, 'FREQ=DAILY', 'b'), 1_000_000, [inThisWeek(BIG, 'FREQ=DAILY'), 7 * BIG, 7 * BIG]);
console.log('timetable: import, restart, first visits (ms; page = longest page task, loop = longest main-loop gap)');
for (const r of [control, big]) {
  console.log(
    `  ${r.name.padEnd(8)} import ${f(r.importMs)} (page ${f(r.importPage)}, loop ${f(r.importLoop)}); restart: mounted ${f(r.mountMs)}, every class shown ${f(r.startMs)}; ` +
      `first visits page Calendar ${f(r.calendarPage)} / Today ${f(r.todayPage)} / Deadlines ${f(r.deadlinesPage)}; loop over restart and visits ${f(r.restartLoop)}`,
  );
}
console.log(`  start, big / control: mounted ${ratio(big.mountMs, control.mountMs)}, every class shown ${ratio(big.startMs, control.startMs)}`);
for (const r of [control, big]) {
  console.log(`  ${r.name.padEnd(8)} restart in ${AWAY_ZONE}: mounted ${f(r.awayMountMs)}, every class shown ${f(r.awayStartMs)} (page ${f(r.awayPage)}); every class shown, there / here ${ratio(r.awayStartMs, r.startMs)}`);
}
console.log(`week arrows on Calendar after the restart (shown = click to the whole week shown; limit ${PAGE_TASK_LIMIT} ms a page task)`);
printArrows(control, control);
printArrows(big, control);
console.log('a minute passing on the shown week (let go / drawn = classes the tick took out and put in)');
for (const r of [control, big]) {
  const m = r.minute;
  console.log(
    `  ${r.name.padEnd(8)} page ${f(m.page)} loop ${f(m.loop)}; let go ${m.removed}, drawn ${m.added}; page ratio to the control ${ratio(m.page, control.minute.page)}; ${within(m.page)} ${PAGE_TASK_LIMIT} ms`,
  );
}

const mid = await calendarVisits('53k', calendar(MID, 'FREQ=WEEKLY;COUNT=50', 'm'), MID * 50, [MID, MID, MID]);
const small = await calendarVisits('control', calendar(13, 'FREQ=WEEKLY;COUNT=5', 'k'), 65, CONTROL_WEEKS);
console.log('Calendar visits from Today (drawn = sidebar click to the whole week drawn; page, loop as above)');
for (const r of [small, mid]) {
  console.log(`  ${r.name.padEnd(8)} ${r.visits.map((v) => `drawn ${f(v.drawn)} page ${f(v.page)} loop ${f(v.loop)}`).join(' | ')}`);
}
console.log('week arrows in the visits\' run');
printArrows(small, small);
printArrows(mid, small);

const feeds = await feedRounds([
  ['8-event feed', 8],
  ['3.2 MB feed', 8_600],
  ['3.2 MB feed again', 8_600],
]);
console.log('Canvas calendar feed');
for (const r of feeds) {
  console.log(`  ${r.name.padEnd(18)}${r.mb ? ` ${r.mb.toFixed(2)} MB, ${r.deadlines} deadlines in ${f(r.ms)} ms;` : ''} page ${f(r.page)}, loop ${f(r.loop)}${r.error ? ` failed: ${r.error}` : ''}`);
}
