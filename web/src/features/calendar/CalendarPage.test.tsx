import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StudyDataProvider, setStudyEnv, useStudyData } from '@/domain/study';
import { BLOCKS_KEY, saveBlock } from '@/domain/planning/blocks';
import { setEntry, type Exam } from '@/domain/planning/exams';
import type { Assessment } from '@/domain/study';
import { CalendarPage } from './CalendarPage';
import { HIDDEN_KEY, itemsOfDay, monthDays, weekRange } from './model';

const at = (text: string) => {
  const [d, t = '00:00'] = text.split(' ');
  const [y, m, day] = d.split('-').map(Number);
  const [h, mi] = t.split(':').map(Number);
  return new Date(y, m - 1, day, h, mi);
};

function Toasts() {
  const { toastMessage } = useStudyData();
  return <p data-testid="toast">{toastMessage}</p>;
}

function mount(now: string) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(at(now));
  setStudyEnv({
    isDesktop: () => false,
    readStatus: async () => Promise.reject(new Error('not here')),
    snapshot: async () => Promise.reject(new Error('not here')),
    now: () => Date.now(),
  });
  // A data router, as in the app: the page holds a navigation while it lets a crowded week go.
  const router = createMemoryRouter([
    { path: '/', element: <CalendarPage /> },
    { path: '/today', element: <h1>Today</h1> },
  ]);
  return {
    router,
    ...render(
      <StudyDataProvider>
        <RouterProvider router={router} />
        <Toasts />
      </StudyDataProvider>,
    ),
  };
}

const manual = (list: Array<{ id: string; unit: string; name: string; weight: number | null; due: string }>) =>
  localStorage.setItem('tessel-manual', JSON.stringify(list.map((m) => ({ ...m, due: at(m.due).toISOString() }))));
const stored = () => JSON.parse(localStorage.getItem(BLOCKS_KEY) ?? '{}') as Record<string, Array<{ id: string; source?: string; date: string }>>;
const bar = () => screen.getByRole('region', { name: 'Suggested study blocks' });

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());
afterAll(() => setStudyEnv(null));

