// What the student types is saved, or they are told it was not: with the
// app-data folder on a full disk, a deadline, a mark and a review grade are
// each reported as not saved; once there is room again and the app starts
// anew, everything reported saved is there, and nothing else.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, rmSync, statfsSync, openSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { openWorkspaceAt, makeHome, finishedSetup, fillDisk, mountSmallDisk, until, cardKey, missingHere, shot, switchToSurface } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

const NOT_SAVED = "Tessel couldn't save that.";
const FRONT = 'What is osmosis?';

// Every toast the page shows, in order: a toast clears itself after a few seconds.
const WATCH_TOASTS = `
  window.__toasts = [];
  let shown = null;
  new MutationObserver(() => {
    // The same sentence twice in a row is two toasts when the first went in between.
    const element = document.querySelector('[data-material=toast]');
    if (element === shown) return;
    shown = element;
    if (element) window.__toasts.push(element.textContent);
  }).observe(document.body, { subtree: true, childList: true, characterData: true });`;
const toasts = (driver) => driver.executeScript('return window.__toasts');

async function click(driver, xpath, what) {
  const element = await until(async () => (await driver.findElements(By.xpath(xpath)))[0], what);
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', element);
  await element.click();
}
const button = (name, scope = '') => `${scope}//button[normalize-space()='${name}' or starts-with(normalize-space(), '${name} ')]`;
const DIALOG = "//*[@role='dialog']";

async function typeInto(driver, label, text) {
  const input = await until(
    async () => (await driver.findElements(By.xpath(`${DIALOG}//label[normalize-space()='${label}']`)))[0],
    `the ${label} field`,
  );
  const field = await driver.findElement(By.id(await input.getAttribute('for')));
  await field.clear();
  await field.sendKeys(text);
}

async function addDeadline(driver, unit, name) {
  await click(driver, button('Add a deadline', '//main'), 'the Add a deadline button');
  await typeInto(driver, 'Unit', unit);
  await typeInto(driver, 'Name', name);
  await click(driver, button('Save', DIALOG), 'the Save button');
}

/** Waits until no toast shows, so the next one, even with the same words, is a new one. */
const noToast = (driver) => until(() => driver.executeScript("return !document.querySelector('[data-material=toast]')"), 'the toast to go');

/** Waits for the next toast after `seen` of them, and gives it. */
async function nextToast(driver, seen) {
  return until(async () => (await toasts(driver))?.[seen], 'a toast');
}

