import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { startCanvasStandin, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { failure, startClaudeStandin, text, turn, type ClaudeStandin } from '../../../../e2e/standins/claude.mjs';
import { installStandin, ROOT, type TestCanvas } from '@/domain/canvas/testing';
import { setCanvasEnv } from '@/domain/canvas/env';
import { setNotesEnv } from '@/domain/notes/env';
import { installAskStandin } from '@/domain/assistant/testing';
import { setAskEnv } from '@/domain/assistant/ask';
import { resetPolicyCache } from '@/domain/ai/policy/aiPolicy';
import { registerConfirmationHandler, resetSkipList } from '@/domain/ai/policy/sendConfirmation';
import { resetAiUseMemory, setAiUseAppData } from '@/domain/ai/policy/aiUse';
import { setProjectExtraction } from '@/domain/ai/projects/extraction';
import { setExtractionRuntime } from '@/domain/documents/extractClient';
import { createWorkspace, saveDraft, saveMarkingRun, saveRubric } from '@/domain/assignments/workspace';
import { removeRun, runState, setMarkingEnv, type MarkingResult } from '@/domain/assistant/marking/marking';
import type { Rubric } from '@/domain/assignments/rubric';
import { WorkspacePageEnvContext, type WorkspacePageEnv } from './env';
import { WorkspacePage, COULD_NOT_OPEN } from './WorkspacePage';
import { CHANGING } from './FilesTab';
import { ResultView } from '@/parts/assignment/ResultView';
import { TOLD_KEY } from './MarkTab';

const NOW = Date.UTC(2025, 3, 10, 1, 0, 0);
const WS = 'ABCD1234/Assignments/Essay';
const RUBRIC: Rubric = {
  source: 'pasted',
  unit: 'ABCD1234',
  totalPoints: 20,
  criteria: [
    { id: 'arg', name: 'Answers', description: '', points: 10, bands: [{ label: 'HD', points: 10, description: '' }, { label: 'P', points: 5, description: '' }] },
    { id: 'style', name: 'Style', description: '', points: 10, bands: [{ label: 'HD', points: 10, description: '' }, { label: 'P', points: 5, description: '' }] },
  ],
};
const DRAFT = '---\ntags: [tessel, draft]\n---\n# Essay\n\nLosses loom larger than gains in every study we read.\n\nThe prose is plain and clear throughout the piece.\n';
const reply = (a: number, s: number) =>
  JSON.stringify({
    criteria: [
      { criterionId: 'C1', points: a, quotes: ['Losses loom larger than gains'], reason: 'Thin.', nextLevel: 'Is every claim sourced?' },
      { criterionId: 'C2', points: s, quotes: ['The prose is plain and clear'], reason: 'Plain.', nextLevel: '' },
    ],
  });

let canvas: CanvasStandin;
let claude: ClaudeStandin;
let t: TestCanvas;
let revealed: Array<[string, string]>;
let approve: boolean;
let pageEnv: WorkspacePageEnv;

beforeAll(async () => {
  [canvas, claude] = await Promise.all([startCanvasStandin({ now: NOW }), startClaudeStandin()]);
});
afterAll(async () => {
  await Promise.all([canvas?.close(), claude?.close()]);
});
beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
  resetSkipList();
  resetAiUseMemory();
  claude.reset();
  t = installStandin(canvas, NOW);
  installAskStandin(claude, { vault: ROOT });
  setAiUseAppData(async () => '/appdata');
  revealed = [];
  approve = true;
  pageEnv = { watch: async () => async () => undefined, now: () => NOW, reveal: async (rel, action) => void revealed.push([rel, action]), hasKey: async () => true };
  setProjectExtraction({ kindOfName: () => 'text', extractText: async (path) => ({ text: `text of ${path.split('/').pop()}`, kind: 'text' }) });
  setMarkingEnv({ route: async () => ({ kind: 'own_key' }), notesFolder: async () => ROOT, canvasRubric: async () => Promise.reject(new Error('offline')) });
  registerConfirmationHandler(async () => approve);
});
afterEach(() => {
  cleanup();
  removeRun(WS);
  setNotesEnv(null);
  setCanvasEnv(null);
  setAskEnv(null);
  setMarkingEnv(null);
  setProjectExtraction(null);
  setAiUseAppData(null);
});

function open(id = WS, tab?: string) {
  return render(
    <WorkspacePageEnvContext value={pageEnv}>
      <MemoryRouter initialEntries={[`/units/ABCD1234/assessments/x${tab ? `?tab=${tab}` : ''}`]}>
        <WorkspacePage id={id} onClose={() => undefined} />
      </MemoryRouter>
    </WorkspacePageEnvContext>,
  );
}

