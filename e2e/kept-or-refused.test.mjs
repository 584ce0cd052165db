// What the student keeps outside the study data is kept, or they are told it
// was not: with the page's local storage at its limit, and with the app-data
// folder on a full disk, exam details, a study block from Calendar and one
// from Pim, a hurdle, lecture notes, a card approval, Pim's home, starting in
// incognito and a transcript draft are each either there after a restart or
// refused with a sentence, never reported kept over a failure (nor later,
// when the page is opened again); refused text stays on screen. And notes
// typed just before Ctrl+Q are there after the restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import {
  cardKey,
  clickSteady,
  fillDisk,
  fillLocalStorage,
  finishedSetup,
  holdsStill,
  invokeFromPage,
  keychainMissing,
  lines,
  makeHome,
  missingHere,
  mountSmallDisk,
  openWorkspaceAt,
  reloadPage,
  shot,
  startApp,
  storeAndReload,
  switchToSurface,
  until,
  waitForMounted,
  windowState,
  xdotool,
} from './harness.mjs';
import { startClaudeStandin, text, toolUse, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const NOT_SAVED = "Tessel couldn't save that.";
const UNIT = 'BIOL1001';
const VENUE = 'Great Hall, row K';
const NOTES = 'Osmosis moves water across a membrane toward the higher solute concentration.';

// Every toast and settings notice the page shows, in order: they clear themselves after a while.
const WATCH_TOASTS = `
  window.__toasts = [];
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const element of document.querySelectorAll('[data-material=toast], [role=status] > div > span:first-child')) {
      if (seen.has(element) || !element.textContent.trim()) continue;
      seen.add(element);
      window.__toasts.push(element.textContent.trim());
    }
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;
const toastCount = async (driver) => (await driver.executeScript('return (window.__toasts ?? []).length')) ?? 0;
const toastsSince = (driver, seen) => driver.executeScript('return (window.__toasts ?? []).slice(arguments[0])', seen);
const NOTES_FIELD = "textarea[aria-label='My notes']";
/** The notes field's text; null while there is no field. */
const notesValue = (driver) => driver.executeScript('return document.querySelector(arguments[0])?.value ?? null', NOTES_FIELD);
const notesStill = (driver) => holdsStill(driver, NOTES_FIELD, 'the notes field holding still');
const bodyText = (driver) => driver.executeScript('return document.body.innerText');

// Toasts come and go between the rows, and lists fill in as pages open.
const click = (driver, xpath, what) => clickSteady(driver, By.xpath(xpath), what);
/** Presses until `ready` holds: a press while the page is still settling may be lost. */
async function pressUntil(driver, xpath, ready, what) {
  await until(async () => {
    const element = (await driver.findElements(By.xpath(xpath)))[0];
    if (element) await element.click().catch(() => {});
    const deadline = Date.now() + 3_000;
    while (Date.now() < deadline) {
      if (await ready()) return true;
      await new Promise((r) => setTimeout(r, 200));
    }
    return false;
  }, what, 30_000);
}
const button = (name, scope = '') => `${scope}//button[normalize-space()='${name}' or starts-with(normalize-space(), '${name} ') or @aria-label='${name}']`;
const go = (driver, hash) => driver.executeScript('location.hash = arguments[0]', hash);

const dayText = (date) => `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;

function seed(home) {
  const revise = join(home.home, 'Documents', 'Tessel', UNIT, 'Revise');
  mkdirSync(revise, { recursive: true });
  writeFileSync(join(revise, 'pim.md'), `---\nunit: ${UNIT}\ngenerated_by: tessel-ai\n---\n# Pim deck\n## Cards\n### Ribosome?\nProteins.\n`);
}

