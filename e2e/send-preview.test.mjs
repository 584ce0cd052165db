// The send confirmation lists what goes to Claude: each question asked in the
// running app is held against the request the Claude stand-in received, item
// by item and character by character, on a lecture page (the slide, the
// notes beside it, a file and a picture), in a unit with earlier turns and a
// memory note, in an assessment's workspace and in a Pim project.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, invokeFromPage, until, workspaceApp, shot, keychainMissing, storeAndReload } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const UNIT = 'ABCD1234';
const SLIDES = `${UNIT}/Lectures/slides.pdf`;
const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

let canvas;
let claude;

const run = workspaceApp({
  standins: async () => ([canvas, claude] = await Promise.all([startCanvasStandin(), startClaudeStandin()])),
  prepare: (home) => {
    const notes = join(home.home, 'Documents', 'Tessel');
    mkdirSync(join(notes, UNIT, 'Lectures'), { recursive: true });
    copyFileSync(join(ROOT, 'e2e/fixtures/slides.pdf'), join(notes, SLIDES));
  },
  secrets: ['canvas_token', 'anthropic_api_key'],
});

const bodyText = (driver) => driver.executeScript('return document.body.innerText');

// ------------------------------------------------------------ what the stand-in received

const blocksOf = (content) => (typeof content === 'string' ? [{ type: 'text', text: content }] : content);

/** A fenced block's inner text, or the text itself. */
function fenced(s) {
  const m = /^<<<.* ([0-9a-f]{16})\n([\s\S]*)\n.* \1>>>$/.exec(s);
  return m ? m[2] : s;
}

/** The parts of a received request, measured without the app's help. */
function received(body) {
  const system = body.system.map((b) => b.text).join('\n');
  const messages = body.messages;
  const memoryTurn = messages.length > 2 && messages[1].role === 'assistant' && String(messages[1].content).startsWith('Noted.');
  const last = blocksOf(messages.at(-1).content);
  const all = messages.flatMap((m) => blocksOf(m.content));
  return {
    question: String(last.filter((b) => b.type === 'text').at(-1).text).length,
    scope: [...system.matchAll(/<<<(.+) ([0-9a-f]{16})\n([\s\S]*?)\n\1 \2>>>/g)].map((m) => m[3].length).sort((a, b) => a - b),
    docs: all
      .filter((b) => b.type === 'document')
      .map((b) => (b.source.type === 'base64' ? { title: b.title, pdf: true } : { title: b.title, chars: fenced(b.source.data).length })),
    images: all.filter((b) => b.type === 'image').length,
    earlier: messages
      .slice(memoryTurn ? 2 : 0, -1)
      .flatMap((m) => blocksOf(m.content).filter((b) => b.type === 'text'))
      .reduce((n, b) => n + b.text.length, 0),
    memory: memoryTurn ? blocksOf(messages[0].content).map((b) => ({ text: b.text })) : [],
    system,
  };
}

// ------------------------------------------------------------ what the dialog lists

const sizeOf = (s) => (s === 'Picture' ? 0 : Number(s.replace(/[^0-9]/g, '')));

async function dialogRows(driver) {
  const rows = await driver.executeScript(
    `return [...document.querySelectorAll('[role=dialog] section[aria-label="What will be sent"] li')].map((li) => [...li.querySelectorAll('span')].map((s) => s.textContent))`,
  );
  const inAll = await driver.executeScript(`return document.querySelector('[role=dialog] section[aria-label="What will be sent"] p span:last-child').textContent`);
  return { rows: rows.map(([kind, label, size]) => ({ kind, label, size, chars: sizeOf(size) })), inAll };
}

