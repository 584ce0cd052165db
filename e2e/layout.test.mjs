// Dialogs, sheets and pages at a 1280×800 window, light and dark, with the
// Canvas stand-in's data: the side sheets lie over the title bar (their close
// buttons take the click, not Ask Pim under them), dialogs fit the window
// with their actions in sight, pills hold their text, and a unit's
// assessment rows are reached and opened from the keyboard. Set
// TESSEL_SHOTS to a folder to keep a picture of each.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { waitForMounted, invokeFromPage, until, workspaceApp, shot, keychainMissing } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

// Essay 1 of ABCD1234, as the Canvas client names it.
const LOGGED = '101:1001';

let standin;
let connected = false;

const run = workspaceApp({
  standins: async () => [(standin = await startCanvasStandin())],
  prepare: (home) => {
    mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
    // One use of AI noted against an assessment, so the log has a row to open.
    const log = join(home.appData, 'ai-use');
    mkdirSync(log, { recursive: true });
    const entry = { when: new Date(Date.now() - 3_600_000).toISOString(), tool: 'Claude', model: 'claude-sonnet-5', publisher: 'Anthropic', url: 'https://claude.ai', purpose: 'explain the marking criteria' };
    writeFileSync(join(log, `${LOGGED.replace(':', '_')}.json`), JSON.stringify({ v: 1, assessment: LOGGED, entries: [entry] }));
  },
  started: async ({ driver }) => {
    const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
    connected = !('err' in stored);
    await invokeFromPage(driver, 'plugin:e2e|resize', { label: 'main', width: 1280, height: 800 });
    await driver.navigate().refresh();
    await waitForMounted(driver);
    await until(() => driver.executeScript('return window.innerWidth === 1280'), 'the window at 1280 wide');
  },
});

const go = (driver, path) => driver.executeScript('window.location.hash = arguments[0]', path);
const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
const visible = async (driver, css) => {
  for (const el of await driver.findElements(By.css(css))) if (await el.isDisplayed().catch(() => false)) return el;
  return null;
};

async function setTheme(driver, mode) {
  await go(driver, '/settings/general');
  const label = mode === 'light' ? 'Light' : 'Dark';
  const button = await until(async () => (await driver.findElements(By.xpath(`//div[@aria-label="Theme"]/button[normalize-space(.)="${label}"]`)))[0] ?? null, 'the theme control');
  await button.click();
  await until(() => driver.executeScript('return document.documentElement.getAttribute("data-theme") === arguments[0]', mode), `the ${mode} theme`);
  // The theme's undo notice floats over the page; let it go before the pictures.
  await until(() => driver.executeScript('return !document.querySelector("[role=status][aria-live=polite] > div")'), 'the notice to go', 10_000);
}

/** What the window shows at the centre of the element: the element itself, or what covers it. */
const uncovered = (driver, el) =>
  driver.executeScript(
    `const el = arguments[0];
     const r = el.getBoundingClientRect();
     const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
     return { hit: !!top && el.contains(top), over: top ? top.outerHTML.slice(0, 120) : null, inWindow: r.top >= 0 && r.bottom <= window.innerHeight && r.left >= 0 && r.right <= window.innerWidth };`,
    el,
  );

/**
 * Waits until an opening sheet or dialog has come to rest: no animation runs
 * on the element or what holds it, and its box is the same over a few looks.
 * A busy machine draws the opening slowly, so no fixed pause is long enough.
 */
const settled = (driver, el, what) =>
  until(
    () =>
      driver.executeAsyncScript(
        `const [el, done] = arguments;
         const moving = () => {
           for (let n = el; n; n = n.parentElement) if (n.getAnimations?.().some((a) => a.playState === 'running' || a.pending)) return true;
           return false;
         };
         const box = () => JSON.stringify(el.getBoundingClientRect());
         let last = box();
         let still = 0;
         const look = () => {
           if (!el.isConnected) return done(false);
           const now = box();
           still = now === last && !moving() ? still + 1 : 0;
           last = now;
           if (still >= 3) done(true);
           else setTimeout(look, 50);
         };
         setTimeout(look, 50);`,
        el,
      ),
    `${what} to finish opening`,
  );

/**
 * The hit test at the element's centre once the element has settled, given as
 * soon as it holds (and the element is inside the window when asked); the
 * last one seen when it never holds, so that the assertion says what covers it.
 */
async function hitTest(driver, el, what, { inWindow = false } = {}) {
  await settled(driver, el, what);
  let seen = null;
  await until(async () => {
    seen = await uncovered(driver, el);
    return seen.hit && (!inWindow || seen.inWindow);
  }, what, 5_000).catch(() => {});
  return seen;
}

const SHEETS = [
  {
    name: 'announcements',
    open: async (driver) => go(driver, '/today?read=all'),
    sheet: '[role=dialog][aria-labelledby=announcements-title]',
  },
  {
    name: 'ai-use-log',
    open: async (driver) => {
      await go(driver, '/settings/ai');
      const row = await until(() => visible(driver, 'table[aria-label="AI use by deadline"] tbody td'), 'the AI-use log row', 30_000);
      await row.click();
    },
    sheet: '[role=dialog][aria-label="AI use on this assessment"]',
  },
];

