// The units pages in the real application with the Canvas stand-in: the units
// list, a unit's overview, its weeks and a lecture session from them, then its
// files downloaded into the notes folder and opened. Set TESSEL_SHOTS to a
// folder to keep screenshots of each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { waitForMounted, invokeFromPage, until, workspaceApp, shot, keychainMissing } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

let standin;

const run = workspaceApp({
  standins: async () => [(standin = await startCanvasStandin())],
  // The default notes folder: "Tessel" in the Documents folder.
  prepare: (home) => mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true }),
});

const bodyText = (driver) => driver.executeScript('return document.body.innerText');
const hash = (driver) => driver.executeScript('return location.hash');
const seen = (driver, pattern, what) => until(async () => pattern.test(await bodyText(driver)), what);
const click = (driver, xpath) => driver.findElement(By.xpath(xpath)).click();

test('units list → a unit → its weeks → a lecture; then its files downloaded and opened', async (t) => {
  const { driver } = run.app;
  await driver.executeScript("window.location.hash = '#/units'");
  await seen(driver, /No units yet/, 'the empty units list before Canvas is connected');
  await shot(driver, 'units-empty');

  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
  if ('err' in stored) return keychainMissing(t, stored.err);
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await driver.executeScript("window.location.hash = '#/units'");
  await seen(driver, /this semester/, 'the units from Canvas');
  const list = await bodyText(driver);
  assert.match(list, /ABCD1234/);
  assert.match(list, /Foundations of Computing/);
  await shot(driver, 'units-list');

  // The overview of the unit.
  await click(driver, "//a[contains(@aria-label, 'ABCD1234')]");
  await seen(driver, /What to do now/, 'the unit overview');
  assert.equal(await hash(driver), '#/units/ABCD1234');
  const overview = await bodyText(driver);
  assert.match(overview, /Where you stand/);
  assert.match(overview, /Unit outline/);
  await seen(driver, /Welcome to week 3/, 'the unit announcements from Canvas');
  await shot(driver, 'unit-overview');

  // Its weeks, with what Canvas filed under each.
  await click(driver, "//nav[@aria-label='ABCD1234 sections']//a[normalize-space()='Weeks']");
  await seen(driver, /weeks on Canvas/, 'the weeks list with Canvas modules');
  const weeks = await bodyText(driver);
  assert.match(weeks, /Wk 01/);
  assert.match(weeks, /Wk 13/);
  assert.match(weeks, /3 weeks on Canvas/);
  await shot(driver, 'unit-weeks');

  // Notes the student already has, dropped in and filed with week 2's lecture.
  await click(driver, "//button[normalize-space()='Dump notes']");
  await seen(driver, /Drop notes you already have/, 'the Dump notes page');
  await driver.executeScript(`
    const dt = new DataTransfer();
    dt.items.add(new File(['Osmosis moves water across a membrane.'], 'ABCD1234 week 2.txt', { type: 'text/plain' }));
    const zone = [...document.querySelectorAll('p')].find((p) => p.textContent.startsWith('Drop notes')).parentElement;
    zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));`);
  await seen(driver, /from the file name, goes with week 2 notes/, 'the dropped note read, with its unit and week');
  await click(driver, "//button[normalize-space()='Import 1']");
  await seen(driver, /Make a study set from these/, 'the study set step after filing');
  const imported = await bodyText(driver);
  assert.match(imported, /Filed at ABCD1234\/Lectures\/Week 02\/Imported - ABCD1234 week 2\.md/);
  assert.match(imported, /Add your Claude API key in Settings to use this\./);
  assert.ok(existsSync(join(run.home.home, 'Documents', 'Tessel', 'ABCD1234', 'Lectures', 'Week 02', 'Imported - ABCD1234 week 2.md')), 'the note in week 2');
  await shot(driver, 'unit-dump-notes');
  await click(driver, "//button[normalize-space()='Close']");
  await seen(driver, /weeks on Canvas/, 'the weeks list again');

  // A quick note opens in the full editor in place of the weeks.
  await click(driver, "//button[normalize-space()='Notes without a week']");
  await click(driver, "//button[normalize-space()='Blank note']");
  await until(async () => (await driver.findElements(By.xpath("//*[@role='dialog' and @aria-label='Note']"))).length > 0, 'the note editor');
  assert.doesNotMatch(await bodyText(driver), /weeks on Canvas/);
  await shot(driver, 'unit-quick-note');
  await click(driver, "//button[normalize-space()='Cancel']");
  await seen(driver, /weeks on Canvas/, 'the weeks list after the editor');

  // Week 1's lecture.
  await click(driver, "//li[@data-week='1']//button[normalize-space()='Lecture']");
  await seen(driver, /Week 1 lecture, ABCD1234/, 'the week 1 lecture page');
  assert.equal(await hash(driver), '#/units/ABCD1234/weeks/1?stream=lecture');
  await seen(driver, /Lecture 1 slides/, "week 1's Canvas files on the lecture page");
  await shot(driver, 'unit-lecture');

  // The assessments, one opened in its drawer.
  await driver.executeScript("window.location.hash = '#/units/ABCD1234'");
  await seen(driver, /What to do now/, 'the overview again');
  await click(driver, "//nav[@aria-label='ABCD1234 sections']//a[normalize-space()='Assessments']");
  const table = "//table[@aria-label='ABCD1234 assessments']";
  await until(async () => (await driver.findElements(By.xpath(table))).length > 0, 'the assessments table');
  await click(driver, `${table}//tbody/tr[1]/td[2]`);
  const drawer = "//*[@role='dialog' and @aria-label='Assessment details']";
  await until(async () => (await driver.findElements(By.xpath(drawer))).length > 0, 'the assessment drawer');
  assert.match(await driver.findElement(By.xpath(drawer)).getText(), /Simple extension/);
  assert.match(await hash(driver), /^#\/units\/ABCD1234\/assessments\?id=/);
  await shot(driver, 'unit-assessments');

  // The files: week 1's slides downloaded into the notes folder and opened.
  await driver.executeScript("window.location.hash = '#/units/ABCD1234/files'");
  const week1 = "//button[@aria-expanded][.//span[normalize-space()='Week 1']]";
  await until(async () => (await driver.findElements(By.xpath(week1))).length > 0, 'the Canvas files tree');
  assert.match(await bodyText(driver), /5 modules · \d+ items/);
  await click(driver, week1);
  const item = "//li[@data-item][.//*[normalize-space()='Lecture 1 slides']]";
  await until(async () => (await driver.findElements(By.xpath(`${item}//button[normalize-space()='Download']`))).length > 0, 'the Download button');
  await shot(driver, 'unit-files');
  await click(driver, `${item}//button[normalize-space()='Download']`);
  await until(async () => (await driver.findElements(By.xpath(`${item}//button[normalize-space()='Open']`))).length > 0, 'the item to show Open after its download').catch(async (e) => {
    throw new Error(`${e.message}: ${await bodyText(driver)}`);
  });
  assert.match(await driver.findElement(By.xpath(item)).getText(), /on this computer/);
  assert.ok(existsSync(join(run.home.home, 'Documents', 'Tessel', 'ABCD1234', 'Lectures', 'slides.pdf')), 'the slides in the unit Lectures folder');
  await shot(driver, 'unit-files-downloaded');
  await click(driver, `${item}//button[normalize-space()='Open']`);
  await seen(driver, /Back to files/, 'the file page');
  assert.match(await hash(driver), /^#\/units\/ABCD1234\/file\?path=ABCD1234%2FLectures%2Fslides\.pdf$/);
  assert.doesNotMatch(await bodyText(driver), /That file cannot be opened here/);
  await shot(driver, 'unit-file');
});
