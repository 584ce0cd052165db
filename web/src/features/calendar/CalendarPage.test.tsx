import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { StudyDataProvider, setStudyEnv, useStudyData, type TimetableKeeper } from '@/domain/study';
import { readTimetableFile, type Timetable } from '@/domain/calendars/timetable';
import { BLOCKS_KEY, saveBlock } from '@/domain/planning/blocks';
import { setEntry, type Exam } from '@/domain/planning/exams';
import type { Assessment } from '@/domain/study';
import { ClockPeriod } from '@/ui/useNow';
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

function Now() {
  const { today } = useStudyData();
  return <p data-testid="now">{today.toISOString()}</p>;
}

/** The page at `now`; the store's clock looks at the (faked) time every `period` ms; the timetable kept by `timetable` (local storage when not given). */
function mount(now: string, period = 60_000, timetable?: TimetableKeeper) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(at(now));
  setStudyEnv({
    isDesktop: () => false,
    readStatus: async () => Promise.reject(new Error('not here')),
    snapshot: async () => Promise.reject(new Error('not here')),
    now: () => Date.now(),
    ...(timetable ? { timetable } : {}),
  });
  // A data router, as in the app: the page holds a navigation while it lets a crowded week go.
  const router = createMemoryRouter([
    { path: '/', element: <CalendarPage /> },
    { path: '/today', element: <h1>Today</h1> },
  ]);
  return {
    router,
    ...render(
      <ClockPeriod value={period}>
        <StudyDataProvider>
          <RouterProvider router={router} />
          <Toasts />
          <Now />
        </StudyDataProvider>
      </ClockPeriod>,
    ),
  };
}

const manual = (list: Array<{ id: string; unit: string; name: string; weight: number | null; due: string }>) =>
  localStorage.setItem('tessel-manual', JSON.stringify(list.map((m) => ({ ...m, due: at(m.due).toISOString() }))));
const stored = () => JSON.parse(localStorage.getItem(BLOCKS_KEY) ?? '{}') as Record<string, Array<{ id: string; source?: string; date: string }>>;
const bar = () => screen.getByRole('region', { name: 'Suggested study blocks' });

/** Imports `lines` (events) as a timetable file through the import panel. */
async function importEvents(lines: string[]) {
  fireEvent.click(screen.getAllByRole('button', { name: 'Import timetable' })[0]);
  fireEvent.click(screen.getByRole('button', { name: 'Upload .ics file' }));
  const ics = ['BEGIN:VCALENDAR', ...lines, 'END:VCALENDAR'].join('\r\n');
  fireEvent.change(screen.getByTestId('ics-file'), { target: { files: [new File([ics], 'mine.ics')] } });
  await screen.findByText(/Imported mine.ics/);
}

/** Classes shown in the week grid, by day label ("Tue 20 Oct"), days without any left out; a week being let go of is not shown. */
function drawnByDay(): Record<string, number> {
  const out: Record<string, number> = {};
  // Plain selectors: a role query over thousands of classes takes the test's time.
  for (const cell of document.querySelectorAll('[role="gridcell"]')) {
    const n = cell.querySelectorAll(':scope > :not([aria-hidden="true"]) [title^="ABCD1234 · "], :scope > :not([aria-hidden="true"]) [title^="EFGH5678 · "]').length;
    if (n > 0) out[cell.getAttribute('aria-label') ?? ''] = n;
  }
  return out;
}

