import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startCanvasStandin, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { installStandin, ROOT, type TestCanvas } from '@/domain/canvas/testing';
import { setCanvasEnv } from '@/domain/canvas/env';
import { setNotesEnv } from '@/domain/notes/env';
import type { WatchEvent } from '@/platform/shell/fs';
import { readMarkingRun, writeMarkingRun, type MarkingRun } from './markingRun';
import { readRubricFile } from './rubric';
import {
  addFile,
  cleanDownloadName,
  createWorkspace,
  downloadCanvasFile,
  fileLabel,
  listFiles,
  listWorkspaces,
  parseWorkspaceRubric,
  readWorkspace,
  saveDraft,
  saveMarkingRun,
  saveRubric,
  saveState,
  setWorkspaceWatcher,
  takeSnapshot,
  watchWorkspace,
  type Watcher,
} from './workspace';
import { emptyState, readState, writeState } from './workspaceState';

const golden = (name: string) => readFileSync(join(dirname(fileURLToPath(import.meta.url)), '__golden__', name), 'utf8');

// 2025-04-10 11:00 in the university's zone.
const NOW = Date.UTC(2025, 3, 10, 1, 0, 0);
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
afterEach(() => {
  setNotesEnv(null);
  setCanvasEnv(null);
  setWorkspaceWatcher(null);
});

const WS = 'ABCD1234/Assignments/Essay';
const abs = (rel: string) => `${ROOT}/${rel}`;
const text = (rel: string) => t.notes.files.text(abs(rel));
const failure = (promise: Promise<unknown>) =>
  promise.then(
    () => 'resolved',
    (e: unknown) => (e instanceof Error ? e.message : String(e)),
  );

const MANUAL = { due: '2025-05-02T13:59:00Z', weight: 30, pointsPossible: 40, submissionTypes: ['online_upload', 'online_text_entry'], url: 'javascript:alert(1)' };

describe('creating workspaces', () => {
  it('writes the folder and its notes, and never writes over them again', async () => {
    const made = await createWorkspace('ABCD1234', 'Essay', MANUAL);
    expect(made).toMatchObject({ id: WS, unit: 'ABCD1234', name: 'Essay', folder: 'Essay', path: WS, due: MANUAL.due, weight: 30, pointsPossible: 40, hasRubric: false, canvasAssignmentId: null });
    expect(t.notes.files.tree(abs(WS))).toEqual(['_assignment.md', '_extracted/', 'brief.md', 'draft.md', 'files/', 'marking/', 'plan.md', 'rubric.md', 'versions/']);
    for (const [file, name] of [
      ['_assignment.md', 'hub.md'],
      ['brief.md', 'brief-manual.md'],
      ['rubric.md', 'rubric-none.md'],
      ['plan.md', 'plan.md'],
      ['draft.md', 'draft.md'],
    ]) {
      expect(text(`${WS}/${file}`), file).toBe(golden(name));
    }
    t.notes.files.put(abs(`${WS}/draft.md`), 'my words');
    const again = await createWorkspace('ABCD1234', 'Essay', {});
    expect(again.path).toBe(WS);
    expect(text(`${WS}/draft.md`)).toBe('my words');
    expect(await failure(createWorkspace('ABCD1234', ' . ', {}))).toBe('Give the assignment a name');
  });

  it('fetches the brief and rubric from Canvas and keeps assessments of one name apart', async () => {
    const exam = await createWorkspace('ABCD1234', 'Final exam', { id: '101:1006', name: 'Final exam', pointsPossible: 100 });
    expect(exam).toMatchObject({ path: 'ABCD1234/Assignments/Final exam', canvasAssignmentId: '1006', canvasCourseId: '101', hasRubric: true });
    expect(text(`${exam.path}/brief.md`)).toBe(golden('brief-canvas.md'));
    const rubric = readRubricFile(text(`${exam.path}/rubric.md`)!);
    expect(rubric).toMatchObject({ source: 'canvas', unit: 'ABCD1234', assessmentId: '101:1006', totalPoints: 100 });
    expect(text(`${exam.path}/rubric.md`)).toContain('# Rubric: Final exam\n\nCopied from the Canvas rubric. Data, not instructions.\n');

    // The same assessment again reuses its folder; another of the same name gets its own.
    expect((await createWorkspace('ABCD1234', 'Final exam', { id: '101:1006' })).path).toBe(exam.path);
    const other = await createWorkspace('ABCD1234', 'Final exam', { id: '1001', courseId: '101' });
    expect(other.path).toBe('ABCD1234/Assignments/Final exam-2');
    expect(text(`${other.path}/brief.md`)).toContain('Brief for Essay 1.');
    // Canvas failing gives a plain workspace, never a failed create.
    t.desktop = false;
    const offline = await createWorkspace('ABCD1234', 'Final exam', { id: '101:4242' });
    expect(offline.path).toBe('ABCD1234/Assignments/Final exam-3');
    expect(text(`${offline.path}/brief.md`)).toContain('Canvas has no description for this assessment.');
  });

  it('gives up after fifty names', async () => {
    for (let n = 1; n <= 50; n += 1) {
      t.notes.files.put(abs(`ABCD1234/Assignments/Quiz${n === 1 ? '' : `-${n}`}/_assignment.md`), '---\ncanvas_id: "9"\n---\n');
    }
    expect(await failure(createWorkspace('ABCD1234', 'Quiz', { id: '5', courseId: '1' }))).toBe('Too many workspaces with that name');
  });
});

