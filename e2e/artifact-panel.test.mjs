// An artifact on the Pim page at 1280×800, light and dark: the model makes a
// document through the Claude stand-in, it opens beside the chat, its title
// is shown whole and its Markdown as headings and lists. Set TESSEL_SHOTS to
// a folder to keep a picture of each theme.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { workspaceApp, finishedSetup, waitForMounted, invokeFromPage, until, shot, keychainMissing } from './harness.mjs';
import { startClaudeStandin, text, toolUse, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const TITLE = 'Loss aversion and prospect theory';
const CONTENT = '# Loss aversion\n\nLosses loom about twice as large as gains.\n\n## Remember\n\n- the reference point\n- the value curve is steeper for losses\n';

let standin;
const run = workspaceApp({
  standins: async () => [(standin = await startClaudeStandin())],
  prepare: (home) => {
    finishedSetup(home);
    mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
  },
  secrets: ['anthropic_api_key'],
});

const visible = (driver, css) => driver.findElements(By.css(css)).then((found) => found[0] ?? null);

async function setTheme(driver, theme) {
  await driver.executeScript("document.documentElement.setAttribute('data-theme', arguments[0]); document.documentElement.style.colorScheme = arguments[0]", theme);
  await until(() => driver.executeScript("return getComputedStyle(document.documentElement).colorScheme === arguments[0]", theme), `the ${theme} theme`);
}

test('an artifact beside the chat at 1280×800 shows its whole title and its Markdown, light and dark', async (t) => {
  const { driver } = run.app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
  if ('err' in stored) return keychainMissing(t, stored.err);
  await invokeFromPage(driver, 'plugin:e2e|resize', { label: 'main', width: 1280, height: 800 });
  // The live status is read when the page starts, so start it again with the key in place.
  await driver.executeScript("window.__oldPage = true; location.hash = '#/pim'; location.reload()");
  await until(() => driver.executeScript('return !window.__oldPage && document.readyState === "complete"'), 'the reloaded page');
  await waitForMounted(driver);
  await until(() => driver.executeScript('return window.innerWidth === 1280'), 'the window at 1280 wide');

  standin.enqueue(
    turn([text('Here are your notes.'), toolUse('create_artifact', { kind: 'document', title: TITLE, content: CONTENT }, 'toolu_make')]),
    turn(text('I made a page of notes on loss aversion.')),
  );
  const box = await until(() => visible(driver, 'main textarea[aria-label="Message Pim"]'), 'the composer');
  await box.sendKeys('Make me notes on loss aversion', Key.ENTER);
  // The send confirmation, when the policy asks for one.
  const artifact = await until(async () => {
    const dialog = await visible(driver, '[role=dialog][aria-modal=true]');
    if (dialog) for (const b of await dialog.findElements(By.css('button'))) if ((await b.getText()) === 'Send') await b.click().catch(() => {});
    return visible(driver, 'aside[aria-label="Artifact"] h2');
  }, 'the artifact beside the chat', 30_000);
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog]')"), 'the confirmation gone');
  assert.equal(await driver.executeScript('return arguments[0].textContent', artifact), TITLE);

  for (const theme of ['light', 'dark']) {
    await setTheme(driver, theme);
    const title = await driver.executeScript(
      `const h = document.querySelector('aside[aria-label="Artifact"] h2');
       const r = h.getBoundingClientRect();
       return { cut: h.scrollWidth > h.clientWidth, inWindow: r.left >= 0 && r.right <= window.innerWidth };`,
    );
    assert.deepEqual(title, { cut: false, inWindow: true }, `${theme}: the title is cut`);
    const body = await driver.executeScript(
      `const a = document.querySelector('aside[aria-label="Artifact"]');
       return { h1: a.querySelector('h1')?.textContent, items: a.querySelectorAll('li').length, bullets: getComputedStyle(a.querySelector('ul')).listStyleType };`,
    );
    assert.deepEqual(body, { h1: 'Loss aversion', items: 2, bullets: 'disc' });
    await shot(driver, `pim-artifact-1280-${theme}`);
  }
  await setTheme(driver, 'light');
});