describe('the calendar page', () => {
  it('shows the week with its range and teaching week, and a deadline on its day', () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay draft', weight: 20, due: '2026-08-12 17:00' }]);
    mount('2026-08-10 09:00');
    expect(screen.getByRole('heading', { name: 'Calendar' })).toBeInTheDocument();
    expect(screen.getByText('10 to 16 Aug · Week 2')).toBeInTheDocument();
    const wed = screen.getAllByRole('columnheader').find((h) => h.textContent?.startsWith('Wed 12'));
    expect(within(wed as HTMLElement).getByText('Essay draft')).toBeInTheDocument();
    expect(screen.getByText('No classes yet')).toBeInTheDocument();
  });

  it('accepts one suggestion at a time, storing it and moving to the next; skip all stores nothing', async () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 40, due: '2026-08-14 17:00' }]);
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getByRole('button', { name: 'Plan my week' }));
    expect(within(bar()).getByText(/^1 of 4, 6 hours$/)).toBeInTheDocument();
    expect(within(bar()).getByText(/Mon 10 Aug, 09:00 to 10:30/)).toBeInTheDocument();

    await act(async () => fireEvent.click(within(bar()).getByRole('button', { name: 'Accept' })));
    expect(stored().ABCD1234).toEqual([expect.objectContaining({ id: 'ABCD1234-2026-08-10-0900', source: 'week' })]);
    expect(screen.getByTestId('toast')).toHaveTextContent('Study block added');
    expect(within(bar()).getByText(/^1 of 3, 4.5 hours$/)).toBeInTheDocument();
    expect(within(bar()).getByText(/Tue 11 Aug, 08:00 to 09:30/)).toBeInTheDocument();
    const tuesday = screen.getByRole('gridcell', { name: 'Tue 11 Aug' });
    expect(within(tuesday).getByRole('button', { name: /^Suggested: ABCD1234 Prep Essay, 08:00 to 09:30/ })).toHaveAttribute('aria-pressed', 'true');

    fireEvent.click(within(bar()).getByRole('button', { name: 'Skip all' }));
    expect(screen.queryByRole('region', { name: 'Suggested study blocks' })).toBeNull();
    expect(stored().ABCD1234).toHaveLength(1);
  });

  it('with local storage at its limit says an accepted block or a removal was not kept, and changes nothing', async () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 40, due: '2026-08-14 17:00' }]);
    saveBlock('ABCD1234', { id: 'ABCD1234-2026-08-12-1400', assessmentId: 'manual:1', date: '2026-08-12', start: '14:00', end: '15:00', title: 'Prep Essay', why: 'x', week: 2, kind: 'notes' });
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getByRole('button', { name: 'Plan my week' }));
    const before = localStorage.getItem(BLOCKS_KEY);
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    try {
      await act(async () => fireEvent.click(within(bar()).getByRole('button', { name: 'Accept' })));
      expect(screen.getByTestId('toast')).toHaveTextContent("Tessel couldn't save that.");
      expect(within(bar()).getByText(/^1 of \d+,/)).toBeInTheDocument();
      await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove ABCD1234 Prep Essay, 14:00 to 15:00' })));
      expect(screen.getByRole('button', { name: 'Remove ABCD1234 Prep Essay, 14:00 to 15:00' })).toBeInTheDocument();
    } finally {
      full.mockRestore();
    }
    expect(localStorage.getItem(BLOCKS_KEY)).toBe(before);
  });

  it('plans a later week from its Monday and cannot plan a week already over', () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 10, due: '2026-08-20 17:00' }]);
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    fireEvent.click(screen.getByRole('button', { name: 'Plan my week' }));
    expect(within(bar()).getByText(/Mon 17 Aug, 08:00 to 09:30/)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Previous week' }));
    fireEvent.click(screen.getByRole('button', { name: 'Previous week' }));
    expect(screen.queryByRole('region', { name: 'Suggested study blocks' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Plan my week' })).toBeDisabled();
  });

  it('hides suggestions with the study layer and shows the layer again when planning', () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 10, due: '2026-08-14 17:00' }]);
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getByRole('button', { name: 'Plan my week' }));
    const layer = screen.getByRole('button', { name: 'Study blocks' });
    fireEvent.click(layer);
    expect(JSON.parse(localStorage.getItem(HIDDEN_KEY) as string)).toEqual({ study: true });
    expect(screen.queryAllByRole('button', { name: /^Suggested:/ })).toHaveLength(0);
    fireEvent.click(screen.getByRole('button', { name: 'Plan my week' }));
    expect(layer).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getAllByRole('button', { name: /^Suggested:/ }).length).toBeGreaterThan(0);
  });

  it('plans with the real clock, not the time the store loaded', () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 10, due: '2026-08-14 17:00' }]);
    mount('2026-08-10 09:00');
    act(() => vi.setSystemTime(at('2026-08-10 15:07')));
    fireEvent.click(screen.getByRole('button', { name: 'Plan my week' }));
    expect(within(bar()).getByText(/Mon 10 Aug, 15:15 to 16:45/)).toBeInTheDocument();
  });

  it('removes a kept exam-plan block, remembering it as skipped', async () => {
    saveBlock('ABCD1234', { id: 'exam:42:2026-08-11', assessmentId: '42', date: '2026-08-11', start: '16:00', end: '17:30', title: 'Revise weeks 1 to 4', why: 'x', week: 2, kind: 'review', source: 'exam' });
    mount('2026-08-10 09:00');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove ABCD1234 Revise weeks 1 to 4, 16:00 to 17:30' })));
    expect(stored()).toEqual({});
    expect(JSON.parse(localStorage.getItem('tessel-exam-plan-skipped') as string)).toEqual(['exam:42:2026-08-11']);
    expect(screen.getByTestId('toast')).toHaveTextContent('ABCD1234 exam plan block removed');
  });

  it('outside the desktop app offers the file and refuses one over 5 MB', async () => {
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getAllByRole('button', { name: 'Import timetable' })[0]);
    const panel = screen.getByRole('region', { name: 'Import your timetable' });
    fireEvent.click(within(panel).getByRole('button', { name: 'Subscription link' }));
    expect(within(panel).getByText('Subscribing needs the Tessel desktop app. You can upload the .ics file instead.')).toBeInTheDocument();
    fireEvent.click(within(panel).getByRole('button', { name: 'Upload .ics file' }));
    const big = new File(['x'], 'big.ics', { type: 'text/calendar' });
    Object.defineProperty(big, 'size', { value: 5_242_881 });
    fireEvent.change(screen.getByTestId('ics-file'), { target: { files: [big] } });
    expect(await within(panel).findByRole('alert')).toHaveTextContent('That file is larger than 5 MB. Export one semester at a time.');
  });

  it('imports a timetable file and shows its classes', async () => {
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getAllByRole('button', { name: 'Import timetable' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Upload .ics file' }));
    const ics = [
      'BEGIN:VCALENDAR',
      'BEGIN:VEVENT',
      'UID:1',
      'DTSTART:20260811T090000',
      'DTEND:20260811T110000',
      'SUMMARY:ABCD1234 Lecture',
      'LOCATION:Room 4',
      'END:VEVENT',
      'END:VCALENDAR',
    ].join('\r\n');
    fireEvent.change(screen.getByTestId('ics-file'), { target: { files: [new File([ics], 'mine.ics')] } });
    expect(await screen.findByText('Imported mine.ics · 1 class across 1 unit · updated Mon 10 Aug 09:00')).toBeInTheDocument();
    expect(screen.getByTestId('toast')).toHaveTextContent('Timetable imported: 1 class');
    expect(screen.getByTitle('ABCD1234 · Lecture · 09:00 to 11:00 · Room 4')).toBeInTheDocument();
  });

  it('counts a day\'s classes in the month as the week draws them, all-day and overnight ones left out', async () => {
    mount('2026-08-10 09:00');
    fireEvent.click(screen.getAllByRole('button', { name: 'Import timetable' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Upload .ics file' }));
    const event = (uid: string, start: string, end: string, rule = '') =>
      ['BEGIN:VEVENT', `UID:${uid}`, start, end, ...(rule ? [rule] : []), 'SUMMARY:ABCD1234 Class', 'END:VEVENT'];
    const ics = [
      'BEGIN:VCALENDAR',
      ...event('daily', 'DTSTART:20260811T090000', 'DTEND:20260811T100000', 'RRULE:FREQ=DAILY;COUNT=3'),
      ...event('late', 'DTSTART:20260811T230000', 'DTEND:20260812T010000'),
      ...event('trip', 'DTSTART;VALUE=DATE:20260812', 'DTEND;VALUE=DATE:20260813'),
      'END:VCALENDAR',
    ].join('\r\n');
    fireEvent.change(screen.getByTestId('ics-file'), { target: { files: [new File([ics], 'mine.ics')] } });
    await screen.findByText(/Imported mine.ics/);
    const weekCount = (day: string) => within(screen.getByRole('gridcell', { name: new RegExp(day) })).queryAllByTitle(/ABCD1234/).length;
    const week = ['Tue 11', 'Wed 12', 'Thu 13', 'Fri 14'].map(weekCount);
    fireEvent.click(screen.getByText('Month'));
    const month = ['Tue 11', 'Wed 12', 'Thu 13', 'Fri 14'].map((day) => {
      const summary = within(screen.getByRole('gridcell', { name: new RegExp(day) })).queryByText(/^\d+ class(es)?$/);
      return Number(summary?.textContent?.split(' ')[0] ?? 0);
    });
    expect(week).toEqual([2, 1, 1, 0]);
    expect(month).toEqual(week);
  });

  it.each([
    ['a few classes', 'with the page', 3],
    ['a crowded week', 'a piece at a time before the next page is drawn', 6500],
  ])('leaving %s lets its classes go %s', async (_, __, count) => {
    const { router } = mount('2026-08-10 09:00');
    fireEvent.click(screen.getAllByRole('button', { name: 'Import timetable' })[0]);
    fireEvent.click(screen.getByRole('button', { name: 'Upload .ics file' }));
    const events = Array.from({ length: count }, (_, i) =>
      ['BEGIN:VEVENT', `UID:c${i}`, 'DTSTART:20260811T090000', 'DTEND:20260811T100000', `SUMMARY:ABCD1234 Class ${i}`, 'END:VEVENT'].join('\r\n'),
    );
    const ics = ['BEGIN:VCALENDAR', ...events, 'END:VCALENDAR'].join('\r\n');
    fireEvent.change(screen.getByTestId('ics-file'), { target: { files: [new File([ics], 'mine.ics')] } });
    await screen.findByText(/Imported mine.ics/);
    await waitFor(() => expect(screen.queryAllByTitle(/^ABCD1234 · Class/)).toHaveLength(count), { timeout: 10_000 });
    // What each commit takes out: classes, and whether the page itself went.
    const commits: Array<{ classes: number; page: boolean }> = [];
    const watch = new MutationObserver((records) => {
      const removed = records.flatMap((r) => [...r.removedNodes]).filter((n): n is Element => n instanceof Element);
      const classes = removed.reduce((sum, n) => sum + n.querySelectorAll('[title^="ABCD1234 · Class"]').length, 0);
      if (classes > 0 || removed.some((n) => n.querySelector('h1')?.textContent === 'Calendar')) {
        commits.push({ classes, page: removed.some((n) => n.querySelector('h1')?.textContent === 'Calendar') });
      }
    });
    watch.observe(document.body, { childList: true, subtree: true });
    await act(() => router.navigate('/today'));
    await screen.findByRole('heading', { name: 'Today' }, { timeout: 10_000 });
    watch.disconnect();
    expect(commits.reduce((n, c) => n + c.classes, 0)).toBe(count);
    expect(commits.at(-1)?.page).toBe(true);
    if (count > 6000) {
      expect(Math.max(...commits.map((c) => c.classes))).toBeLessThanOrEqual(6000);
      expect(commits.at(-1)?.classes).toBe(0);
    } else {
      expect(commits).toEqual([{ classes: count, page: true }]);
    }
  });
});

describe('calendar page rules', () => {
  it.each([
    ['2026-06-29', '2026-06-29', '29 Jun to 5 Jul'],
    ['2026-03-02', '2026-03-02', '2 to 8 Mar'],
    ['2026-12-28', '2026-12-12', '28 Dec to 3 Jan 2027'],
    ['2027-01-04', '2026-12-12', '4 to 10 Jan 2027'],
  ])('the week of %s seen on %s reads %s', (monday, today, text) => {
    expect(weekRange(at(monday), at(today))).toBe(text);
  });

  it('shows a deadline that is also an exam with an entered date once, on the entered day', () => {
    localStorage.clear();
    setEntry('42', { when: at('2026-11-20 09:00').toISOString(), venue: '', seat: '', conditions: '' });
    const a: Assessment = { id: '42', unit: 'ABCD1234', name: 'Final exam', due: at('2026-11-18 09:00').toISOString(), dueText: '', weight: 50, group: '', status: 'todo', mark: null, url: null, ai: 'na' };
    const exam: Exam = { assessment: a, at: at('2026-11-20 09:00'), dated: true, source: 'manual', venue: '', seat: '', conditions: '', viaUnit: false };
    const on = (day: string) => itemsOfDay(at(day), { events: [], blocks: [], assessments: [a], exams: [exam], hidden: {}, now: at('2026-11-10 09:00') }).deadlines.map((d) => d.key);
    expect([on('2026-11-18'), on('2026-11-20')]).toEqual([[], ['exam:42']]);
  });

  it('marks teaching weeks, the break and the first STUVAC and exam days in a month', () => {
    const marked = (first: string) => monthDays(at(first)).filter((d) => d.marker).map((d) => `${d.date.getDate()} ${d.marker}`);
    expect(marked('2026-04-01')).toEqual(['30 Week 6', '6 Break', '13 Week 7', '20 Week 8', '27 Week 9']);
    expect(marked('2026-11-01')).toEqual(['26 Week 12', '2 Week 13', '9 STUVAC', '16 Exams begin']);
  });
});
