// A timetable far past what the web view's local storage holds is imported
// from a file, survives a restart whole, and a save that cannot land leaves
// the timetable the student had and says so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, renameSync, rmdirSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspaceAt, makeHome, finishedSetup, until } from './harness.mjs';

const EVENTS = 800;
const WEEKS = 50; // 800 weekly events of 50 weeks: 40,000 classes

const two = (n) => String(n).padStart(2, '0');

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
const click = (driver, text) =>
  driver.executeScript(
    'const b = [...document.querySelectorAll("main button")].find((x) => x.textContent.trim() === arguments[0]); if (b) b.click(); return !!b;',
    text,
  );

/** Opens the import panel on the calendar page and hands it a file of this text. */
async function importFile(driver, text, name) {
  await until(async () => (await click(driver, 'Import timetable')) || (await click(driver, 'Replace')), 'the import button');
  await until(() => click(driver, 'Upload .ics file'), 'the file method');
  const input = await until(() => driver.executeScript('return document.querySelector("[data-testid=ics-file]")'), 'the file input');
  assert.ok(input);
  await driver.executeScript(
    `const [text, name] = arguments;
     const input = document.querySelector('[data-testid=ics-file]');
     const dt = new DataTransfer();
     dt.items.add(new File([text], name, { type: 'text/calendar' }));
     input.files = dt.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    text,
    name,
  );
}

const classCount = async (driver) => (/· ([\d,]+) classes/.exec(await mainText(driver)) ?? [])[1]?.replace(/,/g, '') ?? null;

test('a timetable of 40,000 classes is kept whole across a restart, and a save that fails keeps it', async () => {
  const home = finishedSetup(makeHome());
  const file = join(home.appData, 'timetable.json');
  let app = await openWorkspaceAt(home, '#/calendar');
  try {
    let { driver } = app;
    await importFile(driver, timetableText(EVENTS, WEEKS), 'semester.ics');
    await until(async () => /Timetable imported: 40,?000 classes/.test(await driver.executeScript('return document.body.innerText')), 'the import toast', 60_000);
    assert.equal(await driver.executeScript('return localStorage.getItem("tessel-timetable")'), null, 'nothing left in local storage');
    await app.quit();

    app = await openWorkspaceAt(home, '#/calendar');
    driver = app.driver;
    await until(async () => (await classCount(driver)) === '40000', 'the timetable line with every class after the restart', 60_000);
    // This week shows one class of every weekly event.
    const shown = () => driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · Class \']")].map((e) => e.title.split(" · ")[1])');
    const week = await until(async () => ((await shown()).length > 0 ? shown() : null), 'the classes of this week');
    assert.equal(new Set(week).size, EVENTS, JSON.stringify(week.slice(0, 5)));
    assert.ok(week.includes('Class 0'));
    // The file keeps the events in pieces: the record's own and numbered ones beside it.
    const saved = JSON.parse(readFileSync(file, 'utf8'));
    const kept = [saved.timetable, ...Object.keys(saved).filter((k) => k.startsWith('timetable/')).map((k) => ({ events: saved[k] }))];
    const uids = new Set(kept.flatMap((piece) => piece.events.map((e) => e.uid)));
    assert.equal(uids.size, EVENTS * WEEKS);
    for (let i = 0; i < EVENTS; i += 1) for (let n = 0; n < WEEKS; n += 1) assert.ok(uids.has(`class-${i}@tessel-test#${n}`), `class ${i}, week ${n + 1}`);

    // A save that cannot land: a folder stands where the file goes.
    renameSync(file, `${file}.kept`);
    mkdirSync(file);
    await importFile(driver, timetableText(1, 1), 'small.ics');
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
