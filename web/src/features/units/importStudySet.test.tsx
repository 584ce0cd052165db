import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { text, turn, type ClaudeStandin } from '../../../../e2e/standins/claude.mjs';
import { ROOT, type TestEnv } from '@/domain/notes/testing';
import { claudeTestSession, type TestAsk } from '@/domain/assistant/testing';
import { setNoAi, setUnitAi } from '@/domain/ai/policy/aiPolicy';
import { registerConfirmationHandler, type SendPreview } from '@/domain/ai/policy/sendConfirmation';
import { cardKey, invalidateReviseSources, readStore } from '@/domain/revision';
import { NotesImport } from './NotesImport';
import type { ImportOps } from './notesImport';

const CARDS = '## Summary\n\nOsmosis.\n\n## Cards\n\n### What is osmosis?\nWater across a membrane.\n\n### What bounds a cell?\nA membrane.\n';
const live = { desktop: true, ai: true, models: { quick: 'claude-quick-test', deep: 'claude-deep-test' } };

const ops: ImportOps = {
  writeNote: async (rel) => ({ path: rel }),
  importFile: async (rel) => ({ path: rel }),
  noteExists: async () => false,
  importExists: async () => false,
};

describe('a study set from imported notes', () => {
  let standin: ClaudeStandin;
  let notes: TestEnv;
  let asker: TestAsk;
  let previews: SendPreview[];
  let answer: boolean;

  const session = claudeTestSession();
  beforeEach(() => {
    ({ standin, notes, ask: asker } = session);
    invalidateReviseSources();
    previews = [];
    answer = true;
    registerConfirmationHandler(async (p) => {
      previews.push(p);
      return answer;
    });
  });

  /** Imports the given files and waits until they are filed. */
  async function imported(files: File[], model = live) {
    const toast = vi.fn();
    render(<NotesImport units={['BIOL1001', 'CHEM2002']} desktop live={model} toast={toast} onClose={() => {}} ops={ops} />);
    fireEvent.change(screen.getByLabelText('Notes to import'), { target: { files } });
    const button = await screen.findByRole('button', { name: `Import ${files.length}` });
    await waitFor(() => expect(within(screen.getByLabelText('Files')).queryAllByText(/^(txt|md)$/)).toHaveLength(0));
    fireEvent.click(button);
    await waitFor(() => expect(toast).toHaveBeenCalledWith(expect.stringMatching(/filed$/)));
    toast.mockClear();
    return toast;
  }
  const bio = () => [new File(['Osmosis moves water.'], 'BIOL1001 week 2.txt'), new File(['Cells have membranes.'], 'BIOL1001 cells.md')];

  it('sends the filed texts as files after confirmation and files the cards into the unit for approval', async () => {
    const toast = await imported([...bio(), new File([''], 'BIOL1001 blank.txt')]);
    const region = screen.getByRole('region', { name: 'Study set from these' });
    expect(within(region).getByText('2 files, cards for you to approve into BIOL1001/Revise')).toBeTruthy();
    standin.enqueue(turn(text(CARDS)));
    fireEvent.click(within(region).getByRole('button', { name: 'Make a study set from these' }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Study set filed'));
    expect(previews[0]).toMatchObject({ model: 'claude-quick-test', unit: 'BIOL1001' });
    expect(previews[0].items.map((i) => [i.kind, i.label])).toEqual([
      ['file', 'BIOL1001 week 2.txt'],
      ['file', 'BIOL1001 cells.md'],
      ['context', 'What to make from it'],
    ]);
    const prompt = JSON.stringify(standin.requests[0].body.messages[0].content);
    expect(prompt).toContain('Write 12 flashcards, plus a short summary.');
    expect(prompt).toContain('BIOL1001, BIOL1001 imported notes');
    const path = 'BIOL1001/Revise/biol1001-imported-notes.md';
    expect(within(region).getByText(`Filed at ${path}`)).toBeTruthy();
    expect(notes.files.text(`${ROOT}/${path}`)).toContain('### What bounds a cell?');
    // The cards wait in Revise for the student; nothing is approved on their behalf.
    expect(readStore()[cardKey('BIOL1001', 'What is osmosis?')]).toBeUndefined();
  });

  it('sends nothing and files nothing when the student declines', async () => {
    const toast = await imported(bio());
    answer = false;
    fireEvent.click(screen.getByRole('button', { name: 'Make a study set from these' }));
    await waitFor(() => expect(previews).toHaveLength(1));
    // The declined question is over once the button is back from "Generating".
    await waitFor(() => expect(screen.getByRole('button', { name: 'Make a study set from these' })).not.toBeDisabled());
    expect(standin.requests).toHaveLength(0);
    expect(toast).not.toHaveBeenCalled();
    expect(screen.queryByText(/^Filed at .*Revise/)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('uses no unit for notes of different units, and tells setup errors from failed replies', async () => {
    await imported([new File(['Osmosis.'], 'BIOL1001 a.txt'), new File(['Acids.'], 'CHEM2002 b.txt')]);
    expect(screen.getByText('2 files, cards for you to approve into Revise')).toBeTruthy();
    asker.key = null;
    fireEvent.click(screen.getByRole('button', { name: 'Make a study set from these' }));
    expect(within(await screen.findByRole('alert')).getByText('Pim is not set up yet')).toBeTruthy();

    asker.key = standin.key;
    standin.enqueue(turn(text('Nothing to ask here.')));
    fireEvent.click(screen.getByRole('button', { name: 'Make a study set from these' }));
    await waitFor(() => expect(within(screen.getByRole('alert')).getByText('That did not generate')).toBeTruthy());
    expect(previews[previews.length - 1].unit).toBeNull();
  });

  it.each([
    ['without Claude', () => {}, { ...live, ai: false }, 'Add your Claude API key in Settings to use this.'],
    ['with AI off for the unit', () => setUnitAi('BIOL1001', false), live, 'AI is turned off for this unit.'],
  ])('is disabled %s and says why', async (_, arrange, model, why) => {
    act(() => arrange());
    await imported(bio(), model);
    expect(screen.getByText(why)).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Make a study set from these' })).toBeDisabled();
  });

  it('is hidden in No-AI mode', async () => {
    act(() => setNoAi(true));
    await imported(bio());
    expect(screen.queryByRole('button', { name: 'Make a study set from these' })).toBeNull();
  });

  it('is hidden when nothing filed has text', async () => {
    await imported([new File(['  \n'], 'BIOL1001 empty.txt')]);
    expect(screen.queryByRole('button', { name: 'Make a study set from these' })).toBeNull();
  });
});
