// The Settings page in the real application, used the way a student would:
// Canvas connected with a token pasted into its card (units appear in the
// sidebar), the Claude key tested against a local stand-in for the API, a
// timetable link subscribed with the server approval answered by mouse, and
// every section photographed in light and dark at 1280×800.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, makeTestAuthority, switchToSurface, waitForMounted, invokeFromPage, xdotool, until, ROOT, keychainMissing, screenshot } from './harness.mjs';
import { startCanvasStandin, TOKEN, TIMETABLE_HOST, TIMETABLE_PATH } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const KEY = 'sk-ant-e2e-Settings7Key';
const SHOTS = process.env.TESSEL_SHOTS ?? join(ROOT, 'build', 'shots', 'settings');

let standin;
let claude;
let claudeDir;
let home;
let app;

before(async () => {
  standin = await startCanvasStandin();
  claudeDir = mkdtempSync(join(tmpdir(), 'tessel-settings-e2e-'));
  const authority = makeTestAuthority(claudeDir);
  // The models list the key check reads: the key decides the answer.
  claude = createServer({ key: readFileSync(authority.key), cert: readFileSync(authority.cert) }, (req, res) => {
    if (req.url.startsWith('/v1/models') && req.headers['x-api-key'] === KEY) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ data: [{ id: 'claude-sonnet-5' }, { id: 'claude-opus-5' }], has_more: false }));
      return;
    }
    res.writeHead(401, { 'content-type': 'application/json' });
    res.end('{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}}');
  });
  await new Promise((resolve) => claude.listen(0, '127.0.0.1', resolve));
  home = makeHome();
  app = await startApp({
    home,
    env: { ...standin.appEnv(), TESSEL_E2E_CLAUDE_API: `https://127.0.0.1:${claude.address().port}`, TESSEL_E2E_CLAUDE_CA: authority.ca },
  });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  await app.driver.manage().window().setRect({ width: 1280, height: 800 }).catch(() => {});
});

after(async () => {
  if (app) {
    await invokeFromPage(app.driver, 'secret_delete', { key: 'canvas_token' }).catch(() => {});
    await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  }
  await app?.quit();
  home?.dispose();
  await standin?.close();
  await new Promise((r) => (claude ? claude.close(r) : r()));
  if (claudeDir) rmSync(claudeDir, { recursive: true, force: true });
});

const go = (driver, path) => driver.executeScript('location.hash = arguments[0]', `#${path}`);
const text = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);

async function card(driver, id) {
  return until(async () => ((await text(driver, `[data-card="${id}"]`)) !== null ? driver.findElement(By.css(`[data-card="${id}"]`)) : null), `the ${id} card`);
}

async function press(scope, label) {
  const buttons = await scope.findElements(By.xpath(`.//button[normalize-space(.)="${label}"]`));
  for (const b of buttons) {
    if ((await b.isDisplayed()) && (await b.isEnabled())) return b.click();
  }
  throw new Error(`no button "${label}"`);
}

async function keychainWorks(driver) {
  const probe = await invokeFromPage(driver, 'secret_exists', { key: 'canvas_token' });
  return !('err' in probe);
}

function visibleWindows() {
  try {
    return new Set(xdotool('search', '--onlyvisible', '--name', '.*').trim().split('\n').filter(Boolean));
  } catch {
    return new Set();
  }
}
function geometryOf(id) {
  return Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}
/** Presses "Allow" (the right half of the dialog's bottom edge) on the server approval. */
async function allowDialog(before) {
  const dialog = await until(() => [...visibleWindows()].find((id) => !before.has(id) && geometryOf(id).WIDTH > 100) ?? null, 'the approval dialog', 20_000);
  await new Promise((r) => setTimeout(r, 300));
  const { WIDTH, HEIGHT } = geometryOf(dialog);
  xdotool('mousemove', '--window', dialog, String(Math.round(WIDTH * 0.75)), String(HEIGHT - 14));
  xdotool('click', '1');
  await until(() => !visibleWindows().has(dialog), 'the dialog to close', 10_000);
}

test('a token pasted into the Canvas card connects Canvas and the units appear in the sidebar', async (t) => {
  const { driver } = app;
  if (!(await keychainWorks(driver))) return keychainMissing(t);
  await go(driver, '/settings/connections');
  const canvas = await card(driver, 'canvas');
  assert.match(await text(driver, '[data-testid="essentials"]'), /0 of 3 essentials working/);
  await press(canvas, 'Connect');
  const field = await driver.findElement(By.id('setup-canvas-token'));
  await field.sendKeys(TOKEN);
  standin.requests.length = 0;
  await press(canvas, 'Connect');
  const passed = await until(async () => {
    const now = await text(driver, '[data-card="canvas"] [role=status]');
    return now && now.startsWith('Connected as') ? now : null;
  }, 'the Canvas passed line', 30_000);
  assert.match(passed, /^Connected as Ada\. 2 units · \d+ deadlines\.$/);
  // The store's refresh after the check has ended once the card reads synced;
  // it took the check's own load, so Canvas was read once.
  await until(async () => /Connected · synced/.test((await text(driver, '[data-card="canvas"]')) ?? ''), 'the store to finish syncing', 30_000);
  const asked = standin.requests.filter((r) => r.path.startsWith('/api/v1/')).map((r) => `${r.path}?${new URLSearchParams(r.query)}`);
  assert.equal(asked.filter((r) => r.startsWith('/api/v1/users/self?')).length, 1, asked.join('\n'));
  assert.equal(new Set(asked).size, asked.length, asked.join('\n'));
  // The store refreshes after the check: the sidebar lists the units.
  await until(() => driver.executeScript("const s = document.querySelector('[aria-label=Sidebar]'); return s && s.innerHTML.includes('ABCD1234') && s.innerHTML.includes('BIOL2001')"), 'the units in the sidebar', 30_000);
  assert.match(await text(driver, '[data-card="canvas"]'), /Found 2 units/);
  // The token went in through the keychain; the page never held it afterwards.
  assert.equal((await invokeFromPage(driver, 'secret_exists', { key: 'canvas_token' })).ok, true);
  assert.equal(await driver.executeScript('return document.body.innerHTML.includes(arguments[0])', TOKEN), false);
});

