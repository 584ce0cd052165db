// A first launch as a new student meets it: a fresh home opens on the setup
// wizard, Canvas is connected in the wizard's connect step with the stand-in's
// token, and Today then shows the stand-in's next deadline. The wizard's steps
// and Today, empty and full, are photographed in light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { invokeFromPage, until, ROOT, workspaceApp, keychainMissing } from './harness.mjs';
import { startCanvasStandin, TOKEN } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

const SHOTS = process.env.TESSEL_SHOTS ?? join(ROOT, 'build', 'shots', 'today');

let standin;

const run = workspaceApp({
  standins: async () => [(standin = await startCanvasStandin())],
  started: (app) => app.driver.manage().window().setRect({ width: 1280, height: 800 }).catch(() => {}),
});

const hash = (driver) => driver.executeScript('return location.hash');
const go = (driver, path) => driver.executeScript('location.hash = arguments[0]', `#${path}`);
const text = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', css);
const heading = (driver) => text(driver, 'h1');

async function press(driver, label, scope = null) {
  const root = scope ?? driver;
  const found = await until(async () => {
    for (const b of await root.findElements(By.xpath(`.//button[normalize-space(.)="${label}"]`))) {
      if ((await b.isDisplayed()) && (await b.isEnabled())) return b;
    }
    return null;
  }, `the button "${label}"`);
  await found.click();
}

async function shoot(driver, name) {
  mkdirSync(SHOTS, { recursive: true });
  await new Promise((r) => setTimeout(r, 700));
  const overflow = await driver.executeScript('return document.documentElement.scrollWidth > window.innerWidth');
  assert.equal(overflow, false, `${name} scrolls sideways`);
  // The display's own picture: WebDriver's snapshot does not return on the
  // full-window wizard page in this web view.
  execFileSync('import', ['-window', 'root', join(SHOTS, `${name}.png`)]);
}

async function setTheme(driver, mode) {
  await go(driver, '/settings/general');
  const button = await until(async () => (await driver.findElements(By.xpath(`//div[@aria-label="Theme"]/button[normalize-space(.)="${mode === 'light' ? 'Light' : 'Dark'}"]`)))[0] ?? null, 'the theme control');
  await button.click();
  await until(() => driver.executeScript('return document.documentElement.getAttribute("data-theme") === arguments[0]', mode), `the ${mode} theme`);
  await until(() => driver.executeScript('return !document.querySelector("[role=status][aria-live=polite] > div")'), 'the notice to go', 10_000);
}

async function wizardAt(driver, title) {
  await until(async () => (await heading(driver)) === title, `the wizard step "${title}"`, 15_000);
}

test('a fresh home opens on the wizard; after connecting Canvas, Today shows the next deadline', async (t) => {
  const { driver } = run.app;
  const probe = await invokeFromPage(driver, 'secret_exists', { key: 'canvas_token' });
  if ('err' in probe) return keychainMissing(t);

  await until(async () => (await hash(driver)) === '#/wizard', 'the first-launch redirect to the wizard', 15_000);
  await wizardAt(driver, 'Tessel runs on this computer');
  assert.equal(await text(driver, '[data-testid=wizard] header p'), 'Setup · Step 1 of 3, welcome');
  // Nothing is written until the student acts.
  assert.equal(existsSync(join(run.home.appData, 'onboarding.json')), false);
  await shoot(driver, 'wizard-welcome-light');

  await press(driver, 'Set up Tessel');
  await wizardAt(driver, 'Connect your uni');
  const record = await until(() => (existsSync(join(run.home.appData, 'onboarding.json')) ? JSON.parse(readFileSync(join(run.home.appData, 'onboarding.json'), 'utf8')) : null), 'the stored progress');
  assert.equal(record.lastStep, 'welcome');
  await shoot(driver, 'wizard-connect-light');

  // Today, before anything is connected.
  await go(driver, '/today');
  await until(async () => (await text(driver, 'main h1')) === 'Nothing here yet.', 'the empty Today page');
  await shoot(driver, 'today-empty-light');

  await setTheme(driver, 'dark');
  await go(driver, '/today');
  await until(async () => (await text(driver, 'main h1')) === 'Nothing here yet.', 'the empty Today page');
  await shoot(driver, 'today-empty-dark');
  await go(driver, '/wizard?step=welcome');
  await wizardAt(driver, 'Tessel runs on this computer');
  await shoot(driver, 'wizard-welcome-dark');

  // The stored step resumes: welcome was passed, so the wizard opens on connect.
  await go(driver, '/today');
  await until(async () => (await text(driver, 'main h1')) !== null, 'Today');
  await go(driver, '/wizard');
  await wizardAt(driver, 'Connect your uni');

  // Canvas, connected in the wizard's own Connections view.
  const canvas = await until(async () => (await driver.findElements(By.css('[data-card="canvas"]')))[0] ?? null, 'the Canvas row');
  await press(driver, 'Connect', canvas);
  await (await driver.findElement(By.id('setup-canvas-token'))).sendKeys(TOKEN);
  await press(driver, 'Connect', canvas);
  await until(async () => {
    const line = await text(driver, '[data-card="canvas"] [role=status]');
    return line && line.startsWith('Connected as') ? line : null;
  }, 'the Canvas passed line', 30_000);
  await shoot(driver, 'wizard-connect-dark');

  await press(driver, 'Continue');
  await wizardAt(driver, "You're set up");
  await until(async () => /Canvas\s*Connected/.test((await text(driver, '[data-connection=canvas]')) ?? ''), 'the Canvas row connected', 30_000);
  await shoot(driver, 'wizard-finish-dark');

  await press(driver, 'Open Today');
  await until(async () => (await hash(driver)) === '#/today', 'Today');
  const next = await until(async () => {
    const card = await text(driver, '[data-testid=next-up-card]');
    return card && card.includes('Open deadline') ? card : null;
  }, 'the next deadline on Today', 30_000);
  await shoot(driver, 'today-full-dark');
  const name = nextDeadlineName();
  assert.ok(next.includes(name), `Next up names ${name}: ${next}`);
  assert.ok((await text(driver, 'main h1')).startsWith(name), 'the heading leads with the next deadline');
  assert.ok(((await text(driver, '[data-testid=due-card]')) ?? '').includes(name), 'the due card lists it');

  await setTheme(driver, 'light');
  await go(driver, '/today');
  await until(async () => ((await text(driver, '[data-testid=next-up-card]')) ?? '').includes(name), 'Today again');
  await shoot(driver, 'today-full-light');
  await go(driver, '/wizard?step=finish');
  await wizardAt(driver, "You're set up");
  await shoot(driver, 'wizard-finish-light');

  // Setup completed: a restart starts again at welcome.
  await go(driver, '/wizard?restart=1');
  await wizardAt(driver, 'Tessel runs on this computer');
  assert.equal(await hash(driver), '#/wizard');
});

/** The earliest open, dated, published assignment of the stand-in's current units. */
function nextDeadlineName() {
  const open = [];
  for (const [course, groups] of standin.data.groups) {
    if (course === '103') continue; // a sandbox outside any term
    for (const g of groups) {
      for (const a of g.assignments) {
        const s = a.submission;
        const done = s && (s.workflow_state === 'graded' || s.workflow_state === 'submitted' || s.submitted_at);
        if (!a.published || !a.due_at || done) continue;
        open.push({ ...a, name: a.name || 'Untitled' });
      }
    }
  }
  open.sort((x, y) => Date.parse(x.due_at) - Date.parse(y.due_at));
  return open[0].name;
}
