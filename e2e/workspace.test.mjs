// An assignment workspace in the running app: opened from an assessment the
// Canvas stand-in publishes, a draft written and snapshotted in the draft
// editor, and "Mark my work" run against the Claude stand-in's scripted
// samples. Set TESSEL_SHOTS to a folder to keep screenshots of each step.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { clickSteady, invokeFromPage, until, workspaceApp, shot, keychainMissing, reloadPage } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

let canvas;
let claude;

// A reading Canvas names like a device ("con"), which the download names "_con.txt".
const DEVICE_FILE = { id: 290, display_name: 'con.txt', size: 30, locked: false, 'content-type': 'text/plain', bytes: Buffer.from('The reading, as Canvas has it.') };

const run = workspaceApp({
  standins: async () => {
    [canvas, claude] = await Promise.all([startCanvasStandin(), startClaudeStandin()]);
    canvas.data.files.set(String(DEVICE_FILE.id), DEVICE_FILE);
    const info = canvas.data.modules.get('101')[0];
    info.items.push({ id: 5012, title: 'con.txt', type: 'File', content_id: DEVICE_FILE.id, position: 2, indent: 0, html_url: 'https://canvas.harbourside.edu.au/courses/101/modules/items/5012' });
    info.items_count = info.items.length;
    return [canvas, claude];
  },
  prepare: (home) => mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true }),
  secrets: ['canvas_token', 'anthropic_api_key'],
});

const bodyText = (driver) => driver.executeScript('return document.body.innerText');
const button = (name) => By.xpath(`//button[normalize-space()="${name}"]`);
const tab = (name) => By.xpath(`//button[@role="tab"][starts-with(normalize-space(), "${name}")]`);
/** The line under a file in the Files table: how its reading for Pim went. */
const readingLine = (driver, rel) =>
  driver.executeScript(
    'const row = [...document.querySelectorAll(\'section[aria-label="Files"] tr\')].find((r) => r.querySelector("td div")?.textContent === arguments[0]); return row?.querySelector("td").children[1]?.textContent ?? null;',
    rel,
  );
const reply = (points) =>
  JSON.stringify({ criteria: [{ criterionId: 'C1', level: 'Full', points, quotes: ['Every question is answered with a worked example'], reason: 'Thin.', nextLevel: 'Is each step shown?' }] });

test('an assessment opens its workspace, the draft is snapshotted and marked against the rubric', async (t) => {
  const { driver } = run.app;
  for (const [key, value] of [
    ['canvas_token', canvas.token],
    ['anthropic_api_key', claude.key],
  ]) {
    const stored = await invokeFromPage(driver, 'secret_set', { key, value });
    if ('err' in stored) return keychainMissing(t, stored.err);
  }
  await reloadPage(driver);

  // The deadlines page's "Start workspace" goes to the assessment's route; the workspace is made from Canvas.
  await driver.executeScript("window.location.hash = '#/units/ABCD1234/assessments/101%3A1006'");
  await until(async () => /Your files/.test(await bodyText(driver)) && /draft\.md/.test(await bodyText(driver)), 'the workspace of the final exam', 30_000);
  const url = await driver.executeScript('return location.hash');
  assert.equal(url, '#/units/ABCD1234/assessments/ABCD1234%2FAssignments%2FFinal%20exam');
  const folder = join(run.home.home, 'Documents', 'Tessel', 'ABCD1234', 'Assignments', 'Final exam');
  assert.ok(existsSync(join(folder, '_assignment.md')), 'the workspace folder');
  assert.match(readFileSync(join(folder, 'rubric.md'), 'utf8'), /## Answers/);
  await shot(driver, 'workspace-files');

  await clickSteady(driver, By.xpath('//tr[td/div[text()="draft.md"]]//button[normalize-space()="Open"]'), 'Open of draft.md');
  const editor = await driver.findElement(By.css('textarea[aria-label=Draft]'));
  await editor.sendKeys(Key.END, '\nEvery question is answered with a worked example, and each step is shown.\n');
  await until(async () => /words, unsaved/.test(await bodyText(driver)), 'the unsaved word count');
  await clickSteady(driver, button('Snapshot'), 'Snapshot');
  await until(async () => /Snapshot saved to ABCD1234\/Assignments\/Final exam\/versions\/draft-/.test(await bodyText(driver)), 'the snapshot toast');
  assert.match(readFileSync(join(folder, 'draft.md'), 'utf8'), /worked example/);
  assert.ok(readdirSync(join(folder, 'versions')).some((n) => n.startsWith('draft-')), 'a snapshot in versions/');
  await shot(driver, 'workspace-draft');

  await clickSteady(driver, tab('Brief'), 'the Brief tab');
  await until(async () => /1 criteria · 100 points/.test(await bodyText(driver)), 'the rubric card');
  await shot(driver, 'workspace-brief');

  claude.enqueue(turn(text(reply(60))), turn(text(reply(70))), turn(text(reply(70))));
  await clickSteady(driver, tab('Mark'), 'the Mark tab');
  await until(async () => /Marking sends this work/.test(await bodyText(driver)), 'the Mark tab');
  await clickSteady(driver, button('Mark my work'), 'Mark my work');
  await until(async () => /Send this to Anthropic\?/.test(await bodyText(driver)), 'the send confirmation');
  await shot(driver, 'workspace-confirm');
  await clickSteady(driver, button('Send'), 'Send');
  await until(async () => /Estimated 60 to 70 of 100/.test(await bodyText(driver)), 'the estimated range', 30_000);
  assert.equal(claude.requests.length, 3);
  assert.match(claude.requests[0].raw, /worked example/);
  await shot(driver, 'workspace-marked');

  await clickSteady(driver, button('Save this run'), 'Save this run');
  await until(async () => /Run saved to ABCD1234\/Assignments\/Final exam\/marking\//.test(await bodyText(driver)), 'the saved run');
  assert.equal(readdirSync(join(folder, 'marking')).length, 1);
  await shot(driver, 'workspace-saved');
});

test('a file named like a device, added from Canvas twice, keeps the first copy', async (t) => {
  const { driver } = run.app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: canvas.token });
  if ('err' in stored) return keychainMissing(t, stored.err);
  await driver.executeScript("window.location.hash = '#/units/ABCD1234/assessments/101%3A1006'");
  await until(async () => /Your files/.test(await bodyText(driver)), 'the workspace of the final exam', 30_000);
  const files = join(run.home.home, 'Documents', 'Tessel', 'ABCD1234', 'Assignments', 'Final exam', 'files');

  await clickSteady(driver, button('Add from Canvas'), 'Add from Canvas');
  const add = By.xpath('//section[@aria-label="Canvas materials"]//li[starts-with(normalize-space(), "con.txt")]//button[normalize-space()="Add"]');
  await clickSteady(driver, add, 'the Add button of con.txt');
  await until(async () => existsSync(join(files, '_con.txt')), 'the first copy', 30_000);
  await until(async () => /Added ABCD1234\/Assignments\/Final exam\/files\/_con\.txt/.test(await bodyText(driver)), 'the first toast');
  // The page reads the new file for Pim; the student starts on it once it is read.
  await until(async () => (await readingLine(driver, 'files/_con.txt')) === '30 characters', 'the first copy read for Pim', 30_000);
  writeFileSync(join(files, '_con.txt'), 'My notes on the reading.\n');
  // The page follows the change: Pim gets the student's words, not the download's.
  await until(async () => (await readingLine(driver, 'files/_con.txt')) === '24 characters', 'the changed copy read again', 30_000);
  await clickSteady(driver, add, 'the Add button of con.txt');
  await until(async () => existsSync(join(files, '_con-2.txt')), 'the second copy', 30_000);
  await until(async () => /Added ABCD1234\/Assignments\/Final exam\/files\/_con-2\.txt/.test(await bodyText(driver)), 'the second toast');
  await shot(driver, 'workspace-device-name');

  assert.equal(readFileSync(join(files, '_con.txt'), 'utf8'), 'My notes on the reading.\n');
  assert.equal(readFileSync(join(files, '_con-2.txt'), 'utf8'), 'The reading, as Canvas has it.');
  assert.deepEqual(readdirSync(files).filter((n) => /con/i.test(n)).sort(), ['_con-2.txt', '_con.txt']);
});

