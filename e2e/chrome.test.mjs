// The workspace chrome in the real application: title bar, tabs, Find,
// sidebar, restoring tabs across a restart and painting a stored theme.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, until, screenshot, workspaceMounted } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

// Screenshots go here when asked for (TESSEL_SHOTS=folder).
const SHOTS = process.env.TESSEL_SHOTS;

let home;
let app;

const open = () =>
  startApp({
    home,
    ready: async ({ driver }) => {
      await workspaceMounted(driver);
      await until(() => driver.executeScript("return !!document.querySelector('[role=tablist]')"), 'the chrome');
    },
  });

async function chord(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

const hash = (driver) => driver.executeScript('return location.hash');

async function tabs(driver) {
  return driver.executeScript(
    "return [...document.querySelectorAll('[role=tab]')].map((t) => (t.getAttribute('aria-selected') === 'true' ? '*' : '') + t.textContent.trim())",
  );
}

async function shoot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await screenshot(driver), 'base64'));
}

before(async () => {
  home = finishedSetup(makeHome());
  app = await open();
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

test('the workspace shows the title bar, the tab strip and the sidebar', async () => {
  const { driver } = app;
  await until(async () => (await hash(driver)) === '#/today', 'the catch-all redirect to /today');
  await until(() => driver.executeScript("return !!document.querySelector('main h1')"), 'the Today page');
  const chrome = await driver.executeScript(`
    const nav = document.querySelector('nav[aria-label=Main]');
    return {
      heading: document.querySelector('main h1')?.textContent,
      links: [...nav.querySelectorAll('a')].map((a) => a.textContent.trim()).filter(Boolean),
      current: nav.querySelector('[aria-current=page]')?.textContent.trim(),
      bar: document.querySelector('header[data-material=bar]')?.hasAttribute('${'data-tessel-drag-region'}'),
      rail: !!document.querySelector('aside[data-material=rail]'),
      newTab: document.querySelector('button[aria-label="New tab"]')?.getAttribute('title'),
      status: [...document.querySelectorAll('header a')].map((a) => a.textContent.trim()),
      fonts: getComputedStyle(document.querySelector('main h1')).fontFamily,
    };`);
  assert.equal(chrome.heading, 'Nothing here yet.');
  assert.deepEqual(chrome.links.slice(0, 7), ['Today', 'Calendar', 'Deadlines', 'Units', 'Revise', 'Brain', 'Pim']);
  assert.equal(chrome.current, 'Today');
  assert.equal(chrome.bar, true);
  assert.equal(chrome.rail, true);
  assert.equal(chrome.newTab, 'Open a second tab');
  assert.ok(chrome.status.includes('Not connected'), chrome.status.join(', '));
  assert.match(chrome.fonts, /Source Serif 4/);
  await driver.executeAsyncScript('document.fonts.ready.then(() => arguments[0]())');
  await shoot(driver, 'workspace-light');
});

test('Ctrl+K opens Find, which lists pages and goes where it is told', async () => {
  const { driver } = app;
  await chord(driver, 'k');
  const input = await until(() => driver.findElements(By.css('[role=dialog][aria-label=Find] input')).then((e) => e[0]), 'the Find palette');
  const pages = await driver.executeScript("return [...document.querySelectorAll('[role=option]')].map((o) => o.textContent)");
  assert.deepEqual(pages, ['Today', 'Calendar', 'Deadlines', 'Units', 'Revise', 'Brain', 'Pim', 'Settings']);
  await shoot(driver, 'find-light');
  await input.sendKeys('dead');
  await until(async () => (await driver.findElements(By.css('[role=option]'))).length === 1, 'one match');
  await input.sendKeys(Key.ENTER);
  await until(async () => (await hash(driver)) === '#/deadlines', 'the deadlines page');
  await until(() => driver.findElements(By.css('[role=dialog][aria-label=Find]')).then((e) => e.length === 0), 'Find to close after a choice');
  await chord(driver, 'k');
  await until(() => driver.findElements(By.css('[role=dialog][aria-label=Find]')).then((e) => e.length === 1), 'Find again');
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  await until(() => driver.findElements(By.css('[role=dialog][aria-label=Find]')).then((e) => e.length === 0), 'Find to close');
});

test('Ctrl+T opens the current page in a new tab and Ctrl+1..9 switch tabs', async () => {
  const { driver } = app;
  assert.equal(await hash(driver), '#/deadlines');
  await chord(driver, 't');
  await until(async () => (await tabs(driver)).length === 2, 'two tabs');
  assert.deepEqual(await tabs(driver), ['Deadlines', '*Deadlines']);
  await driver.findElement(By.css('nav[aria-label=Main] a[href="#/calendar"]')).click();
  await until(async () => (await tabs(driver)).join() === 'Deadlines,*Calendar', 'the active tab to follow');
  await chord(driver, '1');
  await until(async () => (await hash(driver)) === '#/deadlines', 'the first tab');
  assert.deepEqual(await tabs(driver), ['*Deadlines', 'Calendar']);
  await chord(driver, '2');
  await until(async () => (await hash(driver)) === '#/calendar', 'the second tab');
  await chord(driver, '9');
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await hash(driver), '#/calendar', 'no ninth tab, nothing happens');
  await shoot(driver, 'tabs-light');
});

test('the collapsed sidebar opens on hover above the title bar and the page band, and its key hints name Ctrl', async () => {
  const { driver } = app;
  // Today has the page band; the page shown before comes back at the end, as
  // the next test expects its tabs as they were.
  const before = await hash(driver);
  await driver.findElement(By.css('nav[aria-label=Main] a[href="#/today"]')).click();
  await until(async () => (await hash(driver)) === '#/today', 'Today');
  const railWidth = () => driver.executeScript("return Math.round(document.querySelector('aside[data-material=rail]').getBoundingClientRect().width)");
  // Away from the rail first, so it does not open as soon as it collapses.
  await driver.actions().move({ x: 900, y: 600 }).perform();
  await driver.findElement(By.css('button[aria-label="Collapse the sidebar"]')).click();
  await driver.actions().move({ x: 900, y: 600 }).perform();
  await until(async () => (await railWidth()) === 64, 'the rail to collapse');
  const tip = await driver.executeScript(
    "return [...document.querySelectorAll('aside[data-material=rail] [role=tooltip]')].map((t) => t.textContent)",
  );
  assert.ok(tip.includes('Search units, files and notes (Ctrl+K)'), tip.join(' | '));

  await driver.actions().move({ origin: driver.findElement(By.css('aside[data-material=rail]')) }).perform();
  await until(async () => (await railWidth()) === 220, 'the rail to open on hover');
  await driver.executeAsyncScript('setTimeout(arguments[0], 400)');
  await shoot(driver, 'sidebar-hover');
  // Which element is drawn on top at points over the title bar and the page
  // band, with every element made hit-testable for the moment (the band
  // itself ignores the pointer, yet it must not cover the panel either).
  const hits = await driver.executeScript(`
    const rail = document.querySelector('aside[data-material=rail]');
    const bar = document.querySelector('header[data-material=bar]').getBoundingClientRect();
    const band = document.querySelector('.atmosphere').getBoundingClientRect();
    const all = document.createElement('style');
    all.textContent = '* { pointer-events: auto !important; }';
    document.head.append(all);
    const points = [];
    for (const x of [90, 150, 210]) {
      points.push(['title bar', x, bar.top + bar.height / 2]);
      points.push(['band', x, bar.bottom + 24]);
      points.push(['band', x, band.bottom - 24]);
    }
    const out = points.map(([what, x, y]) => {
      const el = document.elementFromPoint(x, y);
      return { what, x, y: Math.round(y), onTop: !!el && rail.contains(el), el: el ? el.tagName + '.' + (el.getAttribute('class') ?? '').slice(0, 40) : null };
    });
    all.remove();
    return { out, kbd: [...rail.querySelectorAll('kbd')].map((k) => k.textContent) };`);
  for (const hit of hits.out) assert.ok(hit.onTop, `the panel is under ${hit.el} over the ${hit.what} at ${hit.x},${hit.y}`);
  assert.deepEqual(hits.kbd, ['Ctrl+K', 'Ctrl+J']);
  const ask = await driver.executeScript("return document.querySelector('header [aria-label=\"Ask Pim\"]')?.getAttribute('title') ?? null");
  assert.equal(ask, 'Ask Pim (Ctrl+J)');
  assert.doesNotMatch(await driver.executeScript('return document.body.innerText'), /[\u2318\u2325]/);

  await driver.findElement(By.css('button[aria-label="Keep the sidebar open"]')).click();
  await driver.actions().move({ x: 900, y: 600 }).perform();
  await until(async () => (await railWidth()) === 220, 'the rail to stay open when pinned');
  await driver.findElement(By.css(`nav[aria-label=Main] a[href="${before}"]`)).click();
  await until(async () => (await hash(driver)) === before, 'the page shown before');
});

test('tabs come back after a restart, and a stored dark theme paints dark on the first frame', async () => {
  await app.driver.executeScript("localStorage.setItem('tessel-theme', 'dark')");
  await app.quitAsStudent();
  app = await open();
  const { driver } = app;
  assert.deepEqual(await tabs(driver), ['Deadlines', '*Calendar']);
  assert.equal(await hash(driver), '#/calendar');

  // The persona windows load the same page without the theme provider, so
  // what they show is the pre-paint step's work alone.
  await switchToSurface(driver, 'orb');
  await until(() => driver.executeScript("return document.readyState === 'complete'"), 'the orb page');
  assert.equal(await driver.executeScript("return document.documentElement.getAttribute('data-theme')"), 'dark');

  await switchToSurface(driver, 'workspace');
  const look = await driver.executeScript(`return {
    theme: document.documentElement.getAttribute('data-theme'),
    ground: getComputedStyle(document.body).backgroundColor,
    scheme: getComputedStyle(document.documentElement).colorScheme,
  }`);
  assert.deepEqual(look, { theme: 'dark', ground: 'rgb(17, 18, 25)', scheme: 'dark' });
  await driver.findElement(By.css('nav[aria-label=Main] a[href="#/today"]')).click();
  await until(async () => (await hash(driver)) === '#/today', 'Today');
  await driver.executeAsyncScript('document.fonts.ready.then(() => setTimeout(arguments[0], 400))');
  await shoot(driver, 'workspace-dark');
});