const status = () => screen.findByRole('status');

describe('the workspace page', () => {
  it('says a workspace that cannot be read could not be opened', async () => {
    open('ABCD1234/Assignments/Gone');
    expect(await screen.findByText(COULD_NOT_OPEN)).toBeInTheDocument();
    expect(screen.getByText("That assignment workspace isn't in your notes folder")).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'All assessments' })).toBeInTheDocument();
  });

  it('lists the folder with the working notes first, always sends them, and reads included files', async () => {
    await createWorkspace('ABCD1234', 'Essay', { due: '2025-04-20T13:00:00Z', weight: 30 });
    t.notes.files.put(`${ROOT}/${WS}/files/reading.pdf`, 'x'.repeat(3000));
    open();
    const table = await screen.findByRole('table');
    const names = within(table)
      .getAllByRole('row')
      .slice(1)
      .map((r) => r.querySelector('td div')?.textContent);
    expect(names).toEqual(['draft.md', 'brief.md', 'rubric.md', 'plan.md', 'files/reading.pdf']);
    expect(within(table).getAllByText('Always')).toHaveLength(3);
    expect(await screen.findByText('19 characters')).toBeInTheDocument();
    fireEvent.click(within(screen.getByLabelText('Stop sending reading.pdf to Pim')).getByText('Off'));
    expect(screen.getByLabelText('Send reading.pdf to Pim')).toBeInTheDocument();
    expect(screen.getByText('Unsaved')).toBeInTheDocument();
    fireEvent.click(within(table).getAllByRole('button', { name: 'Mark this' })[0]);
    expect(screen.getByText('Mark my work marks reading.pdf.')).toBeInTheDocument();
  });

  it('pulls files out of the unit\'s Canvas modules, pages included, into files/', async () => {
    await createWorkspace('ABCD1234', 'Essay', { courseId: '101' });
    open();
    fireEvent.click(await screen.findByRole('button', { name: 'Add from Canvas' }));
    const region = screen.getByRole('region', { name: 'Canvas materials' });
    await within(region).findByText('Unit guide');
    const rows = within(region).getAllByRole('listitem').map((li) => li.textContent);
    // Nothing was downloaded into the materials yet, so every file is new; Week 3's items come from their own request.
    expect(rows).toEqual([
      'Unit guide Unit informationNewAdd',
      'Lecture 1 slides Week 1NewAdd',
      'Tutorial sheet Week 1NewAdd',
      'Week 1 reading Week 1NewIn a pageAdd',
      'Lecture 2 slides Week 2NewAdd',
      'Workshop notes Week 3NewAdd',
      'Solutions Week 3NewAdd',
      'Assignment brief Assessment hubNewAdd',
    ]);
    fireEvent.click(within(within(region).getByText('Unit guide').closest('li')!).getByRole('button', { name: 'Add' }));
    expect((await status()).textContent).toMatch(/^Added ABCD1234\/Assignments\/Essay\/files\/unit-guide\.pdf$/);
    expect(await within(screen.getByRole('table')).findByText('files/unit-guide.pdf')).toBeInTheDocument();
  });

  it('saves nothing on Ctrl+S with nothing changed, and a changed draft with a new rubric as two files', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    open(WS, 'brief');
    await screen.findByLabelText('Pasted rubric');
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect(screen.queryByRole('status')).toBeNull();
    fireEvent.change(screen.getByLabelText('Pasted rubric'), { target: { value: 'Criteria\tHD (8-10)\tP (5-6)\nArgument\tStrong case\tA case\nStyle\tClear\tReadable' } });
    fireEvent.click(screen.getByRole('button', { name: 'Read it' }));
    expect(await screen.findByText('2 criteria · 20 points')).toBeInTheDocument();
    expect(screen.getAllByText('Unsaved').length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole('tab', { name: /Your files/ }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Open' })[0]);
    fireEvent.change(screen.getByLabelText('Draft'), { target: { value: DRAFT } });
    expect(screen.getByText(/20 words, unsaved/)).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 's', ctrlKey: true });
    expect((await status()).textContent).toBe(`Saved 2 files in ${WS}`);
    expect(t.notes.files.text(`${ROOT}/${WS}/draft.md`)).toBe(DRAFT);
    expect(t.notes.files.text(`${ROOT}/${WS}/rubric.md`)).toContain('## Argument');
  });

  it('snapshots the draft and diffs the snapshot against later writing', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    open();
    await screen.findByRole('table');
    fireEvent.click(screen.getAllByRole('button', { name: 'Open' })[0]);
    fireEvent.change(screen.getByLabelText('Draft'), { target: { value: DRAFT } });
    fireEvent.click(screen.getByRole('button', { name: 'Snapshot' }));
    expect((await status()).textContent).toMatch(new RegExp(`^Snapshot saved to ${WS}/versions/draft-\\d{4}-\\d{2}-\\d{2}(-\\d+)?\\.md$`));
    fireEvent.change(screen.getByLabelText('Draft'), { target: { value: `${DRAFT}A new closing line.\n` } });
    fireEvent.click((await screen.findAllByRole('button', { name: 'Diff' }))[0]);
    const diff = screen.getByLabelText('Diff');
    expect(within(diff).getByText('1 added · 0 removed')).toBeInTheDocument();
    expect(within(diff).getByText(/A new closing line/)).toBeInTheDocument();
    expect(within(diff).getByText('6 unchanged lines')).toBeInTheDocument();
  });

  it('turns a reply Pim cannot read into no rubric, and leaves the rubric as it was', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    claude.enqueue(turn(text('{"totalPoints": 0, "criteria": []}')));
    open(WS, 'brief');
    fireEvent.change(await screen.findByLabelText('Pasted rubric'), { target: { value: 'some words that are not a rubric' } });
    fireEvent.click(screen.getByRole('button', { name: 'Structure with Pim' }));
    expect(await screen.findByText('Pim found no rubric in that text.')).toBeInTheDocument();
    expect(screen.queryByText(/criteria ·/)).toBeNull();
    expect(claude.requests).toHaveLength(1);
  });
});

