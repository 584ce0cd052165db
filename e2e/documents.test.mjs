// The document viewer in the running application: a PDF in the notes folder
// page by page, a deck through conversion when no preview can be made, and a
// deck through the preview tool, each with the caption of its road; a file it
// cannot show, with the ways out of the app. A document and a workbook of one
// sheet with a chart pasted on it preview through the office suite as their
// own kinds, the chart inlined into the sheet's page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, clickSteady, openWorkspaceAt, makeHome, until, lines, screenshot } from './harness.mjs';

const require = createRequire(join(ROOT, 'web/package.json'));
const { By } = require('selenium-webdriver');
const FIXTURES = join(ROOT, 'e2e/fixtures');
const SHOTS = process.env.TESSEL_SHOTS;
// The office suite starts from nothing in each run.
const SUITE_MS = 120_000;
let home;
let notes;

async function shoot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await screenshot(driver), 'base64'));
}

// A start whose page never appears quits the app it started, so the run
// goes on to its next test instead of waiting on a running app.
const open = (env) => openWorkspaceAt(home, null, { env });

const text = (driver) => driver.executeScript('return document.body.innerText');
const go = (driver, path) => driver.executeScript(`window.location.hash = '#/document?path=' + encodeURIComponent(arguments[0])`, path);

// Two slides, written by the office suite itself so that it can read them back.
const DECK = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="3cm" svg:width="24cm" svg:height="4cm"><draw:text-box><text:p>Week 3: Thermodynamics</text:p></draw:text-box></draw:frame></draw:page>
<draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="3cm" svg:width="24cm" svg:height="4cm"><draw:text-box><text:p>Entropy never falls</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>`;

function makeDeck(folder) {
  const scratch = mkdtempSync(join(tmpdir(), 'tessel-deck-'));
  try {
    writeFileSync(join(scratch, 'deck.fodp'), DECK);
    const made = spawnSync(
      process.env.TESSEL_SOFFICE || 'soffice',
      ['--headless', '--norestore', `-env:UserInstallation=file://${scratch}/profile`, '--convert-to', 'pptx', '--outdir', folder, join(scratch, 'deck.fodp')],
      { timeout: SUITE_MS, stdio: 'ignore' },
    );
    assert.ok(existsSync(join(folder, 'deck.pptx')), `the office suite made no deck (status ${made.status})`);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

before(() => {
  home = makeHome();
  notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(join(notes, 'PHYS1002'), { recursive: true });
  copyFileSync(join(FIXTURES, 'lecture.pdf'), join(notes, 'PHYS1002', 'lecture.pdf'));
  makeDeck(join(notes, 'PHYS1002'));
  copyFileSync(join(FIXTURES, 'essay.docx'), join(notes, 'PHYS1002', 'essay.docx'));
  copyFileSync(join(ROOT, 'tests/fixtures/picture-sheet.xlsx'), join(notes, 'PHYS1002', 'marks-plot.xlsx'));
});

after(() => home?.dispose());

test('a PDF opens page by page, and a deck no preview can be made of opens through conversion', async () => {
  // A preview tool that makes nothing: the viewer goes on to conversion.
  const app = await open({ TESSEL_PREVIEW_TOOL: '/bin/false' });
  const { driver } = app;
  try {
    await go(driver, 'PHYS1002/lecture.pdf');
    await until(async () => (await driver.findElements(By.css('canvas[aria-label="lecture.pdf, page 1 of 2"]'))).length === 1, 'the first page');
    let body = await text(driver);
    assert.match(body, /1 \/ 2/);
    assert.doesNotMatch(body, /converted on this computer/);
    // Drawn, not blank: some pixel of the page is dark.
    const inked = () =>
      driver.executeScript(`const c = document.querySelector('canvas[aria-label^="lecture.pdf, page"]');
        const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
        for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) return true; return false;`);
    await until(inked, 'ink on the first page');
    await shoot(driver, 'viewer-pdf-page-1');
    await driver.findElement(By.xpath("//button[normalize-space()='Next']")).click();
    await until(async () => (await driver.findElements(By.css('canvas[aria-label="lecture.pdf, page 2 of 2"]'))).length === 1, 'the second page');
    assert.match(await text(driver), /2 \/ 2/);
    assert.equal(await driver.findElement(By.xpath("//button[normalize-space()='Next']")).isEnabled(), false);
    await until(inked, 'ink on the second page');
    await shoot(driver, 'viewer-pdf-page-2');
    // Home goes back to the first page.
    await driver.executeScript("window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home' }))");
    await until(async () => /1 \/ 2/.test(await text(driver)), 'the first page again');

    await go(driver, 'PHYS1002/deck.pptx');
    await until(async () => /Real pages, converted on this computer\./.test(await text(driver)), 'the converted deck', SUITE_MS);
    body = await text(driver);
    assert.match(body, /1 \/ 2/);
    assert.ok(existsSync(join(notes, 'PHYS1002', '_converted', 'deck.pptx.pdf')));
    await until(async () => (await driver.findElements(By.css('canvas[aria-label="deck.pptx, page 1 of 2"]'))).length === 1, 'the first slide');
    await shoot(driver, 'viewer-deck-converted');
  } finally {
    await app.quit();
  }
});