function deadlines() {
  const exam = new Date(Date.now() + 30 * 86_400_000);
  exam.setHours(9, 0, 0, 0);
  const essay = new Date(Date.now() + 21 * 86_400_000);
  return JSON.stringify([
    { id: 'manual:exam', unit: UNIT, name: 'Final exam', weight: 50, due: exam.toISOString(), kind: 'exam' },
    { id: 'manual:essay', unit: UNIT, name: 'Essay', weight: 40, due: essay.toISOString() },
  ]);
}

/** Waits for the next toast or notice after `seen`; null when none came within `ms`. */
async function nextToast(driver, seen, ms) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    const got = await toastsSince(driver, seen);
    if (got.length > 0) return got[0];
    await new Promise((r) => setTimeout(r, 100));
  }
  return null;
}

/** Opens a page, presses a button there, and gives the toast or notice that follows (null when none came within `ms`). */
async function openAndPress(driver, hash, xpath, what, ms) {
  await go(driver, hash);
  await until(async () => (await driver.findElements(By.xpath(xpath))).length > 0, what, 30_000);
  const seen = await toastCount(driver);
  await click(driver, xpath, what);
  return nextToast(driver, seen, ms);
}

// ------------------------------------------------------------------ the rows

const TRANSCRIPT = 'Five words pasted in here';
const TRANSCRIPT_WEEK = `#/units/${UNIT}/weeks/4?stream=lecture`;
const TRANSCRIPT_FIELD = "textarea[aria-label='Transcript']";
/** The transcript section's summary line; null while there is none. */
const transcriptSummary = (driver) =>
  driver.executeScript("return document.querySelector(\"main section[aria-label='Transcript'] > button > span:nth-child(2)\")?.textContent ?? null");
/** Whether the week's transcript draft is stored as held, as the next start reads it. */
const draftHeld = async (driver) =>
  JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-transcript-drafts')")) ?? '{}')[`${UNIT}|lecture|4`] === TRANSCRIPT;
const incognitoChoice = (name) => `//div[@aria-label='Start in incognito']/button[normalize-space()='${name}']`;

/** Whether the settings file holds Pim's home as the notch (its pill where there is none). */
async function homeKept(home) {
  const file = join(home.appData, 'settings.json');
  return existsSync(file) && JSON.parse(readFileSync(file, 'utf8')).pimHome === 'notch';
}

/**
 * Each row does what a student does and says what the page claimed: `kept`
 * true when it said the change was kept, false when it said it was not (and
 * then `typed` checks that what was typed is still on screen); `stored`
 * reads, after a restart, whether the change is there.
 */