/** Every row the dialog listed, held against the request that went out. */
function compare(listed, body, expected) {
  const { rows, inAll } = listed;
  const got = received(body);
  const labels = rows.map((r) => r.label);
  if (expected) assert.deepEqual(labels, expected, 'the rows listed, in order');
  assert.deepEqual([rows[0].kind, rows[0].label, rows[0].chars], ['Question', 'Your question', got.question], 'the question first, at its size');

  const used = new Set([0]);
  const take = (i) => used.add(i);
  for (const doc of got.docs) {
    const at = rows.map((r, i) => (r.label === doc.title || r.label === `Your notes, with ${doc.title}` ? i : -1)).filter((i) => i >= 0);
    assert.ok(at.length > 0, `${doc.title} is listed`);
    at.forEach(take);
    if (doc.pdf) assert.ok(rows[at[0]].chars > 0, `${doc.title} has its text counted`);
    else assert.equal(at.reduce((n, i) => n + rows[i].chars, 0), doc.chars, `${doc.title} at its size`);
  }
  const pictures = rows.map((r, i) => (r.size === 'Picture' ? i : -1)).filter((i) => i >= 0);
  pictures.forEach(take);
  assert.equal(pictures.length, got.images, 'one row per picture');
  const earlier = rows.findIndex((r) => r.label === 'Earlier in this chat');
  if (earlier >= 0) take(earlier);
  assert.equal(earlier >= 0 ? rows[earlier].chars : 0, got.earlier, 'earlier turns at their size');
  const memory = rows.findIndex((r) => / saved memory notes?$/.test(r.label));
  if (memory >= 0) take(memory);
  assert.equal(memory >= 0, got.memory.length > 0, 'the memory turn listed when it goes');
  if (memory >= 0) assert.equal(rows[memory].chars, got.memory[0].text.length, 'the memory notes at their size');
  const instructions = rows.findIndex((r) => r.label === 'Your project instructions');
  if (instructions >= 0) {
    take(instructions);
    assert.ok(got.system.includes(`for this project. Follow them where they do not conflict with the rules above:\n`), 'the instructions go in the system prompt');
  }
  // Whatever is left is the scope material: the fenced blocks of the system prompt.
  const scope = rows.filter((_, i) => !used.has(i)).map((r) => r.chars).sort((a, b) => a - b);
  assert.deepEqual(scope, got.scope, 'the scope material, block by block');
  const total = rows.reduce((n, r) => n + r.chars, 0);
  assert.equal(inAll, `${rows.length === 1 ? '1 item' : `${rows.length} items`}, ${total === 1 ? '1 character' : `${total.toLocaleString('en-AU')} characters`}`);
}

/** Types the question, reads the dialog, sends, and holds the list against the request. */
async function askAndCompare(driver, boxCss, question, expected, name) {
  const before = claude.requests.length;
  // The composer is drawn again as the chat changes: find it each time.
  const box = await until(() => visible(driver, boxCss), 'the composer');
  await box.sendKeys(question, Key.ENTER);
  await until(() => driver.executeScript(`return !!document.querySelector('[role=dialog] section[aria-label="What will be sent"]')`), 'the send confirmation');
  const listed = await dialogRows(driver);
  await shot(driver, `send-preview-${name}`);
  await driver.findElement(By.xpath("//*[@role='dialog']//button[normalize-space()='Send']")).click();
  await until(() => claude.requests.length > before, 'the request at the stand-in', 30_000);
  compare(listed, claude.requests.at(-1).body, expected);
  await until(() => driver.executeScript("return !document.querySelector('[role=dialog]')"), 'the confirmation gone');
  return listed;
}

async function drop(driver, target, files) {
  await driver.executeScript(
    `const dt = new DataTransfer();
     for (const [name, type, data, b64] of arguments[1]) {
       const bytes = b64 ? Uint8Array.from(atob(data), (c) => c.charCodeAt(0)) : new TextEncoder().encode(data);
       dt.items.add(new File([bytes], name, { type }));
     }
     const el = document.querySelector(arguments[0]);
     for (const type of ['dragover', 'drop']) el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));`,
    target,
    files,
  );
}

