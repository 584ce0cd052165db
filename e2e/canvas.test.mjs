// The real application reads Canvas from the stand-in and downloads a unit's
// materials into the notes folder. The app reaches the stand-in as its own
// Canvas host through the test network it sets up only under --automation;
// the token goes in through the keychain layer like a student's would.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeFromPage, workspaceApp, keychainMissing, until } from './harness.mjs';
import { startCanvasStandin, FILE_HOST, CANVAS_HOST } from './standins/canvas.mjs';

let standin;
let notes;

const run = workspaceApp({
  standins: async () => [(standin = await startCanvasStandin({ pageSize: 3, fileHost: FILE_HOST }))],
  // The default notes folder: "Tessel" in the Documents folder.
  prepare: (home) => {
    notes = join(home.home, 'Documents', 'Tessel');
    mkdirSync(join(notes, 'ABCD1234', 'Tutorials'), { recursive: true });
  },
});

/** Runs `body` (an async function's text, given the canvas module as `canvas`) in the page. */
async function inPage(driver, body, ...args) {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const features = window.__tesselFeatures;
     if (!features) return done({ err: 'the page exposes no features to this session' });
     features.canvas().then((canvas) => (async (canvas, ...args) => { ${body} })(canvas, ...args))
       .then((ok) => done({ ok }), (e) => done({ err: e && e.message ? e.name + ': ' + e.message : String(e) }));`,
    ...args,
  );
}

test('the snapshot and a unit\'s materials come from the Canvas stand-in into the notes folder', async (t) => {
  const { driver } = run.app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
  if ('err' in stored) return keychainMissing(t, stored.err);
  // A file of the student's own where a download would land.
  writeFileSync(join(notes, 'ABCD1234', 'Tutorials', 'tutorial-1.pdf'), 'my annotated copy');

  // A plain read asked while a forced load runs joins it: one set of requests.
  // The app's own first load may have run already, or may be under way (no
  // longer joined once the kept snapshot is forgotten): each load reads the
  // student once and the courses in three pages.
  const selfReads = () => standin.requests.filter((r) => r.path === '/api/v1/users/self').length;
  const before = selfReads();
  const snap = await inPage(
    driver,
    `canvas.forgetSnapshot();
     const [a, b] = await Promise.all([canvas.snapshot({ force: true }), canvas.snapshot()]);
     if (a !== b) throw new Error('the plain read did not join the load under way');
     return a;`,
  );
  assert.ok('ok' in snap, JSON.stringify(snap));
  assert.equal(snap.ok.me.name, 'Ada');
  assert.deepEqual(snap.ok.units.map((u) => u.code), ['ABCD1234', 'BIOL2001']);
  assert.equal(snap.ok.assessments.find((a) => a.name === 'Essay 2').mark, 88);
  assert.ok(selfReads() - before <= 2, `${selfReads() - before} loads for ours and the app's`);
  // Three pages of courses a load, each with the token; the page's own requests never carried it.
  // The app's own load, when it began after ours, is waited for: counted whole, never in part.
  const courseReads = await until(() => {
    const reads = standin.requests.filter((r) => r.path === '/api/v1/courses');
    return reads.length === 3 * selfReads() && reads;
  }, 'every load to read all three pages of courses');
  assert.ok(selfReads() >= 1 && selfReads() <= 2, `${selfReads()} loads`);
  assert.ok(courseReads.every((r) => r.authorization === `Bearer ${standin.token}` && r.host === 'canvas.harbourside.edu.au'));

  const downloads = await inPage(
    driver,
    `const pending = await canvas.pendingFiles('ABCD1234');
     const wanted = pending.filter((f) => ['201', '202', '204', '206'].includes(f.fileId));
     const progress = [];
     const outcome = await canvas.downloadFiles('ABCD1234', wanted, { onProgress: (p) => progress.push(p.done + '/' + p.total) });
     const again = await canvas.download('201', 'ABCD1234', 'Lectures');
     const left = await canvas.pendingFiles('ABCD1234');
     return { pending: pending.map((f) => f.fileId), progress, outcome, again, left: left.map((f) => f.fileId) };`,
  );
  assert.ok('ok' in downloads, JSON.stringify(downloads));
  const { pending, progress, outcome, again, left } = downloads.ok;
  assert.deepEqual(pending, ['210', '201', '202', '203', '204', '205', '206', '207']);
  assert.deepEqual(progress, ['0/4', '1/4', '2/4', '3/4', '4/4']);
  assert.deepEqual(outcome.saved.map((s) => s.relativePath), [
    'ABCD1234/Lectures/slides.pdf',
    'ABCD1234/Tutorials/tutorial-1-2.pdf',
    'ABCD1234/Lectures/slides-2.pdf',
  ]);
  assert.deepEqual(outcome.failed.map((f) => [f.file.fileId, f.message]), [['206', 'That file is locked in Canvas']]);
  assert.equal(again.skipped, true);
  assert.deepEqual(left, ['210', '203', '205', '206', '207']);

  // On disk: both same-named slides, the student's file untouched, nothing half-written.
  const bytes = (id) => Buffer.from(standin.data.files.get(id).bytes);
  assert.deepEqual(readFileSync(join(notes, 'ABCD1234', 'Lectures', 'slides.pdf')), bytes('201'));
  assert.deepEqual(readFileSync(join(notes, 'ABCD1234', 'Lectures', 'slides-2.pdf')), bytes('204'));
  assert.deepEqual(readFileSync(join(notes, 'ABCD1234', 'Tutorials', 'tutorial-1-2.pdf')), bytes('202'));
  assert.equal(readFileSync(join(notes, 'ABCD1234', 'Tutorials', 'tutorial-1.pdf'), 'utf8'), 'my annotated copy');
  for (const folder of ['Lectures', 'Tutorials']) {
    assert.deepEqual(readdirSync(join(notes, 'ABCD1234', folder)).filter((n) => n.startsWith('.')), []);
  }
  const manifest = JSON.parse(readFileSync(join(notes, '_tessel', 'materials.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.files).sort(), ['ABCD1234:201', 'ABCD1234:202', 'ABCD1234:204']);
  assert.equal(manifest.files['ABCD1234:204'].path, 'ABCD1234/Lectures/slides-2.pdf');
  assert.equal(manifest.files['ABCD1234:201'].size, 300);

  // The file hops went to the object store's host, without the token.
  const hops = standin.requests.filter((r) => r.path.startsWith('/files/') || r.path.startsWith('/bucket/'));
  assert.ok(hops.some((r) => r.host === FILE_HOST));
  assert.ok(hops.every((r) => r.authorization === null), JSON.stringify(hops));
  assert.ok(!existsSync(join(notes, 'ABCD1234', 'Materials', 'solutions.pdf')));
});

test('a Canvas reply past the size limit is left unread and the page gets the sentence', async (t) => {
  const { driver } = run.app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
  if ('err' in stored) return keychainMissing(t, stored.err);
  // Far past any real page; the app stops reading at its limit, the stand-in when the app leaves.
  standin.oversized.set('/api/v1/courses/101/modules', 300 * 1024 * 1024);
  try {
    const outcome = await invokeFromPage(driver, 'canvas_request', { method: 'GET', path: '/api/v1/courses/101/modules', query: [['per_page', '100']] });
    // Read as any reply that could not be read, so the Canvas card offers to sync again, not a new token.
    assert.deepEqual(outcome, { err: `Couldn't reach ${CANVAS_HOST} (reply larger than 32 MB)`, type: 'string' });
  } finally {
    standin.oversized.delete('/api/v1/courses/101/modules');
  }
  // The next request is answered as usual.
  const self = await invokeFromPage(driver, 'canvas_request', { method: 'GET', path: '/api/v1/users/self', query: [] });
  assert.equal(self.ok?.body?.name, 'Ada Lovelace', JSON.stringify(self));
});

test('a link where a download would go is refused, and the sentence names the link', async (t) => {
  const { driver } = run.app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: standin.token });
  if ('err' in stored) return keychainMissing(t, stored.err);
  const folder = join(notes, 'ABCD1234', 'Materials');
  mkdirSync(folder, { recursive: true });
  const outside = join(notes, '..', 'outside.txt');
  writeFileSync(outside, 'keep me');
  symlinkSync(outside, join(folder, 'reading.pdf'));
  const outcome = await invokeFromPage(driver, 'canvas_download', { fileId: 203, destDir: folder, filename: 'reading.pdf' });
  assert.deepEqual(outcome, {
    err: 'A link named reading.pdf stands where the download would go, and Tessel never writes through a link.',
    type: 'string',
  });
  assert.equal(readFileSync(outside, 'utf8'), 'keep me');
  assert.deepEqual(readdirSync(folder), ['reading.pdf']);
});
