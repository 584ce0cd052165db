// No-AI mode reads after a restart what Settings showed: with the page's
// local storage at its limit, turning it on is refused with a sentence and
// the switch stays Off, and Off is what the next start reads; with room, On
// is said, and On is what the next start reads. A quick note typed at the
// limit is refused the same way, stays in its field, and leaves neither a
// place in "Notes without a week" nor a file behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { emptyLocalStorageFiller, fillLocalStorage, finishedSetup, makeHome, openWorkspaceAt, shot, storeAndReload, until } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const NOT_SAVED = "Tessel couldn't save that.";
const KEPT_ON = 'No-AI mode on. Every AI button is hidden.';
const SWITCH = "//div[@role='group' and @aria-label='No-AI mode']";

/** "On" or "Off": the half of the No-AI switch that is pressed, once the AI page shows it. */
const shownMode = (driver) =>
  until(
    () => driver.executeScript(`
      const group = document.querySelector("[role=group][aria-label='No-AI mode']");
      return group?.querySelector('button[aria-pressed=true]')?.textContent.trim() ?? null;`),
    'the No-AI switch',
    30_000,
  );

/** The settings notice's sentence, once it shows one. */
const notice = (driver) =>
  until(() => driver.executeScript("return document.querySelector('[role=status] > div > span')?.textContent.trim() || null"), 'the notice', 15_000);

const storedNoAi = async (driver) => JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-ai-policy')")) ?? '{}').noAi === true;

async function pressOn(driver) {
  const on = await until(async () => (await driver.findElements(By.xpath(`${SWITCH}/button[normalize-space()='On']`)))[0], 'the On half of the switch', 30_000);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', on);
  await on.click();
}

const CASES = [
  { name: 'with local storage at its limit, No-AI mode is refused, stays Off and is Off after a restart', full: true, said: NOT_SAVED, shown: 'Off' },
  { name: 'with room, No-AI mode is said on and is On after a restart', full: false, said: KEPT_ON, shown: 'On' },
];

for (const c of CASES) {
  test(c.name, async () => {
    const home = finishedSetup(makeHome());
    let app;
    try {
      app = await openWorkspaceAt(home, '#/settings/ai');
      let { driver } = app;
      assert.equal(await shownMode(driver), 'Off');
      if (c.full) await fillLocalStorage(driver);
      await pressOn(driver);
      try {
        assert.equal(await notice(driver), c.said);
        // The switch shows what is stored, not what was asked for.
        await until(async () => (await shownMode(driver)) === c.shown, `the switch to read ${c.shown}`);
      } catch (error) {
        await shot(driver, `ai-rules-kept-failed-${c.full ? 'full' : 'room'}`);
        throw error;
      }
      await shot(driver, `ai-rules-kept-${c.full ? 'full' : 'room'}`);
      if (c.full) await emptyLocalStorageFiller(driver);
      // Ended as a student ends it, so what the page stored is what the next start reads.
      await app.quitAsStudent();

      app = await openWorkspaceAt(home, '#/settings/ai');
      driver = app.driver;
      assert.equal(await shownMode(driver), c.shown, 'the switch after the restart');
      assert.equal(await storedNoAi(driver), c.shown === 'On', 'the stored policy after the restart');
    } finally {
      await app?.quit();
      home.dispose();
    }
  });
}

const UNIT = 'BIOL1001';
const NOTE = 'Tutor said check the lab sheet';
const QUICK_NOTE = "textarea[aria-label='Quick note']";

/** Opens the unit's weeks with "Notes without a week" shown; resolves to the one-line field. */
async function quickNotes(driver) {
  await driver.executeScript('location.hash = arguments[0]', `#/units/${UNIT}/weeks`);
  const open = "//button[normalize-space()='Notes without a week']";
  await until(async () => {
    if ((await driver.findElements(By.css(QUICK_NOTE))).length > 0) return true;
    const button = (await driver.findElements(By.xpath(open)))[0];
    if (button) await button.click().catch(() => {});
    return false;
  }, 'the notes without a week', 30_000);
  return driver.findElement(By.css(QUICK_NOTE));
}

test('with local storage at its limit, a quick note is refused, stays in its field and is not listed after a restart', async () => {
  const home = finishedSetup(makeHome());
  const notesFolder = join(home.home, 'Documents', 'Tessel', UNIT, 'Notes');
  let app;
  try {
    app = await openWorkspaceAt(home, '#/today');
    let { driver } = app;
    const due = new Date(Date.now() + 21 * 86_400_000).toISOString();
    await storeAndReload(driver, { 'tessel-manual': JSON.stringify([{ id: 'manual:essay', unit: UNIT, name: 'Essay', weight: 40, due }]) });
    const field = await quickNotes(driver);
    await fillLocalStorage(driver);
    await field.sendKeys(NOTE, Key.ENTER);
    const said = await until(() => driver.executeScript("return document.querySelector('[data-material=toast]')?.textContent.trim() || null"), 'the toast', 15_000);
    try {
      assert.equal(said, NOT_SAVED);
      assert.equal(await field.getAttribute('value'), NOTE, 'the typed note stays in its field');
      assert.match(await driver.executeScript('return document.body.innerText'), /No loose notes yet/);
    } catch (error) {
      await shot(driver, 'ai-rules-kept-failed-quick-note');
      throw error;
    }
    await shot(driver, 'ai-rules-kept-quick-note');
    // No file stands for a note the list does not hold.
    assert.deepEqual(existsSync(notesFolder) ? readdirSync(notesFolder) : [], []);
    await emptyLocalStorageFiller(driver);
    await app.quitAsStudent();

    app = await openWorkspaceAt(home, '#/today');
    driver = app.driver;
    await quickNotes(driver);
    await until(async () => /No loose notes yet/.test(await driver.executeScript('return document.body.innerText')), 'the empty list after the restart');
    assert.deepEqual(Object.values(JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-loose-notes')")) ?? '{}')), []);
  } finally {
    await app?.quit();
    home.dispose();
  }
});
