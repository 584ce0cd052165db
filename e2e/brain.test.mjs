// Brain in the real application over a small notes folder: the folder's index
// note opens first, a wiki link leads to its target and backlinks, a rename
// moves the file on disk with its heading, and the graph draws the links.
// TESSEL_SHOTS=folder keeps a screenshot of each tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, switchToSurface, waitForMounted, shot } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, until } = require('selenium-webdriver');

function note(root, rel, text, day) {
  const full = join(root, rel);
  mkdirSync(full.slice(0, full.lastIndexOf('/')), { recursive: true });
  writeFileSync(full, text);
  const when = new Date(Date.UTC(2025, 2, day, 1, 0));
  utimesSync(full, when, when);
}

const reader = "document.querySelector('[data-testid=\"markdown-view\"]')";

test('Brain reads, links, renames and graphs a notes folder', async () => {
  const home = makeHome();
  const notes = join(home.home, 'Documents', 'Tessel');
  note(notes, '_Brain/Index.md', '# Index\n\nStart at [[Week 3]]. Later: [[Not written yet]].\n\n- [x] Read chapter 2\n- [ ] Quiz\n', 1);
  note(notes, 'Week 3.md', '---\ntags: [biology]\n---\n# Week 3\n\nCells are small. See [[Osmosis]].\n\n| Part | Size |\n|---|---|\n| Cell | small |\n', 5);
  note(notes, 'BIOL1001/Osmosis.md', '# Osmosis\n\nWater moves across a membrane. Back to [[Week 3]] and [[Diffusion]].\n', 3);
  note(notes, 'BIOL1001/Diffusion.md', '# Diffusion\n\n> [!note] Key idea\n> Molecules spread out.\n', 2);
  note(notes, 'Memory/osmosis-basics.md', '---\ntags: [memory]\ntopic: "Osmosis basics"\nunits: [BIOL1001]\nconversation: 2025-03-04-a1b2\nturns: 2\ncreated: 2025-03-04T01:00:00.000Z\nupdated: 2025-03-04T01:00:00.000Z\ngenerated_by: tessel-ai\n---\n\n# Osmosis basics\n\n## What was established\n\n- Water moves towards more salt.\n\n## Open threads\n\n- Check the lab sheet.\n', 4);
  note(notes, 'Chats/2025-03-04-a1b2.md', '---\ntags: [chat]\ntitle: "Osmosis questions"\nunits: [BIOL1001]\ncreated: 2025-03-04T01:00:00.000Z\nupdated: 2025-03-04T01:01:00.000Z\nturns: 2\nnamed: true\ngenerated_by: tessel-ai\n---\n\n# Osmosis questions\n\n## You\n\nWhat is osmosis?\n\n## Pim\n\nWater moving across a membrane.\n', 4);
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await driver.executeScript("window.location.hash = '#/brain'");
    // The folder's index note opens first though others are newer.
    await driver.wait(async () => (await driver.executeScript(`return ${reader}?.querySelector('h1')?.textContent`)) === 'Index', 20_000, 'the index note did not open');
    const missing = await driver.findElement(By.xpath("//span[normalize-space()='Not written yet']"));
    assert.equal(await missing.getAttribute('title'), 'Not in your notes yet');
    await shot(driver, 'brain-notes');

    await driver.findElement(By.xpath("//*[@data-testid='markdown-view']//button[normalize-space()='Week 3']")).click();
    await driver.wait(async () => (await driver.executeScript(`return ${reader}?.querySelector('h1')?.textContent`)) === 'Week 3', 10_000);
    await driver.wait(until.elementLocated(By.xpath("//button[normalize-space()='Osmosis' and not(ancestor::*[@data-testid='markdown-view'])]")), 10_000);

    // Rename through the shell's file access: the file moves and its heading follows.
    await driver.findElement(By.xpath("//button[normalize-space()='Rename']")).click();
    const field = await driver.wait(until.elementLocated(By.xpath("//form[@aria-label='New name']//input")), 5_000);
    await field.clear();
    await field.sendKeys('Week three');
    await driver.findElement(By.xpath("//form[@aria-label='New name']//button[normalize-space()='Rename']")).click();
    const renamed = join(notes, 'Week three.md');
    await driver.wait(async () => existsSync(renamed) && readFileSync(renamed, 'utf8').includes('# Week three'), 10_000, 'the note was not renamed on disk');
    assert.equal(existsSync(join(notes, 'Week 3.md')), false);
    await driver.wait(async () => (await driver.executeScript(`return ${reader}?.querySelector('h1')?.textContent`)) === 'Week three', 10_000);

    await driver.findElement(By.xpath("//button[@role='tab' and normalize-space()='Graph']")).click();
    const caption = await driver.wait(until.elementLocated(By.css('[data-testid="graph-caption"]')), 15_000);
    await driver.wait(async () => !(await caption.getText()).includes('Settling'), 15_000, 'the graph did not settle');
    assert.match(await caption.getText(), /^6 notes, 2 links, 3 connected\./);
    const canvas = await driver.findElement(By.css('canvas[role="img"]'));
    assert.equal(await canvas.getAttribute('aria-label'), 'Note graph: 6 notes, 2 links, 5 clusters');
    await shot(driver, 'brain-graph');

    await driver.findElement(By.xpath("//button[@role='tab' and normalize-space()='Memory']")).click();
    await driver.wait(until.elementLocated(By.xpath("//*[normalize-space()='Nothing to distil yet']")), 10_000);
    await driver.wait(until.elementLocated(By.xpath("//li[@aria-label='Osmosis basics']//*[normalize-space()='Water moves towards more salt.']")), 10_000);
    await shot(driver, 'brain-memory');

    // A saved chat is listed and deleted from the folder after asking.
    await driver.findElement(By.xpath("//button[@role='tab' and normalize-space()='Chats']")).click();
    const remove = await driver.wait(until.elementLocated(By.css('button[aria-label="Delete Osmosis questions"]')), 10_000);
    await shot(driver, 'brain-chats');
    await remove.click();
    await driver.findElement(By.xpath("//td//button[normalize-space()='Delete']")).click();
    await driver.wait(until.elementLocated(By.xpath("//*[normalize-space()='Ask Pim something and the conversation is filed in Chats in your notes folder.']")), 10_000);
    assert.equal(existsSync(join(notes, 'Chats', '2025-03-04-a1b2.md')), false);
  } finally {
    await app.quit();
    home.dispose();
  }
});
