// The sessions an older version kept in local storage move to files of
// their own, through the app's real file access, over a folder that holds a
// file cut short, beside a unit code with a lone surrogate and a record
// stored under another session's key: the newer copy of a session wins,
// what cannot be moved stays where it was, and a second start changes
// nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, until, shot } from './harness.mjs';

const UNIT = 'PSYC1001';
const lecture = (unit, week, notes, updatedAt) => ({ unit, week, kind: 'lecture', sessionPath: null, updatedAt, notes, transcript: '', slides: null, generated: {} });
const CUT_SHORT = '{"kind":"lecture","unit":"PSYC1001","we';

test('the move keeps the newer copy, leaves what it cannot move, and every other session page opens', async () => {
  const home = makeHome();
  mkdirSync(join(home.home, 'Documents', 'Tessel', UNIT, 'Lectures'), { recursive: true });
  const folder = join(home.appData, 'week-sessions');
  mkdirSync(folder, { recursive: true });
  // Week 3's file was written before the student typed more in the older version; week 4's was cut short.
  writeFileSync(join(folder, `${UNIT}.lecture.3.json`), JSON.stringify(lecture(UNIT, 3, 'older, on disk', 1000)));
  writeFileSync(join(folder, `${UNIT}.lecture.4.json`), CUT_SHORT);
  // Built in the page: a lone surrogate cannot cross to it as text.
  const older = `return JSON.stringify({
    'PSYC1001|lecture|3': ${JSON.stringify(lecture(UNIT, 3, 'newer, typed in the older version', 2000))},
    'PSYC1001|lecture|4': ${JSON.stringify(lecture(UNIT, 4, 'four, kept locally', 500))},
    'U\\uD800X|lecture|1': ${JSON.stringify(lecture('U', 1, 'a lone surrogate', 500))},
    'PSYC1001|lecture|5': ${JSON.stringify(lecture(UNIT, 3, 'stored under week 5', 3000))},
  })`.replace('"unit":"U"', '"unit":"U\\uD800X"');
  const notesOn = (driver) => driver.executeScript("return document.querySelector(\"textarea[aria-label='My notes']\")?.value ?? null");
  const stored = (driver) => driver.executeScript("return Object.keys(JSON.parse(localStorage.getItem('tessel-notes') ?? '{}')).sort()");
  const filesNow = () => Object.fromEntries(readdirSync(folder).sort().map((name) => [name, readFileSync(join(folder, name), 'utf8')]));

  let app = await startApp({ home });
  try {
    let { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    const raw = await driver.executeScript(`const raw = (() => { ${older} })(); localStorage.setItem('tessel-notes', raw); return raw;`);
    await driver.executeScript(`window.__oldPage = true; location.hash = '#/units/${UNIT}/weeks/3?stream=lecture'; location.reload()`);
    // A page loaded at once may start before the stored value reaches it: then it is loaded again.
    await until(async () => {
      if (await driver.executeScript('return !!window.__oldPage || document.readyState !== "complete"')) return false;
      const notes = await notesOn(driver);
      if (notes === 'newer, typed in the older version') return true;
      if (notes !== null && (await driver.executeScript("return localStorage.getItem('tessel-notes')")) === raw) {
        await driver.executeScript('window.__oldPage = true; location.reload()');
      }
      return false;
    }, 'the lecture page with the newer notes', 30_000);
    await shot(driver, 'sessions-move-week-3');

    const moved = filesNow();
    assert.equal(JSON.parse(moved[`${UNIT}.lecture.3.json`]).notes, 'newer, typed in the older version');
    assert.equal(moved[`${UNIT}.lecture.4.json`], CUT_SHORT, 'a file cut short is not written over');
    const lone = JSON.parse(moved['U%uD800X.lecture.1.json']);
    assert.equal(lone.notes, 'a lone surrogate');
    assert.equal(lone.unit, 'U\uD800X');
    assert.deepEqual(Object.keys(moved), [`${UNIT}.lecture.3.json`, `${UNIT}.lecture.4.json`, 'U%uD800X.lecture.1.json']);
    await until(async () => JSON.stringify(await stored(driver)) === JSON.stringify(['PSYC1001|lecture|4', 'PSYC1001|lecture|5']), 'only what could not be moved left in local storage');

    // Week 4, whose file is cut short, opens on what the older version kept.
    await driver.executeScript(`location.hash = '#/units/${UNIT}/weeks/4?stream=lecture'`);
    await until(async () => (await notesOn(driver)) === 'four, kept locally', 'week 4 on its local copy');
    await shot(driver, 'sessions-move-week-4');
    await app.quit();

    // A second start finds the same and changes nothing.
    app = await startApp({ home });
    driver = app.driver;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await driver.executeScript(`location.hash = '#/units/${UNIT}/weeks/3?stream=lecture'`);
    await until(async () => (await notesOn(driver)) === 'newer, typed in the older version', 'week 3 after the second start');
    await until(async () => JSON.stringify(await stored(driver)) === JSON.stringify(['PSYC1001|lecture|4', 'PSYC1001|lecture|5']), 'the same left in local storage');
    assert.deepEqual(filesNow(), moved);
  } finally {
    await app.quit();
    home.dispose();
  }
});
