import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasSnapshot } from '@/domain/canvas';
import { StudyDataProvider, setStudyEnv, useStudyData } from '@/domain/study';
import { resetPolicyCache, setRule } from '@/domain/ai/policy/aiPolicy';
import { DIGEST_KEY, resetDigestCache } from '@/domain/deadlines/digest';
import { HURDLES_KEY, resetHurdleCache, setHurdle } from '@/domain/study/hurdles';
import { DeadlinesPage } from './DeadlinesPage';
import { holdRoomChecks, type HeldRoomChecks } from '@/platform/shell/keepTesting';

const NOW = new Date(2026, 2, 10, 12, 0); // Tuesday 10 March 2026
const iso = (d: number, h = 23, m = 59) => new Date(2026, 2, d, h, m).toISOString();

function Toasts() {
  const { toastMessage } = useStudyData();
  return <p data-testid="toast">{toastMessage}</p>;
}

const STATUS = { canvas: true, anthropic: false, aiRoute: null, models: null, vault: null } as never;

function snapshotOf(): CanvasSnapshot {
  const a = (id: string, name: string, due: string | null, weight: number | null, over: object = {}) => ({
    id: `101:${id}`, unit: 'ABCD1234', name, due, dueText: '', weight, group: 'Assignments', status: 'todo' as const, mark: null, url: null, ...over,
  });
  return {
    me: { name: 'Ada' },
    syncedAt: NOW.toISOString(),
    units: [
      { id: '101', code: 'ABCD1234', name: 'Intro', term: 'S1', score: 70 },
      { id: '102', code: 'WXYZ5678', name: 'Stats', term: 'S1', score: null },
    ],
    assessments: [
      a('1', 'Essay', iso(25), 30),
      a('2', 'Report', iso(11, 17, 0), 20),
      { ...a('3', 'Lab quiz', iso(11, 17, 0), 40), unit: 'WXYZ5678', id: '102:3' },
      a('4', 'Reflection', null, 10),
      a('5', 'Pitch', iso(2), 10, { status: 'marked', mark: 81 }),
    ],
  };
}

