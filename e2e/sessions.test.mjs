// A lecture session in the running app: the week's slides (a PDF in the
// notes folder) beside the notes, notes stamped against slide 3, then Make
// through the send confirmation and the app's relay to the Claude stand-in,
// filing flashcards as the week's Revise set and a summary beside notes.md,
// the notes read back as Markdown;
// and live transcription growing the transcript while the student types.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, until, keychainMissing, screenshot, storeAndReload } from './harness.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';
import { startPulse } from './pulse.mjs';

const require = createRequire(join(ROOT, 'web/package.json'));
const { By, Key } = require('selenium-webdriver');
const SHOTS = process.env.TESSEL_SHOTS;
const UNIT = 'PSYC1001';
const SLIDES = `${UNIT}/Lectures/slides.pdf`;

let standin;
let home;
let app;
let notes;
let pulse;

async function shoot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await screenshot(driver), 'base64'));
}

const bodyText = (driver) => driver.executeScript('return document.body.innerText');

before(async () => {
  standin = await startClaudeStandin();
  pulse = await startPulse();
  home = makeHome();
  notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(join(notes, UNIT, 'Lectures'), { recursive: true });
  copyFileSync(join(ROOT, 'e2e/fixtures/slides.pdf'), join(notes, SLIDES));
  app = await startApp({ home, env: { ...standin.appEnv(), PULSE_SERVER: pulse.server } });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await standin?.close();
  pulse?.stop();
});

/** Clicks "Make", then the item of that label, then "Send" in the confirmation. */
async function make(driver, label) {
  await driver.findElement(By.xpath("//header//button[starts-with(normalize-space(), 'Make')]")).click();
  await driver.findElement(By.xpath(`//*[@role='group' and @aria-label='Make']//button[.//span[normalize-space()='${label}']]`)).click();
  await until(() => driver.executeScript("return !!document.querySelector('[role=dialog]')"), 'the send confirmation');
  const dialog = await driver.executeScript("return document.querySelector('[role=dialog]').textContent");
  assert.match(dialog, /Your notes/);
  await driver.findElement(By.xpath("//*[@role='dialog']//button[normalize-space()='Send']")).click();
}