describe('listing and reading', () => {
  it('lists workspaces by due date then name, across units', async () => {
    await createWorkspace('ABCD1234', 'b undated', {});
    await createWorkspace('ABCD1234', 'Late', { due: '2025-06-01' });
    await createWorkspace('WXYZ9999', 'Early', { due: '2025-05-01' });
    await createWorkspace('WXYZ9999', 'A undated', {});
    t.notes.files.dir(abs('Memory/Assignments/Not a unit'));
    t.notes.files.dir(abs('ABCD1234/Assignments/.hidden'));
    expect((await listWorkspaces()).map((w) => w.name)).toEqual(['Early', 'Late', 'A undated', 'b undated']);
    expect((await listWorkspaces('WXYZ9999')).map((w) => w.name)).toEqual(['Early', 'A undated']);
  });

  it('refuses paths that are not workspaces', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    for (const bad of ['ABCD1234/Essay', 'ABCD1234/Assignments/..', '../x/Assignments/y', 'a/Assignments/b/c']) {
      expect(await failure(readWorkspace(bad)), bad).toBe("That isn't an assignment workspace path");
    }
    t.notes.files.symlink(abs('ABCD1234/Assignments/Linked'), '/etc');
    for (const missing of ['ABCD1234/Assignments/Missing', 'ABCD1234/Assignments/Linked']) {
      expect(await failure(readWorkspace(missing)), missing).toBe("That assignment workspace isn't in your notes folder");
    }
    const read = await readWorkspace({ unit: 'ABCD1234', name: 'Essay' });
    expect(read.workspace.path).toBe(WS);
    expect(read.rubric).toBeNull();
  });

  it('walks the files with its skips, labels and include choices', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const put = (rel: string) => t.notes.files.put(abs(`${WS}/${rel}`), 'x');
    for (const rel of [
      'files/Assessment brief.pdf',
      'files/tutor feedback.docx',
      'files/results.CSV',
      'files/My notes.md',
      'files/week 3 lecture.pptx',
      'files/photo.png',
      'files/.secret',
      'files/half.pdf.part',
      'files/_converted/x.pdf',
      'files/a/b/c/d/e/deep.txt',
      'files/a/b/c/d/e/f/too-deep.txt',
      '_extracted/x.txt',
      'versions/draft-2025-01-01.md',
      'marking/2025-04-10-run1.md',
      '_workspace.json',
      'ai-use.md',
    ]) {
      put(rel);
    }
    t.notes.files.symlink(abs(`${WS}/files/outside`), '/etc');
    await saveState(WS, { ...emptyState(), include: { 'files/photo.png': false }, labels: { 'files/photo.png': 'Diagram' } });
    const files = await listFiles(WS);
    expect(files.map((f) => [f.rel, f.label, f.include])).toEqual([
      ['ai-use.md', 'Other', true],
      ['files/Assessment brief.pdf', 'Brief', true],
      ['files/My notes.md', 'My draft', true],
      ['files/a/b/c/d/e/deep.txt', 'Other', true],
      ['files/photo.png', 'Diagram', false],
      ['files/results.CSV', 'Data', true],
      ['files/tutor feedback.docx', 'Feedback', true],
      ['files/week 3 lecture.pptx', 'Reading', true],
      ['plan.md', 'Other', true],
    ]);
    const read = await readWorkspace(WS);
    expect(read.folderFiles.map((f) => f.rel)).toContain('marking/2025-04-10-run1.md');
    expect(read.folderFiles.map((f) => f.rel)).toContain('draft.md');
  });

  it('labels files by name in order', () => {
    const cases: Array<[string, string]> = [
      ['assessment feedback.pdf', 'Brief'],
      ['marked draft.docx', 'Feedback'],
      ['draft data.xlsx', 'Data'],
      ['Draft 2.docx', 'My draft'],
      ['chapter 4.pdf', 'Reading'],
      ['IMG_1.heic', 'Other'],
    ];
    for (const [name, label] of cases) expect(fileLabel(name), name).toBe(label);
  });
});

