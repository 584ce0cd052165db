// The chat the student sees in the running app: the Ask panel opens from the
// title bar, a dropped file is attached, a question typed into the composer is
// answered by the Claude stand-in with a citation into that file, and the same
// chat is reopened from the Pim page's list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, until, shot, keychainMissing, reloadPage } from './harness.mjs';
import { startClaudeStandin, charCitation, text, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

// Screenshots go here when asked for (TESSEL_SHOTS=folder).
const ANSWER = 'Losses loom about twice as large as gains.';

let standin;
let home;
let app;

before(async () => {
  standin = await startClaudeStandin();
  home = makeHome();
  mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await standin?.close();
});

async function bothThemes(driver, name) {
  await shot(driver, `${name}-light`);
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark'); document.documentElement.style.colorScheme = 'dark'");
  await new Promise((r) => setTimeout(r, 300));
  await shot(driver, `${name}-dark`);
  await driver.executeScript("document.documentElement.setAttribute('data-theme', 'light'); document.documentElement.style.colorScheme = 'light'");
}

const visible = (driver, css) => driver.findElements(By.css(css)).then((found) => found[0] ?? null);

/** Presses Send on the confirmation dialog when one is asked for. */
async function sendIfAsked(driver) {
  const dialog = await visible(driver, '[role=dialog][aria-modal=true]');
  if (!dialog) return false;
  const buttons = await dialog.findElements(By.css('button'));
  for (const b of buttons) if ((await b.getText()) === 'Send') await b.click();
  return true;
}

test('asking from the Ask panel, with a file, then carrying on from the Pim page', async (t) => {
  app = await startApp({ home, env: standin.appEnv() });
  const { driver } = app;
  await switchToSurface(driver, 'workspace');
  await waitForMounted(driver);
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
  if ('err' in stored) return keychainMissing(t, stored.err);
  // The live status is read when the page starts, so start it again with the key in place.
  await reloadPage(driver);

  // The panel's conversation is not part of the window's start: it loads when the panel opens.
  assert.equal(await visible(driver, '#agent-panel'), null);
  const ask = await until(() => visible(driver, 'button[aria-label="Ask Pim"]'), 'the Ask Pim button');
  await ask.click();
  const box = await until(() => visible(driver, '#agent-panel textarea[aria-label="Message Pim"]'), 'the composer in the panel');
  await until(() => driver.executeScript("return !document.querySelector('#agent-panel').textContent.includes('Pim is not set up yet')"), 'the panel to see the key');

  // A file dropped on the panel becomes an attachment chip.
  await driver.executeScript(`
    const dt = new DataTransfer();
    dt.items.add(new File(['# Week 3 lecture\\n\\nLoss aversion: ${ANSWER}\\n'], 'week3-notes.md', { type: 'text/markdown' }));
    const panel = document.querySelector('#agent-panel textarea');
    for (const type of ['dragover', 'drop']) panel.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  `);
  await until(() => visible(driver, '#agent-panel [aria-label="Attached files"]'), 'the attachment chip');
  const chips = await driver.executeScript(`return [...document.querySelectorAll('#agent-panel [aria-label="Attached files"] li')].map((li) => li.textContent)`);
  await shot(driver, 'chat-panel-attached');
  assert.equal(chips.length, 1, JSON.stringify(chips));
  assert.match(chips[0], /week3-notes\.md/);

  standin.enqueue(turn(text(ANSWER, { citations: [charCitation(0, ANSWER)] })));
  await box.sendKeys('What did the lecture say about loss aversion?');
  await box.sendKeys(Key.ENTER);
  await until(async () => (await sendIfAsked(driver)) || (await driver.executeScript("return document.querySelector('#agent-panel').textContent.includes(arguments[0])", ANSWER)), 'the question to go');
  const answer = await until(() => visible(driver, '#agent-panel article[aria-label="Pim\'s answer"] sup'), 'the streamed answer with its citation mark');
  assert.match(await answer.getAttribute('aria-label'), /^Source 1: week3-notes\.md/);
  const shown = await driver.executeScript("return document.querySelector('#agent-panel [role=log]').textContent");
  assert.match(shown, /What did the lecture say about loss aversion\?/);
  assert.match(shown, new RegExp(ANSWER.replace('.', '\\.')));
  assert.match(shown, /Sources/);
  assert.equal(standin.requests.length, 1);
  const sent = JSON.stringify(standin.requests[0].body.messages);
  assert.match(sent, /week3-notes/, 'the attached file went with the question');
  await bothThemes(driver, 'chat-panel');

  // The attached file opens beside the chat on the Pim page.
  await driver.executeScript(`[...document.querySelectorAll('#agent-panel button')].find((b) => b.textContent === 'Open beside chat').click()`);
  await until(async () => (await driver.executeScript('return location.hash')).startsWith('#/pim'), 'the Pim page');
  await until(() => visible(driver, 'aside[aria-label="Side panel"]'), 'the file beside the chat');
  await until(() => driver.executeScript(`return document.querySelector('aside[aria-label="Side panel"]').textContent.includes('Loss aversion')`), 'the file shown beside the chat');
  await shot(driver, 'pim-page-document');

  // A new chat empties the page; the saved one comes back from the rail's list.
  const rail = await until(() => visible(driver, 'nav[aria-label="Chats and projects"]'), 'the rail');
  await driver.executeScript(`[...document.querySelectorAll('nav[aria-label="Chats and projects"] button')].find((b) => b.textContent.trim() === 'New chat').click()`);
  await until(() => driver.executeScript("return !document.querySelector('main [role=log]')"), 'an empty chat');
  const entry = await until(() => visible(driver, 'nav [aria-label="Recent chats"] li button'), 'the saved chat in the rail');
  await entry.click();
  await until(() => driver.executeScript("return (document.querySelector('main [role=log]') || {}).textContent || ''").then((s) => s.includes(ANSWER)), 'the chat reopened on the Pim page');
  assert.ok(rail);
  await bothThemes(driver, 'pim-page');

  // Carry on from the page: a follow-up goes with the earlier turns.
  standin.enqueue(turn(text('Prospect theory, from Kahneman and Tversky.')));
  const pageBox = await visible(driver, 'main textarea[aria-label="Message Pim"]');
  await pageBox.sendKeys('Which theory is that from?', Key.ENTER);
  await until(async () => (await sendIfAsked(driver)) || (await driver.executeScript("return document.querySelector('main [role=log]').textContent.includes('Prospect theory')")), 'the follow-up answer');
  await until(() => driver.executeScript("return document.querySelector('main [role=log]').textContent.includes('Prospect theory')"), 'the follow-up answer');
  const roles = standin.requests.at(-1).body.messages.map((m) => m.role);
  assert.deepEqual(roles.slice(-3), ['user', 'assistant', 'user']);

  // A project made on the page is entered: its home, its panel and a folder in the notes.
  // The send confirmation may still be leaving, over the page, after the answer has come.
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog]')"), 'the confirmation gone');
  await (await visible(driver, 'nav[aria-label="Chats and projects"] button[aria-label="New project"]')).click();
  const dialog = await until(() => visible(driver, '[role=dialog][aria-modal=true]'), 'the project dialog');
  await (await dialog.findElement(By.css('input[maxlength="60"]'))).sendKeys('Behavioural economics');
  await (await dialog.findElement(By.xpath(".//button[normalize-space()='Make project']"))).click();
  await until(() => driver.executeScript(`return (document.querySelector('main textarea[aria-label="Message Pim"]') || {}).placeholder === 'Ask Pim about Behavioural economics'`), 'the new project entered');
  await until(() => visible(driver, 'aside[aria-label="Side panel"]'), 'the project panel');
  await until(() => driver.executeScript(`return !document.querySelector('aside[aria-label="Side panel"]').textContent.includes('Counting')`), 'what Pim can see, counted');
  assert.ok(existsSync(join(home.home, 'Documents', 'Tessel', 'Pim', 'Projects', 'Behavioural economics', 'Knowledge')));
  await bothThemes(driver, 'pim-project');

  // Files dragged over the panel show where they would go; leaving takes the overlay away.
  const dragged = (type) => `const panel = document.querySelector('aside[aria-label="Side panel"] section');
    const data = new DataTransfer();
    data.items.add(new File(['x'], 'notes.txt', { type: 'text/plain' }));
    panel.dispatchEvent(new DragEvent('${type}', { bubbles: true, cancelable: true, dataTransfer: data }));`;
  await driver.executeScript(dragged('dragover'));
  await until(() => driver.executeScript(`return document.querySelector('aside[aria-label="Side panel"]').textContent.includes('Drop to add to the project')`), 'the drop overlay');
  await shot(driver, 'pim-project-drop');
  await driver.executeScript(dragged('dragleave'));
  await until(() => driver.executeScript(`return !document.querySelector('aside[aria-label="Side panel"]').textContent.includes('Drop to add to the project')`), 'the drop overlay gone');
});
