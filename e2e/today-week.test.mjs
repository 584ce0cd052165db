// Today's next class in a teaching week, with the week's material as the
// Canvas stand-in lists it: slides only on Canvas, slides downloaded into the
// notes folder, a tutorial's questions, a unit whose modules fail to load, and
// a week with nothing of the kind on Canvas.
//
// The page's clock is moved into the first teaching week of the next term
// (the app's own calendar decides teaching weeks), and each step syncs so the
// study data takes the moved time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, finishedSetup, invokeFromPage, keychainMissing, shot, until, workspaceApp, storeAndReload } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

const MINUTE = 60_000;

/** The Tuesday of teaching week 1 of the first term that starts after now, at local midnight. */
function nextTermTuesday() {
  const table = readFileSync(join(ROOT, 'web/src/platform/institution.ts'), 'utf8');
  const starts = [...table.matchAll(/start: '(\d{4})-(\d{2})-(\d{2})'/g)].map(([, y, m, d]) => new Date(Number(y), Number(m) - 1, Number(d) + 1));
  return starts.find((day) => day.getTime() > Date.now() + 2 * 86_400_000) ?? null;
}

const TUESDAY = nextTermTuesday();
const at = (days, hour, minute = 0) => new Date(TUESDAY.getFullYear(), TUESDAY.getMonth(), TUESDAY.getDate() + days, hour, minute);

let standin;
let notes;

const run = workspaceApp({
  standins: async () => [(standin = await startCanvasStandin({ now: TUESDAY ? at(0, 8, 40).getTime() : Date.now() }))],
  prepare: (home) => {
    finishedSetup(home);
    notes = join(home.home, 'Documents', 'Tessel');
    mkdirSync(notes, { recursive: true });
  },
  started: (app) => app.driver.manage().window().setRect({ width: 1280, height: 860 }).catch(() => {}),
});

const go = (driver, path) => driver.executeScript('location.hash = arguments[0]', `#${path}`);
const bodyText = (driver) => driver.executeScript('return document.body.innerText');

/** Moves the page's clock to `when`; the clock runs on from there. */
function setClock(driver, when) {
  return driver.executeScript(
    `const Real = window.__realDate ?? Date;
     window.__realDate = Real;
     window.__clockShift = arguments[0] - Real.now();
     if (!window.__clockMoved) {
       window.__clockMoved = true;
       window.Date = new Proxy(Real, {
         construct: (target, args) => (args.length ? new target(...args) : new target(target.now() + window.__clockShift)),
         apply: (target) => new target(target.now() + window.__clockShift).toString(),
         get: (target, key) => (key === 'now' ? () => target.now() + window.__clockShift : Reflect.get(target, key)),
       });
     }`,
    when.getTime(),
  );
}

/** Syncs with Canvas from the units list, so the study data takes the page's clock. */
async function sync(driver) {
  await go(driver, '/units');
  const button = await until(async () => (await driver.findElements(By.xpath("//button[normalize-space()='Refresh from Canvas']")))[0] ?? null, 'the refresh button');
  await button.click();
  await until(async () => (await driver.findElements(By.xpath("//button[normalize-space()='Refresh from Canvas' and not(@disabled)]"))).length > 0, 'the sync to finish', 30_000);
}

/** Opens Today afresh and reads the week line under the next class once it is worked out. */
async function weekLine(driver, classText) {
  await go(driver, '/units');
  await until(async () => /this semester/.test(await bodyText(driver)), 'the units list');
  await go(driver, '/today');
  return until(
    () =>
      driver.executeScript(
        `const card = document.querySelector('[data-testid=next-up-card]');
         const line = card && card.querySelector('[data-testid=week-materials][aria-busy=false]');
         return line && card.textContent.includes(arguments[0]) ? line.textContent : null;`,
        classText,
      ),
    `the week line under ${classText}`,
    30_000,
  );
}

