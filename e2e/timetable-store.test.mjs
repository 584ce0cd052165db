// A timetable far past what the web view's local storage holds is imported
// from a file and survives a restart whole, every class with its uid; a
// timetable an older version kept in the store file is moved into the
// timetable's own file once; a save that cannot land leaves the timetable
// the student had and says so; a kept file with numbers where texts belong
// takes no page down; on a slow disk, a subscription refresh landing
// during the student's own import never replaces it, and "Plan my week"
// pressed before the kept timetable is read plans around its classes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, rmdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { openWorkspaceAt, makeHome, finishedSetup, until, importTimetableFile, missingHere, storeAndReload, clickSteady, shot, ROOT } from './harness.mjs';
import { clockIn, two, wednesdayIn, zonedInstant } from './zones.mjs';
import { startCanvasStandin, TIMETABLE_HOST, TIMETABLE_PATH } from './standins/canvas.mjs';

const { By } = createRequire(new URL('../web/package.json', import.meta.url))('selenium-webdriver');

const EVENTS = 800;
const WEEKS = 50; // 800 weekly events of 50 weeks: 40,000 classes
const BIG = 3_000; // 3,000 daily events a year each: past the 1,000,000 kept


/** A calendar of `events` weekly classes from this week's Monday, `weeks` each. */
function timetableText(events, weeks) {
  const monday = new Date();
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//tessel-test//timetable//EN'];
  for (let i = 0; i < events; i += 1) {
    const day = new Date(monday);
    day.setDate(monday.getDate() + (i % 5));
    const hour = 8 + (Math.floor(i / 5) % 10);
    const date = `${day.getFullYear()}${two(day.getMonth() + 1)}${two(day.getDate())}`;
    lines.push(
      'BEGIN:VEVENT',
      `UID:class-${i}@tessel-test`,
      `DTSTART:${date}T${two(hour)}0000`,
      `DTEND:${date}T${two(hour)}5000`,
      `RRULE:FREQ=WEEKLY;COUNT=${weeks}`,
      `SUMMARY:ABCD1234 Class ${i}`,
      'END:VEVENT',
    );
  }
  lines.push('END:VCALENDAR');
  return lines.join('\r\n');
}

const mainText = (driver) => driver.executeScript('return document.querySelector("main")?.innerText ?? ""');