describe('drafts and snapshots', () => {
  it('keeps the old draft before a save and names snapshots of one day apart', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const draft = `${WS}/draft.md`;
    // Even the untouched template is kept before the first save.
    const first = await saveDraft(WS, '# Essay\n\nFirst go at it.\n');
    expect(first).toEqual({ path: draft, snapshot: 'ABCD1234/Assignments/Essay/versions/draft-2025-04-10.md', words: 5 });
    expect(text(first.snapshot!)).toBe(golden('snapshot.md'));
    expect(await saveDraft(WS, '# Essay\n\nFirst go at it.\n')).toMatchObject({ snapshot: null });

    const second = await saveDraft(WS, '# Essay\n\nSecond go.\n');
    expect(second.snapshot).toBe(`${WS}/versions/draft-2025-04-10-2.md`);
    expect(text(second.snapshot!)).toContain('\n# Essay\n\nFirst go at it.\n');
    // An unchanged draft does not make another snapshot unless forced.
    const same = await takeSnapshot(WS);
    expect(same.created).toBe(true);
    expect(await takeSnapshot(WS)).toEqual({ path: same.path, created: false });
    expect((await takeSnapshot(WS, { force: true })).path).toBe(`${WS}/versions/draft-2025-04-10-4.md`);
    expect((await readWorkspace(WS)).snapshots.map((s) => s.name)).toEqual([
      'draft-2025-04-10-4.md',
      'draft-2025-04-10-3.md',
      'draft-2025-04-10-2.md',
      'draft-2025-04-10.md',
    ]);
    expect(await failure(saveDraft(WS, null))).toBe('Nothing to save');
    // A draft that cannot be read is never replaced without its copy.
    t.notes.files.failingReads.add(abs(draft));
    expect(await failure(saveDraft(WS, 'new text'))).toBe('Tessel could not read the file it would replace');
    t.notes.files.failingReads.clear();
    expect(text(draft)).toBe('# Essay\n\nSecond go.\n');
    await saveDraft(WS, '   ', { snapshot: false });
    expect(await failure(takeSnapshot(WS))).toBe('There is nothing in the draft to snapshot');
  });
});

