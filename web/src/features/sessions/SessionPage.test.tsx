import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetPolicyCache, setNoAi } from '@/domain/ai/policy/aiPolicy';
import { emptyRecord, type SessionRecord } from '@/domain/sessions/records';
import { SessionPage, isSaveKey, attachmentKind, PATCH_DELAY_MS, type SessionPageProps, type WeekItem } from './SessionPage';
import { MakeContext, type MakeSurroundings } from '@/domain/assistant/sessionNotes/useMake';
import { generatedText } from '@/domain/assistant/sessionNotes/make';
import { suggestedDocument } from './WeekSessionRoute';
import type { SessionFields } from '@/domain/sessions/sessionStore';
import { finishBeforeQuit } from '@/platform/shell/quit';

const UNIT = 'PSYC1001';
let surroundings: MakeSurroundings = {};

function setup(record: SessionRecord, extra: Partial<SessionPageProps> = {}) {
  const patches: SessionFields[] = [];
  const folders = vi.fn(async () => `${UNIT}/${record.kind === 'lecture' ? 'Lectures' : 'Tutorials'}/Week 03`);
  const props: SessionPageProps = {
    unit: UNIT,
    week: 3,
    kind: record.kind,
    record,
    suggested: null,
    items: [],
    materials: 'ready',
    mayGenerate: true,
    onBack: vi.fn(),
    download: vi.fn(async () => null),
    patch: async (f) => {
      patches.push(f);
      return true;
    },
    makeFolder: folders,
    modulePage: null,
    openAssistant: vi.fn(),
    openExternal: vi.fn(),
    toast: vi.fn(),
    ...extra,
  };
  const view = render(
    <MakeContext value={surroundings}>
      <MemoryRouter>
        <SessionPage {...props} />
      </MemoryRouter>
    </MakeContext>,
  );
  return { patches, folders, props, view };
}

beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
  surroundings = { ready: async () => true };
});
afterEach(() => {
  vi.useRealTimers();
  surroundings = {};
});