const visible = (driver, css) => driver.findElements(By.css(css)).then((found) => found[0] ?? null);

/** Opens the Ask panel when it is closed, and starts a new chat in it when it holds one. */
async function freshPanel(driver) {
  // Opened afresh, so the panel's header carries its actions on the page now shown.
  const open = await visible(driver, '#agent-panel');
  if (open) {
    await driver.executeScript(`document.querySelector('[aria-label="Close Pim"]')?.click()`);
    await until(async () => !(await visible(driver, '#agent-panel')), 'the panel closed');
  }
  await (await until(() => visible(driver, 'header button[aria-label="Ask Pim"]'), 'the Ask Pim button')).click();
  await until(() => visible(driver, '#agent-panel textarea[aria-label="Message Pim"]'), 'the Ask panel');
  // The header's actions join the panel once it is in the document, and a new
  // chat waits for the last answer to end: ask for one until the chat is empty.
  await until(
    () =>
      driver.executeScript(`
        if (!document.querySelector('#agent-panel [role=log]')) return true;
        const b = document.querySelector('#agent-panel button[aria-label="New conversation"]');
        if (b && !b.disabled) b.click();
        return false;`),
    'an empty chat',
  );
}

test('each question lists what the stand-in then receives, in every scope', async (t) => {
  const { driver } = run.app;
  for (const [key, value] of [
    ['canvas_token', canvas.token],
    ['anthropic_api_key', claude.key],
  ]) {
    const stored = await invokeFromPage(driver, 'secret_set', { key, value });
    if ('err' in stored) return keychainMissing(t, stored.err);
  }
  // The week's record names its slides, as a download from Canvas would have.
  const record = { unit: UNIT, week: 3, kind: 'lecture', sessionPath: null, updatedAt: null, notes: '', transcript: '', slides: { name: 'slides.pdf', path: SLIDES }, generated: {} };
  await storeAndReload(driver, { 'tessel-notes': JSON.stringify({ [`${UNIT}|lecture|3`]: record }) }, { hash: `#/units/${UNIT}/weeks/3?stream=lecture` });

  // On a lecture page: the slide, the notes beside it, a file and a picture; no memory, nothing earlier.
  await until(async () => /Slide 1 of 4/.test(await bodyText(driver)), 'the slides to open', 30_000);
  const field = await driver.findElement(By.css("textarea[aria-label='My notes']"));
  await field.sendKeys('Prospect theory: losses hurt more than gains.');
  await driver.findElement(By.xpath("//header//button[normalize-space()='Ask']")).click();
  const PANEL_BOX = '#agent-panel textarea[aria-label="Message Pim"]';
  await until(() => visible(driver, PANEL_BOX), 'the Ask panel');
  await until(() => driver.executeScript("return !document.querySelector('#agent-panel').textContent.includes('Pim is not set up yet')"), 'the panel to see the key');
  await until(() => visible(driver, '#agent-panel [aria-label="Attached files"]'), 'the slides attached', 30_000);
  await drop(driver, '#agent-panel textarea', [
    ['reading.md', 'text/markdown', '# Reading\n\nLoss aversion: losses loom about twice as large as gains.\n', false],
    ['diagram.png', 'image/png', PNG, true],
  ]);
  await until(
    () => driver.executeScript(`return document.querySelectorAll('#agent-panel [aria-label="Attached files"] li').length`).then((n) => n >= 3),
    'the file and the picture attached',
  );
  const page = await askAndCompare(driver, PANEL_BOX, 'What does this slide say about losses?', null, 'page');
  const pageLabels = page.rows.map((r) => r.label);
  assert.ok(pageLabels.some((l) => l.startsWith('Your notes, with ')), 'the notes beside the slide are listed');
  assert.ok(pageLabels.includes('reading.md') && pageLabels.includes('diagram.png') && pageLabels.includes('slides.pdf'));
  assert.ok(pageLabels.includes(`${UNIT} project folders`), 'the unit material of the week page');
  assert.ok(!pageLabels.includes('Earlier in this chat') && !pageLabels.some((l) => /memory note/.test(l)));

  // Kept in memory, then a follow-up: earlier turns and the memory note go too.
  await until(() => driver.executeScript(`return [...document.querySelectorAll('#agent-panel button')].some((b) => b.textContent.trim() === 'Remember this' && !b.disabled)`), 'the answer');
  await driver.executeScript(`[...document.querySelectorAll('#agent-panel button')].filter((b) => b.textContent.trim() === 'Remember this').at(-1).click()`);
  await until(async () => /Remembered/.test(await bodyText(driver)), 'the memory kept');
  const followUp = await askAndCompare(driver, PANEL_BOX, 'And how much larger?', null, 'follow-up');
  const followLabels = followUp.rows.map((r) => r.label);
  assert.ok(followLabels.includes('Earlier in this chat'));
  assert.ok(followLabels.includes('1 saved memory note'));
  assert.ok(followLabels.indexOf('Earlier in this chat') < followLabels.indexOf('1 saved memory note'));

  // A unit, in a new chat: the unit's material and the memory note.
  await driver.executeScript(`location.hash = '#/units/${UNIT}'`);
  await freshPanel(driver);
  await until(() => driver.executeScript(`return (document.querySelector('#agent-panel textarea') || {}).placeholder === 'Ask about ${UNIT}'`), 'the unit scope');
  await askAndCompare(driver, PANEL_BOX, 'What is due soon?', ['Your question', `${UNIT} project folders`, '1 saved memory note'], 'unit');

  // An assessment's workspace: its brief, rubric and draft.
  await driver.executeScript(`location.hash = '#/units/${UNIT}/assessments/101%3A1006'`);
  await until(async () => /Your files/.test(await bodyText(driver)) && /draft\.md/.test(await bodyText(driver)), 'the workspace of the final exam', 30_000);
  await freshPanel(driver);
  await until(() => driver.executeScript("return /Final exam/.test(document.querySelector('#agent-panel').textContent)"), 'the workspace scope');
  const assessment = await askAndCompare(driver, PANEL_BOX, 'What does the rubric reward most?', null, 'assessment');
  assert.deepEqual(assessment.rows.slice(0, 3).map((r) => r.label), ['Your question', 'Brief', 'Rubric']);

  // A Pim project: its folder list and instructions.
  await (await visible(driver, '#agent-panel button[aria-label="Close Pim"]'))?.click();
  await driver.executeScript("location.hash = '#/pim'");
  await (await until(() => visible(driver, 'nav[aria-label="Chats and projects"] button[aria-label="New project"]'), 'the rail')).click();
  const dialog = await until(() => visible(driver, '[role=dialog][aria-modal=true]'), 'the project dialog');
  await (await dialog.findElement(By.css('input[maxlength="60"]'))).sendKeys('Behavioural economics');
  await (await dialog.findElement(By.css('textarea[maxlength="4000"]'))).sendKeys('Answer as a tutor would, and cite the page.');
  await (await dialog.findElement(By.xpath(".//button[normalize-space()='Make project']"))).click();
  await until(() => driver.executeScript(`return (document.querySelector('main textarea[aria-label="Message Pim"]') || {}).placeholder === 'Ask Pim about Behavioural economics'`), 'the project entered');
  const project = await askAndCompare(driver, 'main textarea[aria-label="Message Pim"]', "What's in this project's folder?", null, 'project');
  const projectLabels = project.rows.map((r) => r.label);
  assert.deepEqual(projectLabels.slice(0, 2), ['Your question', 'Folder list']);
  assert.ok(projectLabels.includes('Your project instructions'));
  assert.equal(project.rows.find((r) => r.label === 'Your project instructions').chars, 'Answer as a tutor would, and cite the page.'.length);
});