test('a lecture page with its slides: notes stamped on slide 3, flashcards filed in Revise and a summary written beside notes.md', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
  if ('err' in stored) return keychainMissing(t, stored.err);

  // The week's record names its slides, as a download from Canvas would have.
  const record = { unit: UNIT, week: 3, kind: 'lecture', sessionPath: null, updatedAt: null, notes: '', transcript: '', slides: { name: 'slides.pdf', path: SLIDES }, generated: {} };
  await storeAndReload(driver, { 'tessel-notes': JSON.stringify({ [`${UNIT}|lecture|3`]: record }) }, { hash: `#/units/${UNIT}/weeks/3?stream=lecture` });

  await until(async () => /Week 3 lecture, PSYC1001/.test(await bodyText(driver)), 'the lecture page');
  await until(async () => /Slide 1 of 4/.test(await bodyText(driver)), 'the slides to open');
  await until(() => driver.executeScript("return [...document.querySelectorAll('canvas')].some((c) => c.width > 1)"), 'the first slide drawn');
  const next = await driver.findElement(By.css("button[aria-label='Next slide']"));
  await next.click();
  await next.click();
  await until(async () => /Slide 3 of 4/.test(await bodyText(driver)), 'slide 3');

  const field = await driver.findElement(By.css("textarea[aria-label='My notes']"));
  await field.click();
  await field.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
  await field.sendKeys('Prospect theory: losses hurt more than gains.');
  await until(async () => /^\[Slide 3\] Prospect theory/.test(await field.getAttribute('value')), 'the notes stamped with slide 3');
  await shoot(driver, 'lecture-notes');

  // Read back, the notes are Markdown: a heading, a list, and a link kept as https.
  await field.sendKeys(Key.ENTER, Key.ENTER, '## Key terms', Key.ENTER, Key.ENTER, '- **loss aversion**', Key.ENTER, '- [the reading](https://uni.example.edu/reading)');
  const view = (mode) => driver.findElement(By.xpath(`//*[@role='group'][@aria-label='My notes view']/button[normalize-space()='${mode}']`)).click();
  await view('Preview');
  const preview = await until(
    () => driver.executeScript(`const h = [...document.querySelectorAll('main h2')].find((e) => e.textContent === 'Key terms');
      if (!h) return null;
      const box = h.closest('[data-write-area]');
      return { chip: [...box.querySelectorAll('button')].some((b) => b.textContent === 'Slide 3'), bold: box.querySelector('li strong')?.textContent,
        links: [...box.querySelectorAll('a')].map((a) => a.getAttribute('href')), marks: /##|\\*\\*/.test(box.textContent) };`),
    'the notes read back',
  );
  assert.deepEqual(preview, { chip: true, bold: 'loss aversion', links: ['https://uni.example.edu/reading'], marks: false });
  await shoot(driver, 'lecture-notes-preview');
  await view('Write');

  standin.enqueue(turn(text('Q: What does prospect theory say about losses?\nA: Losses hurt more than equal gains please.\n\nQ: Who proposed it?\nA: Kahneman and Tversky.\n')));
  await make(driver, 'Flashcards');
  const set = join(notes, UNIT, 'Revise', 'Week 03 lecture.md');
  await until(() => existsSync(set), 'the Revise set');
  const setText = readFileSync(set, 'utf8');
  assert.match(setText, /### What does prospect theory say about losses\?\nLosses hurt more than equal gains please\./);
  assert.match(setText, /### Who proposed it\?/);
  assert.match(setText, /source: "?PSYC1001 Week 03 lecture notes"?/);
  await until(async () => /Filed as a Revise set at PSYC1001\/Revise\/Week 03 lecture\.md/.test(await bodyText(driver)), 'the cards tab');
  const prompt = JSON.stringify(standin.requests.at(-1).body.messages);
  assert.match(prompt, /PSYC1001 Week 03 lecture\. Write flashcards from my notes\./);
  assert.match(prompt, /\[Slide 3\] Prospect theory: losses hurt more than gains\./);
  await shoot(driver, 'lecture-cards');

  await driver.findElement(By.xpath("//header//button[starts-with(normalize-space(), 'Make')]")).click();
  await until(async () => /Made .*Making them again files a new set\./.test(await bodyText(driver)), 'the Make menu');
  await shoot(driver, 'lecture-make-menu');
  await driver.findElement(By.xpath("//header//button[starts-with(normalize-space(), 'Make')]")).click();

  standin.enqueue(turn(text('## Main points\n\n- Losses loom larger than gains.\n')));
  await make(driver, 'Summary');
  const folder = join(notes, UNIT, 'Lectures', 'Week 03');
  const summary = join(folder, 'summary.md');
  await until(() => existsSync(summary), 'summary.md');
  const summaryText = readFileSync(summary, 'utf8');
  assert.match(summaryText, /^---\ngenerated_by: tessel-ai\nkind: summary\nunit: PSYC1001\nweek: 3\ngenerated: \d{4}-\d\d-\d\d\nsource: PSYC1001\/Lectures\/Week 03\/notes\.md\n---\n\n## Main points\n\n- Losses loom larger than gains\.\n$/);
  await until(async () => /Written to PSYC1001\/Lectures\/Week 03\/summary\.md, beside notes\.md/.test(await bodyText(driver)), 'the summary tab');
  // Make filed the session, so the store mirrors the typed notes into notes.md.
  await until(() => /\[Slide 3\] Prospect theory/.test(existsSync(join(folder, 'notes.md')) ? readFileSync(join(folder, 'notes.md'), 'utf8') : ''), 'notes.md mirrored');
  await until(() => driver.executeScript("return [...document.querySelectorAll('main header span, header span')].some((s) => s.textContent === 'Filed')"), 'the page filed');
  await shoot(driver, 'lecture-summary');
});

test('transcription grows the transcript while the notes stay open for typing, and Save files it in transcript.md', async () => {
  const { driver } = app;
  const spoken = join(home.home, 'spoken.wav');
  const wav = join(home.home, 'lecture.wav');
  execFileSync('espeak-ng', ['-v', 'en-us+m1', '-s', '135', '-g', '8', '-w', spoken, 'hello world']);
  execFileSync('sox', [spoken, '-r', '16000', '-c', '1', '-b', '16', wav]);
  await driver.executeScript(`location.hash = '#/units/${UNIT}/weeks/3?stream=lecture'`);
  await until(async () => /Week 3 lecture, PSYC1001/.test(await bodyText(driver)), 'the lecture page');
  const transcribe = await until(async () => (await driver.findElements(By.xpath("//header//button[normalize-space()='Transcribe']")))[0], 'the Transcribe button');
  await transcribe.click();
  await until(() => driver.executeScript("return !!document.evaluate(\"//header//button[normalize-space()='Stop']\", document, null, 9, null).singleNodeValue"), 'listening');
  await driver.findElement(By.xpath("//*[@role='tab' and normalize-space()='Notes']")).click();
  const field = await driver.findElement(By.css("textarea[aria-label='My notes']"));
  await field.click();
  await field.sendKeys(' Typed while listening.');
  pulse.play(wav);
  pulse.play(wav);
  await until(async () => /Listening on this computer\. [1-9]\d* words? so far\./.test(await bodyText(driver)), 'the transcript growing', 60_000);
  await shoot(driver, 'lecture-transcribing');
  await driver.findElement(By.xpath("//header//button[normalize-space()='Stop']")).click();
  assert.match(await field.getAttribute('value'), /Typed while listening\.$/);
  await driver.findElement(By.xpath("//header//button[normalize-space()='Save']")).click();
  const transcript = join(notes, UNIT, 'Lectures', 'Week 03', 'transcript.md');
  await until(() => /\b(hello|world)\b/i.test(readFileSync(transcript, 'utf8')), 'transcript.md written', 20_000);

  await driver.executeScript(`location.hash = '#/units/${UNIT}/weeks/3?stream=tutorial'`);
  await until(async () => /Week 3 tutorial, PSYC1001/.test(await bodyText(driver)), 'the tutorial page');
  await until(async () => /No tutorial files in week 03 yet\s+Connect Canvas in Settings to pull the question sheet/.test(await bodyText(driver)), 'the tutorial without files');
  await shoot(driver, 'tutorial');
});
