// The deadlines page in the real application: empty before Canvas is
// connected, then filled from the Canvas stand-in in order of urgency, with a
// board by status and a details panel with the extension dates. Set
// TESSEL_SHOTS to a folder to keep screenshots of each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { clickSteady, waitForMounted, invokeFromPage, until, workspaceApp, shot, keychainMissing } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

let standin;

const run = workspaceApp({
  standins: async () => [(standin = await startCanvasStandin({ pageSize: 3 }))],
});

const bodyText = (driver) => driver.executeScript('return document.body.innerText');
const listed = (driver) =>
  driver.executeScript(
    "const t = document.querySelector('table[aria-label=Deadlines]'); return t ? [...t.querySelectorAll('tbody tr')].map((r) => r.querySelector('td:nth-child(2) button').textContent) : null",
  );

test('the deadlines page shows its empty state, then Canvas assessments by urgency, on a board and in details', async (t) => {
  const { driver } = run.app;
  await driver.executeScript("window.location.hash = '#/deadlines'");
  // The first page of a fresh app loads its code on demand: allow for a busy machine.
  await until(async () => (await bodyText(driver)).includes('Your deadlines show here'), 'the empty state before Canvas is connected', 30_000);
  await shot(driver, 'deadlines-empty');

  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
  if ('err' in stored) return keychainMissing(t, stored.err);
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await driver.executeScript("window.location.hash = '#/deadlines'");
  const names = await until(async () => {
    const rows = await listed(driver);
    return rows && rows.length > 0 ? rows : null;
  }, 'the Canvas assessments in the list');
  // Open work only, soonest first (the stand-in dates them 1, 6 and 7 days
  // ahead); the final exam has no date yet and comes last. The marked essays
  // and the submitted group project and lab report are left out.
  assert.deepEqual(names, ['Untitled', 'Sandbox task', 'Practice quiz', 'Final exam']);
  const text = await bodyText(driver);
  assert.match(text, /4 left this semester · 3 in the next 7 days · 1 due in 48 h/);
  assert.match(text, /Next due/);
  await shot(driver, 'deadlines-list');

  await clickSteady(driver, By.xpath("//button[normalize-space()='Done']"), 'Done');
  const done = await until(async () => {
    const rows = await listed(driver);
    return rows && !rows.includes('Final exam') ? rows : null;
  }, 'the finished work');
  // Finished work, latest first.
  assert.deepEqual(done, ['Lab report', 'Group project', 'Participation', 'Essay 2', 'Essay 1']);
  await shot(driver, 'deadlines-done');

  await clickSteady(driver, By.xpath("//button[normalize-space()='Board']"), 'Board');
  await until(async () => (await bodyText(driver)).includes('Nothing is in progress.'), 'the board');
  // The board shows every status, so the meta counts as unfiltered.
  assert.match(await bodyText(driver), /4 left this semester/);
  await shot(driver, 'deadlines-board');

  await clickSteady(driver, By.xpath("//button[normalize-space()='List']"), 'List');
  await clickSteady(driver, By.xpath("//button[normalize-space()='Done']"), 'Done');
  await until(async () => (await listed(driver))?.[0] === 'Untitled', 'the open list again');
  // The list has just been drawn again: click the row where it is now.
  await clickSteady(driver, By.xpath("//table//button[normalize-space()='Practice quiz']"), 'the Practice quiz row');
  await until(async () => (await bodyText(driver)).includes('If something goes wrong'), 'the details panel');
  const details = await bodyText(driver);
  assert.match(details, /Simple extension: you can ask/);
  assert.match(details, /Special consideration: apply by/);
  assert.match(details, /AI use/);
  // The practice quiz has no rubric on Canvas.
  await until(async () => (await bodyText(driver)).includes('None on Canvas yet'), 'the rubric row read from Canvas');
  await shot(driver, 'deadlines-details');
});

// Every disk check of the page answered 2 s late, as on a slow disk: the
// page's bridge is wrapped, the native half answers as ever. The engine keeps
// the bridge's script object only while the page holds it, and makes a plain
// one again after a collection, so the page holds it for the whole test.
const SLOW_ROOM = `
  const handler = window.webkit.messageHandlers.tessel;
  window.__tesselSlowBridge = handler;
  const post = handler.postMessage.bind(handler);
  const slow = (raw) => (JSON.parse(raw).name === 'storage_room' ? new Promise((go) => setTimeout(go, 2000)).then(() => post(raw)) : post(raw));
  Object.defineProperty(handler, 'postMessage', { value: slow, configurable: true });
  return window.webkit.messageHandlers.tessel.postMessage === slow;`;

const DIALOG = "//*[@role='dialog']";

async function fieldOf(driver, label) {
  const named = await until(async () => (await driver.findElements(By.xpath(`${DIALOG}//label[normalize-space()='${label}']`)))[0], `the ${label} field`);
  return driver.findElement(By.id(await named.getAttribute('for')));
}

const stored = async (driver, key) => JSON.parse((await driver.executeScript('return localStorage.getItem(arguments[0])', key)) ?? '[]');

test('Enter then Save on a slow disk keeps a deadline once, and Import pressed twice imports once', async () => {
  const { driver } = run.app;
  await driver.executeScript("window.location.hash = '#/deadlines'");
  await waitForMounted(driver);
  assert.equal(await driver.executeScript(SLOW_ROOM), true, 'the bridge could not be wrapped');

  await (await until(async () => (await driver.findElements(By.xpath("//main//button[normalize-space()='Add a deadline']")))[0], 'Add a deadline')).click();
  await (await fieldOf(driver, 'Unit')).sendKeys('ABCD1234');
  await (await fieldOf(driver, 'Name')).sendKeys('Twice pressed', Key.ENTER);
  const saving = await until(async () => (await driver.findElements(By.xpath(`${DIALOG}//button[normalize-space()='Saving']`)))[0], 'the Saving button');
  assert.equal(await saving.isEnabled(), false);
  await shot(driver, 'deadlines-saving');
  await saving.click().catch(() => {}); // a disabled button takes no click
  await until(async () => (await driver.findElements(By.xpath(DIALOG))).length === 0, 'the dialog to close', 20_000);
  assert.deepEqual((await stored(driver, 'tessel-manual')).filter((m) => m.name === 'Twice pressed').length, 1);

  await driver.executeScript("window.location.hash = '#/units'");
  await (await until(async () => (await driver.findElements(By.xpath("//button[normalize-space()='Import results']")))[0], 'Import results')).click();
  await (await fieldOf(driver, 'Paste your results')).sendKeys('ABCD1234,Intro,6,80', Key.ENTER, 'WXYZ5678,Stats,12,65');
  const importing = await until(async () => (await driver.findElements(By.xpath(`${DIALOG}//button[normalize-space()='Import 2 units']`)))[0], 'the Import button');
  // Both presses land before the page draws again.
  await driver.executeScript('arguments[0].click(); arguments[0].click();', importing);
  await until(async () => (await driver.findElements(By.xpath(DIALOG))).length === 0, 'the import to finish', 20_000);
  assert.deepEqual((await stored(driver, 'tessel-past')).map((p) => p.code), ['ABCD1234', 'WXYZ5678']);
});
