// The setup wizard's Claude key in the real application, against the Claude
// stand-in's key check: the finish step's row says what the last test said,
// whether the key works, the service fails or the key is refused later.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, until, shot, keychainMissing } from './harness.mjs';
import { startClaudeStandin, failure, API_KEY } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

let claude;
let home;
let app;

before(async () => {
  claude = await startClaudeStandin();
  // A first launch with nothing connected: the workspace sends the student to the wizard.
  home = makeHome();
  app = await startApp({ home, env: claude.appEnv() });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  await app.driver.manage().window().setRect({ width: 1280, height: 800 }).catch(() => {});
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await claude?.close();
});

const text = (driver, css) => driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.innerText : null', css);

async function press(driver, scopeCss, label) {
  return until(async () => {
    const scope = await driver.findElements(By.css(scopeCss));
    if (scope.length === 0) return false;
    for (const b of await scope[0].findElements(By.xpath(`.//button[normalize-space(.)="${label}"]`))) {
      if ((await b.isDisplayed()) && (await b.isEnabled())) {
        try {
          await b.click();
        } catch (error) {
          // A step sliding out still covers the button: try again.
          if (error?.name === 'ElementClickInterceptedError') return false;
          throw error;
        }
        return true;
      }
    }
    return false;
  }, `the button "${label}" in ${scopeCss}`);
}

const keyChecks = () => claude.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/v1/models')).length;

/** From the connect step to the finish step; gives the Claude row's text. */
async function finishRow(driver) {
  await press(driver, 'main, body', 'Continue');
  await until(async () => ((await text(driver, 'h1')) ?? '').includes("You're set up"), 'the finish step');
  return until(() => text(driver, '[data-connection="claude"]'), 'the Claude key row');
}

async function connectStep(driver) {
  await driver.executeScript("location.hash = '#/wizard?step=connect'");
  await until(() => text(driver, '[data-card="claude"]'), 'the Claude card on the connect step');
}

test('the finish step calls the Claude key what its last test found, both ways', async (t) => {
  const { driver } = app;
  const probe = await invokeFromPage(driver, 'secret_exists', { key: 'anthropic_api_key' });
  if ('err' in probe) return keychainMissing(t, probe.err);
  await until(async () => (await driver.executeScript('return location.hash')).startsWith('#/wizard'), 'the wizard on a first launch');
  await connectStep(driver);

  // A key the stand-in accepts: the check passes and the row says Connected.
  await press(driver, '[data-card="claude"]', 'Add key');
  await driver.findElement(By.id('setup-anthropic-key')).sendKeys(API_KEY);
  await press(driver, '[data-card="claude"]', 'Connect');
  await until(async () => ((await text(driver, '[data-card="claude"] [role=status]')) ?? '').startsWith('Key works'), 'the passed line', 20_000);
  assert.equal(keyChecks(), 1);
  let row = await finishRow(driver);
  assert.match(row, /Claude key\s+Connected/);
  assert.equal(await driver.executeScript("return !!document.querySelector('[aria-label=\"Set up Claude key\"]')"), false);
  await shot(driver, 'wizard-finish-key-works');

  // Anthropic overloaded: the card needs attention, and so does the row.
  await connectStep(driver);
  claude.enqueueModels(failure(529, 'overloaded_error', 'Overloaded'));
  await press(driver, '[data-card="claude"]', 'Test');
  await until(async () => ((await text(driver, '[data-card="claude"]')) ?? '').includes('Anthropic is having trouble right now.'), 'the failed test on the card', 20_000);
  assert.match(await text(driver, '[data-card="claude"]'), /Needs attention/);
  assert.equal(keyChecks(), 2);
  row = await finishRow(driver);
  assert.match(row, /Claude key\s+Needs attention/);
  assert.doesNotMatch(row, /Connected/);
  assert.equal(await driver.executeScript("return !!document.querySelector('[aria-label=\"Set up Claude key\"]')"), true);
  await shot(driver, 'wizard-finish-key-failing');

  // The stored key is refused later (revoked in the console): still not connected.
  await connectStep(driver);
  claude.key = 'sk-ant-standin-rotated';
  await press(driver, '[data-card="claude"]', 'Test');
  await until(async () => ((await text(driver, '[data-card="claude"]')) ?? '').includes("Anthropic didn't accept this key."), 'the refusal on the card', 20_000);
  row = await finishRow(driver);
  assert.match(row, /Claude key\s+Needs attention/);

  // The key replaced through Fix passes its check, and Connected comes back.
  await connectStep(driver);
  claude.key = API_KEY;
  await press(driver, '[data-card="claude"]', 'Fix');
  await driver.findElement(By.id('setup-anthropic-key')).sendKeys(API_KEY);
  await press(driver, '[data-card="claude"]', 'Connect');
  await until(async () => ((await text(driver, '[data-card="claude"] [role=status]')) ?? '').startsWith('Key works'), 'the passed line again', 20_000);
  row = await finishRow(driver);
  assert.match(row, /Claude key\s+Connected/);
  // Every check carried the stored key to the stand-in's models route.
  for (const r of claude.requests.filter((q) => q.path.startsWith('/v1/models'))) assert.ok(String(r.headers['x-api-key']).startsWith('sk-ant-'));
});