describe('keeping and saving the text', () => {
  it('patches typed notes 400 ms after the last change, and only the notes', async () => {
    vi.useFakeTimers();
    const { patches } = setup(emptyRecord(UNIT, 'lecture', 3));
    fireEvent.change(screen.getByLabelText('My notes'), { target: { value: 'Loss aversion' } });
    act(() => void vi.advanceTimersByTime(PATCH_DELAY_MS - 50));
    expect(patches).toEqual([]);
    fireEvent.change(screen.getByLabelText('My notes'), { target: { value: 'Loss aversion matters' } });
    act(() => void vi.advanceTimersByTime(PATCH_DELAY_MS));
    expect(patches).toEqual([{ notes: 'Loss aversion matters' }]);
    expect(screen.getByText('Unsaved changes')).toBeTruthy();
  });

  it.each([
    ['a quit', () => finishBeforeQuit()],
    ['the page going away', () => void window.dispatchEvent(new Event('pagehide'))],
  ])('patches what was typed at once on %s, before the quiet spell is over', async (_when, happen) => {
    vi.useFakeTimers();
    const { patches } = setup(emptyRecord(UNIT, 'lecture', 3));
    fireEvent.change(screen.getByLabelText('My notes'), { target: { value: 'The last words before Ctrl+Q' } });
    await act(async () => happen());
    expect(patches).toEqual([{ notes: 'The last words before Ctrl+Q' }]);
    act(() => void vi.advanceTimersByTime(PATCH_DELAY_MS));
    expect(patches).toHaveLength(1);
  });

  it('Save makes the folder and patches every field with the session path', async () => {
    const { patches, folders } = setup({ ...emptyRecord(UNIT, 'tutorial', 3), attempt: 'x' });
    fireEvent.change(screen.getByRole('textbox', { name: 'My attempt' }), { target: { value: 'my working' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(folders).toHaveBeenCalledTimes(1);
    expect(patches.at(-1)).toEqual({ attempt: 'my working', solution: '', review: '', sessionPath: `${UNIT}/Tutorials/Week 03` });
  });

  it('a folder that could not be made leaves the session unfiled', async () => {
    const { patches } = setup(emptyRecord(UNIT, 'lecture', 3), { makeFolder: async () => null });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save' })));
    expect(patches.at(-1)).toMatchObject({ sessionPath: null });
  });

  it('Ctrl+S saves an unfiled session, and does nothing on a filed one with nothing changed', async () => {
    const unfiled = setup(emptyRecord(UNIT, 'lecture', 3));
    await act(async () => fireEvent.keyDown(window, { key: 's', ctrlKey: true }));
    expect(unfiled.folders).toHaveBeenCalledTimes(1);
    unfiled.view.unmount();
    const filed = setup({ ...emptyRecord(UNIT, 'lecture', 3), sessionPath: `${UNIT}/Lectures/Week 03`, notes: 'n' });
    await act(async () => fireEvent.keyDown(window, { key: 's', ctrlKey: true }));
    expect(filed.folders).not.toHaveBeenCalled();
    expect(filed.patches).toEqual([]);
    expect((screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Filed')).toBeTruthy();
  });

  it.each([
    [{ key: 's', ctrlKey: true }, true],
    [{ key: 'S', metaKey: true }, true],
    [{ key: 's', ctrlKey: true, shiftKey: true }, false],
    [{ key: 's', ctrlKey: true, altKey: true }, false],
    [{ key: 's', ctrlKey: true, isComposing: true }, false],
    [{ key: 's' }, false],
  ])('save key %o is %s', (event, expected) => {
    expect(isSaveKey({ metaKey: false, ctrlKey: false, shiftKey: false, altKey: false, ...event })).toBe(expected);
  });
});

describe('documents on the left', () => {
  it('"Pick another file" on the solution clears only the solution file', async () => {
    const record = { ...emptyRecord(UNIT, 'tutorial', 3), questions: { name: 'q.pdf', path: 'q.pdf' }, solutionFile: { name: 's.pdf', path: 's.pdf' } };
    const { patches } = setup(record);
    fireEvent.click(screen.getByRole('tab', { name: /Solution/ }));
    expect(screen.getByText('The released solution is on the left, filed at s.pdf.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /More/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Pick another file' }));
    expect(patches).toEqual([{ solutionFile: null }]);
  });

  it.each([
    ['lecture', 'off', 'No files in week 03 yet', 'Connect Canvas in Settings to pull your lecture slides, or write your notes here without them.'],
    ['lecture', 'ready', 'No files in week 03 yet', 'Canvas has nothing filed under this week. Write your notes here anyway.'],
    ['tutorial', 'off', 'No tutorial files in week 03 yet', 'Connect Canvas in Settings to pull the question sheet, or type your attempt here without it.'],
    ['tutorial', 'error', 'Canvas materials could not be loaded', 'Check your Canvas token in Settings, then open this week again.'],
  ] as const)('%s with materials %s says "%s"', (kind, materials, title, body) => {
    setup(emptyRecord(UNIT, kind, 3), { materials });
    expect(screen.getByText(title)).toBeTruthy();
    expect(screen.getByText(body)).toBeTruthy();
  });

  it('lists the week\'s files to download and files a download as the slides', async () => {
    const items: WeekItem[] = [
      { id: '1', type: 'File', title: 'Lecture 3 slides', contentId: '77' },
      { id: '2', type: 'Page', title: 'Readings', contentId: 'p', embeddedFileIds: ['88'] },
      { id: '3', type: 'ExternalUrl', title: 'Echo 360', contentId: 'https://echo.example/x' },
    ];
    const download = vi.fn(async () => ({ name: 'slides.pdf', path: `${UNIT}/Lectures/slides.pdf` }));
    const { patches } = setup(emptyRecord(UNIT, 'lecture', 3), { items, download });
    expect(screen.getByText('A file linked inside a Canvas page')).toBeTruthy();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Lecture 3 slidesSlidesDownload', 'ReadingsA file linked inside a Canvas pagePageDownload']);
    expect(screen.getAllByRole('button', { name: 'Download' })).toHaveLength(2);
    await act(async () => fireEvent.click(screen.getAllByRole('button', { name: 'Download' })[0]));
    expect(download).toHaveBeenCalledWith(items[0]);
    expect(patches).toEqual([{ slides: { name: 'slides.pdf', path: `${UNIT}/Lectures/slides.pdf` } }]);
  });

  it('counts the notes and reads them back with their stamps from the Write / Preview switch', () => {
    const record = { ...emptyRecord(UNIT, 'lecture', 3), notes: '[Slide 2] Loss aversion\nmatters' };
    setup(record);
    expect(screen.getByText('5 words')).toBeTruthy();
    fireEvent.click(within(screen.getByRole('group', { name: 'My notes view' })).getByRole('button', { name: 'Preview' }));
    expect(screen.queryByRole('textbox', { name: 'My notes' })).toBeNull();
    expect(screen.getByText(/Loss aversion/)).toBeTruthy();
    fireEvent.click(within(screen.getByRole('group', { name: 'My notes view' })).getByRole('button', { name: 'Write' }));
    expect(screen.getByRole('textbox', { name: 'My notes' })).toHaveValue('[Slide 2] Loss aversion\nmatters');
  });

  it('suggests the file in the stream\'s folder whose title matches, the first on ties', () => {
    const items: WeekItem[] = [
      { id: 'a', type: 'File', title: 'Week 3 slides', contentId: '1' },
      { id: 'b', type: 'File', title: 'Reading', contentId: '2' },
      { id: 'c', type: 'File', title: 'Lecture 3 slides', contentId: '3' },
    ];
    const entry = (id: string, kind: 'Lectures' | 'Materials', path: string) => ({ fileId: id, unit: UNIT, kind, path, name: path, size: 1, contentType: '', downloadedAt: '' });
    const manifest = {
      version: 1 as const,
      files: { [`${UNIT}:1`]: entry('1', 'Materials', 'a.pdf'), [`${UNIT}:2`]: entry('2', 'Lectures', 'b.pdf'), [`${UNIT}:3`]: entry('3', 'Lectures', 'c.pdf') },
    };
    expect(suggestedDocument(UNIT, 'lecture', items, manifest)?.path).toBe('c.pdf');
    expect(suggestedDocument(UNIT, 'lecture', items.slice(0, 2), manifest)?.path).toBe('b.pdf');
    expect(suggestedDocument(UNIT, 'lecture', items.slice(0, 1), { version: 1, files: { [`${UNIT}:1`]: entry('1', 'Materials', '/abs.pdf') } })).toBeNull();
  });
});

describe('Make and Ask', () => {
  it('shows a failed Make under "That did not generate" and dismisses it', async () => {
    surroundings = {
      env: { confirm: async () => true, ask: async () => Promise.reject(new Error('Rate limited by the Claude API. Try again shortly.')), fileCards: async () => ({ path: '' }), now: () => 0 },
      ready: async () => true,
    };
    setup({ ...emptyRecord(UNIT, 'lecture', 3), notes: 'some notes', sessionPath: 'x' });
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: /Make/ }));
    const menu = screen.getByRole('group', { name: 'Make' });
    expect((within(menu).getByRole('button', { name: /What did I miss/ }) as HTMLButtonElement).disabled).toBe(true);
    expect(within(menu).getByText('Open a document on the left first.')).toBeTruthy();
    await act(async () => fireEvent.click(within(menu).getByRole('button', { name: /Summary/ })));
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('That did not generate')).toBeTruthy();
    expect(within(alert).getByText('Rate limited by the Claude API. Try again shortly.')).toBeTruthy();
    fireEvent.click(within(alert).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a made file in its own tab with its result line', async () => {
    const at = Date.UTC(2025, 2, 3, 22, 5);
    const record = {
      ...emptyRecord(UNIT, 'lecture', 3),
      sessionPath: `${UNIT}/Lectures/Week 03`,
      generated: { summary: { file: 'summary.md', text: '---\ngenerated_by: tessel-ai\n---\n\n## Points\n', at, path: `${UNIT}/Lectures/Week 03/summary.md`, previous: 'v.md' } },
    };
    setup(record);
    fireEvent.click(screen.getByRole('tab', { name: 'Summary' }));
    expect(screen.getByText(`Written to ${UNIT}/Lectures/Week 03/summary.md, beside notes.md, which is untouched. The version it replaced is kept at v.md.`)).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Points' })).toBeTruthy();
    expect(screen.getByText('AI generated')).toBeTruthy();
  });

  it.each([
    ['clean', 'Clean', 'clean.md', '## Loss aversion\n\n- Losses loom larger.'],
    ['flashcards', 'Cards', 'Revise set', '**What looms larger?**\n\nLosses.'],
  ] as const)('the %s tab shows the made file without its front matter', async (kind, tab, file, body) => {
    const at = Date.UTC(2025, 2, 3, 22, 5);
    // As made, and as a reply that carried its own front matter above the notes.
    for (const reply of [body, `---\ntitle: Week 3\ngenerated_by: tessel-ai\n---\n\n${body}`]) {
      const text = `\uFEFF${generatedText(kind, UNIT, 3, at, `${UNIT}/Lectures/Week 03/notes.md`, reply)}`.replace(/\n/g, '\r\n');
      const record = { ...emptyRecord(UNIT, 'lecture', 3), sessionPath: `${UNIT}/Lectures/Week 03`, generated: { [kind]: { file, text, at, path: `${UNIT}/Lectures/Week 03/${file}` } } };
      const { view } = setup(record);
      fireEvent.click(screen.getByRole('tab', { name: tab }));
      const panel = screen.getByRole('region', { name: tab });
      const shown = panel.textContent ?? '';
      for (const key of ['kind:', 'unit:', 'week:', 'generated:', 'source:', 'title:', '---']) expect(shown).not.toContain(key);
      // The one provenance line, then the notes themselves.
      expect(shown.split('generated_by: tessel-ai').length).toBe(2);
      expect(within(panel).getAllByText(/Loss aversion|What looms larger\?/).length).toBe(1);
      view.unmount();
    }
  });

  it('says Claude is not connected when no key is set', async () => {
    surroundings = { ready: async () => false };
    setup(emptyRecord(UNIT, 'lecture', 3));
    await act(async () => {});
    expect(screen.getByText(/Claude is not connected, so Make stays switched off/)).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Add your API key in Settings' })).toBeTruthy();
  });

  it('hides Make and Ask in no-AI mode', () => {
    setNoAi(true);
    setup(emptyRecord(UNIT, 'lecture', 3));
    expect(screen.queryByRole('button', { name: /Make/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Ask' })).toBeNull();
  });

  it('Ask hands the document, the unit and the last notes to the assistant panel', async () => {
    const { props } = setup({ ...emptyRecord(UNIT, 'tutorial', 3), attempt: 'worked it' }, { suggested: { name: 'sheet.docx', path: `${UNIT}/Tutorials/sheet.docx` } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Ask' })));
    expect(props.openAssistant).toHaveBeenCalledWith({
      where: 'panel',
      contextLabel: `${UNIT} Week 3 tutorial`,
      unit: UNIT,
      week: 3,
      document: { name: 'sheet.docx', path: `${UNIT}/Tutorials/sheet.docx` },
      attachment: { kind: 'docx', name: 'sheet.docx', path: `${UNIT}/Tutorials/sheet.docx` },
      notes: 'worked it',
    });
    expect([attachmentKind('a.MD'), attachmentKind('b.jpeg'), attachmentKind('c.key'), attachmentKind('noext')]).toEqual(['text', 'image', null, null]);
  });
});