/** A calendar of `events` daily classes from this week's Monday, without an end (a year each). */
function dailyText(events) {
  const monday = new Date();
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const date = `${monday.getFullYear()}${two(monday.getMonth() + 1)}${two(monday.getDate())}`;
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0'];
  for (let i = 0; i < events; i += 1) {
    lines.push('BEGIN:VEVENT', `UID:d${i}`, `DTSTART:${date}T${two(8 + (i % 10))}${two(i % 60)}00`, 'DURATION:PT50M', 'RRULE:FREQ=DAILY', `SUMMARY:ABCD1234 Daily ${i}`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.join('\r\n');
}

/** The uids the page's own parser reads from a calendar text, as a sorted list. */
const parsedUids = (driver, text) =>
  driver.executeAsyncScript(
    `const [text, done] = arguments;
     window.__tesselFeatures.calendar().then((m) => done(m.readCalendar(text).events.map((e) => e.uid).sort()), (e) => done(String(e)));`,
    text,
  );

const classCount = async (driver) => (/· ([\d,]+) classes/.exec(await mainText(driver)) ?? [])[1]?.replace(/,/g, '') ?? null;

test('a timetable of 40,000 classes is kept whole across a restart, and a save that fails keeps it', async () => {
  const home = finishedSetup(makeHome());
  const file = join(home.appData, 'class-timetable.json');
  let app = await openWorkspaceAt(home, '#/calendar');
  try {
    let { driver } = app;
    await importTimetableFile(driver, timetableText(EVENTS, WEEKS), 'semester.ics');
    await until(async () => /Timetable imported: 40,?000 classes/.test(await driver.executeScript('return document.body.innerText')), 'the import toast', 60_000);
    assert.equal(await driver.executeScript('return localStorage.getItem("tessel-timetable")'), null, 'nothing left in local storage');
    await app.quit();

    app = await openWorkspaceAt(home, '#/calendar');
    driver = app.driver;
    await until(async () => (await classCount(driver)) === '40000', 'the timetable line with every class after the restart', 60_000);
    // This week shows one class of every weekly event.
    const shown = () => driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · Class \']")].map((e) => e.title.split(" · ")[1])');
    // A crowded week is drawn a step at a time: wait for the whole of it.
    let week = [];
    await until(async () => {
      week = await shown();
      return new Set(week).size >= EVENTS;
    }, 'every class of this week', 60_000).catch(() => {});
    assert.equal(new Set(week).size, EVENTS, JSON.stringify(week.slice(0, 5)));
    assert.ok(week.includes('Class 0'));
    // The file keeps the calendar text the classes come from, not the classes.
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    assert.equal(saved.source.label, 'semester.ics');
    assert.ok(readFileSync(file).length < 1_000_000, 'a compact file');
    const uids = new Set(await parsedUids(driver, saved.calendar));
    assert.equal(uids.size, EVENTS * WEEKS);
    for (let i = 0; i < EVENTS; i += 1) for (let n = 0; n < WEEKS; n += 1) assert.ok(uids.has(`class-${i}@tessel-test#${n}`), `class ${i}, week ${n + 1}`);

    // A save that cannot land: a folder stands where the file goes.
    renameSync(file, `${file}.kept`);
    mkdirSync(file);
    await importTimetableFile(driver, timetableText(1, 1), 'small.ics');
    const alert = await until(
      () => driver.executeScript('return document.querySelector("main [role=alert]")?.textContent ?? null'),
      'the sentence of the failed save',
    );
    assert.match(alert, /^The timetable could not be saved, so the one you had is kept/);
    assert.equal(await classCount(driver), '40000');
    assert.doesNotMatch(await driver.executeScript('return document.body.innerText'), /Timetable imported/);
    rmdirSync(file);
    renameSync(`${file}.kept`, file);
    assert.ok(existsSync(file));
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a timetable at the kept bound comes back whole after a restart', async () => {
  const home = finishedSetup(makeHome());
  const text = dailyText(BIG);
  let app = await openWorkspaceAt(home, '#/calendar');
  try {
    let { driver } = app;
    await importTimetableFile(driver, text, 'big.ics');
    await until(async () => /Timetable imported: 1,?000,?000 classes/.test(await driver.executeScript('return document.body.innerText')), 'the import toast', 120_000);
    await app.quit();

    app = await openWorkspaceAt(home, '#/calendar');
    driver = app.driver;
    await until(async () => (await classCount(driver)) === '1000000', 'every kept class after the restart', 120_000);
    // This week's classes are drawn: seven days of every daily event.
    const shown = () => driver.executeScript('return document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · Daily \']").length');
    await until(async () => (await shown()) > 0, 'this week drawn');
    // Every uid the calendar gives comes back from the kept file.
    const saved = JSON.parse(readFileSync(join(home.appData, 'class-timetable.json'), 'utf8'));
    assert.equal(saved.calendar, text);
    const back = await driver.executeAsyncScript(
      `const [text, done] = arguments;
       window.__tesselFeatures.calendar().then(async (m) => {
         const kept = m.readCalendar(text).events;
         const read = await m.readTimetableFile(text, 'again');
         let same = kept.length === read.events.length;
         for (let i = 0; same && i < kept.length; i += 1) same = read.events.at(i).uid === kept[i].uid;
         done({ kept: kept.length, same });
       }, (e) => done(String(e)));`,
      saved.calendar,
    );
    assert.deepEqual(back, { kept: 1_000_000, same: true });
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a timetable an older version kept in the store file moves to its own file once', async () => {
  const home = finishedSetup(makeHome());
  const monday = new Date();
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  monday.setHours(10, 0, 0, 0);
  const events = Array.from({ length: 12_000 }, (_, i) => {
    const start = new Date(monday.getTime() + (i % 5) * 86_400_000 + Math.floor(i / 5) * 7 * 86_400_000);
    return { uid: `old-${i}#0`, start: start.toISOString(), end: new Date(start.getTime() + 3_000_000).toISOString(), title: `Lecture ${i}`, unit: 'ABCD1234', where: null };
  });
  const source = { kind: 'file', label: 'old.ics', importedAt: new Date().toISOString() };
  // As the older version kept it: the record with its first 5,000 events, the rest under numbered keys.
  writeFileSync(
    join(home.appData, 'timetable.json'),
    JSON.stringify({ timetable: { events: events.slice(0, 5_000), source, pieces: 3 }, 'timetable/1': events.slice(5_000, 10_000), 'timetable/2': events.slice(10_000) }),
  );
  let app = await openWorkspaceAt(home, '#/calendar');
  try {
    let { driver } = app;
    await until(async () => (await classCount(driver)) === '12000', 'the moved timetable', 60_000);
    const file = join(home.appData, 'class-timetable.json');
    await until(() => existsSync(file), 'the timetable file');
    const moved = JSON.parse(readFileSync(file, 'utf8'));
    assert.deepEqual(new Set(moved.events.map((e) => e.uid)), new Set(events.map((e) => e.uid)));
    await until(() => !('timetable' in JSON.parse(readFileSync(join(home.appData, 'timetable.json'), 'utf8'))), 'the old copy forgotten');
    await app.quit();

    app = await openWorkspaceAt(home, '#/calendar');
    driver = app.driver;
    await until(async () => (await classCount(driver)) === '12000', 'the moved timetable after a restart', 60_000);
    const week = await until(async () => {
      const titles = await driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · Lecture \']")].map((e) => e.title)');
      return titles.length > 0 ? titles : null;
    }, 'this week of the moved timetable');
    assert.equal(week.length, 5);
  } finally {
    await app.quit();
    home.dispose();
  }
});

/** This week's classes as an older version kept them, with a number where a text belongs in some. */
function keptEvents() {
  const monday = new Date();
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const at = (day, hour) => {
    const d = new Date(monday);
    d.setDate(monday.getDate() + day);
    d.setHours(hour, 0, 0, 0);
    return d.toISOString();
  };
  const events = [];
  for (let day = 0; day < 7; day += 1) {
    for (const hour of [9, 13, 17]) {
      events.push({ uid: `n-${day}-${hour}#0`, start: at(day, hour), end: at(day, hour + 1), title: 'Lecture', unit: 42, where: 7 });
      events.push({ uid: `t-${day}-${hour}#0`, start: at(day, hour), end: at(day, hour + 1), title: 3, unit: 'ABCD1234', where: 'Hall' });
      events.push({ uid: `f-${day}-${hour}#0`, start: at(day, hour), end: at(day, hour + 1), title: 'Tutorial', unit: 'ABCD1234', where: 12 });
    }
  }
  return events;
}

const ROUTES = ['#/today', '#/calendar', '#/deadlines', '#/units', '#/units/ABCD1234', '#/units/ABCD1234/weeks', '#/revise', '#/brain', '#/pim', '#/settings/connections'];

test('a kept timetable with numbers where texts belong, in its file or an older store copy, takes no page down', async () => {
  const source = { kind: 'file', label: 'edited.ics', importedAt: new Date().toISOString() };
  for (const [where, keep] of [
    ['the timetable file', (home) => writeFileSync(join(home.appData, 'class-timetable.json'), JSON.stringify({ format: 1, source, dropped: 0, events: keptEvents() }))],
    ['an older store copy', (home) => writeFileSync(join(home.appData, 'timetable.json'), JSON.stringify({ timetable: { events: keptEvents(), source } }))],
  ]) {
    const home = finishedSetup(makeHome());
    keep(home);
    const app = await openWorkspaceAt(home, '#/calendar');
    try {
      const { driver } = app;
      // The classes with a title are kept; a number for a unit or place is dropped.
      await until(async () => (await classCount(driver)) === '42', `the kept classes from ${where}`, 60_000);
      for (const route of ROUTES) {
        const before = await driver.executeScript('return location.hash');
        await driver.executeScript('location.hash = arguments[0]', route);
        // Drawn: the address moved on (a page may send it elsewhere) and the page has text.
        const text = await until(async () => {
          const body = await driver.executeScript('return document.body.innerText');
          return (await driver.executeScript('return location.hash')) !== before && body.trim().length > 0 ? body : null;
        }, `${route} drawn (${where})`, 30_000);
        assert.doesNotMatch(text, /Unexpected Application Error|is not a function|could not be shown/, `${route} (${where})`);
        await until(async () => (await mainText(driver)).trim().length > 0, `${route} has its page (${where})`, 30_000);
        const settled = await driver.executeScript('return document.body.innerText');
        assert.doesNotMatch(settled, /Unexpected Application Error|is not a function|could not be shown/, `${route} (${where})`);
      }
    } finally {
      await app.quit();
      home.dispose();
    }
  }
});

const SLOW_RENAME = process.env.TESSEL_SLOW_RENAME ?? join(ROOT, 'build/tests/support/libtessel_slow_rename.so');

test('on a slow disk, a subscription refresh landing during the student\'s import leaves the import, also after a restart', async (t) => {
  if (!existsSync(SLOW_RENAME)) return missingHere(t, `the slow-disk library is not built (${SLOW_RENAME})`);
  const standin = await startCanvasStandin();
  const home = finishedSetup(makeHome());
  // Subscribed before, on an approved server, with an older copy of the
  // calendar (two classes), so the refresh at start reads and keeps it anew.
  const link = `webcal://${TIMETABLE_HOST}${TIMETABLE_PATH}`;
  writeFileSync(join(home.appData, 'calendar-hosts.json'), JSON.stringify({ hosts: [TIMETABLE_HOST] }));
  const subscribed = { kind: 'subscription', label: 'Semester timetable', url: link, importedAt: new Date(Date.now() - 86_400_000).toISOString() };
  const older = keptEvents().filter((e) => typeof e.title === 'string' && typeof e.unit === 'string').slice(0, 2).map((e) => ({ ...e, where: null }));
  writeFileSync(join(home.appData, 'class-timetable.json'), JSON.stringify({ format: 1, source: subscribed, dropped: 0, events: older }));
  // The refresh's calendar is held until the student's save is under way.
  let release = () => {};
  standin.holds.set(TIMETABLE_PATH, new Promise((resolve) => { release = resolve; }));
  const file = join(home.appData, 'class-timetable.json');
  const saving = () => readdirSync(home.appData).some((name) => name.startsWith('class-timetable.json.tmp-'));
  const env = { ...standin.appEnv(), LD_PRELOAD: SLOW_RENAME, TESSEL_SLOW_RENAME_MATCH: 'class-timetable.json', TESSEL_SLOW_RENAME_MS: '3000' };
  let app = await openWorkspaceAt(home, '#/calendar', { env });
  try {
    let { driver } = app;
    await until(async () => (await classCount(driver)) === '2', 'the kept subscription');
    await until(() => standin.requests.some((r) => r.path === TIMETABLE_PATH), 'the refresh asking for the calendar', 30_000);
    // The refresh cannot end before its calendar is released, so no word of it is missed.
    await driver.executeScript(`window.__refreshes = [];
      window.addEventListener(arguments[0], (event) => window.__refreshes.push(event.detail.outcome));`, 'tessel:timetable-refreshed');
    // The student's import: 117 classes, saved on the slow disk.
    await importTimetableFile(driver, timetableText(117, 1), 'mine.ics');
    await until(saving, 'the student\'s save under way', 60_000);
    release();
    await until(() => standin.calendarsSent.get(TIMETABLE_PATH) === 1, 'the refreshed calendar sent', 30_000);
    await until(async () => /Timetable imported: 117 classes/.test(await driver.executeScript('return document.body.innerText')), 'the import toast', 60_000);
    await until(async () => (await classCount(driver)) === '117', 'the student\'s import shown', 60_000);
    // The refreshed copy takes its turn after the student's save, and the
    // page says what became of it: set aside, the student's import stays.
    const outcome = await until(() => driver.executeScript('return window.__refreshes[0] ?? null'), 'the refreshed copy\'s turn', 60_000);
    assert.equal(outcome, 'set aside');
    assert.equal(await classCount(driver), '117', 'the page keeps the student\'s import');
    const kept = () => JSON.parse(readFileSync(file, 'utf8')).source.label;
    await until(() => !saving(), 'no save under way');
    assert.equal(kept(), 'mine.ics', 'the file keeps the student\'s import');
    await app.quit();

    app = await openWorkspaceAt(home, '#/calendar');
    driver = app.driver;
    await until(async () => (await classCount(driver)) === '117', 'the student\'s import after a restart', 60_000);
    assert.match(await mainText(driver), /Imported mine\.ics/);
    assert.equal(kept(), 'mine.ics');
  } finally {
    release();
    await app.quit();
    home.dispose();
    await standin.close();
  }
});


test('a timetable imported in one time zone shows every class at the same instant after a restart in another', async () => {
  const [there, here] = ['Australia/Sydney', 'Australia/Perth'];
  const [y, mo, d] = wednesdayIn(there);
  const date = `${y}${two(mo)}${two(d)}`;
  const text = [
    'BEGIN:VCALENDAR',
    'BEGIN:VEVENT', 'UID:zoned', `DTSTART;TZID=${there}:${date}T140000`, `DTEND;TZID=${there}:${date}T150000`, 'SUMMARY:ABCD1234 Zoned lecture', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:floating', `DTSTART:${date}T170000`, `DTEND:${date}T180000`, 'SUMMARY:ABCD1234 Floating tutorial', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:utc', `DTSTART:${date}T030000Z`, `DTEND:${date}T040000Z`, 'SUMMARY:ABCD1234 UTC laboratory', 'END:VEVENT',
    'END:VCALENDAR',
  ].join('\r\n');
  const expected = new Map([
    ['Zoned lecture', zonedInstant(there, y, mo, d, 14, 0)],
    ['Floating tutorial', zonedInstant(there, y, mo, d, 17, 0)],
    ['UTC laboratory', Date.UTC(y, mo - 1, d, 3, 0)],
  ]);
  const shownTimes = (driver) =>
    driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · \']")].map((e) => e.title.split(" · ").slice(1, 3).join(" · "))');
  const home = finishedSetup(makeHome());
  let app = await openWorkspaceAt(home, '#/calendar', { env: { TZ: there } });
  try {
    let { driver } = app;
    await importTimetableFile(driver, text, 'zones.ics');
    await until(async () => (await classCount(driver)) === '3', 'the imported classes');
    await app.quit();

    for (const zone of [here, there]) {
      app = await openWorkspaceAt(home, '#/calendar', { env: { TZ: zone } });
      driver = app.driver;
      // Early on a Monday in Sydney it is still last week in Perth: the classes are then a week on.
      if (wednesdayIn(zone).join() !== [y, mo, d].join()) await until(() => driver.executeScript('const b = document.querySelector("main button[aria-label=\'Next week\']"); b?.click(); return !!b;'), 'the next week');
      const want = [...expected].map(([title, at]) => `${title} · ${clockIn(zone, at)} to ${clockIn(zone, at + 3_600_000)}`).sort();
      const shown = await until(async () => {
        const titles = (await shownTimes(driver)).sort();
        return titles.length === 3 ? titles : null;
      }, `the classes in ${zone}`, 60_000);
      assert.deepEqual(shown, want, zone);
      await app.quit();
    }
  } finally {
    await app.quit();
    home.dispose();
  }
});

const SLOW_READ = process.env.TESSEL_SLOW_READ ?? join(ROOT, 'build/tests/support/libtessel_slow_read.so');

test('on a slow disk, "Plan my week" pressed before the kept timetable is read plans around its classes', async (t) => {
  if (!existsSync(SLOW_READ)) return missingHere(t, `the slow-disk library is not built (${SLOW_READ})`);
  const home = finishedSetup(makeHome());
  // Next week, every morning is classes; an essay due at its end needs four blocks.
  const monday = new Date();
  monday.setHours(0, 0, 0, 0);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7) + 7);
  const date = `${monday.getFullYear()}${two(monday.getMonth() + 1)}${two(monday.getDate())}`;
  const calendar = ['BEGIN:VCALENDAR', 'BEGIN:VEVENT', 'UID:mornings', `DTSTART:${date}T080000`, `DTEND:${date}T120000`, 'RRULE:FREQ=DAILY;COUNT=7', 'SUMMARY:ABCD1234 Morning classes', 'END:VEVENT', 'END:VCALENDAR'].join('\r\n');
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
  const source = { kind: 'file', label: 'mornings.ics', importedAt: new Date().toISOString() };
  writeFileSync(join(home.appData, 'class-timetable.json'), JSON.stringify({ format: 1, source, dropped: 0, calendar, zone }));
  const due = new Date(monday.getFullYear(), monday.getMonth(), monday.getDate() + 6, 20, 0).toISOString();
  let app = await openWorkspaceAt(home, '#/calendar');
  try {
    let { driver } = app;
    await storeAndReload(driver, { 'tessel-manual': JSON.stringify([{ id: 'manual:essay', unit: 'ABCD1234', name: 'Essay', weight: 40, due }]) });
    await app.quit();

    const env = { LD_PRELOAD: SLOW_READ, TESSEL_SLOW_READ_MATCH: 'class-timetable.json', TESSEL_SLOW_READ_MS: '4000' };
    app = await openWorkspaceAt(home, '#/calendar', { env });
    driver = app.driver;
    await clickSteady(driver, By.css('main button[aria-label="Next week"]'), 'Next week');
    await clickSteady(driver, By.xpath('//main//button[normalize-space()="Plan my week"]'), 'Plan my week');
    // Classes still being read are not "none".
    assert.doesNotMatch(await mainText(driver), /No classes yet/);
    await shot(driver, 'plan-week-while-reading');
    const suggested = await until(async () => {
      const labels = await driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] button[aria-label^=\'Suggested:\']")].map((b) => b.getAttribute("aria-label"))');
      return labels.length > 0 ? labels : null;
    }, 'the suggestions', 60_000);
    await until(() => driver.executeScript('return document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · Morning classes · 08:00 to 12:00\']").length === 7'), 'the week\'s classes drawn');
    await shot(driver, 'plan-week-after-read');
    const times = suggested.map((label) => /, (\d\d:\d\d) to (\d\d:\d\d)\./.exec(label)?.slice(1).join(' to '));
    assert.deepEqual(times, Array(4).fill('12:00 to 13:30'), suggested.join('\n'));
  } finally {
    await app.quit();
    home.dispose();
  }
});