/** What each commit adds and takes out of the drawn classes, and whether the page itself went. */
function watchCommits() {
  const commits: Array<{ added: number; removed: number; page: boolean }> = [];
  // A run's box and the boxes put in it land in one batch of records: each class is counted once.
  const classesIn = (nodes: Node[]) => {
    const seen = new Set<Element>();
    for (const n of nodes) {
      if (!(n instanceof Element)) continue;
      if (n.matches('[title^="ABCD1234 · "]')) seen.add(n);
      for (const c of n.querySelectorAll('[title^="ABCD1234 · "]')) seen.add(c);
    }
    return seen.size;
  };
  const take = (records: MutationRecord[]) => {
    const removed = records.flatMap((r) => [...r.removedNodes]);
    const added = records.flatMap((r) => [...r.addedNodes]);
    const page = removed.some((n) => n instanceof Element && n.querySelector('h1')?.textContent === 'Calendar');
    const commit = { added: classesIn(added), removed: classesIn(removed), page };
    if (commit.added > 0 || commit.removed > 0 || page) commits.push(commit);
  };
  const watch = new MutationObserver(take);
  watch.observe(document.body, { childList: true, subtree: true });
  const stop = () => {
    take(watch.takeRecords());
    watch.disconnect();
  };
  return { commits, stop };
}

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

  it('pressed while the kept timetable is still being read, plans once, around the classes it then shows', async () => {
    manual([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 40, due: '2026-08-14 17:00' }]);
    let give: (record: Timetable | null) => void = () => {};
    const keeper: TimetableKeeper = { read: () => new Promise((resolve) => (give = resolve)), write: async () => {} };
    mount('2026-08-10 07:00', 60_000, keeper);
    // Not known yet is not "none".
    expect(screen.queryByText('No classes yet')).toBeNull();
    const button = screen.getByRole('button', { name: 'Plan my week' });
    fireEvent.click(button);
    expect(button).toBeDisabled();
    expect(button).toHaveAccessibleName('Reading timetable');
    fireEvent.click(button);
    expect(screen.queryByRole('region', { name: 'Suggested study blocks' })).toBeNull();

    // Every weekday's classes fill the morning.
    const record = await readTimetableFile(
      ['BEGIN:VCALENDAR', 'BEGIN:VEVENT', 'UID:morning', 'DTSTART:20260810T080000', 'DTEND:20260810T120000', 'RRULE:FREQ=DAILY;COUNT=5', 'SUMMARY:ABCD1234 Lectures', 'END:VEVENT', 'END:VCALENDAR'].join('\r\n'),
      'mine.ics',
    );
    await act(async () => give(record));
    await waitFor(() => expect(within(bar()).getByText(/^1 of 4, 6 hours$/)).toBeInTheDocument());
    expect(screen.getByRole('button', { name: 'Plan my week' })).toBeEnabled();
    expect(screen.getAllByRole('button', { name: /^Suggested:/ }).map((b) => /, (\d\d:\d\d to \d\d:\d\d)\./.exec(b.getAttribute('aria-label') ?? '')?.[1])).toEqual(Array(4).fill('12:00 to 13:30'));
    expect(screen.getAllByTitle(/^ABCD1234 · Lectures · 08:00 to 12:00/)).toHaveLength(5);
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

  it('draws the text of a class as text, markup signs and all', async () => {
    mount('2026-08-10 09:00');
    await importEvents([
      'BEGIN:VEVENT',
      'UID:1',
      'DTSTART:20260811T090000',
      'DTEND:20260811T110000',
      `SUMMARY:ABCD1234 <img src=x onerror="alert(1)"> & 'Lab' &amp;`,
      'LOCATION:<b>Room</b> "5"',
      'END:VEVENT',
    ]);
    const title = `ABCD1234 · <img src=x onerror="alert(1)"> & 'Lab' &amp; · 09:00 to 11:00 · <b>Room</b> "5"`;
    const box = await screen.findByTitle(title);
    expect(box.textContent).toBe(`ABCD1234 <img src=x onerror="alert(1)"> & 'Lab' &amp;09:00 to 11:00<b>Room</b> "5"`);
    expect(box.querySelector('img, b')).toBeNull();
  });

  it('draws clashing classes and a study block side by side, and a lone class across the day', async () => {
    saveBlock('ABCD1234', { id: 'b1', assessmentId: '42', date: '2026-08-12', start: '12:00', end: '13:00', title: 'Essay outline', why: 'x', week: 2, kind: 'notes' });
    mount('2026-08-10 09:00');
    const event = (uid: string, day: string, from: string, to: string, title: string) =>
      ['BEGIN:VEVENT', `UID:${uid}`, `DTSTART:${day}T${from}00`, `DTEND:${day}T${to}00`, `SUMMARY:${title}`, 'END:VEVENT'].join('\r\n');
    await importEvents([
      event('lec', '20260811', '1100', '1200', 'ABCD1234 Lecture'),
      event('tut', '20260811', '1100', '1200', 'ABCD1234 Tutorial'),
      event('alone', '20260811', '1500', '1600', 'ABCD1234 Workshop'),
      event('lab', '20260812', '1100', '1400', 'EFGH5678 Laboratory'),
    ]);
    const box = (title: string) => screen.getByTitle(title);
    const style = (el: HTMLElement) => el.getAttribute('style') ?? '';
    const lecture = await screen.findByTitle('ABCD1234 · Lecture · 11:00 to 12:00');
    const tutorial = box('ABCD1234 · Tutorial · 11:00 to 12:00');
    // Both titles are there, at the same height, each on half of the day at its own left.
    expect(lecture).toHaveTextContent('Lecture');
    expect(tutorial).toHaveTextContent('Tutorial');
    expect([style(lecture), style(tutorial)]).toEqual([
      'margin-top:139px;height:44px;margin-left:calc(0% + 2px);width:calc(50% - 4px)',
      'margin-top:139px;height:44px;margin-left:calc(50% + 2px);width:calc(50% - 4px)',
    ]);
    expect(style(box('ABCD1234 · Workshop · 15:00 to 16:00'))).toBe('margin-top:323px;height:44px');
    // A kept study block inside a 3-hour lab takes the other half; the lab keeps its top, height and name.
    const lab = box('EFGH5678 · Laboratory · 11:00 to 14:00');
    expect(style(lab)).toBe('margin-top:139px;height:136px;margin-left:calc(0% + 2px);width:calc(50% - 4px)');
    expect(lab).toHaveTextContent('Laboratory');
    const block = box('ABCD1234 Study: Essay outline · 12:00 to 13:00 · x');
    expect([block.style.top, block.style.height, block.style.left, block.style.width]).toEqual(['185px', '44px', 'calc(50% + 2px)', 'calc(50% - 4px)']);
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
    await importEvents(
      Array.from({ length: count }, (_, i) =>
        ['BEGIN:VEVENT', `UID:c${i}`, 'DTSTART:20260811T090000', 'DTEND:20260811T100000', `SUMMARY:ABCD1234 Class ${i}`, 'END:VEVENT'].join('\r\n'),
      ),
    );
    await waitFor(() => expect(drawnByDay()).toEqual({ 'Tue 11 Aug': count }), { timeout: 60_000 });
    const { commits, stop } = watchCommits();
    await act(() => router.navigate('/today'));
    await screen.findByRole('heading', { name: 'Today' }, { timeout: 60_000 });
    stop();
    expect(commits.reduce((n, c) => n + c.removed, 0)).toBe(count);
    expect(commits.at(-1)?.page).toBe(true);
    if (count > 6000) {
      expect(Math.max(...commits.map((c) => c.removed))).toBeLessThanOrEqual(6000);
      expect(commits.at(-1)?.removed).toBe(0);
    } else {
      expect(commits).toEqual([{ added: 0, removed: count, page: true }]);
    }
  }, 300_000);

  it('moves a week of a few classes to the next in one step', async () => {
    mount('2026-08-10 09:00');
    await importEvents(
      Array.from({ length: 3 }, (_, i) =>
        ['BEGIN:VEVENT', `UID:c${i}`, `DTSTART:2026081${1 + i}T090000`, `DTEND:2026081${1 + i}T100000`, 'RRULE:FREQ=WEEKLY;COUNT=2', `SUMMARY:ABCD1234 Class ${i}`, 'END:VEVENT'].join('\r\n'),
      ),
    );
    await waitFor(() => expect(drawnByDay()).toEqual({ 'Tue 11 Aug': 1, 'Wed 12 Aug': 1, 'Thu 13 Aug': 1 }));
    const { commits, stop } = watchCommits();
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    expect(drawnByDay()).toEqual({ 'Tue 18 Aug': 1, 'Wed 19 Aug': 1, 'Thu 20 Aug': 1 });
    stop();
    expect(commits).toEqual([{ added: 3, removed: 3, page: false }]);
  });
});

