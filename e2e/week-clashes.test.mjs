// Classes at the same hour in the real week grid: each keeps its own part of
// the day, so both names can be read and pressed, in the light theme and the
// dark one. A study block over a class takes part in the same layout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, until, screenshot, importTimetableFile, storeAndReload } from './harness.mjs';

let home;
let app;

before(async () => {
  home = finishedSetup(makeHome());
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

const two = (n) => String(n).padStart(2, '0');
/** This week's Monday, `days` on, as a date of the calendar file and of the block store. */
function dayOfThisWeek(days) {
  const day = new Date();
  day.setDate(day.getDate() - ((day.getDay() + 6) % 7) + days);
  return { ics: `${day.getFullYear()}${two(day.getMonth() + 1)}${two(day.getDate())}`, key: `${day.getFullYear()}-${two(day.getMonth() + 1)}-${two(day.getDate())}` };
}

const wednesday = dayOfThisWeek(2);
const thursday = dayOfThisWeek(3);
const friday = dayOfThisWeek(4);
const event = (uid, day, from, to, summary) => ['BEGIN:VEVENT', `UID:${uid}`, `DTSTART:${day.ics}T${from}00`, `DTEND:${day.ics}T${to}00`, `SUMMARY:${summary}`, 'LOCATION:Room 4', 'END:VEVENT'];
const TIMETABLE = [
  'BEGIN:VCALENDAR',
  'VERSION:2.0',
  ...event('lecture', wednesday, '1100', '1200', 'ABCD1234 Lecture'),
  ...event('tutorial', wednesday, '1100', '1200', 'ABCD1234 Tutorial'),
  ...event('lab', thursday, '1300', '1600', 'BIOL2001 Laboratory'),
  ...event('lab-tutorial', thursday, '1400', '1500', 'BIOL2001 Tutorial'),
  ...event('seminar', friday, '0900', '1000', 'ABCD1234 Seminar'),
  ...event('workshop', friday, '1500', '1600', 'ABCD1234 Workshop'),
  'END:VCALENDAR',
].join('\r\n');
const BLOCKS = { ABCD1234: [{ id: 'e2e-block', assessmentId: 'manual:e2e', date: friday.key, start: '09:30', end: '11:00', title: 'Essay outline', why: 'Room before the due day', week: null, kind: 'notes', source: 'week' }] };

// Screenshots go here when asked for (TESSEL_SHOTS=folder).
const SHOTS = process.env.TESSEL_SHOTS;
async function shoot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await driver.executeAsyncScript('document.fonts.ready.then(() => setTimeout(arguments[0], 400))');
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await screenshot(driver), 'base64'));
}

/**
 * Each box of the week by its tooltip: where it is drawn, whether its name
 * shows inside it (not cut off by its edge), and what the pointer finds at
 * its middle.
 */
const boxes = (driver) =>
  driver.executeScript(`
    // Whether the class's name (the last word of its first text) is drawn whole inside the box.
    const nameInside = (el) => {
      const text = [...el.childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (!text) return 'no text';
      const words = text.textContent.trimEnd();
      const range = document.createRange();
      range.setStart(text, words.lastIndexOf(' ') + 1);
      range.setEnd(text, words.length);
      const w = range.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return w.width > 0 && w.left >= box.left && w.right <= box.right && w.top >= box.top && w.bottom <= box.bottom ? 'whole' : 'cut: ' + JSON.stringify([w.top, w.bottom, box.top, box.bottom]);
    };
    const out = {};
    for (const el of document.querySelectorAll('main [role=gridcell] [title]')) {
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      const day = el.closest('[role=gridcell]').getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      out[el.title] = {
        left: Math.round(r.left - day.left), right: Math.round(r.right - day.left), top: Math.round(r.top - day.top), height: Math.round(r.height),
        dayWidth: Math.round(day.width), hitsItself: el.contains(hit), text: el.innerText, name: nameInside(el),
      };
    }
    return out;`);

async function theWeek(driver) {
  return until(async () => {
    const shown = await boxes(driver);
    return Object.keys(shown).length === 7 ? shown : null;
  }, 'the six classes and the study block drawn');
}

