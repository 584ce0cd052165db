import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setNotesEnv } from '@/domain/notes/env';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { blocksOf, BLOCKS_KEY } from '@/domain/planning/blocks';
import { ArtifactPanel, resetArtifactPanelMemory, type ArtifactPanelProps } from '@/features/assistant/ArtifactPanel';
import type { Artifact } from './artifactStore';
import { markdownTree } from './markdown';

const AT = '2025-03-04T09:05:00.000Z';
const art = (id: string, kind: Artifact['kind'], ...contents: string[]): Artifact => ({
  id,
  kind,
  title: `Title ${id}`,
  language: kind === 'code' ? 'python' : null,
  versions: contents.map((content, i) => ({ n: i + 1, content, at: AT, turn: 0 })),
});

let env: TestEnv;
let toast: ReturnType<typeof vi.fn<(text: string) => void>>;

function show(artifacts: Artifact[], id: string, over: Partial<ArtifactPanelProps> = {}) {
  const props: ArtifactPanelProps = { chatId: 'chat-1', artifacts, artifactId: id, save: {}, incognito: false, units: ['COMP1010', 'STAT2020'], toast, ...over };
  return render(
    <MemoryRouter>
      <ArtifactPanel {...props} />
    </MemoryRouter>,
  );
}

beforeEach(() => {
  env = installTestEnv();
  toast = vi.fn<(text: string) => void>();
  localStorage.removeItem(BLOCKS_KEY);
  resetArtifactPanelMemory();
});
afterEach(() => {
  setNotesEnv(null);
  localStorage.removeItem(BLOCKS_KEY);
});

