// Inputs at the size limits, through the running app: a timetable feed of
// thousands of daily classes, more than the calendar keeps, imported from a
// file on the Calendar page; and a chat answer of 250 KB streamed by the
// Claude stand-in into the Ask panel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until, importTimetableFile, keychainMissing, startWithClaudeKey } from './harness.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const two = (n) => String(n).padStart(2, '0');

// 3,000 classes a day for a year: about 1.1 million, past the million kept.
const DAILY = 3_000;

/** A feed of `events` daily classes from this week's Monday, five start times a day. */
function dailyFeed(events) {
  const monday = new Date();
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const date = `${monday.getFullYear()}${two(monday.getMonth() + 1)}${two(monday.getDate())}`;
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//tessel-test//feed//EN'];
  for (let i = 0; i < events; i += 1) {
    const hour = two(8 + (i % 5) * 2);
    lines.push('BEGIN:VEVENT', `UID:daily-${i}@tessel-test`, `DTSTART:${date}T${hour}0000`, `DTEND:${date}T${hour}5000`, 'RRULE:FREQ=DAILY', `SUMMARY:ABCD1234 Class ${i}`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.join('\r\n');
}

const bodyText = (driver) => driver.executeScript('return document.body.innerText');

test('a feed of thousands of daily classes is imported, cut to the earliest million, and its classes are shown', async () => {
  const home = finishedSetup(makeHome());
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await driver.executeScript("window.location.hash = '#/calendar'");
    await importTimetableFile(driver, dailyFeed(DAILY), 'feed.ics');
    await until(async () => /Timetable imported: 1,?000,?000 classes/.test(await bodyText(driver)), 'the import toast', 120_000);
    // Every class of the first day is there; a week this crowded is drawn a
    // step a task, so the grid fills in over a few tasks.
    const shown = () => driver.executeScript('return [...document.querySelectorAll("main [role=gridcell] [title^=\'ABCD1234 · Class \']")].map((e) => e.title.split(" · ")[1])');
    const week = await until(async () => {
      const drawn = await shown();
      return drawn.includes('Class 0') && drawn.includes(`Class ${DAILY - 1}`) ? drawn : null;
    }, 'every class of the first day', 60_000);
    assert.ok(week.length >= DAILY, String(week.length));
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a chat answer of 250 KB is shown whole in the Ask panel', async (t) => {
  const standin = await startClaudeStandin();
  const { app, home, stored } = await startWithClaudeKey(standin);
  const { driver } = app;
  try {
    if ('err' in stored) return keychainMissing(t, stored.err);

    const paragraphs = Array.from({ length: 2_500 }, (_, i) => `Paragraph ${i + 1} of the long answer, ${'and so on '.repeat(8)}done.`);
    const answer = paragraphs.join('\n\n');
    assert.ok(answer.length >= 250_000, String(answer.length));
    standin.enqueue(turn(text(answer), { chunk: 4_000 }));

    await (await until(() => driver.findElements(By.css('button[aria-label="Ask Pim"]')).then((f) => f[0] ?? null), 'the Ask Pim button')).click();
    const box = await until(() => driver.findElements(By.css('#agent-panel textarea[aria-label="Message Pim"]')).then((f) => f[0] ?? null), 'the composer');
    await until(() => driver.executeScript("return !document.querySelector('#agent-panel').textContent.includes('Pim is not set up yet')"), 'the panel to see the key');
    await box.sendKeys('Tell me everything.', Key.ENTER);
    const last = paragraphs.at(-1);
    await until(async () => {
      const dialog = await driver.findElements(By.css('[role=dialog][aria-modal=true] button'));
      for (const b of dialog) if ((await b.getText()) === 'Send') await b.click();
      return driver.executeScript("return (document.querySelector('#agent-panel [role=log]') || {}).textContent?.includes(arguments[0]) ?? false", last);
    }, 'the end of the long answer', 120_000);
    const shown = await driver.executeScript("return document.querySelector('#agent-panel article[aria-label=\"Pim\\'s answer\"]').textContent");
    assert.ok(shown.includes(paragraphs[0]) && shown.includes(paragraphs[1_249]));
    assert.ok(shown.length >= answer.length - paragraphs.length * 2, `${shown.length} of ${answer.length} characters shown`);
  } finally {
    await invokeFromPage(driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
    await app.quit();
    home.dispose();
    await standin.close();
  }
});
