import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { QuickNotesStore } from '@/domain/sessions/quickNotes';
import { QuickNotesPanel } from './QuickNotesPanel';

class MemoryStorage {
  data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
}

let env: TestEnv;
let store: QuickNotesStore;
let storage: MemoryStorage;

beforeEach(() => {
  env = installTestEnv();
  storage = new MemoryStorage();
  store = new QuickNotesStore({ storage: () => storage, now: () => env.time, desktop: () => env.desktop });
});

function panel(unit: string | null = 'COMP1010') {
  const toast = vi.fn();
  const view = render(<QuickNotesPanel unit={unit} units={['COMP1010', 'MATH1001']} desktop={env.desktop} toast={toast} now={() => env.time} store={store} />);
  return { toast, ...view };
}

describe('notes without a week', () => {
  it('files a typed note with Enter, keeps focus and lists it', async () => {
    const user = userEvent.setup();
    const { toast } = panel();
    const field = screen.getByLabelText('Quick note');
    expect(field).toHaveAttribute('placeholder', 'Something from COMP1010. Enter files it.');
    expect(screen.getByText('No loose notes yet')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save note' })).toBeDisabled();

    await user.type(field, 'Tutor said{Shift>}{Enter}{/Shift}check the lab sheet{Enter}');
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Filed in COMP1010/Notes/tutor-said.md'));
    expect(field).toHaveValue('');
    expect(field).toHaveFocus();
    expect(env.files.text(`${ROOT}/COMP1010/Notes/tutor-said.md`)).toContain('# Tutor said\n\ncheck the lab sheet\n');
    expect(screen.getByText('Tutor said')).toBeInTheDocument();
    expect(screen.getByText(/^4 words · \w{3} \d{1,2} \w{3}$/)).toBeInTheDocument();
  });

  it('keeps what was typed, in the field and in the editor, when the list does not take the note', async () => {
    const user = userEvent.setup();
    const { toast } = panel();
    storage.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    const field = screen.getByLabelText('Quick note');
    await user.type(field, 'Tutor said{Enter}');
    await waitFor(() => expect(toast).toHaveBeenCalledWith("Tessel couldn't save that."));
    expect(field).toHaveValue('Tutor said');
    expect(screen.getByText('No loose notes yet')).toBeInTheDocument();
    expect(env.files.text(`${ROOT}/COMP1010/Notes/tutor-said.md`)).toBeUndefined();

    await user.click(screen.getByRole('button', { name: 'Blank note' }));
    const editor = screen.getByRole('dialog', { name: 'Note' });
    await user.type(within(editor).getByLabelText('Title'), 'Lab sheet');
    await user.click(within(editor).getByRole('button', { name: 'Save and close' }));
    await waitFor(() => expect(toast).toHaveBeenCalledTimes(2));
    expect(toast).toHaveBeenLastCalledWith("Tessel couldn't save that.");
    expect(screen.getByRole('dialog', { name: 'Note' })).toBeInTheDocument();
    expect(within(editor).getByLabelText('Title')).toHaveValue('Lab sheet');
    expect(within(editor).getByText('Unsaved')).toBeInTheDocument();
  });

  it('lists a note kept without a notes folder as not filed yet, and deletes it', async () => {
    const user = userEvent.setup();
    env.settings.vaultPath = '/nowhere';
    const { toast } = panel();
    await user.type(screen.getByLabelText('Quick note'), 'Reading list{Enter}');
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Reading list: saved'));
    expect(screen.getByText(/· not filed yet$/)).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Delete Reading list' }));
    expect(toast).toHaveBeenLastCalledWith('Reading list: deleted');
    expect(screen.getByText('No loose notes yet')).toBeInTheDocument();
  });

  it('offers search past six notes and says when nothing matches', async () => {
    const user = userEvent.setup();
    panel();
    const field = screen.getByLabelText('Quick note');
    for (let i = 1; i <= 7; i += 1) {
      await user.type(field, `Note ${i}{Enter}`);
      await waitFor(() => expect(field).toHaveValue(''));
    }
    await user.type(screen.getByLabelText('Search notes'), 'zebra');
    expect(screen.getByText('Nothing matches')).toBeInTheDocument();
  });

  it('edits a note: Unsaved, Ctrl+S files it, a new title moves the file', async () => {
    const user = userEvent.setup();
    const { toast } = panel();
    await user.click(screen.getByRole('button', { name: 'Blank note' }));
    const editor = screen.getByRole('dialog', { name: 'Note' });
    expect(within(editor).getByText('Give it a title or some text and it will be filed.')).toBeInTheDocument();
    expect(within(editor).getByRole('button', { name: 'Save and close' })).toBeDisabled();

    await user.type(within(editor).getByLabelText('Title'), 'Plan');
    expect(within(editor).getByText('Unsaved')).toBeInTheDocument();
    await user.keyboard('{Control>}s{/Control}');
    await waitFor(() => expect(toast).toHaveBeenCalledWith('Filed in COMP1010/Notes/plan.md'));
    expect(within(editor).queryByText('Unsaved')).toBeNull();
    expect(within(editor).getByRole('button', { name: 'Close' })).toBeEnabled();

    await user.type(within(editor).getByLabelText('Title'), ' B');
    await user.click(within(editor).getByRole('button', { name: 'Save and close' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(env.files.text(`${ROOT}/COMP1010/Notes/plan-b.md`)).toContain('# Plan B');
    expect(env.files.text(`${ROOT}/COMP1010/Notes/plan.md`)).toBeUndefined();
  });

  it('says where notes live outside the desktop app', () => {
    env.desktop = false;
    panel(null);
    expect(screen.getByLabelText('Quick note')).toHaveAttribute('placeholder', 'Type a note. Enter files it, shift Enter starts a line.');
    expect(screen.getByText(/Here they are kept in this browser\.$/)).toBeInTheDocument();
  });
});