describe('a crowded week', () => {
  const ZONE = process.env.TZ;
  afterEach(() => {
    process.env.TZ = ZONE;
  });

  /** `count` classes each Tuesday at 09:00 where the student is, and a seminar each Tuesday at 23:30 UTC, for two weeks. */
  const timetable = (count: number) => [
    ...Array.from({ length: count }, (_, i) =>
      ['BEGIN:VEVENT', `UID:c${i}`, 'DTSTART:20261020T090000', 'DTEND:20261020T100000', 'RRULE:FREQ=WEEKLY;COUNT=2', `SUMMARY:ABCD1234 Class ${i}`, 'END:VEVENT'].join('\r\n'),
    ),
    ['BEGIN:VEVENT', 'UID:seminar', 'DTSTART:20261020T233000Z', 'DTEND:20261021T002000Z', 'RRULE:FREQ=WEEKLY;COUNT=2', 'SUMMARY:EFGH5678 Seminar', 'END:VEVENT'].join('\r\n'),
  ];
  /** The drawn classes of a week: the crowd on its Tuesday, the seminar on its own day. */
  const week = (count: number, tuesday: string, seminar: string) => (tuesday === seminar ? { [tuesday]: count + 1 } : { [tuesday]: count, [seminar]: 1 });

  // The seminar's day and time follow the zone; the crowd stays on Tuesday morning in each.
  it.each([
    ['Australia/Sydney', 'Wed 21 Oct', 'Wed 28 Oct', '10:30 to 11:20'],
    ['America/New_York', 'Tue 20 Oct', 'Tue 27 Oct', '19:30 to 20:20'],
    ['Europe/London', 'Wed 21 Oct', 'Wed 28 Oct', '00:30 to 01:20'],
  ])('in %s stays drawn as the minute turns, and the arrows draw each week whole', async (zone, day1, day2, time) => {
    process.env.TZ = zone;
    const count = 1000;
    mount('2026-10-19 09:00', 100);
    await importEvents(timetable(count));
    const thisWeek = week(count, 'Tue 20 Oct', day1);
    await waitFor(() => expect(drawnByDay()).toEqual(thisWeek), { timeout: 60_000 });
    expect(screen.getByTitle(`EFGH5678 · Seminar · ${time}`)).toBeInTheDocument();

    // A minute passes: the classes are neither let go nor drawn again.
    const minute = watchCommits();
    act(() => vi.setSystemTime(at('2026-10-19 09:01')));
    await waitFor(() => expect(screen.getByTestId('now')).toHaveTextContent(at('2026-10-19 09:01').toISOString()), { timeout: 10_000 });
    await waitFor(() => expect(drawnByDay()).toEqual(thisWeek), { timeout: 60_000 });
    minute.stop();
    expect(minute.commits).toEqual([]);

    const next = watchCommits();
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    await waitFor(() => expect(drawnByDay()).toEqual(week(count, 'Tue 27 Oct', day2)), { timeout: 60_000 });
    next.stop();
    expect(screen.getByTitle(`EFGH5678 · Seminar · ${time}`)).toBeInTheDocument();
    expect(Math.max(...next.commits.map((c) => c.added))).toBeLessThanOrEqual(200);

    fireEvent.click(screen.getByRole('button', { name: 'Previous week' }));
    await waitFor(() => expect(drawnByDay()).toEqual(thisWeek), { timeout: 60_000 });
  }, 120_000);

  it('is let go of in pieces before the next week is drawn', async () => {
    process.env.TZ = 'Australia/Sydney';
    const count = 6500;
    mount('2026-10-19 09:00');
    await importEvents(timetable(count));
    await waitFor(() => expect(drawnByDay()).toEqual(week(count, 'Tue 20 Oct', 'Wed 21 Oct')), { timeout: 120_000 });
    const { commits, stop } = watchCommits();
    fireEvent.click(screen.getByRole('button', { name: 'Next week' }));
    await waitFor(() => expect(drawnByDay()).toEqual(week(count, 'Tue 27 Oct', 'Wed 28 Oct')), { timeout: 120_000 });
    stop();
    expect(commits.reduce(([removed, added], c) => [removed + c.removed, added + c.added], [0, 0])).toEqual([count, count]);
    // No task both lets classes go and draws new ones, and none does more than its piece.
    expect(commits.filter((c) => c.removed > 0 && c.added > 0)).toEqual([]);
    expect(Math.max(...commits.map((c) => c.removed))).toBeLessThanOrEqual(6000);
    expect(Math.max(...commits.map((c) => c.added))).toBeLessThanOrEqual(200);
  }, 300_000);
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