function mount(env: { desktop: boolean; canvas?: boolean; fail?: boolean }) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  setStudyEnv({
    isDesktop: () => env.desktop,
    readStatus: async () => ({ ...(STATUS as object), canvas: env.canvas ?? false }) as never,
    snapshot: async () => (env.fail ? Promise.reject(new Error('Canvas is down')) : snapshotOf()),
    now: () => Date.now(),
  });
  return render(
    <MemoryRouter initialEntries={['/deadlines']}>
      <StudyDataProvider>
        <DeadlinesPage />
        <Toasts />
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

const names = () => within(screen.getByRole('table', { name: 'Deadlines' })).getAllByRole('row').slice(1).map((r) => within(r).getAllByRole('button')[0].textContent);

beforeEach(() => {
  localStorage.clear();
  resetDigestCache();
  resetHurdleCache();
});
afterEach(() => vi.useRealTimers());
afterAll(() => setStudyEnv(null));

describe('the deadlines page', () => {
  it('invites the student to connect Canvas when nothing is there', async () => {
    mount({ desktop: false });
    expect(await screen.findByText('Your deadlines show here')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Open settings' })).toBeInTheDocument();
  });

  it('says Canvas did not sync after an error, and nothing listed yet with Canvas connected', async () => {
    const { unmount } = mount({ desktop: true, canvas: true, fail: true });
    expect(await screen.findByText('Canvas did not sync')).toBeInTheDocument();
    unmount();
    mount({ desktop: true, canvas: true, fail: false });
    expect(await screen.findByRole('table', { name: 'Deadlines' })).toBeInTheDocument();
  });

  it('lists open work by urgency, then filters and switches to the board', async () => {
    mount({ desktop: true, canvas: true });
    await screen.findByRole('table', { name: 'Deadlines' });
    expect(names()).toEqual(['Lab quiz', 'Report', 'Essay', 'Reflection']);
    expect(screen.getByText('4 left this semester · 2 in the next 7 days · 2 due in 48 h')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Start' })).toBeInTheDocument();
    fireEvent.change(screen.getByRole('combobox', { name: 'Unit' }), { target: { value: 'WXYZ5678' } });
    expect(names()).toEqual(['Lab quiz']);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search' }), { target: { value: 'nothing like it' } });
    expect(screen.getByText('Nothing matches these filters')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(names()).toEqual(['Pitch']);
    expect(screen.getByText('81 D')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Board' }));
    const todo = screen.getByRole('region', { name: 'Not started' });
    expect(within(todo).getAllByRole('button', { name: 'Start' })).toHaveLength(4);
    expect(within(screen.getByRole('region', { name: 'In progress' })).getByText('Nothing is in progress.')).toBeInTheDocument();
  });

  it('refilters the AI-allowed list when a rule changes', async () => {
    resetPolicyCache();
    mount({ desktop: true, canvas: true });
    await screen.findByRole('table', { name: 'Deadlines' });
    fireEvent.click(screen.getByRole('button', { name: 'AI allowed' }));
    expect(screen.getByText('Nothing matches these filters')).toBeInTheDocument();
    act(() => {
      setRule('101:1', 'allowed', 'student');
    });
    expect(names()).toEqual(['Essay']);
    resetPolicyCache();
  });

  it('changes a status, types a mark and clears it again', async () => {
    mount({ desktop: true, canvas: true });
    await screen.findByRole('table', { name: 'Deadlines' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Status of Essay' }), { target: { value: 'doing' } });
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('ABCD1234 Essay: In progress'));
    expect(screen.getByText(/1 in progress/)).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Report' }));
    const panel = screen.getByRole('complementary', { name: 'Deadline details' });
    expect(within(panel).getByText('Simple extension: you can ask now, until Wed 11 Mar, 17:00, for up to 5 days.')).toBeInTheDocument();
    expect(within(panel).getByText('Special consideration: apply by Mon 16 Mar, 11:59 pm.')).toBeInTheDocument();
    fireEvent.click(within(panel).getByRole('button', { name: 'Add mark' }));
    const dialog = screen.getByRole('dialog', { name: 'Enter a mark' });
    expect(within(dialog).getByText('Out of 100, whatever the paper was marked out of. Clearing it hands the assessment back to Canvas.')).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText('Mark'), { target: { value: '101' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save mark' }));
    expect(within(dialog).getByText('0 to 100.')).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText('Mark'), { target: { value: '67' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save mark' }));
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('Report: 67'));
    expect(within(panel).getByText('67 · Credit')).toBeInTheDocument();
    expect(names()).not.toContain('Report');

    fireEvent.click(within(panel).getByRole('button', { name: 'Edit mark' }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Enter a mark' })).getByRole('button', { name: 'Clear mark' }));
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('Report: mark cleared'));
    expect(names()).toContain('Report');
  });

  it('adds a deadline of the student own, refusing a bad unit code', async () => {
    mount({ desktop: false });
    await screen.findByText('Your deadlines show here');
    fireEvent.click(screen.getByRole('button', { name: 'Add a deadline' }));
    const dialog = screen.getByRole('dialog', { name: 'Add a deadline' });
    fireEvent.change(within(dialog).getByLabelText('Unit'), { target: { value: 'abc12' } });
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'Poster' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByText('Four letters and four digits, like ABCD1234.')).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText('Unit'), { target: { value: 'efgh1234' } });
    // An empty due field shows no date, only the pattern in words.
    const due = within(dialog).getByLabelText('Due') as HTMLInputElement;
    expect(due.value).toBe('');
    expect(due.placeholder).not.toMatch(/\d/);
    fireEvent.change(due, { target: { value: '31/02/2026 09:00' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByText(/^Type a date and time, like /)).toBeInTheDocument();
    expect(screen.getByTestId('toast')).toHaveTextContent('');
    fireEvent.change(due, { target: { value: '2026-03-12 09:00' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('EFGH1234 Poster: added'));
    expect(names()).toEqual(['Poster']);
    expect(JSON.parse(localStorage.getItem('tessel-manual')!)[0]).toMatchObject({ unit: 'EFGH1234', name: 'Poster', kind: 'assignment', weight: null, due: new Date(2026, 2, 12, 9, 0).toISOString() });

    // A deadline of the student's own has no Canvas mark to go back to.
    fireEvent.click(screen.getByRole('button', { name: 'Poster' }));
    const panel = screen.getByRole('complementary', { name: 'Deadline details' });
    fireEvent.click(within(panel).getByRole('button', { name: 'Add mark' }));
    const markDialog = screen.getByRole('dialog', { name: 'Enter a mark' });
    expect(within(markDialog).getByText('Out of 100, whatever the paper was marked out of.')).toBeInTheDocument();
    expect(markDialog).not.toHaveTextContent(/Canvas/);
  });

  it('never calls a change that was not saved added or saved, and keeps what was typed', async () => {
    mount({ desktop: false });
    await screen.findByText('Your deadlines show here');
    fireEvent.click(screen.getByRole('button', { name: 'Add a deadline' }));
    const dialog = screen.getByRole('dialog', { name: 'Add a deadline' });
    fireEvent.change(within(dialog).getByLabelText('Unit'), { target: { value: 'efgh1234' } });
    fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'Poster' } });
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    try {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
      await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent("Tessel couldn't save that."));
      expect(screen.getByTestId('toast')).not.toHaveTextContent('added');
      expect(within(screen.getByRole('dialog', { name: 'Add a deadline' })).getByLabelText('Name')).toHaveValue('Poster');
      expect(localStorage.getItem('tessel-manual')).toBeNull();
    } finally {
      Storage.prototype.setItem = setItem;
    }
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('EFGH1234 Poster: added'));
    expect(names()).toEqual(['Poster']);
  });

  it('shows the hurdles recorded on the units pages, and follows a change to them', async () => {
    localStorage.setItem(HURDLES_KEY, JSON.stringify({ '101:2': 40 }));
    mount({ desktop: true, canvas: true });
    const table = await screen.findByRole('table', { name: 'Deadlines' });
    const weightOf = (name: string) => {
      const row = within(table).getAllByRole('row').find((r) => within(r).queryByRole('button', { name }));
      return within(row!).getAllByRole('cell').map((c) => c.textContent);
    };
    expect(weightOf('Report')).toContain('Hurdle');
    expect(weightOf('Essay')).toContain('30%');
    fireEvent.click(screen.getByRole('button', { name: 'Report' }));
    const panel = screen.getByRole('complementary', { name: 'Deadline details' });
    expect(within(panel).getByText('Hurdle')).toBeInTheDocument();
    act(() => setHurdle('101:1', 50));
    expect(weightOf('Essay')).toContain('Hurdle');
  });

  it('shows a held mark as New mark until it is opened', async () => {
    localStorage.setItem(
      DIGEST_KEY,
      JSON.stringify({
        v: 1,
        baseline: { v: 1, at: NOW.toISOString(), assessments: {}, files: {}, announcements: {} },
        items: [{ id: 'mark:101:5', kind: 'mark', unit: 'ABCD1234', title: 'Pitch', at: NOW.toISOString(), assessmentId: '101:5', mark: 81 }],
        since: NOW.toISOString(),
        revealed: [],
      }),
    );
    mount({ desktop: true, canvas: true });
    await screen.findByRole('table', { name: 'Deadlines' });
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'New mark' }));
    });
    expect(screen.getAllByText('81 D').length).toBeGreaterThan(0);
    expect(JSON.parse(localStorage.getItem(DIGEST_KEY)!).revealed).toEqual(['mark:101:5']);
  });

  describe('with a slow disk check', () => {
    let room: HeldRoomChecks;
    beforeEach(() => {
      room = holdRoomChecks();
      localStorage.setItem('tessel-manual', JSON.stringify([{ id: 'm1', unit: 'EFGH1234', name: 'Poster', weight: 20, due: null }]));
    });
    afterEach(() => room.remove());

    const letGo = () => act(async () => room.letGo());

    async function details(): Promise<HTMLElement> {
      mount({ desktop: true });
      fireEvent.click(await screen.findByRole('button', { name: 'Poster' }));
      return screen.getByRole('complementary', { name: 'Deadline details' });
    }

    const dialogs: Array<[string, () => Promise<HTMLElement>, (dialog: HTMLElement) => void, string, string, () => unknown, unknown]> = [
      [
        'a new deadline',
        async () => {
          mount({ desktop: true });
          fireEvent.click(await screen.findByRole('button', { name: 'Add a deadline' }));
          return screen.getByRole('dialog', { name: 'Add a deadline' });
        },
        (dialog) => {
          fireEvent.change(within(dialog).getByLabelText('Unit'), { target: { value: 'abcd1234' } });
          fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'Essay' } });
        },
        'Save',
        'ABCD1234 Essay: added',
        () => JSON.parse(localStorage.getItem('tessel-manual')!).map((m: { name: string }) => m.name),
        ['Poster', 'Essay'],
      ],
      [
        'an edited deadline',
        async () => {
          fireEvent.click(within(await details()).getByRole('button', { name: 'Edit' }));
          return screen.getByRole('dialog', { name: 'Edit deadline' });
        },
        (dialog) => fireEvent.change(within(dialog).getByLabelText('Name'), { target: { value: 'Poster, final' } }),
        'Save',
        'EFGH1234 Poster, final: saved',
        () => JSON.parse(localStorage.getItem('tessel-manual')!).map((m: { name: string }) => m.name),
        ['Poster, final'],
      ],
      [
        'a mark',
        async () => {
          fireEvent.click(within(await details()).getByRole('button', { name: 'Add mark' }));
          return screen.getByRole('dialog', { name: 'Enter a mark' });
        },
        (dialog) => fireEvent.change(within(dialog).getByLabelText('Mark'), { target: { value: '74' } }),
        'Save mark',
        'Poster: 74',
        () => JSON.parse(localStorage.getItem('tessel-marks')!),
        { m1: 74 },
      ],
    ];

    it.each(dialogs)('keeps %s once when Enter and Save are pressed while it is being kept', async (_, open, fill, save, told, stored, kept) => {
      const dialog = await open();
      fill(dialog);
      const before = room.asked();
      const form = dialog.querySelector('form')!;
      // Enter twice in one task, then Save.
      fireEvent.submit(form);
      fireEvent.submit(form);
      const button = within(dialog).getByRole('button', { name: 'Saving' });
      expect(button).toBeDisabled();
      fireEvent.click(button);
      expect(room.asked() - before).toBe(1);
      expect(within(dialog).queryByRole('button', { name: save })).toBeNull();
      await letGo();
      await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent(told));
      expect(room.asked() - before).toBe(1);
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(stored()).toEqual(kept);
    });
  });
});