test('on a full disk nothing is reported saved that a restart would lose', async (t) => {
  const home = makeHome();
  const data = home.appData;
  const cannot = mountSmallDisk(data, '48m');
  if (cannot) {
    home.dispose();
    missingHere(t, cannot);
    return;
  }
  const filler = join(data, 'filler');
  let app;
  try {
    finishedSetup(home);
    const revise = join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Revise');
    mkdirSync(revise, { recursive: true });
    writeFileSync(join(revise, 'cells.md'), `---\ntags: [revise, flashcards]\nunit: BIOL1001\ncreated: 2025-03-01\n---\n\n# Cells\n\n## Cards\n\n### ${FRONT}\nWater moving.\n`);

    app = await openWorkspaceAt(home, '#/deadlines');
    let { driver } = app;
    await driver.executeScript(WATCH_TOASTS);
    // With room: saved, and said so.
    await addDeadline(driver, 'ABCD1234', 'Kept');
    assert.equal(await nextToast(driver, 0), 'ABCD1234 Kept: added');

    // The disk fills up: a couple of MiB left, less than a save needs to be sure.
    const { bavail, bsize } = statfsSync(data);
    const fd = openSync(filler, 'w');
    const chunk = Buffer.alloc(1 << 20);
    for (let left = bavail * bsize - (2 << 20); left > 0; left -= chunk.length) writeSync(fd, chunk, 0, Math.min(chunk.length, left));
    closeSync(fd);

    await addDeadline(driver, 'ABCD1234', 'Lost');
    assert.equal(await nextToast(driver, 1), NOT_SAVED);
    // The dialog stays with what was typed, and is let go.
    await click(driver, button('Cancel', DIALOG), 'the Cancel button');

    await click(driver, "//main//button[normalize-space()='Kept']", 'the Kept row');
    await click(driver, button('Add mark', "//*[@aria-label='Deadline details']"), 'the Add mark button');
    await typeInto(driver, 'Mark', '70');
    await noToast(driver);
    await click(driver, button('Save mark', DIALOG), 'the Save mark button');
    assert.equal(await nextToast(driver, 2), NOT_SAVED);
    await click(driver, button('Cancel', DIALOG), 'the Cancel button');

    await driver.executeScript("location.hash = '#/revise?review=1'");
    await click(driver, button('Show answer'), 'the Show answer button');
    await noToast(driver);
    await click(driver, "//button[starts-with(normalize-space(), 'Good')]", 'the Good button');
    assert.equal(await nextToast(driver, 3), NOT_SAVED);
    assert.equal((await toasts(driver)).length, 4, JSON.stringify(await toasts(driver)));

    // Room again, and a new start.
    rmSync(filler);
    await app.quit();
    app = await openWorkspaceAt(home, '#/deadlines');
    driver = app.driver;
    const manual = await until(
      () => driver.executeScript("return localStorage.getItem('tessel-manual')"),
      'the kept deadlines',
    );
    assert.deepEqual(JSON.parse(manual).map((m) => m.name), ['Kept']);
    await until(async () => (await driver.findElements(By.xpath("//main//button[normalize-space()='Kept']"))).length > 0, 'Kept listed');
    assert.equal((await driver.findElements(By.xpath("//main//*[normalize-space()='Lost']"))).length, 0, 'Lost is not listed');
    assert.equal(await driver.executeScript("return localStorage.getItem('tessel-marks')"), null, 'no mark kept');
    const reviews = JSON.parse((await driver.executeScript("return localStorage.getItem('tessel-revise-sr')")) ?? '{}');
    assert.equal(reviews[cardKey('BIOL1001', FRONT)]?.lastGrade, undefined, 'no grade kept');
  } finally {
    await app?.quit();
    try {
      execFileSync('umount', ['-l', data], { stdio: 'pipe' });
    } catch {
      // already gone
    }
    home.dispose();
  }
});

// Each of Pim's choices as the settings file holds it before the disk fills,
// and the choice pressed once it is full. `orb` names the field of Pim's
// windows that follows the choice.
const PIM = '#/settings/pim';
const PIM_CHOICES = [
  { name: 'home', page: PIM, group: 'Where Pim lives', key: 'pimHome', kept: ['menubar', 'Tray only'], press: 'Floating orb' },
  { name: 'look', page: PIM, group: "Pim's look", key: 'pimLook', kept: ['braid', 'Braid'], press: 'Shift', orb: 'look' },
  { name: 'colour', page: PIM, group: "Pim's colour", key: 'pimAccent', kept: ['teal', 'Teal'], press: 'Violet', orb: 'accent' },
  { name: 'reference style', page: PIM, group: 'Reference style', key: 'pimCitation', kept: ['aglc', 'AGLC 4'], press: 'APA 7' },
  { name: 'notifications', page: '#/settings/general', group: 'Notifications', key: 'pimNotify', kept: ['off', 'Off'], press: 'On' },
  { name: 'model', page: '#/settings/ai', group: 'Quick answers', key: 'quickModel', kept: ['claude-sonnet-5-5', 'Sonnet 5.5'], press: 'Sonnet 5, default' },
];

// What Pim's orb has shown, in order, from now on.
const WATCH_ORB = `
  const surface = document.querySelector('[data-surface=orb]');
  window.__orb = [];
  new MutationObserver(() => window.__orb.push({ look: surface.dataset.look, accent: surface.dataset.accent }))
    .observe(surface, { attributes: true, attributeFilter: ['data-look', 'data-accent'] });`;