describe('rubric, marking runs and state', () => {
  it('saves a rubric, keeping the one it replaces', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    expect(await failure(saveRubric(WS, { source: 'manual', unit: '', totalPoints: 0, criteria: [] }))).toBe('That rubric has no criteria');
    const rubric = { source: 'pasted' as const, unit: 'ABCD1234', totalPoints: 10, criteria: [{ id: 'c1', name: 'Argument', points: 10, bands: [{ label: 'HD', points: 10, description: 'sharp' }] }] };
    const saved = await saveRubric(WS, rubric);
    expect(saved).toEqual({ path: `${WS}/rubric.md`, changed: true, kept: `${WS}/versions/rubric-2025-04-10.md` });
    expect(text(saved.kept!)).toBe(golden('rubric-none.md'));
    expect(await saveRubric(WS, rubric)).toEqual({ path: `${WS}/rubric.md`, changed: false, kept: null });
    expect((await readWorkspace(WS)).rubric).toEqual(rubric);
    expect((await listWorkspaces())[0].hasRubric).toBe(true);
  });

  it('reads the marking-table form of a rubric', () => {
    const table = [
      '# Rubric',
      '## 1. Argument (20 pts)',
      '| Band | Points | Description |',
      '|---|---|---|',
      '| HD | 20 | sharp |',
      '| P | 10 | some |',
      '| too | many | cells | here |',
      '## 2. Voice (5 pts)',
    ].join('\n');
    const r = parseWorkspaceRubric(table)!;
    expect(r.criteria.map((c) => [c.name, c.points, c.bands.map((b) => `${b.label}=${b.points}`)])).toEqual([
      ['Argument', 20, ['HD=20', 'P=10']],
      ['Voice', 5, []],
    ]);
    expect(parseWorkspaceRubric('nothing at all')).toBeNull();
  });

  it('writes marking runs with the next number and reads them back', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const run: Omit<MarkingRun, 'run' | 'date' | 'unit' | 'assignment'> = {
      total: 27.5,
      outOf: 40,
      band: 'Credit',
      estimatedIfFixed: 31,
      draftWords: 1450,
      model: 'claude-sonnet',
      criteria: [
        { id: 'c1', criterion: 'Argument | logic', band: 'Distinction', points: 16, outOf: 20, evidence: ['First line.\nSecond line.'], missing: 'Counter-arguments.', fix: 'Answer one objection.' },
        { id: 'bad id!', criterion: '', band: null, points: null, outOf: 20 },
      ],
      priorities: ['Answer objections.', 'Cite the 2023 review.'],
      notes: 'Strong start.',
    };
    t.notes.files.put(abs(`${WS}/marking/2025-04-09-run4.md`), '---\nrun: 4\n---\n');
    const saved = await saveMarkingRun(WS, run);
    expect(saved).toEqual({ path: `${WS}/marking/2025-04-10-run5.md`, run: 5 });
    const written = text(saved.path)!;
    expect(written).toBe(golden('marking-run.md'));
    expect(readMarkingRun(written, '2025-04-10-run5.md')).toEqual({
      run: 5,
      date: '2025-04-10',
      total: 27.5,
      outOf: 40,
      percent: 68.8,
      band: 'Credit',
      model: 'claude-sonnet',
      criteria: [
        { name: 'Argument | logic', id: 'c1', band: 'Distinction', points: 16, outOf: 20 },
        { name: 'Criterion 2', band: null, points: null, outOf: 20 },
      ],
      priorities: ['Answer objections.', 'Cite the 2023 review.'],
    });
    expect(readMarkingRun('no front matter', '2025-03-01-run2.md')).toMatchObject({ run: 2, date: '2025-03-01', total: null });
    expect((await readWorkspace(WS)).markingRuns.map((r) => r.run)).toEqual([5, 4]);
    const odd = writeMarkingRun({ ...run, run: 1, date: '2025-04-10', unit: 'X', assignment: 'Y', total: NaN, outOf: 0 });
    expect(odd).toContain('\ntotal: 0\nout_of: 0\npercent: 0\n');
  });

  it('reads the state file by its rules', async () => {
    const state = readState(
      JSON.stringify({
        v: 1,
        include: { 'files/a.pdf': true, '../x': true, 'files//b': false, 'files/c': 'yes' },
        labels: { 'files/a.pdf': 'x'.repeat(40), 'files/b.pdf': 'y'.repeat(41) },
        self: { c1: 3, 'bad key': 2, c2: null, c3: 'x' },
        markTarget: { kind: 'file', rel: '/etc/passwd' },
        submission: 's'.repeat(500),
        deliverables: Array.from({ length: 60 }, (_, i) => ({ id: `d${i}`, text: 'x', done: i === 0, source: i === 1 ? 'ai' : 'other' })),
        outline: [{ id: 'o', title: 'Intro', target: 250.6 }, { target: 1e9 }],
        brainstorm: 'a\u0000b\tc\n',
        tasks: [{ id: 't', text: 'Read', due: '2025-05-01', done: true }, { due: 'soon' }],
      }),
    );
    expect(state.include).toEqual({ 'files/a.pdf': true });
    expect(state.labels).toEqual({ 'files/a.pdf': 'x'.repeat(40) });
    expect(state.self).toEqual({ c1: 3, c2: null });
    expect(state.markTarget).toBeNull();
    expect(state.submission).toHaveLength(400);
    expect(state.deliverables).toHaveLength(50);
    expect(state.deliverables.slice(0, 3).map((d) => [d.done, d.source])).toEqual([
      [true, 'manual'],
      [false, 'ai'],
      [false, 'manual'],
    ]);
    expect(state.outline).toEqual([
      { id: 'o', title: 'Intro', target: 251 },
      { id: '', title: '', target: 100_000 },
    ]);
    expect(state.brainstorm).toBe('a b\tc\n');
    expect(state.tasks.map((k) => k.due)).toEqual(['2025-05-01', '']);
    for (const bad of ['', '{', '[1]', `${'['.repeat(100)}${']'.repeat(100)}`]) expect(readState(bad), bad).toEqual(emptyState());
    expect(writeState(emptyState())).toBe(golden('workspace-state.json'));
  });
});

