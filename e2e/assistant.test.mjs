// The assistant's foundations in the running app: the send confirmation
// dialog answering queued requests, No-AI mode from the policy record and the
// incognito default.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, switchToSurface, waitForMounted, until, screenshot } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

/** Runs the script, which reloads the page, and waits for the new page to mount. */
async function reloadWith(driver, script) {
  await driver.executeScript(`window.__oldPage = true; ${script}; location.reload()`);
  await until(() => driver.executeScript('return !window.__oldPage && document.readyState === "complete"'), 'the reloaded page');
  await waitForMounted(driver);
  await until(() => driver.executeScript("return !!document.querySelector('header')"), 'the title bar');
}

async function withApp(fn) {
  const home = makeHome();
  mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
  const app = await startApp({ home });
  try {
    await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver);
    await fn(app.driver, home);
  } finally {
    await app.quit();
    home.dispose();
  }
}

const preview = (unit, extra = {}) => ({
  model: 'claude-sonnet-5',
  unit,
  assessmentId: null,
  items: [
    { kind: 'question', label: 'Your question', chars: 42 },
    { kind: 'notes', label: '3 saved memory notes', chars: 1830 },
    { kind: 'file', label: 'Week 3 slides.pdf', chars: 12840 },
    { kind: 'context', label: 'Earlier in this chat', chars: 2210 },
  ],
  destination: 'Anthropic',
  totalChars: 16922,
  ...extra,
});

test('two send confirmations are answered one by one, and Don\'t ask again holds for the unit', async () => {
  await withApp(async (driver) => {
    await until(() => driver.executeScript('return typeof window.__tessel?.confirmSend === "function"'), 'the confirmation gate');
    await driver.executeScript(
      `window.__answers = [];
       const [a, b] = arguments;
       window.__tessel.confirmSend(a).then((yes) => window.__answers.push(['first', yes]));
       window.__tessel.confirmSend(b).then((yes) => window.__answers.push(['second', yes]));`,
      preview('COMP1010'),
      preview('STAT2020'),
    );
    const dialogText = () => driver.executeScript("return [...document.querySelectorAll('[role=dialog]')].map((d) => d.textContent).join('|')");
    await until(async () => (await dialogText()).includes('COMP1010'), 'the first confirmation');
    assert.match(await dialogText(), /Send this to Anthropic\?.*In all4 items, 16,922 characters.*Don't ask again for COMP1010 until you quit Tessel/);
    await driver.executeAsyncScript('document.fonts.ready.then(() => arguments[0]())');
    await until(() => driver.executeScript("return getComputedStyle(document.querySelector('[role=dialog]')).opacity === '1'"), 'the dialog to finish opening');
    // A screenshot goes here when asked for (TESSEL_SHOTS=folder).
    if (process.env.TESSEL_SHOTS) {
      mkdirSync(process.env.TESSEL_SHOTS, { recursive: true });
      writeFileSync(join(process.env.TESSEL_SHOTS, 'send-confirmation.png'), Buffer.from(await screenshot(driver), 'base64'));
    }
    await driver.findElement(By.xpath("//*[@role='dialog']//button[normalize-space()='Cancel']")).click();
    await until(async () => (await dialogText()).includes('STAT2020') && !(await dialogText()).includes('COMP1010'), 'the second confirmation');
    await driver.findElement(By.xpath("//*[@role='dialog']//input[@type='checkbox']")).click();
    await driver.findElement(By.xpath("//*[@role='dialog']//button[normalize-space()='Send']")).click();
    await until(async () => (await driver.executeScript('return window.__answers.length')) === 2, 'both answers');
    assert.deepEqual(await driver.executeScript('return window.__answers'), [['first', false], ['second', true]]);
    const third = await driver.executeAsyncScript('window.__tessel.confirmSend(arguments[0]).then(arguments[1])', preview('stat2020'));
    assert.equal(third, true);
    await until(async () => (await dialogText()) === '', 'the dialog closing, with nothing more asked');
  });
});

test('No-AI mode in the policy record hides Ask Pim, and the incognito default pauses capture', async () => {
  await withApp(async (driver) => {
    const askPim = () => driver.executeScript("return !!document.querySelector('header [aria-label=\"Ask Pim\"]')");
    await until(askPim, 'the Ask Pim button');
    await reloadWith(driver, "localStorage.setItem('tessel-ai-policy', JSON.stringify({ v: 1, noAi: true, unitsOff: [], rules: {} })); localStorage.setItem('tessel-incognito-default', 'on')");
    assert.equal(await askPim(), false);
    await driver.executeScript("window.location.hash = '#/brain'");
    await until(
      () => driver.executeScript("return document.querySelector('form[aria-label=\"Quick capture\"] p')?.textContent === 'Incognito is on, so capture is paused'"),
      'capture paused by incognito',
    );
    await reloadWith(driver, "localStorage.removeItem('tessel-ai-policy'); localStorage.removeItem('tessel-incognito-default')");
    await until(askPim, 'Ask Pim back');
  });
});