test('the next class says what its week has on Canvas and in the notes folder', async (t) => {
  if (!TUESDAY) return t.skip('no term ahead in the institution calendar');
  const { driver } = run.app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
  if ('err' in stored) return keychainMissing(t, stored.err);

  const event = (uid, title, unit, where, start, minutes) => ({ uid, title, unit, where, start: start.toISOString(), end: new Date(start.getTime() + minutes * MINUTE).toISOString() });
  const timetable = {
    events: [
      event('abcd-lec', 'Lecture', 'ABCD1234', 'Building 12, Room 3', at(0, 9), 110),
      event('abcd-tut', 'Tutorial', 'ABCD1234', 'Building 4 Room 210', at(0, 14), 60),
      event('biol-lab', 'Laboratory', 'BIOL2001', 'Science Lab 2', at(1, 10), 120),
    ],
    source: { kind: 'file', label: 'Timetable', importedAt: new Date().toISOString() },
  };
  const lectureNotes = { unit: 'ABCD1234', week: 1, kind: 'lecture', sessionPath: null, updatedAt: null, notes: 'Von Neumann machines', transcript: '', slides: null, generated: {} };
  await storeAndReload(driver, { 'tessel-timetable': JSON.stringify(timetable), 'tessel-notes': JSON.stringify({ 'ABCD1234|lecture|1': lectureNotes }) });

  // Tuesday 08:40: the lecture at 09:00 is next; its slides are on Canvas only.
  await setClock(driver, at(0, 8, 40));
  await sync(driver);
  assert.equal(await weekLine(driver, 'ABCD1234 Lecture'), 'Week 1 slides on Canvas only, notes started');

  // The same slides, downloaded into the notes folder earlier.
  mkdirSync(join(notes, 'ABCD1234', 'Lectures'), { recursive: true });
  writeFileSync(join(notes, 'ABCD1234', 'Lectures', 'slides.pdf'), standin.data.files.get('201').bytes);
  mkdirSync(join(notes, '_tessel'), { recursive: true });
  const entry = { fileId: '201', unit: 'ABCD1234', kind: 'Lectures', path: 'ABCD1234/Lectures/slides.pdf', name: 'slides.pdf', size: 300, contentType: 'application/pdf', downloadedAt: new Date().toISOString() };
  writeFileSync(join(notes, '_tessel', 'materials.json'), `${JSON.stringify({ version: 1, files: { 'ABCD1234:201': entry } }, null, 2)}\n`);
  assert.equal(await weekLine(driver, 'ABCD1234 Lecture'), 'Week 1 slides ready, notes started');
  await shot(driver, 'today-week-slides-ready');

  // 13:30: the tutorial's questions are on Canvas only, and no notes are started.
  await setClock(driver, at(0, 13, 30));
  await sync(driver);
  assert.equal(await weekLine(driver, 'ABCD1234 Tutorial'), 'Week 1 questions on Canvas only, no notes yet');

  // Wednesday 09:30: the lab's unit cannot list its modules, so only the notes part shows.
  standin.failures.set('/api/v1/courses/102/modules', 500);
  await setClock(driver, at(1, 9, 30));
  await sync(driver);
  assert.equal(await weekLine(driver, 'BIOL2001 Laboratory'), 'Week 1: no notes yet');
  assert.ok(standin.requests.some((r) => r.path === '/api/v1/courses/102/modules'), 'the modules were asked for');

  // Once Canvas answers, the week has nothing of the kind yet.
  standin.failures.delete('/api/v1/courses/102/modules');
  assert.equal(await weekLine(driver, 'BIOL2001 Laboratory'), 'No Week 1 questions on Canvas yet, no notes yet');
  await shot(driver, 'today-week-nothing-yet');
});

test('the ask box holds pictures: a dropped one shows as a thumbnail, full size, and goes again when removed', async () => {
  const { driver } = run.app;
  await go(driver, '/today');
  await until(() => driver.executeScript("return !!document.querySelector('textarea[aria-label=\"Ask Pim\"]')"), 'the ask box');
  await driver.executeScript(`
    const drawn = document.createElement('canvas');
    drawn.width = 320; drawn.height = 200;
    const g = drawn.getContext('2d');
    g.fillStyle = '#f4efe6'; g.fillRect(0, 0, 320, 200);
    g.fillStyle = '#2f6fdb'; [40, 90, 140, 60, 170].forEach((h, i) => g.fillRect(30 + i * 55, 180 - h, 36, h));
    const blob = await new Promise((resolve) => drawn.toBlob(resolve, 'image/png'));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'graph.png', { type: 'image/png' }));
    dt.items.add(new File(['not a picture'], 'notes.txt', { type: 'text/plain' }));
    const box = document.querySelector('textarea[aria-label="Ask Pim"]');
    box.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  `);
  await until(() => driver.executeScript("return document.querySelectorAll('[aria-label=\"Attached images\"] li').length === 1"), 'the dropped picture');
  assert.match(await bodyText(driver), /Attach a PNG, JPEG, GIF or WebP image/);
  await (await driver.findElement(By.css('textarea[aria-label="Ask Pim"]'))).sendKeys('Which bar is the odd one out?');
  await shot(driver, 'today-ask-image');

  await driver.findElement(By.css('button[aria-label="Show graph.png full size"]')).click();
  const shown = await until(() => driver.executeScript("const d = document.querySelector('[role=dialog][aria-label=\"graph.png\"] img'); return d && d.naturalWidth > 0 ? d.naturalWidth : null"), 'the picture at full size');
  assert.equal(shown, 320);
  await shot(driver, 'today-ask-image-full');
  await driver.findElement(By.xpath("//*[@role='dialog']//button[normalize-space()='Close']")).click();
  await driver.findElement(By.css('button[aria-label="Remove graph.png"]')).click();
  await until(() => driver.executeScript("return !document.querySelector('[aria-label=\"Attached images\"]')"), 'the picture removed');
});