test('a file written into the folder in steps is read once, after it holds still', async () => {
  const { driver } = run.app;
  const id = 'ABCD1234/Assignments/Copied';
  const files = join(run.home.home, 'Documents', 'Tessel', id, 'files');
  mkdirSync(files, { recursive: true });
  writeFileSync(join(files, 'notes.txt'), 'Already here.\n');
  await driver.executeScript('window.location.hash = arguments[0]', `#/units/ABCD1234/assessments/${encodeURIComponent(id)}`);
  await until(async () => (await readingLine(driver, 'files/notes.txt')) === '13 characters', 'the Files tab of the copied workspace', 30_000);

  // The page's whole-file reads of the copied file, counted at the bridge; the page holds the wrapped handler.
  const copied = join(files, 'copied.txt');
  const wrapped = await driver.executeScript(
    `const [path] = arguments;
    const h = (window.__e2eReadCounter = window.webkit.messageHandlers.tessel);
    const post = h.postMessage.bind(h);
    window.__e2eReads = 0;
    h.postMessage = (message) => {
      try {
        const m = JSON.parse(message);
        if (m.name === 'plugin:fs|read_file' && JSON.parse(m.args).path === path) window.__e2eReads += 1;
      } catch {}
      return post(message);
    };
    return window.webkit.messageHandlers.tessel.postMessage === h.postMessage;`,
    copied,
  );
  assert.ok(wrapped, 'the bridge counts reads');

  // Another program writes it a step at a time, as a copy over a slow link does, while the row is watched.
  const seen = new Set();
  let writing = true;
  const watching = (async () => {
    while (writing) {
      seen.add(await readingLine(driver, 'files/copied.txt'));
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  const STEPS = 20;
  // Every step ends in a letter: the text's length is the file's, with no white space to trim.
  const step = `${'Heat flows from the warmer body to the cooler one. '.repeat(120).slice(0, 5999)}x`;
  for (let n = 0; n < STEPS; n += 1) {
    appendFileSync(copied, step);
    await new Promise((r) => setTimeout(r, 300));
  }
  await until(async () => (await readingLine(driver, 'files/copied.txt')) === '120,000 characters', 'the whole copy read', 30_000);
  writing = false;
  await watching;
  assert.ok(seen.has('Changing, read when it stops'), `the row while it was written: ${[...seen].join(' / ')}`);
  assert.equal(await driver.executeScript('return window.__e2eReads'), 1);
  await shot(driver, 'workspace-copied');
});