describe('the files sent to Pim', () => {
  const reading = `${ROOT}/${WS}/files/reading.txt`;
  let folderChanged: () => void = () => undefined;
  beforeEach(() => {
    // The document reader itself, on the page's thread, with short pauses between looks at a changing file.
    setProjectExtraction(null);
    setExtractionRuntime({ makeWorker: () => null, loadInline: () => import('@/domain/documents/extract.worker'), settleMs: 1, stillMs: 5 });
    pageEnv = {
      ...pageEnv,
      watch: async (_id, onChange) => {
        folderChanged = onChange;
        return async () => undefined;
      },
    };
  });
  afterEach(() => setExtractionRuntime(null));

  const rowOf = (name: string) => within(screen.getByRole('table')).getByText(name).closest('tr')!;

  it('reads a file that changed while it was read again once it holds still, and sends the finished text', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const files = t.notes.files;
    files.put(reading, 'The reading, as Canvas has it.');
    const read = files.readBytes.bind(files);
    let reads = 0;
    files.readBytes = async (p: string) => {
      const bytes = await read(p);
      // The student writes into the file while the page reads it for Pim.
      if (p === reading && (reads += 1) === 1) files.put(reading, 'My notes on the reading.', files.clock + 1000);
      return bytes;
    };
    open();
    await screen.findByRole('table');
    expect(await within(rowOf('files/reading.txt')).findByText('24 characters')).toBeInTheDocument();
    expect(reads).toBe(2);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('reads a file being written once, when it holds still, and says in its row that it is changing meanwhile', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const files = t.notes.files;
    files.put(reading, 'The reading, as Canvas has it.');
    open();
    await screen.findByRole('table');
    expect(await within(rowOf('files/reading.txt')).findByText('30 characters')).toBeInTheDocument();
    // Another program copies a longer file over it: every look finds more of it, and the folder tells of each step.
    const stat = files.stat.bind(files);
    const read = files.readBytes.bind(files);
    let writing = true;
    let length = 0;
    let reads = 0;
    files.stat = async (p: string) => {
      if (p === reading && writing) files.put(reading, 'x'.repeat((length += 1000)), t.notes.now());
      return stat(p);
    };
    files.readBytes = async (p: string) => {
      if (p === reading) reads += 1;
      return read(p);
    };
    act(() => folderChanged());
    expect(await within(rowOf('files/reading.txt')).findByText(CHANGING)).toBeInTheDocument();
    for (const before of [length, length + 1]) {
      act(() => folderChanged());
      await waitFor(() => expect(length).toBeGreaterThan(before + 2000));
    }
    expect(within(rowOf('files/reading.txt')).getByText(CHANGING)).toBeInTheDocument();
    expect(reads).toBe(0);
    writing = false;
    expect(await within(rowOf('files/reading.txt')).findByText(`${length.toLocaleString('en-AU')} characters`)).toBeInTheDocument();
    expect(reads).toBe(1);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says in the file\'s own row that it could not be read, and reads it again when it changes', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const files = t.notes.files;
    files.put(reading, 'Locked away.');
    files.failingReads.add(reading);
    open();
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe("Could not read reading.txt: Couldn't read reading.txt");
    // On the row's reading line, one line high, the whole sentence on hover:
    // nothing after the row moves when it appears.
    expect(alert.closest('tr')).toBe(rowOf('files/reading.txt'));
    expect(alert.title).toBe(alert.textContent);
    expect(screen.getByRole('region', { name: 'Files' }).querySelectorAll('[role=alert]')).toHaveLength(1);
    // Saved again, readable now: the folder's change brings the new listing and the new text.
    files.failingReads.delete(reading);
    files.put(reading, 'Readable at last.', files.clock + 1000);
    act(() => folderChanged());
    expect(await within(rowOf('files/reading.txt')).findByText('17 characters')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('takes only the latest read of a file: an older read that ends later puts no old text back', async () => {
    await createWorkspace('ABCD1234', 'Essay', {});
    const files = t.notes.files;
    files.put(reading, 'old');
    const waiting: Array<(text: string) => void> = [];
    setProjectExtraction({
      kindOfName: () => 'text',
      extractText: (path) =>
        path === reading ? new Promise((resolve) => waiting.push((text) => resolve({ text, kind: 'text' }))) : Promise.resolve({ text: '', kind: 'text' }),
    });
    open();
    await waitFor(() => expect(waiting).toHaveLength(1));
    files.put(reading, 'the new text', files.clock + 1000);
    act(() => folderChanged());
    await waitFor(() => expect(waiting).toHaveLength(2));
    act(() => waiting[1]('the new text'));
    expect(await within(rowOf('files/reading.txt')).findByText('12 characters')).toBeInTheDocument();
    await act(async () => waiting[0]('old'));
    expect(within(rowOf('files/reading.txt')).getByText('12 characters')).toBeInTheDocument();
  });
});

describe('the Mark tab', () => {
  async function ready() {
    await createWorkspace('ABCD1234', 'Essay', {});
    await saveRubric(WS, RUBRIC);
    await saveDraft(WS, DRAFT);
  }

  it('runs three samples, shows the range, saves the run once and keeps it in the history', async () => {
    await ready();
    claude.enqueue(turn(text(reply(5, 10))), turn(text(reply(5, 10))), turn(text(reply(10, 10))));
    open(WS, 'mark');
    expect(await screen.findByText(/Marking sends this work/)).toBeInTheDocument();
    expect(screen.getByText('No runs saved yet')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Mark my work' }));
    expect(await screen.findByText('Estimated 15 to 20 of 20')).toBeInTheDocument();
    expect(localStorage.getItem(TOLD_KEY)).toBe('1');
    expect(screen.queryByText(/Marking sends this work/)).toBeNull();
    expect(screen.getByText('2 of 3 samples chose P.')).toBeInTheDocument();
    const save = screen.getByRole('button', { name: 'Save this run' });
    fireEvent.click(save);
    expect((await status()).textContent).toMatch(/^Run saved to ABCD1234\/Assignments\/Essay\/marking\/\d{4}-\d{2}-\d{2}-run1\.md$/);
    const saved = await screen.findByRole('button', { name: 'Saved' });
    expect(saved).toBeDisabled();
    fireEvent.click(saved);
    expect(t.notes.files.tree(`${ROOT}/${WS}/marking`)).toHaveLength(1);
    const history = await screen.findByRole('region', { name: 'History' });
    expect(await within(history).findByText('Estimated 15 of 20')).toBeInTheDocument();
    expect(within(history).getByText('first')).toBeInTheDocument();
  });

  it('keeps a run going while the student is on another tab, and Stop ends it with no error', async () => {
    await ready();
    claude.enqueue(turn(text(reply(5, 5)), { delayMs: 300 }), turn(text(reply(5, 5)), { delayMs: 300 }), turn(text(reply(5, 5)), { delayMs: 300 }));
    open(WS, 'mark');
    fireEvent.click(await screen.findByRole('button', { name: 'Mark my work' }));
    await screen.findByRole('button', { name: 'Stop' });
    fireEvent.click(screen.getByRole('tab', { name: /Plan/ }));
    expect(runState(WS).running).toBe(true);
    fireEvent.click(screen.getByRole('tab', { name: /Mark/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop' }));
    await screen.findByRole('button', { name: 'Mark my work' });
    expect(runState(WS).error).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a failed run as its sentence, and a declined one as nothing', async () => {
    await ready();
    claude.enqueue(failure(500, 'api_error', 'Overloaded'));
    open(WS, 'mark');
    fireEvent.click(await screen.findByRole('button', { name: 'Mark my work' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/Overloaded|went wrong|Claude/);
    approve = false;
    fireEvent.click(screen.getByRole('button', { name: 'Mark my work' }));
    await waitFor(() => expect(runState(WS).running).toBe(false));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('compares the released Canvas mark, matching Canvas criteria to the rubric by name', async () => {
    await createWorkspace('ABCD1234', 'Final exam', { id: '101:1006', courseId: '101' });
    const id = 'ABCD1234/Assignments/Final exam';
    await saveRubric(id, { ...RUBRIC, criteria: [{ ...RUBRIC.criteria[0], id: 'mine-1', points: 100, bands: [] }], totalPoints: 100 });
    await saveMarkingRun(id, { total: 70, outOf: 100, band: 'D', model: 'claude', criteria: [{ id: 'mine-1', criterion: 'Answers', band: null, points: 70, outOf: 100 }], priorities: [] });
    open(id, 'mark');
    fireEvent.click(await screen.findByRole('button', { name: 'Load my Canvas mark' }));
    expect((await status()).textContent).toBe('Canvas mark loaded');
    const table = screen.getAllByRole('table').at(-1)!;
    const row = within(table).getByText('Answers').closest('tr')!;
    expect(Array.from(row.querySelectorAll('td')).map((c) => c.textContent)).toEqual(['Answers', '70', '80', '-10', 'Good']);
    expect(screen.getByRole('button', { name: 'Refresh from Canvas' })).toBeInTheDocument();
  });

  it('says a workspace without a Canvas link has no Canvas mark', async () => {
    await ready();
    open(WS, 'mark');
    fireEvent.click(await screen.findByRole('button', { name: 'Load my Canvas mark' }));
    expect((await status()).textContent).toBe('This workspace is not linked to a Canvas assignment');
  });
});

describe('the result view', () => {
  const base: MarkingResult = {
    criteria: [
      { id: 'a', name: 'Answers', outOf: 10, low: 5, median: 5, high: 10, level: 'P', agreement: 2 / 3, evidence: [{ quote: 'unchecked words here', verified: false }], missing: 'Thin.', nextLevel: 'Is it sourced?', lowConfidence: true, why: ['The samples disagreed on the level.'] },
      { id: 'b', name: 'Style', outOf: 10, low: 9, median: 9, high: 9, level: 'HD', agreement: 1, evidence: [{ quote: 'plain and clear', verified: true }], missing: '', nextLevel: '', lowConfidence: false, why: [] },
    ],
    total: { low: 14, median: 14, high: 14, outOf: 20 },
    scale: { denominator: 20, source: 'rubric', percentConvertible: true, hidePoints: false, gradingType: 'points', pointsPossible: 20, unitWeight: 30 },
    samples: 3,
    rubricSource: 'pasted',
    generatedAt: '2025-04-10T01:00:00Z',
    model: 'claude-sonnet',
    route: 'own_key',
  };

  it('orders criteria by what is missing and flags disagreement and unverified quotes', () => {
    render(<ResultView result={base} />);
    const items = screen.getAllByRole('listitem').filter((li) => li.parentElement?.tagName === 'OL');
    expect(items.map((li) => li.querySelector('.text-body-strong')?.textContent)).toEqual(['Answers', 'Style']);
    expect(screen.getByText('Check this yourself.')).toBeInTheDocument();
    expect(screen.getByText('2 of 3 samples chose P.')).toBeInTheDocument();
    expect(screen.getByText('No quote the marker gave could be found in the work, so none is shown.')).toBeInTheDocument();
    expect(screen.getByText('Every sample gave the same total. That is agreement, not accuracy.')).toBeInTheDocument();
    expect(screen.getByText('From 3 samples on claude-sonnet.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show the estimated band' }));
    expect(screen.getByText('Credit')).toBeInTheDocument();
  });

  it('gives levels and no total when the rubric hides its points', () => {
    render(<ResultView result={{ ...base, scale: { ...base.scale, hidePoints: true, percentConvertible: false } }} />);
    expect(screen.getByText('This rubric hides its points, so the estimate is given as a level per criterion and no total.')).toBeInTheDocument();
    expect(screen.queryByText(/Estimated 14/)).toBeNull();
    expect(screen.queryByRole('img')).toBeNull();
    expect(screen.getByRole('button', { name: 'Show the estimated levels' })).toBeInTheDocument();
  });
});

void act;
