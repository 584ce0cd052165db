// Files in the notes folder are read through the extraction client, its
// module worker and the reader libraries, all from the app's own origin and
// under the page's security policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startApp, makeHome, switchToSurface, waitForMounted } from './harness.mjs';

const FIXTURES = join(ROOT, 'e2e/fixtures');
let home;
let app;
let notes;

/** The built file in web/dist/assets whose name starts with the prefix. */
function asset(prefix) {
  const name = readdirSync(join(ROOT, 'web/dist/assets')).find((f) => f.startsWith(prefix) && f.endsWith('.js'));
  assert.ok(name, `no ${prefix} asset`);
  return `/assets/${name}`;
}

/** Runs the extraction client in the page on each path; returns the results (or error messages) and any policy violations. */
async function extractInPage(paths, options = {}) {
  return app.driver.executeAsyncScript(
    `const [client, paths, options, done] = arguments;
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
    import(client).then(async (m) => {
      const results = [];
      for (const p of paths) {
        try { results.push(await m.extractFile(p, options)); }
        catch (e) { results.push({ error: String(e && e.message || e) }); }
      }
      done({ results, violations });
    }, (e) => done({ error: String(e) }));`,
    asset('extraction-'),
    paths,
    options,
  );
}

before(async () => {
  home = makeHome();
  notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(join(notes, 'PHYS1002', 'files'), { recursive: true });
  for (const f of ['lecture.pdf', 'essay.docx', 'marks.xlsx', 'deck.pptx']) copyFileSync(join(FIXTURES, f), join(notes, 'PHYS1002', 'files', f));
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

test('a PDF, a Word document, a workbook and a deck in the notes folder are read on the worker', async () => {
  const dir = join(notes, 'PHYS1002', 'files');
  const paths = ['lecture.pdf', 'essay.docx', 'marks.xlsx', 'deck.pptx'].map((f) => join(dir, f));
  const { results, violations, error } = await extractInPage(paths);
  assert.equal(error, undefined);
  assert.deepEqual(violations, []);
  const [pdf, docx, sheet, deck] = results;
  assert.deepEqual(
    { kind: pdf.kind, text: pdf.text, pages: pdf.pages, source: pdf.source },
    { kind: 'pdf', text: 'Week 3: Thermodynamics\nEnergy is conserved.\n\nEntropy never falls\nin a closed system.', pages: 2, source: 'extracted' },
  );
  assert.equal(docx.text, 'Essay plan\n\nArgue from the data.');
  assert.deepEqual([sheet.text, sheet.sheets], ['## Marks\nUnit\tMark\nPHYS1002\t71\n\n## Notes\nResubmit lab 2', ['Marks', 'Notes']]);
  assert.deepEqual(
    deck.slides.map((s) => [s.index, s.title, s.lines, s.images.length]),
    [
      [1, 'Introduction', [], 0],
      [2, 'Summary', ['Heat flows downhill'], 1],
    ],
  );
  assert.match(deck.slides[1].images[0], /^data:image\/png;base64,/);

  // Files in a folder named "files" cache beside that folder; decks are never written.
  const cached = join(notes, 'PHYS1002', '_extracted');
  const written = readdirSync(cached).sort();
  assert.equal(written.length, 3, written.join(', '));
  assert.ok(written.every((f) => f.endsWith('.json') && !f.includes('deck')), written.join(', '));
  const entry = JSON.parse(readFileSync(join(cached, written.find((f) => f.endsWith('-lecture.json'))), 'utf8'));
  assert.deepEqual([entry.v, entry.name, entry.result.text.startsWith('Week 3')], [1, 'lecture.pdf', true]);

  // The same page asks again: memory answers.
  const again = await extractInPage([paths[0]]);
  assert.equal(again.results[0].source, 'cache');
});

test('damaged files in the notes folder give one sentence each and leave no cache entry', async () => {
  const broken = join(notes, 'broken.pdf');
  const bad = join(notes, 'bad.docx');
  writeFileSync(broken, '%PDF-1.4\nnothing after the header');
  writeFileSync(bad, 'a Word name on plain words');
  const { results, violations } = await extractInPage([broken, bad]);
  assert.deepEqual(violations, []);
  assert.deepEqual(results, [
    { error: "Couldn't read broken.pdf: it is not a readable PDF." },
    { error: "Couldn't read bad.docx: it is not a readable Word document." },
  ]);
  assert.equal(existsSync(join(notes, '_extracted')), false);
});

test('the worker module, loaded into the page as the fallback, reads a PDF there too', async () => {
  const pdf = [...readFileSync(join(FIXTURES, 'lecture.pdf'))];
  const reply = await app.driver.executeAsyncScript(
    `const [url, bytes, done] = arguments;
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    import(url).then(async () => {
      const answer = globalThis[Symbol.for('tessel.extraction.answer')];
      const reply = await answer({ id: 1, kind: 'pdf', bytes: new Uint8Array(bytes), name: 'lecture.pdf', mimeType: 'application/pdf', maxChars: 30 });
      done({ reply, violations });
    }, (e) => done({ error: String(e) }));`,
    asset('extract.worker-'),
    pdf,
  );
  assert.equal(reply.error, undefined);
  assert.deepEqual(reply.violations, []);
  assert.deepEqual(
    { ok: reply.reply.ok, text: reply.reply.result.text, truncated: reply.reply.result.truncated },
    { ok: true, text: 'Week 3: Thermodynamics\nEnergy …', truncated: true },
  );
});
