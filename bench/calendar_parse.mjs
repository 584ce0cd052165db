#!/usr/bin/env node
// Calendar parser benchmark: a generated timetable feed of 5,000 events
// (weekly series on two or three days, excluded weeks, moved instances, one-off
// events, times in two zones with their VTIMEZONE blocks) parsed and expanded
// over a semester by the front end's parser, and in turn by the npm ical.js
// parser on the same text as the reference (its events and iterators, moved
// instances related to their series). Prints the medians and the ratio, and
// the time taken to find the zone the feed's clock times are written in (done
// once, for a timetable kept before its zone was).
// Run: node bench/calendar_parse.mjs   (from the repository root)
import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';
import { bundleModule, median } from './frontEnd.mjs';

process.env.TZ = 'Australia/Sydney';
const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const require = createRequire(join(web, 'package.json'));
const RUNS = Number(process.env.BENCH_RUNS ?? 5);
const EVENTS = Number(process.env.BENCH_EVENTS ?? 5_000);
const WEEKS = 14;

const bundle = (out) => bundleModule('src/domain/calendars/ics.ts', out, 'ics.mjs');

const pad = (n) => String(n).padStart(2, '0');
const stamp = (d, h, m = 0) => `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}T${pad(h)}${pad(m)}00`;
const addDays = (d, n) => new Date(d.getFullYear(), d.getMonth(), d.getDate() + n);

const VTIMEZONES = [
  'BEGIN:VTIMEZONE', 'TZID:Australia/Sydney',
  'BEGIN:STANDARD', 'DTSTART:20080406T030000', 'TZOFFSETFROM:+1100', 'TZOFFSETTO:+1000', 'RRULE:FREQ=YEARLY;BYMONTH=4;BYDAY=1SU', 'END:STANDARD',
  'BEGIN:DAYLIGHT', 'DTSTART:20081005T020000', 'TZOFFSETFROM:+1000', 'TZOFFSETTO:+1100', 'RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=1SU', 'END:DAYLIGHT',
  'END:VTIMEZONE',
  'BEGIN:VTIMEZONE', 'TZID:Australia/Perth',
  'BEGIN:STANDARD', 'DTSTART:19700101T000000', 'TZOFFSETFROM:+0800', 'TZOFFSETTO:+0800', 'END:STANDARD',
  'END:VTIMEZONE',
];

/** The feed: series with excluded weeks and moved instances, and one-off events, 5,000 VEVENTs in all. */
function feed(termStart) {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//Tessel bench//EN', ...VTIMEZONES];
  const days = ['MO', 'TU', 'WE', 'TH', 'FR'];
  let n = 0;
  let series = 0;
  while (n < EVENTS) {
    const i = series++;
    const zone = i % 2 ? 'Australia/Perth' : 'Australia/Sydney';
    const code = `UNIT${1000 + (i % 400)}`;
    const first = addDays(termStart, i % 5);
    const hour = 8 + (i % 10);
    const byday = i % 3 ? days[i % 5] : `${days[i % 5]},${days[(i + 2) % 5]}`;
    lines.push('BEGIN:VEVENT', `UID:series-${i}@bench`, `DTSTAMP:${stamp(termStart, 0)}Z`,
      `DTSTART;TZID=${zone}:${stamp(first, hour)}`, `DTEND;TZID=${zone}:${stamp(first, hour + 1, 50)}`,
      `SUMMARY:${code}-S1C-ND-CC ${i % 4 ? 'Lecture' : 'Tutorial'}/0${i % 9}`, `LOCATION:Building ${i % 30}\\, Room ${i % 200}`,
      `RRULE:FREQ=WEEKLY;BYDAY=${byday};${i % 2 ? `COUNT=${WEEKS}` : `UNTIL=${stamp(addDays(termStart, WEEKS * 7), 0)}Z`}`);
    if (i % 3 === 0) lines.push(`EXDATE;TZID=${zone}:${stamp(addDays(first, 42), hour)}`);
    lines.push('END:VEVENT');
    n += 1;
    if (n < EVENTS && i % 4 === 0) {
      const moved = addDays(first, 21);
      lines.push('BEGIN:VEVENT', `UID:series-${i}@bench`, `DTSTAMP:${stamp(termStart, 0)}Z`, `RECURRENCE-ID;TZID=${zone}:${stamp(moved, hour)}`,
        `DTSTART;TZID=${zone}:${stamp(moved, hour + 2)}`, `DTEND;TZID=${zone}:${stamp(moved, hour + 3, 50)}`,
        `SUMMARY:${code}-S1C-ND-CC Lecture (moved)`, 'LOCATION:Great Hall', 'END:VEVENT');
      n += 1;
    }
    if (n < EVENTS && i % 5 === 0) {
      lines.push('BEGIN:VEVENT', `UID:oneoff-${i}@bench`, `DTSTAMP:${stamp(termStart, 0)}Z`, `DTSTART:${stamp(addDays(termStart, i % 90), 1)}Z`,
        'DURATION:PT2H', `SUMMARY:${code} Consultation`, 'END:VEVENT');
      n += 1;
    }
  }
  lines.push('END:VCALENDAR');
  return `${lines.join('\r\n')}\r\n`;
}