const ROWS = [
  {
    name: 'exam details',
    async act(driver) {
      await go(driver, '#/revise?tab=plan');
      const edit = button('Edit', "//*[@role='dialog']");
      const has = (xpath) => async () => (await driver.findElements(By.xpath(xpath))).length > 0;
      await pressUntil(driver, `//main//button[normalize-space()='Details' or normalize-space()='Set date']`, has(edit), 'the exam details sheet');
      await pressUntil(driver, edit, has("//*[@role='dialog']//label[normalize-space()='Venue']"), 'the exam details form');
      const label = await until(async () => (await driver.findElements(By.xpath("//*[@role='dialog']//label[normalize-space()='Venue']")))[0], 'the Venue field');
      const field = await driver.findElement(By.id(await label.getAttribute('for')));
      await field.clear();
      await field.sendKeys(VENUE);
      const seen = await toastCount(driver);
      await click(driver, button('Save details', "//*[@role='dialog']"), 'Save details');
      const said = await nextToast(driver, seen, 15_000);
      if (said === 'Exam details saved on this computer') return { kept: true };
      assert.equal(said, NOT_SAVED);
      assert.equal(await field.getAttribute('value'), VENUE, 'the venue typed stays in the form');
      return { kept: false };
    },
    stored: async (driver) => JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-exam-dates')")) ?? '{}')['manual:exam']?.venue === VENUE,
  },
  {
    name: 'a study block from Calendar',
    async act(driver) {
      await go(driver, '#/calendar');
      const range = () => driver.executeScript('return document.querySelector("main header h1 + div")?.textContent ?? ""');
      await until(async () => (await range()) !== '', 'the calendar');
      const thisWeek = await range();
      await pressUntil(driver, button('Next week', '//main'), async () => (await range()) !== thisWeek, 'next week');
      const bar = "//*[@aria-label='Suggested study blocks']";
      await pressUntil(driver, button('Plan my week', '//main'), async () => (await driver.findElements(By.xpath(bar))).length > 0, 'the suggestions');
      const seen = await toastCount(driver);
      await click(driver, `${bar}//button[normalize-space()='Accept']`, 'Accept');
      const said = await nextToast(driver, seen, 15_000);
      if (said === 'Study block added') return { kept: true };
      assert.equal(said, NOT_SAVED);
      assert.equal((await driver.findElements(By.xpath(bar))).length, 1, 'the suggestion is still offered');
      return { kept: false };
    },
    stored: async (driver) => Object.values(JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-study-blocks')")) ?? '{}')).flat().some((b) => b.source === 'week'),
  },
  {
    name: 'a study block from Pim',
    async act(driver, { claude }) {
      const start = new Date(Date.now() + 9 * 86_400_000);
      claude.enqueue(
        turn([text('I can put a block in for you.'), toolUse('propose_study_block', { unit_code: UNIT, start: `${dayText(start)}T15:00`, minutes: 60, why: 'Before the essay is due' })]),
        turn(text('Say yes and it is on your calendar.')),
      );
      await go(driver, '#/pim');
      const box = await until(async () => (await driver.findElements(By.css('main textarea[aria-label="Message Pim"]')))[0], 'the Pim composer', 30_000);
      await box.sendKeys('Find me an hour for the essay next week', Key.ENTER);
      const yes = "//main//section//button[normalize-space()='Yes, do it']";
      await until(async () => {
        const dialog = (await driver.findElements(By.xpath("//*[@role='dialog']//button[normalize-space()='Send']")))[0];
        if (dialog) await dialog.click().catch(() => {});
        return (await driver.findElements(By.xpath(yes))).length > 0;
      }, 'the proposal', 30_000);
      await click(driver, yes, 'Yes, do it');
      const said = await until(
        () => driver.executeScript(`const log = document.querySelector('main [role=log]')?.innerText ?? '';
          if (/Kept for /.test(log)) return 'kept';
          if (log.includes(arguments[0])) return 'refused';
          return null;`, NOT_SAVED),
        'the proposal carried out or refused',
      );
      return { kept: said === 'kept' };
    },
    stored: async (driver) => Object.values(JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-study-blocks')")) ?? '{}')).flat().some((b) => b.id.includes('-ask-')),
  },
  {
    name: 'a hurdle',
    async act(driver) {
      await go(driver, `#/units/${UNIT}`);
      await click(driver, button('Add a hurdle', '//main'), 'Add a hurdle');
      const seen = await toastCount(driver);
      await click(driver, button('Save hurdle', '//main'), 'Save hurdle');
      await until(async () => /at least 40/.test(await bodyText(driver)) || (await toastsSince(driver, seen)).length > 0, 'the hurdle listed or refused', 15_000);
      if (/at least 40/.test(await bodyText(driver))) return { kept: true };
      assert.deepEqual(await toastsSince(driver, seen), [NOT_SAVED]);
      assert.equal((await driver.findElements(By.xpath(button('Save hurdle', '//main')))).length, 1, 'the form stays open');
      return { kept: false };
    },
    stored: async (driver) => Object.keys(JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-hurdles')")) ?? '{}')).length === 1,
  },
  {
    name: 'lecture notes',
    async act(driver) {
      await go(driver, `#/units/${UNIT}/weeks/3?stream=lecture`);
      await until(async () => (await notesValue(driver)) === '', 'the notes field', 30_000);
      // The page takes the window's focus layout as it opens; type once it holds still.
      await notesStill(driver);
      const seen = await toastCount(driver);
      await until(async () => {
        try {
          await (await driver.findElement(By.css(NOTES_FIELD))).sendKeys(NOTES);
          return true;
        } catch (error) {
          if (error.name !== 'StaleElementReferenceError') throw error;
          return false;
        }
      }, 'the notes typed');
      // The page tells either way: the header says "Not filed yet" once the
      // notes as typed are kept, and a notice comes when they were not.
      const said = await until(async () => {
        const [notice] = await toastsSince(driver, seen);
        if (notice) return { notice };
        const shown = await driver.executeScript('return { value: document.querySelector(arguments[0])?.value ?? null, text: document.body.innerText }', NOTES_FIELD);
        return shown.value === NOTES && /Not filed yet/.test(shown.text) ? { kept: true } : null;
      }, 'the notes kept or refused', 15_000);
      assert.equal(await notesValue(driver), NOTES, 'the notes stay on screen');
      if (said.kept) return { kept: true };
      assert.equal(said.notice, NOT_SAVED);
      assert.match(await bodyText(driver), /Unsaved changes/);
      return { kept: false };
    },
    async stored(driver) {
      await go(driver, `#/units/${UNIT}/weeks/3?stream=lecture`);
      const shown = await until(async () => {
        const value = await notesValue(driver);
        return value === null ? null : { value };
      }, 'the notes field', 30_000);
      return shown.value === NOTES;
    },
  },
  {
    name: 'a card approval',
    async act(driver) {
      const approve = "//main//button[@aria-label='Approve Ribosome?']";
      const said = await openAndPress(driver, '#/revise', approve, 'the card to approve', 15_000);
      if (said === 'Card added to your deck') return { kept: true };
      assert.equal(said, NOT_SAVED);
      assert.equal((await driver.findElements(By.xpath(approve))).length, 1, 'the card still waits for approval');
      return { kept: false };
    },
    stored: async (driver) => Boolean(JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-revise-sr')")) ?? '{}')[cardKey(UNIT, 'Ribosome?')]),
  },
  {
    name: "Pim's home",
    async act(driver, { home }) {
      const pill = "//div[@aria-label='Where Pim lives']/button[normalize-space()='Pill']";
      await go(driver, '#/settings/pim');
      await until(async () => (await driver.findElements(By.xpath(pill))).length > 0, 'the Pill choice', 30_000);
      const seen = await toastCount(driver);
      await click(driver, pill, 'the Pill choice');
      // Kept is the choice in the settings file; not kept is the notice that says so.
      const said = await until(async () => {
        const [notice] = await toastsSince(driver, seen);
        if (notice) return { notice };
        return (await homeKept(home)) ? { kept: true } : null;
      }, "Pim's home kept or refused", 15_000);
      if (said.kept) return { kept: true };
      assert.equal(said.notice, NOT_SAVED);
      return { kept: false };
    },
    stored: (driver, home) => homeKept(home),
  },
  {
    name: 'starting in incognito',
    async act(driver) {
      await go(driver, '#/settings/memory');
      await until(async () => (await driver.findElements(By.xpath(incognitoChoice('On')))).length > 0, 'the Start in incognito switch', 30_000);
      const seen = await toastCount(driver);
      await click(driver, incognitoChoice('On'), 'Start in incognito');
      const said = await until(async () => (await toastsSince(driver, seen))[0], 'the notice', 15_000);
      // The switch shows what the next start reads.
      const on = (await driver.findElements(By.xpath(`${incognitoChoice('On')}[@aria-pressed='true']`))).length > 0;
      if (said === 'Tessel will start in incognito. Incognito is on now.') {
        assert.ok(on, 'the switch is on');
        return { kept: true };
      }
      assert.equal(said, NOT_SAVED);
      assert.equal(on, false, 'the switch stays off');
      assert.doesNotMatch(await bodyText(driver), /Incognito is on right now/);
      return { kept: false };
    },
    // What the student meets: Tessel started in incognito.
    async stored(driver) {
      await go(driver, '#/settings/memory');
      await until(async () => (await driver.findElements(By.xpath(incognitoChoice('On')))).length > 0, 'the Start in incognito switch', 30_000);
      return /Incognito is on right now/.test(await bodyText(driver));
    },
  },
  {
    name: 'a transcript draft',
    async act(driver) {
      await go(driver, TRANSCRIPT_WEEK);
      await until(async () => (await transcriptSummary(driver)) !== null, 'the transcript section', 30_000);
      await click(driver, "//main//section[@aria-label='Transcript']/button[@aria-expanded]", 'the transcript section');
      await holdsStill(driver, TRANSCRIPT_FIELD, 'the transcript field holding still');
      const seen = await toastCount(driver);
      await (await driver.findElement(By.css(TRANSCRIPT_FIELD))).sendKeys(TRANSCRIPT);
      // Held is the draft stored as held; not held is the notice that says so.
      const said = await until(async () => {
        const [notice] = await toastsSince(driver, seen);
        if (notice) return { notice };
        return (await draftHeld(driver)) ? { kept: true } : null;
      }, 'the draft held or refused', 15_000);
      if (!said.kept) assert.equal(said.notice, NOT_SAVED);
      const claim = said.kept ? '5 words, held in the app until you save' : `5 words. ${NOT_SAVED}`;
      await until(async () => (await transcriptSummary(driver)) === claim, `the summary "${claim}"`);
      // Away and back: the page says the same, and the text is still there.
      await go(driver, '#/today');
      await until(async () => (await transcriptSummary(driver)) === null, 'the lecture page left');
      await go(driver, TRANSCRIPT_WEEK);
      await until(async () => (await transcriptSummary(driver)) !== null, 'the lecture page again', 30_000);
      let shown = null;
      try {
        await until(async () => (shown = await transcriptSummary(driver)) === claim, `the summary "${claim}" on coming back`);
      } catch (error) {
        throw new Error(`${error.message}; it read "${shown}"`);
      }
      // Left while the disk is still full: a draft still open when room comes
      // back is kept by the quit that follows, a new write that lands.
      await go(driver, '#/today');
      await until(async () => (await transcriptSummary(driver)) === null, 'the lecture page left');
      // The page asked for room as it left; a question asked after it is answered after it.
      await invokeFromPage(driver, 'storage_room', { bytes: 0 });
      return { kept: Boolean(said.kept) };
    },
    stored: draftHeld,
  },
];

const CONDITIONS = [
  {
    name: 'local storage at its limit',
    async prepare() {},
    async fill(driver) {
      await fillLocalStorage(driver);
    },
    async release() {},
  },
  {
    name: 'the app-data folder on a full disk',
    async prepare(t, home) {
      const cannot = mountSmallDisk(home.appData, '48m');
      if (cannot) missingHere(t, cannot);
      return !cannot;
    },
    async fill(_driver, home) {
      fillDisk(join(home.appData, 'filler'));
    },
    async release(home) {
      rmSync(join(home.appData, 'filler'), { force: true });
    },
    unmount(home) {
      try {
        execFileSync('umount', ['-l', home.appData], { stdio: 'pipe' });
      } catch {
        // already gone
      }
    },
  },
];

for (const condition of CONDITIONS) {
  test(`with ${condition.name}, each store keeps what it says it kept or says it did not`, async (t) => {
    const claude = await startClaudeStandin();
    const home = makeHome();
    let app;
    let mounted = false;
    try {
      mounted = (await condition.prepare(t, home)) !== false;
      if (condition.unmount && !mounted) return;
      finishedSetup(home);
      seed(home);
      app = await openWorkspaceAt(home, '#/today', { env: claude.appEnv() });
      let { driver } = app;
      const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: claude.key });
      if ('err' in stored) return keychainMissing(t, stored.err);
      await storeAndReload(driver, { 'tessel-manual': deadlines() });
      await reloadPage(driver);
      await condition.fill(driver, home);
      await driver.executeScript(WATCH_TOASTS);

      const claims = {};
      for (const row of ROWS) {
        // The same sentence twice in a row is one toast while the first shows: let it go first.
        await until(() => driver.executeScript("return !document.querySelector('[data-material=toast], [role=status] > div > span')"), 'the last toast to go', 30_000);
        try {
          claims[row.name] = (await row.act(driver, { claude, home })).kept;
        } catch (error) {
          await shot(driver, `kept-or-refused-failed-${row.name.replace(/\W+/g, '-')}`);
          throw error;
        }
      }
      await shot(driver, `kept-or-refused-${condition.name.replace(/\W+/g, '-')}`);
      t.diagnostic(`said kept: ${JSON.stringify(claims)}`);

      // Room again, and a new start: what was said kept is there, and nothing else.
      await condition.release(home);
      // Ended as a student ends it: the last row's write is still landing.
      await app.quitAsStudent();
      app = await openWorkspaceAt(home, '#/today', { env: claude.appEnv() });
      driver = app.driver;
      const found = {};
      for (const row of ROWS) found[row.name] = await row.stored(driver, home);
      assert.deepEqual(found, claims, `said kept: ${JSON.stringify(claims)}; there after the restart: ${JSON.stringify(found)}`);
      // The full disk refuses what it cannot hold, so both answers are seen across the table.
      if (condition.unmount) assert.ok(Object.values(claims).includes(false), JSON.stringify(claims));
      else assert.ok(Object.values(claims).includes(false) && Object.values(claims).includes(true), JSON.stringify(claims));
    } finally {
      await app?.quit();
      if (mounted && condition.unmount) condition.unmount(home);
      home.dispose();
      await claude.close();
    }
  });
}

test('notes typed and followed at once by Ctrl+Q are there after a restart', async () => {
  const home = finishedSetup(makeHome());
  const exitFile = join(home.home, 'exits');
  let app;
  try {
    app = await startApp({ home, env: { TESSEL_E2E_EXIT_FILE: exitFile } });
    let { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await storeAndReload(driver, { 'tessel-manual': deadlines() });
    await go(driver, `#/units/${UNIT}/weeks/3?stream=lecture`);
    await until(async () => (await notesValue(driver)) === '', 'the notes field', 30_000);
    // Settled: the page has drawn its document side and holds still.
    await notesStill(driver);
    await driver.executeScript("document.querySelector(\"textarea[aria-label='My notes']\").focus()");
    const shown = await windowState(driver, 'main');
    const xid = String(shown.xid);
    try {
      if (xdotool('getwindowfocus').trim() !== xid) xdotool('windowfocus', '--sync', xid);
    } catch {
      xdotool('windowfocus', '--sync', xid);
    }
    // Typed as a student types, and Ctrl+Q at once: well inside the page's quiet spell.
    xdotool('type', '--delay', '0', 'Last words');
    await until(async () => (await notesValue(driver)) === 'Last words', 'the words in the field');
    xdotool('key', '--clearmodifiers', 'ctrl+q');
    assert.deepEqual(await until(() => lines(exitFile).length && lines(exitFile), 'the app to exit'), ['0 quitting']);
    await app.quit();

    const files = readdirSync(join(home.appData, 'week-sessions'));
    assert.deepEqual(files, [`${UNIT}.lecture.3.json`]);
    app = await openWorkspaceAt(home, `#/units/${UNIT}/weeks/3?stream=lecture`);
    driver = app.driver;
    // Read where it stands each time: the field is drawn again once the kept session is read.
    await until(async () => (await notesValue(driver)) === 'Last words', 'the words in the notes field after the restart', 30_000);
  } finally {
    await app?.quit();
    home.dispose();
  }
});