/** Two boxes drawn side by side: apart across the day, each named, each reached by the pointer. */
function sideBySide(shown, a, b) {
  const [x, y] = [shown[a], shown[b]];
  assert.ok(x && y, `${a} and ${b} drawn: ${JSON.stringify(Object.keys(shown))}`);
  assert.ok(x.right <= y.left || y.right <= x.left, `${a} and ${b} do not cover each other: ${JSON.stringify([x, y])}`);
  for (const [title, box] of [[a, x], [b, y]]) {
    assert.ok(box.hitsItself, `${title} is what the pointer finds at its middle`);
    assert.ok(box.right - box.left < box.dayWidth / 2 + 1, `${title} takes half the day at most: ${JSON.stringify(box)}`);
    assert.ok(box.left >= 0 && box.right <= box.dayWidth, `${title} stays inside its day: ${JSON.stringify(box)}`);
  }
}

function checkWeek(shown) {
  sideBySide(shown, 'ABCD1234 · Lecture · 11:00 to 12:00 · Room 4', 'ABCD1234 · Tutorial · 11:00 to 12:00 · Room 4');
  sideBySide(shown, 'BIOL2001 · Laboratory · 13:00 to 16:00 · Room 4', 'BIOL2001 · Tutorial · 14:00 to 15:00 · Room 4');
  sideBySide(shown, 'ABCD1234 · Seminar · 09:00 to 10:00 · Room 4', 'ABCD1234 Study: Essay outline · 09:30 to 11:00 · Room before the due day');
  // The names are written in the boxes, the lab's too, and drawn whole inside them.
  for (const [title, name] of [
    ['ABCD1234 · Lecture · 11:00 to 12:00 · Room 4', 'Lecture'],
    ['ABCD1234 · Tutorial · 11:00 to 12:00 · Room 4', 'Tutorial'],
    ['BIOL2001 · Laboratory · 13:00 to 16:00 · Room 4', 'Laboratory'],
    ['BIOL2001 · Tutorial · 14:00 to 15:00 · Room 4', 'Tutorial'],
    ['ABCD1234 · Seminar · 09:00 to 10:00 · Room 4', 'Seminar'],
  ]) {
    assert.match(shown[title].text, new RegExp(name), title);
    assert.equal(shown[title].name, 'whole', title);
  }
  // Side by side, the boxes keep their top and height: the same hour, the lab three hours tall.
  assert.equal(shown['ABCD1234 · Lecture · 11:00 to 12:00 · Room 4'].top, shown['ABCD1234 · Tutorial · 11:00 to 12:00 · Room 4'].top);
  assert.equal(shown['BIOL2001 · Laboratory · 13:00 to 16:00 · Room 4'].height, 3 * 46 - 2);
  // A class that clashes with nothing keeps the day's width.
  const alone = shown['ABCD1234 · Workshop · 15:00 to 16:00 · Room 4'];
  assert.ok(alone.right - alone.left > alone.dayWidth - 8, JSON.stringify(alone));
}

test('classes at the same hour are drawn side by side, both named', async () => {
  const { driver } = app;
  await storeAndReload(driver, { 'tessel-study-blocks': JSON.stringify(BLOCKS) }, { hash: '#/calendar' });
  await driver.executeScript('location.hash = "#/calendar"');
  await importTimetableFile(driver, TIMETABLE, 'clashes.ics');
  await until(() => driver.executeScript('return /Imported clashes.ics/.test(document.querySelector("main")?.innerText ?? "")'), 'the timetable imported');
  checkWeek(await theWeek(driver));
  await driver.executeScript('document.querySelector("main [role=grid][aria-label=Week]")?.scrollIntoView({ block: "start" })');
  await shoot(driver, 'week-clashes-light');

  await storeAndReload(driver, { 'tessel-theme': 'dark' });
  await driver.executeScript('location.hash = "#/calendar"');
  checkWeek(await theWeek(driver));
  await driver.executeScript('document.querySelector("main [role=grid][aria-label=Week]")?.scrollIntoView({ block: "start" })');
  await shoot(driver, 'week-clashes-dark');
  await driver.executeScript("localStorage.setItem('tessel-theme', 'light')");
});
