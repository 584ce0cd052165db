import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterAll, afterEach, beforeEach, describe, expect, it } from 'vitest';
import { StudyDataProvider, setStudyEnv, useStudyData } from '@/domain/study';
import { resetDigestCache } from '@/domain/deadlines/digest';
import { FinishedUnitsCard, MarksCard } from './MarksCards';
import { holdRoomChecks, type HeldRoomChecks } from '@/platform/shell/keepTesting';

function Toasts() {
  const { toastMessage } = useStudyData();
  return <p data-testid="toast">{toastMessage}</p>;
}

function mount() {
  setStudyEnv({
    isDesktop: () => false,
    readStatus: async () => Promise.reject(new Error('not here')),
    snapshot: async () => Promise.reject(new Error('not here')),
    now: () => Date.now(),
  });
  return render(
    <MemoryRouter>
      <StudyDataProvider>
        <MarksCard />
        <FinishedUnitsCard />
        <Toasts />
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  resetDigestCache();
});
afterAll(() => setStudyEnv(null));

describe('marks cards', () => {
  it('imports pasted past results after a preview, and the WAM follows', async () => {
    mount();
    expect(screen.getByText('No finished units yet')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Import results' }));
    const dialog = screen.getByRole('dialog', { name: 'Import past results' });
    fireEvent.change(within(dialog).getByLabelText('Paste your results'), {
      target: { value: 'Unit Code,Unit Name,Credit Points,Mark\nABCD1234,Intro,6,80\nWXYZ5678,Stats,12,65\nEFGH1111,Broken,6,n/a' },
    });
    expect(within(dialog).getByText('2 units read · 1 skipped')).toBeInTheDocument();
    expect(within(dialog).getByText('Skipped EFGH1111,Broken,6,n/a (No mark between 0 and 100 for EFGH1111)')).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import 2 units' }));
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('Imported 2 units'));
    expect(screen.getByText('70.0 WAM · 18 credit points')).toBeInTheDocument();
    expect(screen.getByText('18 credit points counted')).toBeInTheDocument();
    expect(JSON.parse(localStorage.getItem('tessel-past')!)).toHaveLength(2);
  });

  it('refuses credit points outside 0 to 48 in the form and saves a good result', async () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Add' }));
    const dialog = screen.getByRole('dialog', { name: 'Add a result' });
    fireEvent.change(within(dialog).getByLabelText('Unit code'), { target: { value: 'abcd1234' } });
    fireEvent.change(within(dialog).getByLabelText('Mark'), { target: { value: '77' } });
    fireEvent.change(within(dialog).getByLabelText('Credit points'), { target: { value: '50' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByText('At most 48.')).toBeInTheDocument();
    expect(within(dialog).getByText('Say which semester it was.')).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText('Credit points'), { target: { value: '0' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    expect(within(dialog).getByText('More than 0.')).toBeInTheDocument();
    fireEvent.change(within(dialog).getByLabelText('Credit points'), { target: { value: '6' } });
    fireEvent.change(within(dialog).getByLabelText('Semester'), { target: { value: 'S2 2025' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent('ABCD1234: 77'));
    expect(screen.getByRole('region', { name: 'S2 2025' })).toHaveTextContent('ABCD1234');
  });

  describe('with a slow disk check', () => {
    let room: HeldRoomChecks;
    beforeEach(() => {
      room = holdRoomChecks();
    });
    afterEach(() => room.remove());

    const rows: Array<[string, () => void, string, string, string[]]> = [
      [
        'a past result',
        () => {
          fireEvent.click(screen.getByRole('button', { name: 'Add' }));
          const dialog = screen.getByRole('dialog', { name: 'Add a result' });
          fireEvent.change(within(dialog).getByLabelText('Unit code'), { target: { value: 'abcd1234' } });
          fireEvent.change(within(dialog).getByLabelText('Mark'), { target: { value: '77' } });
          fireEvent.change(within(dialog).getByLabelText('Semester'), { target: { value: 'S2 2025' } });
          // Enter twice in one task.
          fireEvent.submit(dialog.querySelector('form')!);
          fireEvent.submit(dialog.querySelector('form')!);
        },
        'Saving',
        'ABCD1234: 77',
        ['ABCD1234'],
      ],
      [
        'an import',
        () => {
          fireEvent.click(screen.getByRole('button', { name: 'Import results' }));
          const dialog = screen.getByRole('dialog', { name: 'Import past results' });
          fireEvent.change(within(dialog).getByLabelText('Paste your results'), { target: { value: 'ABCD1234,Intro,6,80\nWXYZ5678,Stats,12,65' } });
          fireEvent.click(within(dialog).getByRole('button', { name: 'Import 2 units' }));
        },
        'Importing',
        'Imported 2 units',
        ['ABCD1234', 'WXYZ5678'],
      ],
    ];

    it.each(rows)('keeps %s once when pressed again while it is being kept', async (_, press, busy, told, codes) => {
      mount();
      press();
      const dialog = screen.getByRole('dialog');
      const button = within(dialog).getByRole('button', { name: busy });
      expect(button).toBeDisabled();
      fireEvent.click(button);
      expect(room.asked()).toBe(1);
      await act(async () => room.letGo());
      await waitFor(() => expect(screen.getByTestId('toast')).toHaveTextContent(told));
      expect(room.asked()).toBe(1);
      expect(screen.queryByRole('dialog')).toBeNull();
      const past = JSON.parse(localStorage.getItem('tessel-past')!) as Array<{ code: string }>;
      expect(past.map((p) => p.code)).toEqual(codes);
    });
  });
});
