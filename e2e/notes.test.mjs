// Quick capture from the Brain page lands in the inbox note on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, switchToSurface, waitForMounted } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, until } = require('selenium-webdriver');

test('a captured line is appended to Tessel Inbox.md in the notes folder', async () => {
  const home = makeHome();
  // The default notes folder: "Tessel" in the Documents folder.
  const notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(notes, { recursive: true });
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await driver.executeScript("window.location.hash = '#/brain'");
    const field = await driver.wait(until.elementLocated(By.id('quick-capture')), 10_000);
    const button = await driver.findElement(By.xpath("//button[normalize-space()='Capture']"));
    await driver.wait(async () => (await field.isEnabled()) && (await driver.executeScript(
      "return document.querySelector('form[aria-label=\"Quick capture\"] p')?.textContent")) === 'Filed in Tessel Inbox in your notes', 10_000);
    await field.sendKeys('Ask about   the week 7 reading');
    await driver.wait(async () => button.isEnabled(), 5_000);
    await button.click();
    const inbox = join(notes, 'Tessel Inbox.md');
    await driver.wait(async () => existsSync(inbox) && readFileSync(inbox, 'utf8').includes('the week 7 reading'), 10_000);
    const text = readFileSync(inbox, 'utf8');
    assert.match(text, /^- \d{4}-\d{2}-\d{2} \d{2}:\d{2} Ask about the week 7 reading$/m);
    assert.equal(await field.getAttribute('value'), '');
  } finally {
    await app.quit();
    home.dispose();
  }
});
