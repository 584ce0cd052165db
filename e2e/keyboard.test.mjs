// The workspace from the keyboard alone: tabs opened, walked and closed,
// Find and the assistant panel opened and closed, with the focus landing
// where a keyboard user expects it at every step.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, until } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { Key } = require('selenium-webdriver');

let home;
let app;

before(async () => {
  home = finishedSetup(makeHome());
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  await until(async () => (await app.driver.executeScript('return location.hash')) === '#/today', 'the Today page');
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

const press = (driver, ...keys) => driver.actions().sendKeys(...keys).perform();
const chord = (driver, key) => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

/** What has the focus, as a short description; and whether a focus ring shows around it. */
function focus(driver) {
  return driver.executeScript(`
    const el = document.activeElement;
    if (!el || el === document.body) return { what: 'body', ring: false };
    // A ring is a shadow or an outline in the focus-ring colour of where the element stands.
    const probe = document.createElement('span');
    probe.style.color = 'var(--focus-ring)';
    el.parentElement.appendChild(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    const row = el.closest('[role=dialog] .rounded-t-xl, [data-focus-row]');
    const ringOf = (s) => s.boxShadow.includes(colour) || (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 && s.outlineColor === colour);
    const style = getComputedStyle(el);
    const what = el.getAttribute('role') === 'tab' ? 'tab ' + el.textContent.trim()
      : el.closest('#agent-panel') ? 'panel ' + (el.getAttribute('aria-label') || el.tagName)
      : (el.getAttribute('aria-label') || el.textContent.trim());
    return { what, ring: ringOf(style) || (!!row && ringOf(getComputedStyle(row))) };`);
}

async function tabs(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('[role=tab]')].map((t) => (t.getAttribute('aria-selected') === 'true' ? '*' : '') + t.textContent.trim())",
  );
}

/**
 * Waits until the tabs have taken the page's location: a navigation runs as
 * a transition that may wait for the page's chunk, so the address changes a
 * little before the shell hears of it.
 */
async function caughtUp(driver) {
  await until(
    () => driver.executeScript(`
      const saved = JSON.parse(localStorage.getItem('tessel-tabs') || 'null');
      const active = saved && saved.tabs.find((t) => t.id === saved.activeId);
      return !!active && '#' + active.path === location.hash;`),
    'the tabs to follow the location',
  );
}

async function find(driver, query) {
  await chord(driver, 'k');
  await until(async () => (await focus(driver)).what === 'Find', 'the focus in Find');
  await press(driver, query);
  await press(driver, Key.ENTER);
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog][aria-label=Find]')"), 'Find to close');
  await caughtUp(driver);
}

test('three tabs are opened, walked with the arrow keys and one is closed, all from the keyboard', async () => {
  const { driver } = app;
  await caughtUp(driver);
  await chord(driver, 't');
  await find(driver, 'Calendar');
  await chord(driver, 't');
  await find(driver, 'Deadlines');
  assert.deepEqual(await tabs(driver), ['Today', 'Calendar', '*Deadlines']);

  // Tab from the top of the page reaches the strip at its active tab: one stop for the whole list.
  await driver.executeScript('document.activeElement?.blur?.()');
  let now;
  for (let i = 0; i < 60; i++) {
    await press(driver, Key.TAB);
    now = await focus(driver);
    if (now.what.startsWith('tab ')) break;
  }
  assert.deepEqual(now, { what: 'tab Deadlines', ring: true });

  const walk = [
    [Key.ARROW_LEFT, 'Calendar', '#/calendar'],
    [Key.ARROW_LEFT, 'Today', '#/today'],
    [Key.ARROW_LEFT, 'Deadlines', '#/deadlines'],
    [Key.HOME, 'Today', '#/today'],
    [Key.END, 'Deadlines', '#/deadlines'],
    [Key.ARROW_RIGHT, 'Today', '#/today'],
    [Key.ARROW_RIGHT, 'Calendar', '#/calendar'],
  ];
  for (const [key, title, hash] of walk) {
    await press(driver, key);
    await until(async () => (await driver.executeScript('return location.hash')) === hash, `${title} to show`);
    assert.deepEqual(await focus(driver), { what: `tab ${title}`, ring: true });
  }

  await press(driver, Key.DELETE);
  await until(async () => (await tabs(driver)).join() === 'Today,*Deadlines', 'the Calendar tab to close');
  assert.equal(await driver.executeScript('return location.hash'), '#/deadlines');
  assert.deepEqual(await focus(driver), { what: 'tab Deadlines', ring: true });
});