test("settings choices the full disk refused are not written by a later save, and Settings and Pim's windows show the kept ones", async (t) => {
  const home = makeHome();
  const data = home.appData;
  const cannot = mountSmallDisk(data, '16m');
  if (cannot) {
    home.dispose();
    missingHere(t, cannot);
    return;
  }
  const filler = join(data, 'filler');
  const settingsFile = join(data, 'settings.json');
  const stored = () => JSON.parse(readFileSync(settingsFile, 'utf8'));
  const kept = Object.fromEntries(PIM_CHOICES.map((c) => [c.key, c.kept[0]]));
  let app;
  try {
    finishedSetup(home);
    writeFileSync(settingsFile, JSON.stringify(kept));
    app = await openWorkspaceAt(home, PIM);
    const { driver } = app;
    const choice = (group, name) => `//*[@aria-label="${group}"]/button[normalize-space()='${name}']`;
    const pressed = async (group, name) => (await driver.findElements(By.xpath(`${choice(group, name)}[@aria-pressed='true']`))).length > 0;
    const go = (hash) => driver.executeScript('if (location.hash !== arguments[0]) location.hash = arguments[0]', hash);
    /** Visits each choice's page and waits for it to show as kept; `labels` names the ones kept since. */
    const allKeptShown = async (what, labels = {}) => {
      for (const c of PIM_CHOICES) {
        await go(c.page);
        await until(() => pressed(c.group, labels[c.key] ?? c.kept[1]), `${what}: the ${c.name}`, 30_000);
        assert.equal(await pressed(c.group, c.press), false, c.name);
      }
    };
    await allKeptShown('the kept choices shown');
    // Pim's orb wears the kept look, and from now on its changes are noted.
    await switchToSurface(driver, 'orb');
    await until(() => driver.executeScript("const s = document.querySelector('[data-surface=orb]'); return s?.dataset.look === 'braid' && s.dataset.accent === 'teal';"), 'the orb in the kept look', 30_000);
    await driver.executeScript(WATCH_ORB);
    await switchToSurface(driver, 'workspace');
    // Notices of the settings page, in order.
    await driver.executeScript(`
      window.__notices = [];
      const seen = new WeakSet();
      new MutationObserver(() => {
        for (const element of document.querySelectorAll('[role=status] > div > span:first-child')) {
          if (seen.has(element) || !element.textContent.trim()) continue;
          seen.add(element);
          window.__notices.push(element.textContent.trim());
        }
      }).observe(document.body, { subtree: true, childList: true, characterData: true });`);

    // Not a byte left.
    fillDisk(filler);
    for (const [index, c] of PIM_CHOICES.entries()) {
      await go(c.page);
      await click(driver, choice(c.group, c.press), `${c.press} for ${c.name}`);
      assert.equal(await until(() => driver.executeScript('return window.__notices[arguments[0]]', index), `the notice for ${c.name}`), NOT_SAVED);
      await until(() => pressed(c.group, c.kept[1]), `the kept ${c.name} shown again`);
      assert.equal(await pressed(c.group, c.press), false);
      if (!c.orb) continue;
      // Pim's windows took the change at once, and take the kept one back.
      await switchToSurface(driver, 'orb');
      const shown = await until(async () => {
        const seen = await driver.executeScript('return window.__orb');
        const last = seen.at(-1)?.[c.orb];
        return seen.length >= 2 && last === c.kept[0] ? seen : null;
      }, `the orb back in the kept ${c.name}`);
      assert.ok(shown.some((a) => a[c.orb] !== c.kept[0]), JSON.stringify(shown));
      await driver.executeScript('window.__orb = []');
      await switchToSurface(driver, 'workspace');
    }
    assert.equal((await driver.executeScript('return window.__notices')).length, PIM_CHOICES.length);
    await shot(driver, 'full-disk-pim-choices-kept');

    // Room again: the next setting saved is written alone.
    rmSync(filler);
    await go(PIM);
    await click(driver, choice("Pim's colour", 'Moss'), 'the Moss colour');
    await until(() => stored().pimAccent === 'moss', 'the colour saved');
    assert.deepEqual(stored(), { ...kept, pimAccent: 'moss' });

    // A later visit shows the choices that were kept.
    await go('#/today');
    await until(async () => (await driver.findElements(By.xpath(choice('Where Pim lives', 'Tray only')))).length === 0, 'Settings left');
    await allKeptShown('on a later visit', { pimAccent: 'Moss' });
  } finally {
    await app?.quit();
    try {
      execFileSync('umount', ['-l', data], { stdio: 'pipe' });
    } catch {
      // already gone
    }
    home.dispose();
  }
});
