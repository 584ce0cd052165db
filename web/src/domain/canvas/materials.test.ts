import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startCanvasStandin, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { installStandin, ROOT, type TestCanvas } from './testing';
import {
  download,
  downloadFiles,
  downloadedIds,
  fileList,
  forgetSnapshot,
  isGenericModule,
  kindOf,
  moduleTree,
  parseManifest,
  pendingFiles,
  readManifest,
  unitModules,
  weekOfName,
  weeksOfModules,
  type DownloadProgress,
} from './index';

const NOW = Date.UTC(2025, 3, 10, 1, 0, 0);
const MANIFEST = `${ROOT}/_tessel/materials.json`;
let standin: CanvasStandin;
let t: TestCanvas;

beforeAll(async () => {
  standin = await startCanvasStandin({ now: NOW, pageSize: 3 });
});
afterAll(async () => {
  await standin?.close();
});
beforeEach(() => {
  t = installStandin(standin, NOW);
});

const failure = async (promise: Promise<unknown>) =>
  promise.then(
    () => 'resolved',
    (e: unknown) => (e instanceof Error ? `${e.name}: ${e.message}` : String(e)),
  );
const manifest = () => JSON.parse(t.notes.files.text(MANIFEST) ?? 'null');
const fileRequests = () => t.requests.filter((r) => r.path.startsWith('/api/v1/files/')).length;

describe('weeks, generic modules and kinds', () => {
  it.each([
    ['Week 1', 1],
    ['Week 01', 1],
    ['WK-3', 3],
    ['weeks_12 and 13', 12],
    ['Week 14', null],
    ['Week 0', null],
    ['Week 100', null],
    ['Lecture 5', 5],
    ['Topic 07: cells', 7],
    ['Week 14 lecture 3', null],
    ['Homework', null],
    ['Midweek 3', null],
  ])('the week of %s is %s', (name, week) => {
    expect(weekOfName(name)).toBe(week);
  });

  it.each([
    ['Unit information', true],
    ['  course outline and policies', true],
    ['Assessments', true],
    ['Assessment hub', true],
    ['Assessment 2 brief', true],
    ['Assessmentless', false],
    ['Library resources', true],
    ['Resources', true],
    ['Readings', true],
    ['Welcome!', true],
    ['Start here', true],
    ['Introduction to the unit', true],
    ['Final exam revision', true],
    ['Exam', true],
    ['Exam week 13', false],
    ['Past papers', true],
    ['Echo360', true],
    ['Lecture recordings', true],
    ['Week 1', false],
    ['Topic A', false],
  ])('%s is generic: %s', (name, generic) => {
    expect(isGenericModule(name)).toBe(generic);
  });

  it.each([
    [['Unit information', 'Week 1', 'Week 2', 'Assessment hub'], [null, 1, 2, null]],
    [['Topic A', 'Topic B', 'Readings'], [1, 2, null]],
    [['Intro', 'Week 3', 'Cells', 'Week 14'], [null, 3, null, null]],
    [['Lecture 5', 'Misc'], [5, null]],
    [Array.from({ length: 14 }, (_, i) => `Part ${String.fromCharCode(65 + i)}`), [...Array.from({ length: 13 }, (_, i) => i + 1), null]],
  ])('modules %j get weeks %j', (names, weeks) => {
    expect(weeksOfModules(names.map((name) => ({ name }))).map((w) => w.week)).toEqual(weeks);
  });

  it.each([
    ['PBL Workshop', 'Slides', 'Tutorials'],
    ['Week 2', 'Slides', 'Lectures'],
    ['Week 2', 'Problem set 3', 'Tutorials'],
    ['Lecture notes', 'Lab sheet', 'Lectures'],
    ['Week 2', 'Reading', 'Materials'],
    ['Week 4', 'Labyrinth essay', 'Materials'],
  ])('in %s, %s goes to %s', (module, title, kind) => {
    expect(kindOf(module, title)).toBe(kind);
  });
});

