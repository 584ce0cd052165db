// The standing accessibility check: axe-core audits every route of the
// feature registry in the light and the dark theme, and the surfaces that
// open over a page (Find, the assistant panel, the collapsed sidebar opened
// over the page). Any critical or serious finding fails. The routes come from
// the registry through the page's test-only hook, so a page added later is
// audited without anyone listing it here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, until, screenshot } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// TESSEL_SHOTS=folder keeps a screenshot of every audited surface;
// TESSEL_AXE_REPORT=file writes every finding, of any impact, as JSON.
const SHOTS = process.env.TESSEL_SHOTS;
const REPORT = process.env.TESSEL_AXE_REPORT;
const BLOCKING = new Set(['critical', 'serious']);
const THEMES = ['light', 'dark'];

let home;
let app;
const report = [];

before(async () => {
  home = finishedSetup(makeHome());
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  await until(() => app.driver.executeScript("return !!document.querySelector('[role=tablist]')"), 'the chrome');
  await app.driver.manage().setTimeouts({ script: 60_000 });
});

after(async () => {
  if (REPORT) writeFileSync(REPORT, JSON.stringify(report, null, 2));
  await app?.quit();
  home?.dispose();
});

/** Waits until the page has gone 400 ms without a change to its document (at most 8 s). */
async function settled(driver) {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    let timer;
    const quiet = () => { observer.disconnect(); clearTimeout(cap); done(); };
    // A resting persona figure steps through its frames for as long as it shows.
    const changed = (r) => !(r.type === 'attributes' && r.target.dataset?.personaState);
    const observer = new MutationObserver((records) => {
      if (!records.some(changed)) return;
      clearTimeout(timer);
      timer = setTimeout(quiet, 400);
    });
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    timer = setTimeout(quiet, 400);
    const cap = setTimeout(quiet, 8000);`);
}

async function setTheme(driver, theme) {
  await driver.executeScript('document.documentElement.setAttribute("data-theme", arguments[0])', theme);
}

/**
 * Runs axe over the whole document. The source goes in as the script the
 * driver runs, not through the page: the page's security policy admits no
 * script of its own making, but the driver's scripts are the browser's.
 */
async function audit(driver, what) {
  await settled(driver);
  const loaded = await driver.executeScript(`${AXE}\n;return typeof window.axe === 'object';`);
  assert.ok(loaded, 'axe-core did not load into the page');
  const result = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.axe
      .run(document, {
        resultTypes: ['violations'],
        // Not on by default, but a visible label that the accessible name
        // does not contain fails people who speak a control's label.
        rules: { 'label-content-name-mismatch': { enabled: true } },
      })
      .then(
        (r) => done({ violations: r.violations.map((v) => ({ id: v.id, impact: v.impact, help: v.help,
          nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary })) })) }),
        (e) => done({ error: String(e && e.message ? e.message : e) }),
      );`);
  assert.ok(!result.error, `axe failed on ${what}: ${result.error}`);
  report.push({ what, violations: result.violations });
  if (SHOTS) {
    mkdirSync(SHOTS, { recursive: true });
    const shot = await screenshot(driver);
    writeFileSync(join(SHOTS, `${what.replace(/[^A-Za-z0-9]+/g, '_')}.png`), Buffer.from(shot, 'base64'));
  }
  return result.violations.filter((v) => BLOCKING.has(v.impact));
}

function describe(violations) {
  return violations
    .map((v) => `${v.id} (${v.impact}): ${v.help}\n${v.nodes.map((n) => `    ${n.target}\n      ${n.summary.replace(/\n/g, '\n      ')}`).join('\n')}`)
    .join('\n');
}

/**
 * Shows the route. Coming back into the frame from a fullscreen page, the
 * frame first reopens the page its active tab last showed: then ask again.
 */
async function go(driver, path) {
  for (let attempt = 0; attempt < 2; attempt++) {
    await driver.executeScript('location.hash = arguments[0]', `#${path}`);
    await settled(driver);
    if ((await driver.executeScript('return location.hash')) === `#${path}`) return;
  }
  assert.fail(`the route ${path} did not stay shown (at ${await driver.executeScript('return location.hash')})`);
}

async function chord(driver, key) {
  await driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
}

test('every route of the feature registry passes axe in both themes', async () => {
  const { driver } = app;
  const routes = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const features = window.__tesselFeatures;
    if (!features || !features.routes) return done({ error: 'the page exposes no routes to this session' });
    features.routes().then((routes) => done({ routes }), (e) => done({ error: String(e) }));`);
  assert.ok(!routes.error, routes.error);
  assert.ok(routes.routes.length > 0, 'the registry has no routes');
  // Two tabs, so that the strip shows its tabs on every page.
  await chord(driver, 't');
  await until(() => driver.executeScript("return document.querySelectorAll('[role=tab]').length === 2"), 'a second tab');
  const failures = [];
  for (const theme of THEMES) {
    for (const { route, path } of routes.routes) {
      await go(driver, path);
      await setTheme(driver, theme);
      const found = await audit(driver, `${theme} ${route}`);
      if (found.length > 0) failures.push(`${theme} ${route} (${path}):\n${describe(found)}`);
    }
  }
  assert.equal(failures.length, 0, failures.join('\n\n'));
});

test('Find, the assistant panel and the collapsed sidebar opened over the page pass axe in both themes', async () => {
  const { driver } = app;
  const failures = [];
  const check = async (what) => {
    const found = await audit(driver, what);
    if (found.length > 0) failures.push(`${what}:\n${describe(found)}`);
  };
  await go(driver, '/today');
  for (const theme of THEMES) {
    await setTheme(driver, theme);

    await chord(driver, 'k');
    await until(() => driver.executeScript("return !!document.querySelector('[role=dialog][aria-label=Find]')"), 'the Find palette');
    await check(`${theme} Find`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(() => driver.executeScript("return !document.querySelector('[role=dialog][aria-label=Find]')"), 'Find to close');

    await chord(driver, 'j');
    await until(() => driver.executeScript("return !!document.getElementById('agent-panel')"), 'the assistant panel');
    await check(`${theme} assistant panel`);
    await chord(driver, 'j');
    await until(() => driver.executeScript("return !document.getElementById('agent-panel')"), 'the assistant panel to close');

    // Unpinned, the rail is icons only; keyboard focus opens it over the page.
    await driver.findElement(By.css('aside[data-material=rail] button[aria-label="Collapse the sidebar"]')).click();
    await until(() => driver.executeScript("return document.querySelector('aside[data-material=rail]').getBoundingClientRect().width < 100"), 'the rail to collapse');
    await driver.executeScript("document.activeElement?.blur?.()");
    await check(`${theme} collapsed sidebar`);
    await driver.executeScript("document.querySelector('aside[data-material=rail] nav a').focus()");
    await until(() => driver.executeScript("return document.querySelector('aside[data-material=rail]').getBoundingClientRect().width > 200"), 'the rail to open over the page');
    await check(`${theme} sidebar open over the page`);
    await driver.findElement(By.css('aside[data-material=rail] button[aria-label="Keep the sidebar open"]')).click();
    await until(() => driver.executeScript("return !!document.querySelector('aside[data-material=rail] button[aria-label=\"Collapse the sidebar\"]')"), 'the rail to be pinned again');
  }
  assert.equal(failures.length, 0, failures.join('\n\n'));
});