test('a Claude key is stored and tested; a refused one is removed again', async (t) => {
  const { driver } = app;
  if (!(await keychainWorks(driver))) return keychainMissing(t);
  await go(driver, '/settings/connections');
  const key = await card(driver, 'claude');

  await press(key, 'Add key');
  await driver.findElement(By.id('setup-anthropic-key')).sendKeys('sk-ant-refused-1');
  await press(key, 'Connect');
  await until(async () => ((await text(driver, '[data-card="claude"]')) ?? '').includes("Anthropic didn't accept this key."), 'the refusal', 20_000);
  assert.equal((await invokeFromPage(driver, 'secret_exists', { key: 'anthropic_api_key' })).ok, false);

  // The refused key is gone, so the card offers to add one again.
  await press(key, 'Add key');
  await driver.findElement(By.id('setup-anthropic-key')).sendKeys(KEY);
  await press(key, 'Connect');
  await until(async () => ((await text(driver, '[data-card="claude"] [role=status]')) ?? '').startsWith('Key works'), 'the passed line', 20_000);
  await press(key, 'Test');
  const line = await until(async () => {
    const now = await text(driver, '[data-card="claude"] [role=status]');
    return now && now.startsWith('Key works') ? now : null;
  }, 'the passed line after Test', 20_000);
  assert.match(line, /^Key works/);
  assert.match(await text(driver, '[data-card="claude"]'), /Connected · tested just now/);
});

test('a timetable link is subscribed from its card after the server is allowed', async () => {
  const { driver } = app;
  await go(driver, '/settings/connections');
  const timetable = await card(driver, 'timetable');
  await press(timetable, 'Connect');
  const field = await driver.findElement(By.id('setup-timetable-url'));
  // Escape in the untouched form closes it; open it again.
  await field.sendKeys(Key.ESCAPE);
  await until(async () => (await driver.findElements(By.id('setup-timetable-url'))).length === 0, 'the form to close');
  await press(timetable, 'Connect');
  await driver.findElement(By.id('setup-timetable-url')).sendKeys(`webcal://${TIMETABLE_HOST}${TIMETABLE_PATH}`);
  const before = visibleWindows();
  await press(timetable, 'Connect');
  await allowDialog(before);
  const line = await until(async () => {
    const now = await text(driver, '[data-card="timetable"] [role=status]');
    return now && now.startsWith('Added.') ? now : null;
  }, 'the timetable passed line', 30_000);
  assert.match(line, /^Added\. /);
  // The card's status follows the kept timetable, which is drawn as a
  // transition: it may land a moment after the passed line.
  await until(async () => /Connected · refreshed just now/.test((await text(driver, '[data-card="timetable"]')) ?? ''), 'the card to say it is connected', 10_000);
});

test('every section, light and dark, at 1280×800', async () => {
  const { driver } = app;
  mkdirSync(SHOTS, { recursive: true });
  for (const mode of ['light', 'dark']) {
    await go(driver, '/settings/general');
    const button = await until(async () => (await driver.findElements(By.xpath(`//div[@aria-label="Theme"]/button[normalize-space(.)="${mode === 'light' ? 'Light' : 'Dark'}"]`)))[0] ?? null, 'the theme control');
    await button.click();
    await until(() => driver.executeScript('return document.documentElement.getAttribute("data-theme") === arguments[0]', mode), `the ${mode} theme`);
    // The theme's undo notice floats over the page; let it go before the pictures.
    await until(() => driver.executeScript('return !document.querySelector("[role=status][aria-live=polite] > div")'), 'the notice to go', 10_000);
    for (const section of ['connections', 'general', 'pim', 'ai', 'memory', 'privacy']) {
      await go(driver, `/settings/${section}`);
      await until(() => driver.executeScript('return !!document.querySelector("nav[aria-label=\'Settings sections\'] a[aria-current=page]")'), `the ${section} section`);
      await new Promise((r) => setTimeout(r, 700));
      const overflow = await driver.executeScript('return document.documentElement.scrollWidth > window.innerWidth');
      assert.equal(overflow, false, `${section} in ${mode} scrolls sideways`);
      writeFileSync(join(SHOTS, `${section}-${mode}.png`), Buffer.from(await screenshot(driver), 'base64'));
    }
  }
});