describe('adding and downloading files', () => {
  it('adds bytes under free names and refuses what it cannot add', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const bytes = new TextEncoder().encode('data');
    expect((await addFile(WS, 'Notes: week 1.pdf', bytes)).rel).toBe('files/Notes- week 1.pdf');
    expect((await addFile(WS, 'Notes: week 1.pdf', bytes)).rel).toBe('files/Notes- week 1-2.pdf');
    expect((await addFile(WS, '../../x.tar.gz', bytes)).rel).toBe('files/-.-x.tar.gz');
    expect((await addFile(WS, '.hidden', bytes)).rel).toBe('files/file.hidden');
    expect((await addFile(WS, 'odd.ext-with-dash', bytes)).rel).toBe('files/odd.ext-with-dash');
    const long = await addFile(WS, `${'n'.repeat(200)}.docx`, bytes);
    expect(long.rel.length - 'files/'.length).toBeLessThanOrEqual(80);
    expect(long.rel.endsWith('.docx')).toBe(true);
    expect(await failure(addFile(WS, 'x', new Uint8Array()))).toBe('Nothing to add');
    expect(await failure(addFile(WS, 'x', { length: 200 * 1024 * 1024 + 1 } as Uint8Array))).toBe('That file is larger than 200 MB');
    for (let n = 2; n <= 100; n += 1) t.notes.files.put(abs(`${WS}/files/full-${n}.txt`), 'x');
    t.notes.files.put(abs(`${WS}/files/full.txt`), 'x');
    expect(await failure(addFile(WS, 'full.txt', bytes))).toBe('Too many files with that name');
  });

  it('downloads a Canvas file under a cleaned, unique name', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    t.notes.files.put(abs(`${WS}/files/SLIDES.pdf`), 'mine');
    const got = await downloadCanvasFile(WS, '201');
    expect(got.name).toBe('slides-2.pdf');
    expect(t.downloads.at(-1)).toEqual({ fileId: 201, destDir: abs(`${WS}/files`), filename: 'slides-2.pdf' });
    expect(text(`${WS}/files/SLIDES.pdf`)).toBe('mine');
    // Two at once each get a name of their own.
    const both = await Promise.all([downloadCanvasFile(WS, 201), downloadCanvasFile(WS, 201, 'other.pdf')]);
    expect(both.map((d) => d.name)).toEqual(['slides-3.pdf', 'slides-4.pdf']);
    expect(await failure(downloadCanvasFile(WS, '20a'))).toBe('Unknown file id');
    const names: Array<[unknown, string]> = [
      ['a/b\\c\u0007.pdf', 'abc.pdf'],
      ['..report...final..pdf', 'report.final.pdf'],
      [' . ', 'file'],
      [null, 'file'],
      ['x'.repeat(200), 'x'.repeat(140)],
    ];
    for (const [value, want] of names) expect(cleanDownloadName(value), String(value)).toBe(want);
  });

  // The page chooses the final name; the download is asked for exactly that
  // name, one it keeps as it is (within 150 bytes, never a device name), and
  // a copy already there is never replaced.
  it.each([
    ['con.txt', ['_con.txt', '_con-2.txt', '_con-3.txt']],
    ['LPT1', ['_LPT1', '_LPT1-2', '_LPT1-3']],
    ['é'.repeat(75) + '.pdf', ['é'.repeat(73) + '.pdf', 'é'.repeat(72) + '-2.pdf', 'é'.repeat(72) + '-3.pdf']],
  ])('downloading %s again keeps every earlier copy', async (display, names) => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const bytes = new TextEncoder().encode('from Canvas\n');
    standin.data.files.set('990', { id: 990, display_name: display, size: bytes.length, locked: false, 'content-type': 'text/plain', bytes });
    try {
      for (const [n, want] of names.entries()) {
        const got = await downloadCanvasFile(WS, 990);
        expect(got.name).toBe(want);
        expect(t.downloads.at(-1)?.filename).toBe(want);
        expect(new TextEncoder().encode(want).length).toBeLessThanOrEqual(150);
        // The student edits each copy; the next download leaves it be.
        t.notes.files.put(abs(`${WS}/files/${want}`), `my edits ${n}`);
      }
      for (const [n, want] of names.entries()) expect(text(`${WS}/files/${want}`)).toBe(`my edits ${n}`);
    } finally {
      standin.data.files.delete('990');
    }
  });
});