for (const mode of ['light', 'dark']) {
  test(`side sheets lie over the title bar and their close buttons take the click (${mode})`, async (t) => {
    if (!connected) return keychainMissing(t, 'the Canvas token could not be stored');
    const { driver } = run.app;
    await setTheme(driver, mode);
    for (const { name, open, sheet } of SHEETS) {
      await open(driver);
      const close = await until(() => visible(driver, `${sheet} button[aria-label=Close]`), `the ${name} sheet`, 30_000);
      const seen = await hitTest(driver, close, `the ${name} sheet's close button`);
      await shot(driver, `${name}-${mode}`);
      assert.ok(seen.hit, `${name}: the close button is covered by ${seen.over}`);
      const top = await driver.executeScript('return arguments[0].getBoundingClientRect().top', await driver.findElement(By.css(sheet)));
      assert.equal(top, 0, `${name}: the sheet starts at the window's top`);
      await close.click();
      await until(async () => !(await visible(driver, sheet)), `the ${name} sheet to close`);
      assert.equal(await visible(driver, '[aria-label="Ask Pim"][aria-expanded=true]'), null, `${name}: closing opened Pim`);
    }
  });

  test(`dialogs fit the window, pills hold their text, cards share a width (${mode})`, async (t) => {
    if (!connected) return keychainMissing(t, 'the Canvas token could not be stored');
    const { driver } = run.app;
    await setTheme(driver, mode);

    // Settings → General: the updates card is as wide as the cards above it.
    await go(driver, '/settings/general');
    const widths = await until(
      () =>
        driver.executeScript(`
          const card = document.querySelector('[aria-labelledby=updates-title]');
          if (!card) return null;
          return [...card.parentElement.children].map((c) => Math.round(c.getBoundingClientRect().width));`),
      'the updates card',
    );
    assert.equal(new Set(widths).size, 1, `card widths ${widths}`);
    await shot(driver, `general-${mode}`);

    // Pim's New project: over the title bar, its unit choice inside it.
    await go(driver, '/pim');
    await (await until(() => visible(driver, 'nav[aria-label="Chats and projects"] button[aria-label="New project"]'), 'the projects rail')).click();
    const dialog = await until(() => visible(driver, '[role=dialog]:has(select[aria-label=Unit])'), 'the New project dialog');
    const title = await hitTest(driver, await dialog.findElement(By.css('h2')), 'the New project title', { inWindow: true });
    await shot(driver, `new-project-${mode}`);
    assert.ok(title.hit && title.inWindow, `the dialog's title is covered by ${title.over}`);
    const spill = await driver.executeScript(
      `const d = arguments[0].getBoundingClientRect();
       return [...arguments[0].querySelectorAll('input, select, textarea')].filter((c) => c.getBoundingClientRect().right > d.right - 1).map((c) => c.outerHTML.slice(0, 80));`,
      dialog,
    );
    assert.deepEqual(spill, [], 'controls run past the dialog');
    await press(driver, Key.ESCAPE);
    await until(async () => !(await visible(driver, '[role=dialog]:has(select[aria-label=Unit])')), 'the dialog to close');

    // Deadlines: Add a deadline keeps Save in the window.
    await go(driver, '/deadlines');
    const add = await until(() => driver.findElements(By.xpath('//main//button[normalize-space(.)="Add a deadline"]')).then((b) => b[0] ?? null), 'Add a deadline', 30_000);
    await add.click();
    const save = await until(() => visible(driver, '[role=dialog] button[type=submit]'), 'the deadline dialog');
    const saved = await hitTest(driver, save, 'the deadline dialog\'s Save', { inWindow: true });
    await shot(driver, `add-deadline-${mode}`);
    assert.ok(saved.hit && saved.inWindow, `Save is out of the window or covered by ${saved.over}`);
    await (await driver.findElement(By.xpath('//div[@role="dialog"]//button[normalize-space(.)="Cancel"]'))).click();

    // With a deadline's drawer open, no pill's text runs out of its border.
    await go(driver, '/deadlines');
    const row = await until(() => visible(driver, 'main table tbody td button'), 'a deadline in the list', 30_000);
    await row.click();
    await until(() => driver.executeScript('return /[?&]id=/.test(location.hash)'), 'the drawer');
    await settled(driver, await until(() => visible(driver, 'aside[aria-label="Deadline details"]'), 'the drawer'), 'the drawer');
    await shot(driver, `deadline-drawer-${mode}`);
    const pills = () =>
      driver.executeScript(`
        return [...document.querySelectorAll('main span.rounded-full')]
          .filter((b) => b.offsetParent && (b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1))
          .map((b) => b.textContent);`);
    let spilt = null;
    await until(async () => (spilt = await pills()).length === 0, 'the pills to hold their text', 5_000).catch(() => {});
    assert.deepEqual(spilt, [], 'pills whose text runs out of their border');
  });
}

test('Tab reaches a unit assessment row, with a ring, and Enter opens it', async (t) => {
  if (!connected) return keychainMissing(t, 'the Canvas token could not be stored');
  const { driver } = run.app;
  await go(driver, '/units/ABCD1234/assessments');
  await until(() => visible(driver, 'table[aria-label="ABCD1234 assessments"] tbody tr'), 'the assessments table', 30_000);
  await driver.executeScript('document.activeElement?.blur?.()');
  let at = null;
  for (let i = 0; i < 80 && !at; i++) {
    await press(driver, Key.TAB);
    at = await driver.executeScript(`
      const el = document.activeElement;
      if (!el?.matches('table[aria-label="ABCD1234 assessments"] tbody tr')) return null;
      const style = getComputedStyle(el);
      return { text: el.cells[1].textContent.trim(), ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };`);
  }
  assert.ok(at, 'Tab never reached an assessment row');
  assert.equal(at.ring, true, 'the focused row shows no ring');
  await shot(driver, 'assessment-row-focused');
  await press(driver, Key.ENTER);
  const sheet = await until(() => visible(driver, '[role=dialog][aria-label="Assessment details"]'), 'the assessment details');
  assert.match(await sheet.getText(), new RegExp(at.text.split(/\s/)[0]));
  await shot(driver, 'assessment-details');
});