test('Find and the assistant panel take the focus when they open and give it back when they close', async () => {
  const { driver } = app;
  assert.equal((await focus(driver)).what, 'tab Deadlines');

  await chord(driver, 'k');
  await until(async () => (await focus(driver)).what === 'Find', 'the focus in Find');
  assert.equal((await focus(driver)).ring, true, 'the Find input shows the focus ring');
  await press(driver, Key.ESCAPE);
  await until(async () => (await focus(driver)).what === 'tab Deadlines', 'the focus back on the tab after Find');

  await chord(driver, 'j');
  await until(async () => (await focus(driver)).what.startsWith('panel '), 'the focus in the assistant panel');
  // The panel moves the focus to its control as it finishes opening; the ring
  // follows on the next frame.
  await until(async () => (await focus(driver)).ring, 'the focused control in the panel to show the focus ring', 3_000).catch(() => {});
  assert.equal((await focus(driver)).ring, true, 'the focused control in the panel shows the focus ring');
  await press(driver, Key.ESCAPE);
  await until(() => driver.executeScript("return !document.getElementById('agent-panel')"), 'the panel to close');
  assert.equal((await focus(driver)).what, 'tab Deadlines');

  // Through the title bar's button: the focus comes back to the button.
  for (let i = 0; i < 8 && (await focus(driver)).what !== 'Ask Pim'; i++) await press(driver, Key.TAB);
  assert.deepEqual(await focus(driver), { what: 'Ask Pim', ring: true });
  assert.equal(await driver.executeScript("return document.activeElement.closest('header') !== null"), true);
  await press(driver, Key.ENTER);
  await until(async () => (await focus(driver)).what.startsWith('panel '), 'the focus in the assistant panel');
  await chord(driver, 'j');
  await until(() => driver.executeScript("return !document.getElementById('agent-panel')"), 'the panel to close');
  assert.equal((await focus(driver)).what, 'Ask Pim');
});

test('a dialog opened with the mouse gives the focus back to the button that opened it', async () => {
  const { driver } = app;
  await driver.executeScript("location.hash = '#/deadlines'");
  const { By } = require('selenium-webdriver');
  const button = await until(
    async () => (await driver.findElements(By.xpath("//main//button[normalize-space()='Add a deadline']")))[0],
    'the Add a deadline button',
  );
  // A real click: WebKit does not focus a button it clicks.
  await driver.actions().move({ origin: button }).click().perform();
  await until(() => driver.executeScript("return !!document.querySelector('[role=dialog]')"), 'the dialog to open');
  await until(async () => (await focus(driver)).what !== 'body', 'the focus inside the dialog');
  await press(driver, Key.ESCAPE);
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog]')"), 'the dialog to close');
  await until(async () => (await focus(driver)).what === 'Add a deadline', 'the focus back on Add a deadline');
});

test('no shortcut opens anything over a modal dialog; Find opens again once it is gone', async () => {
  const { driver } = app;
  await driver.executeScript("location.hash = '#/deadlines'");
  const { By } = require('selenium-webdriver');
  const button = await until(
    async () => (await driver.findElements(By.xpath("//main//button[normalize-space()='Add a deadline']")))[0],
    'the Add a deadline button',
  );
  await caughtUp(driver);
  const before = await tabs(driver);
  await driver.actions().move({ origin: button }).click().perform();
  await until(() => driver.executeScript("return !!document.querySelector('[role=dialog][aria-modal=true]')"), 'the dialog to open');
  await until(async () => (await focus(driver)).what !== 'body', 'the focus inside the dialog');
  const inside = await focus(driver);
  for (const key of ['k', 'j', 't']) await chord(driver, key);
  // A key that acted would have shown its surface by the time a later script runs after it.
  await driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
  assert.equal(await driver.executeScript("return !!document.querySelector('[role=dialog][aria-label=Find]')"), false, 'Find stays shut');
  assert.equal(await driver.executeScript("return !!document.getElementById('agent-panel')"), false, 'the assistant panel stays shut');
  assert.deepEqual(await tabs(driver), before, 'no tab opened');
  assert.deepEqual(await focus(driver), inside, 'the focus stays in the dialog');

  await press(driver, Key.ESCAPE);
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog]')"), 'the dialog to close');
  await chord(driver, 'k');
  await until(async () => (await focus(driver)).what === 'Find', 'the focus in Find');
  await press(driver, Key.ESCAPE);
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog][aria-label=Find]')"), 'Find to close');
});