describe('artifact panel', () => {
  it('says so when the artifact is not in the chat, and picks versions newest first', () => {
    show([], 'a1');
    expect(screen.getByText('That artifact is not in this chat.')).toBeTruthy();
    const { unmount } = show([art('a1', 'document', 'one')], 'a1');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Version 1']);
    unmount();
    show([art('a1', 'code', 'v1 = 1', 'v2 = 2', 'v3 = 3')], 'a1', { version: 2 });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['Version 3 of 3', 'Version 2 of 3', 'Version 1 of 3']);
    expect(screen.getByText('v2 = 2')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Version'), { target: { value: '3' } });
    expect(screen.getByText('v3 = 3')).toBeTruthy();
    expect(screen.getByText('python')).toBeTruthy();
  });

  it('saves a version as a note and then opens it in Brain', async () => {
    show([art('a1', 'document', '# Notes')], 'a1', { save: { unit: 'COMP1010' } });
    fireEvent.click(screen.getByText('Open in Brain'));
    expect(toast).toHaveBeenLastCalledWith('Save it to a folder first');
    expect(screen.getByText('Save to folder').closest('button')?.title).toBe('Saves a new note in COMP1010');
    await act(async () => fireEvent.click(screen.getByText('Save to folder')));
    expect(toast).toHaveBeenLastCalledWith('Saved as Title a1.md');
    expect(env.files.text(`${ROOT}/COMP1010/Title a1.md`)).toContain('# Title a1\n\n# Notes\n');
    expect(screen.getByText('Open in Brain').closest('a')?.getAttribute('href')).toBe('/brain?note=COMP1010%2FTitle+a1.md');
  });

  it('disables saving in incognito', () => {
    show([art('a1', 'document', 'x')], 'a1', { incognito: true });
    const button = screen.getByText('Save to folder').closest('button') as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toBe('Incognito is on, so nothing is written to your notes.');
  });

  it('shows a page only sanitised, in a frame with an empty sandbox', () => {
    show([art('a1', 'page', '<h1 onclick="alert(1)">Hi</h1><img src="https://x.test/p.png"><script>parent.x=1</script>')], 'a1');
    const frame = screen.getByTitle('Title a1') as HTMLIFrameElement;
    expect(frame.tagName).toBe('IFRAME');
    expect(frame.getAttribute('sandbox')).toBe('');
    const doc = frame.getAttribute('srcdoc') ?? '';
    expect(doc).toContain('<h1>Hi</h1><img>');
    expect(doc).not.toMatch(/onclick|script|x\.test/);
  });

  it('renders markdown with no image loads and no unsafe links', () => {
    const tree = JSON.stringify(markdownTree('# Head\n\n![chart](https://x.test/c.png) [bad](javascript:alert(1)) [good](https://example.org) <img src=x onerror=alert(1)>'));
    expect(tree).toContain('[Image: chart]');
    expect(tree).toContain('"href":"https://example.org"');
    expect(tree).not.toMatch(/javascript|x\.test|onerror/);
  });

  it('shows cards, wraps around, and files the ticked ones once', async () => {
    const deck = 'Q: One?\nA: 1\n\nQ: Two?\nA: 2\n\nQ: Three?\nA: 3';
    show([art('a1', 'flashcards', deck)], 'a1');
    expect(screen.getByText('Card 1 of 3')).toBeTruthy();
    fireEvent.click(screen.getByText('Back'));
    expect(screen.getByText('Card 3 of 3')).toBeTruthy();
    fireEvent.click(screen.getByText('Show answer'));
    expect(screen.getByText('3')).toBeTruthy();
    expect(screen.getByText('Add 3 cards to Revise').closest('button')?.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Unit'), { target: { value: 'COMP1010' } });
    fireEvent.click(screen.getAllByRole('checkbox')[1]);
    await act(async () => fireEvent.click(screen.getByText('Add 2 cards to Revise')));
    expect(toast).toHaveBeenLastCalledWith('2 cards added to Revise. They wait there for your yes.');
    const sets = env.files.tree(`${ROOT}/COMP1010/Revise`);
    expect(sets).toHaveLength(1);
    const text = env.files.text(`${ROOT}/COMP1010/Revise/${sets[0]}`) ?? '';
    expect(text).toContain('One?');
    expect(text).not.toContain('Two?');
    expect(screen.getByText('Added to Revise').closest('button')?.disabled).toBe(true);
    expect(screen.getByText('Open Revise')).toBeTruthy();
  });

  it('will not file cards without a unit or in incognito, and says when a deck has none', () => {
    const { unmount } = show([art('a1', 'flashcards', 'Q: One?\nA: 1')], 'a1', { incognito: true, save: { unit: 'COMP1010' } });
    expect(screen.getByText('Add 1 card to Revise').closest('button')?.disabled).toBe(true);
    unmount();
    show([art('a1', 'flashcards', 'nothing here')], 'a1');
    expect(screen.getByText('This deck has no cards Pim could read.')).toBeTruthy();
  });

  it('answers a quiz in place and starts again', () => {
    const quiz = JSON.stringify({ questions: [{ q: 'Two plus two?', options: ['3', '4'], answer: 1, why: 'Counting.' }, { q: 'Sky?', options: ['Blue', 'Green'], answer: 0 }] });
    show([art('a1', 'quiz', quiz)], 'a1');
    fireEvent.click(screen.getByLabelText('3'));
    expect(screen.getByText('Not quite: the answer is 4. Counting.')).toBeTruthy();
    expect(screen.getByText('1 of 2 answered')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Blue'));
    expect(screen.getByText('Right.')).toBeTruthy();
    expect(screen.getByText('1 of 2 right')).toBeTruthy();
    fireEvent.click(screen.getByText('Start again'));
    expect(screen.getByText('0 of 2 answered')).toBeTruthy();
    expect(screen.queryByText('Right.')).toBeNull();
  });

  it('adds a plan’s blocks to the calendar under their unit or the picked one, and says when they were not kept', async () => {
    const plan = JSON.stringify({ blocks: [{ date: '2025-03-05', start: '09:00', end: '10:00', title: 'Sets' }, { date: '2025-03-06', start: '14:30', end: '15:00', unit: 'STAT2020', title: 'Tests', why: 'Quiz' }] });
    const { unmount } = show([art('a1', 'study_plan', JSON.stringify({ blocks: [{ date: '2025-03-05', start: '09:00', end: '10:00', title: 'Sets' }] }))], 'a1');
    expect(screen.getByText('Add to calendar').closest('button')?.disabled).toBe(true);
    unmount();
    show([art('a2', 'study_plan', plan)], 'a2');
    expect(screen.getByText('Blocks are kept on this computer, the way Calendar\'s study blocks are, and you can remove each one there.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Unit for blocks that name none'), { target: { value: 'COMP1010' } });
    // Local storage at its limit: nothing added, said so, and the card still offers it.
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    await act(async () => fireEvent.click(screen.getByText('Add to calendar')));
    full.mockRestore();
    expect(toast).toHaveBeenLastCalledWith("Tessel couldn't save that.");
    expect(blocksOf('COMP1010')).toEqual([]);
    await act(async () => fireEvent.click(screen.getByText('Add to calendar')));
    expect(toast).toHaveBeenLastCalledWith('2 study blocks added to your calendar');
    expect(blocksOf('COMP1010')).toMatchObject([{ id: 'COMP1010-pim-a2-2025-03-05-0900', title: 'Sets', why: 'From Pim: Title a2', week: null, kind: 'review' }]);
    expect(blocksOf('STAT2020')).toMatchObject([{ id: 'STAT2020-pim-a2-2025-03-06-1430', why: 'Quiz' }]);
    expect(screen.getByText('Added to calendar')).toBeTruthy();
    expect(screen.getByText('Open Calendar')).toBeTruthy();
  });
});