/** The reference: ical.js's parse, events and recurrence iterators over the same semester. */
function withIcalJs(ICAL, text, semesterEnd) {
  const root = new ICAL.Component(ICAL.parse(text));
  for (const tz of root.getAllSubcomponents('vtimezone')) ICAL.TimezoneService.register(tz);
  const events = new Map();
  const moved = [];
  for (const vevent of root.getAllSubcomponents('vevent')) {
    const event = new ICAL.Event(vevent);
    if (event.isRecurrenceException()) moved.push(event);
    else events.set(event.uid, event);
  }
  for (const exception of moved) events.get(exception.uid)?.relateException(exception);
  const out = [];
  const end = ICAL.Time.fromJSDate(semesterEnd, true);
  for (const event of events.values()) {
    if (event.component.getFirstPropertyValue('status')?.toUpperCase() === 'CANCELLED') continue;
    if (!event.isRecurring()) {
      out.push({ start: event.startDate.toJSDate().toISOString(), end: event.endDate.toJSDate().toISOString(), title: event.summary });
      continue;
    }
    const it = event.iterator();
    for (let next = it.next(); next && next.compare(end) < 0 && out.length < 1e6; next = it.next()) {
      const o = event.getOccurrenceDetails(next);
      out.push({ start: o.startDate.toJSDate().toISOString(), end: o.endDate.toJSDate().toISOString(), title: o.item.summary });
    }
  }
  return out.sort((a, b) => (a.start < b.start ? -1 : a.start > b.start ? 1 : 0));
}

function time(fn) {
  const t = performance.now();
  const result = fn();
  return { ms: performance.now() - t, result };
}

const out = await mkdtemp(join(tmpdir(), 'tessel-calendar-bench-'));
try {
  const ics = await bundle(out);
  const ICAL = (await import(pathToFileURL(require.resolve('ical.js')).href)).default;
  const termStart = new Date(2026, 1, 23);
  const semesterEnd = addDays(termStart, WEEKS * 7);
  const text = feed(termStart);

  // Warm both up so that neither timed run pays for the JIT alone.
  ics.parseCalendar(text);
  withIcalJs(ICAL, text, semesterEnd);

  const ours = [];
  const reference = [];
  let mine;
  let theirs;
  for (let i = 0; i < RUNS; i += 1) {
    const a = time(() => ics.parseCalendar(text));
    ours.push(a.ms);
    mine = a.result;
    const b = time(() => withIcalJs(ICAL, text, semesterEnd));
    reference.push(b.ms);
    theirs = b.result;
  }
  const naming = [];
  let zone;
  for (let i = 0; i < RUNS; i += 1) {
    const c = time(() => ics.namedZone(text));
    naming.push(c.ms);
    zone = c.result;
  }
  const f = (ms) => `${ms.toFixed(1)} ms`;
  console.log(`feed: ${EVENTS} events, ${(text.length / 1024).toFixed(0)} KiB; occurrences over ${WEEKS} weeks: ours ${mine.length}, ical.js ${theirs.length}`);
  console.log(`Tessel parser:  ${f(median(ours))} median of ${RUNS}`);
  console.log(`ical.js:        ${f(median(reference))} median of ${RUNS}`);
  console.log(`ratio (Tessel / ical.js): ${(median(ours) / median(reference)).toFixed(2)}`);
  console.log(`zone the feed names: ${zone}, found in ${f(median(naming))} median of ${RUNS}`);
} finally {
  await rm(out, { recursive: true, force: true });
}