describe('module tree', () => {
  it('reads the modules across pages, fetches items Canvas left out and the files pages link to', async () => {
    const tree = await moduleTree('abcd1234');
    expect(tree.courseId).toBe('101');
    expect(tree.modules.map((m) => [m.name, m.week, m.items.length])).toEqual([
      ['Unit information', null, 1],
      ['Week 1', 1, 5],
      ['Week 2', 2, 2],
      ['Week 3', 3, 2],
      ['Assessment hub', null, 1],
    ]);
    const [reading] = tree.modules[1].items.filter((i) => i.type === 'Page');
    expect(reading).toMatchObject({ pageUrl: 'week-1-reading', fileIds: ['203', '201'], fileIdsError: null, indent: 1 });
    expect(tree.modules[2].items[1]).toMatchObject({ type: 'Page', fileIds: [], fileIdsError: 'That page has no address in Canvas' });
    expect(tree.modules[1].items.map((i) => i.type)).toEqual(['File', 'File', 'Page', 'SubHeader', 'ExternalUrl']);
    expect(tree.fileItemCount).toBe(7);
    expect(tree.pageFileCount).toBe(2);
    expect(t.requests.some((r) => r.path === '/api/v1/courses/101/modules/504/items')).toBe(true);

    expect(fileList(tree).map((f) => `${f.fileId} ${f.kind} ${f.week} ${f.via}`)).toEqual([
      '210 Materials null file-item',
      '201 Lectures 1 file-item',
      '202 Tutorials 1 file-item',
      '203 Materials 1 page',
      '204 Lectures 2 file-item',
      '205 Tutorials 3 file-item',
      '206 Materials 3 file-item',
      '207 Materials null file-item',
    ]);
  });

  it('is reused for two minutes per unit and page option, and read again with force', async () => {
    const first = await moduleTree('ABCD1234');
    const reads = t.requests.length;
    expect(await moduleTree('ABCD1234')).toBe(first);
    expect(t.requests.length).toBe(reads);
    await moduleTree('ABCD1234', { pageFiles: false });
    const withoutPages = t.requests.length;
    expect(t.requests.slice(reads).some((r) => r.path.includes('/pages/'))).toBe(false);
    await moduleTree('ABCD1234', { force: true });
    expect(t.requests.length).toBeGreaterThan(withoutPages);
  });

  it('counts unnumbered modules as weeks and refuses a malformed unit code', async () => {
    const tree = await moduleTree('BIOL2001');
    expect(tree.modules.map((m) => `${m.name}:${m.week}`)).toEqual(['Topic A:1', 'Topic B:2', 'Readings:null', 'PBL Workshop:3']);
    expect(fileList(tree).map((f) => `${f.fileId} ${f.kind}`)).toEqual(['301 Materials', '302 Tutorials']);
    expect(await failure(moduleTree('ABC123'))).toBe('MaterialsError: Unknown unit code: "ABC123"');
    expect(await failure(moduleTree('ZZZZ9999'))).toBe('CanvasError: No current unit with code ZZZZ9999');
  });

  it('gives the unit modules to callers, empty while Canvas is not set up', async () => {
    const modules = await unitModules('ABCD1234');
    expect(modules[1].items[2]).toEqual({ type: 'Page', title: 'Week 1 reading', contentId: null, embeddedFileIds: ['203', '201'] });
    t.token = false;
    forgetSnapshot();
    expect(await unitModules('BIOL2001')).toEqual([]);
    t.desktop = false;
    expect(await unitModules('ABCD1234')).toEqual([]);
  });
});

