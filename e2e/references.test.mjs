// The references desk in the real application, driven from the workspace
// window the way the persona's panel drives it: a link copied to the system
// clipboard is read by the native capture, kept under the unit of the page
// open, and the unit's sheet lands in the notes folder and on the clipboard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, invokeFromPage, until, keychainMissing, workspaceMounted, waitForMounted, clickSteady, holdsStill } from './harness.mjs';
import { createRequire } from 'node:module';
import { startCanvasStandin, TIMETABLE_HOST } from './standins/canvas.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';
const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, until: waitUntil } = require('selenium-webdriver');

const ARTICLE = '/articles/loss-aversion';
const LINK = `https://${TIMETABLE_HOST}${ARTICLE}`;

let standin;
let claude;
let home;
let app;
let notes;

before(async () => {
  standin = await startCanvasStandin();
  standin.pages.set(
    ARTICLE,
    `<!DOCTYPE html><html><head>
      <title>Loss aversion, explained | Harbourside Economics</title>
      <meta property="og:site_name" content="Harbourside Economics">
      <meta name="author" content="Kim Lee">
      <meta property="article:published_time" content="2024-03-05T09:00:00+11:00">
    </head><body><p>Losses loom larger than gains.</p></body></html>`,
  );
  claude = await startClaudeStandin();
  home = makeHome();
  notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(notes, { recursive: true });
  app = await startApp({ home, env: { ...standin.appEnv(), ...claude.appEnv() }, ready: ({ driver }) => workspaceMounted(driver) });
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await standin?.close();
  await claude?.close();
});

const emitIntent = (intent) => invokeFromPage(app.driver, 'plugin:event|emit', { event: 'pim://intent', payload: intent });

// The desk starts with the persona's host, after the page's first frame: an
// intent sent before it listens goes unheard, as an event before its listener
// does. Every page load waits for it again.
const deskListening = (driver) =>
  until(async () => (await driver.executeScript('return window.__tessel?.deskListening === true')) || null, 'the references desk listening');

const stored = () => app.driver.executeScript("return JSON.parse(localStorage.getItem('tessel-pim-references') || '[]')");

function clipboard() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5_000 });
}

test('a copied link becomes a reference under the unit open, and the sheet is written and copied', async () => {
  const { driver } = app;
  await driver.executeScript("window.location.hash = '#/units/ECON1101/weeks'");
  await deskListening(driver);

  // The student copies a link, then presses Paste link in the panel.
  assert.deepEqual(await invokeFromPage(driver, 'refs_copy', { text: LINK }), { ok: null });
  const fetched = await invokeFromPage(driver, 'refs_fetch');
  assert.ok(fetched.ok, `refs_fetch failed: ${JSON.stringify(fetched)}`);
  assert.equal(fetched.ok.url, LINK);
  await emitIntent({ kind: 'ref-add', page: fetched.ok });

  const [kept] = await until(async () => {
    const list = await stored();
    return list.length ? list : null;
  }, 'the kept reference');
  assert.equal(kept.url, LINK);
  assert.equal(kept.unit, 'ECON1101');
  assert.equal(kept.author, 'Kim Lee');
  assert.equal(kept.site, 'Harbourside Economics');
  assert.match(kept.title, /^Loss aversion, explained/);

  await emitIntent({ kind: 'ref-sheet' });
  const sheetFile = join(notes, 'ECON1101', 'References.md');
  await until(() => existsSync(sheetFile), 'References.md in the unit folder');
  const sheet = readFileSync(sheetFile, 'utf8');
  assert.match(sheet, /^---\ntags: \[references, alderplus, econ1101\]\nstyle: APA 7\n/);
  assert.ok(sheet.includes(`- Kim Lee. (2024, March 5). ${kept.title}. Harbourside Economics. ${LINK}\n`), sheet);
  assert.equal(await until(() => (clipboard() === sheet ? true : null), 'the sheet on the clipboard'), true);

  // The list outlives a reload of the workspace.
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await until(async () => JSON.stringify((await stored()).map((r) => r.id)) === JSON.stringify([kept.id]), 'the kept list after the reload');
});

test('Pim fills what a page did not say, after the student agrees to send it', async (t) => {
  const { driver } = app;
  const stored0 = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: claude.key });
  if ('err' in stored0) return keychainMissing(t, stored0.err);
  // The page was loaded again at the end of the test before.
  await deskListening(driver);
  await driver.executeScript("window.location.hash = '#/units/LAWS1001'");

  // A page that could not be read keeps only its link.
  await emitIntent({ kind: 'ref-add', page: { url: 'https://example.org/unread', title: '', site: 'example.org', author: '', published: '', untitled: true } });
  const unread = await until(async () => (await stored()).find((r) => r.unit === 'LAWS1001') ?? null, 'the unread page kept');

  claude.enqueue(turn(text(`Here is what I found:\n[{"id": ${JSON.stringify(unread.id)}, "title": "Unread page", "published": "2023-11"}]`)));
  await emitIntent({ kind: 'ref-fill' });
  const SEND = "//div[@role='dialog']//button[normalize-space()='Send']";
  await driver.wait(waitUntil.elementLocated(By.xpath(SEND)), 15_000);
  if (process.env.TESSEL_SHOTS) {
    await holdsStill(driver, 'div[role=dialog]', 'the send dialog holding still');
    execFileSync('import', ['-window', 'root', join(process.env.TESSEL_SHOTS, 'references-fill.png')]);
  }
  const dialog = await driver.executeScript("return document.querySelector('div[role=dialog]').textContent");
  assert.match(dialog, /Links and titles of 1 reference/);
  assert.match(dialog, /LAWS1001/);
  await clickSteady(driver, By.xpath(SEND), 'Send in the dialog');

  const filled = await until(async () => {
    const r = (await stored()).find((x) => x.id === unread.id);
    return r?.filled ? r : null;
  }, 'the filled reference', 30_000);
  assert.deepEqual([filled.title, filled.published, filled.author, filled.filled], ['Unread page', '2023-11', '', ['title', 'published']]);
  assert.equal(claude.requests.length, 1);
  const prompt = JSON.stringify(claude.requests[0].body.messages);
  assert.ok(prompt.includes('https://example.org/unread'));
  assert.ok(!prompt.includes('loss-aversion'), 'only the unit open is asked about');
});