test('a deck previews as slides in sandboxed frames', async () => {
  const app = await open({});
  const { driver } = app;
  try {
    await go(driver, 'PHYS1002/deck.pptx');
    await until(async () => /A preview drawn on this computer by the office suite\./.test(await text(driver)), 'the previewed deck', SUITE_MS);
    const frames = await driver.executeScript(
      `return [...document.querySelectorAll('iframe')].map((f) => ({ sandbox: f.getAttribute('sandbox'), referrer: f.getAttribute('referrerpolicy'), label: f.getAttribute('aria-label'), html: f.srcdoc.length }))`,
    );
    assert.deepEqual(
      frames.map((f) => [f.sandbox, f.referrer, f.label]),
      [['', 'no-referrer', 'deck.pptx, slide 1 of 2']],
    );
    assert.ok(frames[0].html > 1000);
    await shoot(driver, 'viewer-deck-preview');
  } finally {
    await app.quit();
  }
});

test('a document and a one-sheet workbook with a picture preview as their own kinds', async () => {
  const app = await open({});
  const { driver } = app;
  const frames = () =>
    driver.executeScript(`return [...document.querySelectorAll('iframe')].map((f) => ({ sandbox: f.getAttribute('sandbox'), label: f.getAttribute('aria-label'), html: f.srcdoc }))`);
  try {
    await go(driver, 'PHYS1002/essay.docx');
    await until(async () => /A preview drawn on this computer by the office suite\./.test(await text(driver)), 'the previewed document', SUITE_MS);
    assert.deepEqual((await frames()).map((f) => [f.sandbox, f.label]), [['', 'essay.docx, page 1 of 1']]);
    await shoot(driver, 'viewer-docx-preview');

    await go(driver, 'PHYS1002/marks-plot.xlsx');
    await until(async () => (await frames()).some((f) => f.label === 'marks-plot.xlsx, sheet 1 of 1'), 'the previewed sheet', SUITE_MS);
    const [sheet] = await frames();
    assert.equal(sheet.sandbox, '');
    assert.match(sheet.html, /81/);
    // The chart is in the page itself: the frame loads nothing from anywhere.
    assert.match(sheet.html, /<img[^>]* src="data:image\/png;base64,/);
    assert.doesNotMatch(sheet.html, /marks-plot_html_|in_html_/);
    assert.match(await text(driver), /A preview drawn on this computer by the office suite\./);
    await shoot(driver, 'viewer-xlsx-picture');
  } finally {
    await app.quit();
  }
});

test('a file the viewer cannot show: its path, the default application and Files', async () => {
  writeFileSync(join(notes, 'PHYS1002', 'data.sav'), Buffer.from([0, 1, 2, 3, 250, 251, 252, 253]));
  const log = join(home.home, 'opened');
  const opener = join(home.home, 'record-open.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(opener, 0o755);
  const app = await open({ TESSEL_OPENER: opener });
  const { driver } = app;
  try {
    await go(driver, 'PHYS1002/data.sav');
    await until(async () => /Tessel has no reader for this kind of file\./.test(await text(driver)), 'the fallback');
    const fallback = await driver.findElement(By.css('[role="alert"]')).getText();
    assert.match(fallback, /PHYS1002\/data\.sav/);
    // Nothing sends the student to a Mac application by hand.
    assert.doesNotMatch(fallback, /Preview|Finder|cmd|⌘|\bMac\b/);
    await shoot(driver, 'viewer-fallback');

    // Not a kind Tessel opens from here: the reason is shown, nothing runs.
    await driver.findElement(By.xpath('//button[normalize-space()="Open in default app"]')).click();
    await until(async () => /Tessel only opens documents, sheets, decks, pictures and text from here/.test(await text(driver)), 'the refusal');
    assert.deepEqual(lines(log), []);

    // Shown in Files: the file manager opens its folder.
    // The refusal's line came in above it: click where the button is now.
    await clickSteady(driver, By.xpath('//button[normalize-space()="Show in Files"]'), 'Show in Files');
    assert.deepEqual(await until(() => lines(log).length && lines(log), 'the folder to open', 30_000), [join(notes, 'PHYS1002')]);
  } finally {
    await app.quit();
  }
});