describe('download', () => {
  it('downloads once into the unit folder, records it, and skips it the second time', async () => {
    const first = await download('201', 'abcd1234', 'Lectures');
    expect(first).toEqual({
      fileId: '201',
      unitCode: 'ABCD1234',
      kind: 'Lectures',
      path: `${ROOT}/ABCD1234/Lectures/slides.pdf`,
      relativePath: 'ABCD1234/Lectures/slides.pdf',
      name: 'slides.pdf',
      size: 300,
      contentType: 'application/pdf',
      skipped: false,
    });
    expect(t.downloads).toEqual([{ fileId: 201, destDir: `${ROOT}/ABCD1234/Lectures` }]);
    expect(manifest()).toEqual({
      version: 1,
      files: {
        'ABCD1234:201': {
          fileId: '201',
          unit: 'ABCD1234',
          kind: 'Lectures',
          path: 'ABCD1234/Lectures/slides.pdf',
          name: 'slides.pdf',
          size: 300,
          contentType: 'application/pdf',
          downloadedAt: new Date(NOW).toISOString(),
        },
      },
    });
    expect(t.notes.files.text(MANIFEST)?.endsWith('}\n')).toBe(true);

    const metadataReads = fileRequests();
    const second = await download(201, 'ABCD1234', 'Lectures');
    expect(second).toMatchObject({ skipped: true, relativePath: 'ABCD1234/Lectures/slides.pdf', size: 300 });
    expect(t.downloads).toHaveLength(1);
    expect(fileRequests()).toBe(metadataReads + 1);
    expect(await downloadedIds('abcd1234')).toEqual(new Set(['201']));
  });

  it('keeps two same-named files of different weeks under distinct names, both recorded', async () => {
    await download('201', 'ABCD1234', 'Lectures');
    const second = await download('204', 'ABCD1234', 'Lectures');
    expect(second.relativePath).toBe('ABCD1234/Lectures/slides-2.pdf');
    expect(t.notes.files.tree(`${ROOT}/ABCD1234/Lectures`)).toEqual(['slides-2.pdf', 'slides.pdf']);
    expect(Object.values(manifest().files).map((e) => (e as { path: string }).path)).toEqual([
      'ABCD1234/Lectures/slides.pdf',
      'ABCD1234/Lectures/slides-2.pdf',
    ]);
  });

  it('never replaces a student\'s own file, and downloads again a file deleted from the notes folder', async () => {
    t.notes.files.put(`${ROOT}/ABCD1234/Tutorials/tutorial-1.pdf`, 'my own annotated copy');
    const saved = await download('202', 'ABCD1234', 'Tutorials');
    expect(saved.relativePath).toBe('ABCD1234/Tutorials/tutorial-1-2.pdf');
    expect(t.notes.files.text(`${ROOT}/ABCD1234/Tutorials/tutorial-1.pdf`)).toBe('my own annotated copy');
    expect(t.downloads.every((d) => d.filename === undefined)).toBe(true);

    await t.notes.files.remove(saved.path);
    const again = await download('202', 'ABCD1234', 'Tutorials');
    expect(again.skipped).toBe(false);
    expect(t.downloads).toHaveLength(2);
  });

  it('keeps every entry when downloads finish together, and fetches a file asked for twice once', async () => {
    // Slow writes stretch each manifest update over the others' finishing.
    const files = t.notes.files;
    const write = files.writeText.bind(files);
    files.writeText = async (...args) => {
      await new Promise((resolve) => setTimeout(resolve, 80));
      return write(...args);
    };
    const results = await Promise.all([
      download('201', 'ABCD1234', 'Lectures'),
      download('202', 'ABCD1234', 'Tutorials'),
      download('203', 'ABCD1234', 'Materials', { subdir: 'Week 01' }),
      download('301', 'BIOL2001', 'Materials'),
      download('201', 'ABCD1234', 'Lectures'),
    ]);
    expect(results[4]).toBe(results[0]);
    expect(t.downloads).toHaveLength(4);
    expect(Object.keys(manifest().files).sort()).toEqual(['ABCD1234:201', 'ABCD1234:202', 'ABCD1234:203', 'BIOL2001:301']);
    expect(manifest().files['ABCD1234:203'].path).toBe('ABCD1234/Materials/Week 01/reading-week1.pdf');
  });

  it.each([
    ['a file id with letters', () => download('20x', 'ABCD1234', 'Lectures'), 'MaterialsError: Unknown file id'],
    ['an id past what a number holds', () => download('90071992547409931', 'ABCD1234', 'Lectures'), 'MaterialsError: Unknown file id'],
    ['a bad unit code', () => download('201', 'ABCD-1234', 'Lectures'), 'MaterialsError: Unknown unit code: "ABCD-1234"'],
    ['an unknown folder', () => download('201', 'ABCD1234', 'Slides'), 'MaterialsError: Unknown materials folder: "Slides"'],
    ['a 41-character folder', () => download('201', 'ABCD1234', 'Lectures', { subdir: 'a'.repeat(41) }), `MaterialsError: Unusable folder name: "${'a'.repeat(41)}"`],
    ['a folder starting with "-"', () => download('201', 'ABCD1234', 'Lectures', { subdir: '-rf' }), 'MaterialsError: Unusable folder name: "-rf"'],
    ['a folder leaving the unit', () => download('201', 'ABCD1234', 'Lectures', { subdir: '../x' }), 'MaterialsError: Unusable folder name: "../x"'],
    ['a locked file', () => download('206', 'ABCD1234', 'Materials'), 'CanvasError: That file is locked in Canvas'],
    ['a file Canvas does not know', () => download('999', 'ABCD1234', 'Materials'), 'CanvasError: Canvas returned 404 for files/999'],
  ])('refuses %s and writes nothing', async (_name, run, message) => {
    expect(await failure(run())).toBe(message);
    expect(t.downloads).toEqual([]);
    expect(t.notes.files.text(MANIFEST)).toBeUndefined();
  });

  it('passes a refused download on as a MaterialsError and loses nothing already recorded', async () => {
    await download('201', 'ABCD1234', 'Lectures');
    const before = t.notes.files.text(MANIFEST);
    t.failDownload = 'Download destination must be inside your notes folder or the app data folder';
    expect(await failure(download('202', 'ABCD1234', 'Tutorials'))).toBe(
      'MaterialsError: Download destination must be inside your notes folder or the app data folder',
    );
    expect(t.notes.files.text(MANIFEST)).toBe(before);
    expect(t.notes.files.text(`${ROOT}/ABCD1234/Lectures/slides.pdf`)).toBeDefined();
  });

  it('needs the notes folder and the desktop app', async () => {
    t.notes.files.nodes.delete(ROOT);
    expect(await failure(download('201', 'ABCD1234', 'Lectures'))).toBe('MaterialsError: No notes folder yet. Choose one in Settings');
    expect(await readManifest()).toEqual({ version: 1, files: {} });
    t.desktop = false;
    expect(await failure(download('201', 'ABCD1234', 'Lectures'))).toBe('MaterialsError: Course materials are only available in the Tessel desktop app');
    expect(await failure(pendingFiles('ABCD1234'))).toBe('MaterialsError: Course materials are only available in the Tessel desktop app');
  });
});