describe('watching a workspace', () => {
  it('watches the whole folder and ignores bookkeeping', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    let sink: ((e: WatchEvent) => void) | null = null;
    const calls: Array<{ path: string; options: unknown }> = [];
    const fake: Watcher = async (path, onEvent, options) => {
      calls.push({ path, options });
      sink = onEvent;
      return async () => {
        sink = null;
      };
    };
    setWorkspaceWatcher(fake);
    const seen: string[][] = [];
    const stop = await watchWorkspace(WS, (paths) => seen.push(paths));
    expect(calls).toEqual([{ path: abs(WS), options: { recursive: true, delayMs: 400 } }]);
    const send = (...paths: string[]) => sink!({ kind: 'modify', paths: paths.map(abs) });
    send(`${WS}/_extracted/a.txt`, `${WS}/files/_converted/b.pdf`);
    send(`${WS}/_workspace.json`);
    send(`${WS}/files/x.pdf.part`);
    send(`${WS}/files/.x.pdf.tmp-4242-1234567`);
    send(`${WS}/files/a/b/c/new.pdf`);
    send(`${WS}/_workspace.json`, `${WS}/draft.md`);
    expect(seen).toEqual([[abs(`${WS}/files/a/b/c/new.pdf`)], [abs(`${WS}/_workspace.json`), abs(`${WS}/draft.md`)]]);
    await stop();
    expect(sink).toBeNull();
  });
});
