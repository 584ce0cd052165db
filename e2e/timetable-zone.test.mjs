// A timetable file the last version kept, before the zone it was read in
// was kept with it: the first start reads it on the clock of the zone its
// calendar names (this machine's when it names none) and writes that zone
// beside it, so a later start in another zone finds every class at the same
// instant, and a first start away from home does not move the classes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspaceAt, makeHome, finishedSetup, until, shot } from './harness.mjs';
import { clockIn, two, wednesdayIn, zonedInstant } from './zones.mjs';

// [what the calendar names, the zone of its clock times, how a class starts, the zone of the first start, of the next]
const cases = [
  ['no zone', 'Australia/Sydney', (at) => `DTSTART:${at}`, 'Australia/Sydney', 'Australia/Perth'],
  ['its classes\' zone', 'Australia/Sydney', (at) => `DTSTART;TZID=Australia/Sydney:${at}`, 'Australia/Perth', 'Australia/Sydney'],
];

for (const [says, homeZone, start, first, then] of cases) {
  test(`a timetable file kept without its zone, whose calendar names ${says}, read in ${first} and then in ${then}, keeps the instants it had at home`, async () => {
    const [y, mo, d] = wednesdayIn(homeZone);
    const date = `${y}${two(mo)}${two(d)}`;
    // Clock times are the ones a zone decides; a UTC class is there to show the page is read right.
    const text = [
      'BEGIN:VCALENDAR',
      'BEGIN:VEVENT', 'UID:morning', start(`${date}T090000`), 'DURATION:PT1H', 'SUMMARY:ABCD1234 Morning lecture', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:evening', start(`${date}T170000`), 'DURATION:PT1H', 'SUMMARY:ABCD1234 Evening tutorial', 'END:VEVENT',
      'BEGIN:VEVENT', 'UID:utc', `DTSTART:${date}T030000Z`, `DTEND:${date}T040000Z`, 'SUMMARY:ABCD1234 UTC laboratory', 'END:VEVENT',
      'END:VCALENDAR',
    ].join('\r\n');
    // The last version read the clock times at home.
    const expected = new Map([
      ['Morning lecture', zonedInstant(homeZone, y, mo, d, 9, 0)],
      ['Evening tutorial', zonedInstant(homeZone, y, mo, d, 17, 0)],
      ['UTC laboratory', Date.UTC(y, mo - 1, d, 3, 0)],
    ]);
    const shownTimes = (driver) =>
      driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · \']")].map((e) => e.title.split(" · ").slice(1, 3).join(" · "))');

    const home = finishedSetup(makeHome());
    const file = join(home.appData, 'class-timetable.json');
    const source = { kind: 'file', label: 'zones.ics', importedAt: new Date().toISOString() };
    writeFileSync(file, JSON.stringify({ format: 1, source, dropped: 0, calendar: text }));
    let app = null;
    try {
      for (const zone of [first, then]) {
        app = await openWorkspaceAt(home, '#/calendar', { env: { TZ: zone } });
        const { driver } = app;
        // Early on a Monday in Sydney it is still last week in Perth: the classes are then a week on.
        if (wednesdayIn(zone).join() !== [y, mo, d].join()) await until(() => driver.executeScript('const b = document.querySelector("main button[aria-label=\'Next week\']"); b?.click(); return !!b;'), 'the next week');
        const want = [...expected].map(([title, at]) => `${title} · ${clockIn(zone, at)} to ${clockIn(zone, at + 3_600_000)}`).sort();
        const shown = await until(async () => {
          const titles = (await shownTimes(driver)).sort();
          return titles.length === 3 ? titles : null;
        }, `the classes in ${zone}`, 60_000);
        assert.deepEqual(shown, want, zone);
        await shot(driver, `timetable-zone-${says.replace(/\W+/g, '-')}-${zone.split('/')[1]}`);
        // The zone of the calendar's clock times is kept beside it, and the calendar as it was.
        const kept = await until(() => {
          const saved = JSON.parse(readFileSync(file, 'utf8'));
          return saved.zone ? saved : null;
        }, `the zone in the file after the start in ${zone}`);
        assert.equal(kept.zone, homeZone);
        assert.equal(kept.calendar, text);
        assert.deepEqual(kept.source, source);
        await app.quit();
        app = null;
      }
    } finally {
      await app?.quit();
      home.dispose();
    }
  });
}