describe('manifest and pending files', () => {
  const entry = (fields: Record<string, unknown>) => ({
    fileId: '201', unit: 'ABCD1234', kind: 'Lectures', path: 'ABCD1234/Lectures/slides.pdf', name: 'slides.pdf', size: 300, contentType: 'application/pdf', downloadedAt: 'x', ...fields,
  });

  it('keeps only entries that can be trusted', () => {
    const read = parseManifest(JSON.stringify({
      version: 1,
      files: {
        'ABCD1234:201': entry({}),
        'BIOL2001:202': entry({ fileId: '202' }),
        'ABCD1234:203': entry({ fileId: '203', path: '../../.ssh/id_rsa' }),
        'ABCD1234:204': entry({ fileId: '204', kind: 'Slides' }),
        'ABCD1234:205': entry({ fileId: '205', size: -4, name: 7 }),
        'ABCD1234:20x': entry({ fileId: '20x' }),
        'ABCD1234:206': 'nope',
      },
    }));
    expect(Object.keys(read.files)).toEqual(['ABCD1234:201', 'ABCD1234:205']);
    expect(read.files['ABCD1234:205']).toMatchObject({ size: 0, name: '' });
    for (const bad of ['', 'null', '[]', '{"files": []}', '{"files": {', 'while(1);{}']) expect(parseManifest(bad)).toEqual({ version: 1, files: {} });
  });

  it('lists the files not yet downloaded, and downloads them one by one with progress', async () => {
    t.notes.files.put(MANIFEST, '{ not json');
    expect((await pendingFiles('ABCD1234')).map((f) => f.fileId)).toEqual(['210', '201', '202', '203', '204', '205', '206', '207']);
    await download('210', 'ABCD1234', 'Materials');
    const pending = await pendingFiles('ABCD1234');
    expect(pending.map((f) => f.fileId)).toEqual(['201', '202', '203', '204', '205', '206', '207']);

    const seen: DownloadProgress[] = [];
    const outcome = await downloadFiles('ABCD1234', pending.slice(3, 6), { onProgress: (p) => seen.push(p) });
    expect(seen.map((p) => `${p.done}/${p.total} ${p.current?.fileId ?? 'end'}`)).toEqual(['0/3 204', '1/3 205', '2/3 206', '3/3 end']);
    expect(outcome.saved.map((s) => s.relativePath)).toEqual(['ABCD1234/Lectures/slides.pdf', 'ABCD1234/Tutorials/workshop-notes.docx']);
    expect(outcome.failed).toEqual([{ file: pending[5], message: 'That file is locked in Canvas' }]);
    expect((await pendingFiles('ABCD1234')).map((f) => f.fileId)).toEqual(['201', '202', '203', '206', '207']);
  });
});

