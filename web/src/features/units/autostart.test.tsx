import { render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { STUDY_KEYS, StudyDataProvider, setStudyEnv } from '@/domain/study';
import type { Timetable } from '@/domain/calendars';
import { AUTOSTART_KEY, claimClass, classInProgress, classToOpen, dayEntries, type DayEntry } from './autostart';
import { ClassAutoStart } from './ClassAutoStart';
import { ClassList } from '@/domain/calendars/classes';

const TUESDAY = (h: number, m = 0) => new Date(2026, 2, 10, h, m); // teaching week 3
const entry = (start: string, end: string, title = 'COMP Lecture', unit: string | null = 'ABCD1234'): DayEntry => ({ start, end, title, unit });

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('class in progress', () => {
  it.each([
    ['at the start', [entry('10:00', '11:00')], TUESDAY(10), 'lecture'],
    ['a minute before the end', [entry('10:00', '11:00')], TUESDAY(10, 59), 'lecture'],
    ['at the end (end is exclusive)', [entry('10:00', '11:00')], TUESDAY(11), null],
    ['before the start', [entry('10:00', '11:00')], TUESDAY(9, 59), null],
    ['two overlapping classes', [entry('10:00', '12:00'), entry('11:00', '13:00', 'Tutorial')], TUESDAY(11, 30), null],
    ['a title with both kinds', [entry('10:00', '11:00', 'Lecture and Tutorial')], TUESDAY(10, 30), null],
    ['a title with neither', [entry('10:00', '11:00', 'Seminar')], TUESDAY(10, 30), null],
    ['a workshop', [entry('10:00', '11:00', 'Workshops')], TUESDAY(10, 30), 'tutorial'],
    ['a bad time', [entry('25:00', '26:00')], TUESDAY(10, 30), null],
    ['a lower-case unit', [entry('10:00', '11:00', 'Lab', ' abcd1234 ')], TUESDAY(10, 30), 'tutorial'],
    ['no unit', [entry('10:00', '11:00', 'Lab', null)], TUESDAY(10, 30), null],
  ])('%s', (_, entries, at, stream) => {
    const cls = classInProgress(entries as DayEntry[], at);
    expect(cls?.stream ?? null).toBe(stream);
    if (cls) expect(cls.unit).toBe('ABCD1234');
  });

  it("opens only a class of the student's units in a teaching week", () => {
    const e = [entry('10:00', '11:00')];
    expect(classToOpen(e, TUESDAY(10, 30), ['ABCD1234'])?.week).toBe(3);
    expect(classToOpen(e, TUESDAY(10, 30), ['WXYZ5678'])).toBeNull();
    // 7 April 2026 falls in the mid-semester break.
    expect(classToOpen(e, new Date(2026, 3, 7, 10, 30), ['ABCD1234'])).toBeNull();
  });

  it("reads the day's classes from the timetable in local time", () => {
    const ev = (s: Date, e: Date, title: string) => ({ uid: title, start: s.toISOString(), end: e.toISOString(), title, unit: 'ABCD1234', where: null });
    const day = dayEntries([ev(TUESDAY(9), TUESDAY(10, 30), 'Lecture'), ev(new Date(2026, 2, 11, 9), new Date(2026, 2, 11, 10), 'Other day')], TUESDAY(12));
    expect(day).toEqual([{ start: '09:00', end: '10:30', title: 'Lecture', unit: 'ABCD1234' }]);
  });
});

describe('claiming', () => {
  it('claims a class once, and a new class afresh', () => {
    const cls = { unit: 'ABCD1234', start: TUESDAY(10) };
    expect(claimClass(cls)).toBe(true);
    expect(claimClass(cls)).toBe(false);
    expect(localStorage.getItem(AUTOSTART_KEY)).toBe(`ABCD1234|${TUESDAY(10).toISOString()}`);
    expect(claimClass({ unit: 'ABCD1234', start: TUESDAY(14) })).toBe(true);
  });

  it('does not claim when storage fails or does not keep the key', () => {
    const cls = { unit: 'ABCD1234', start: TUESDAY(10) };
    expect(claimClass(cls, { getItem: () => null, setItem: () => undefined })).toBe(false);
    expect(claimClass(cls, { getItem: () => { throw new Error('denied'); }, setItem: () => undefined })).toBe(false);
    expect(claimClass(cls, null)).toBe(false);
  });
});

function Where() {
  const l = useLocation();
  return <p data-testid="where">{`${l.pathname}${l.search}|${l.state ? JSON.stringify(l.state) : ''}`}</p>;
}

function mount(entry: string | { pathname: string; search?: string; state?: unknown }) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(TUESDAY(10, 30));
  const timetable: Timetable = {
    events: ClassList.of([{ uid: 'l', start: TUESDAY(10).toISOString(), end: TUESDAY(11).toISOString(), title: 'Tutorial', unit: 'ABCD1234', where: null }]),
    source: { kind: 'file', label: 't', importedAt: TUESDAY(8).toISOString() },
  };
  localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(timetable));
  localStorage.setItem(STUDY_KEYS.manual, JSON.stringify([{ id: 'manual-1', unit: 'ABCD1234', name: 'Essay', weight: 10, due: null }]));
  setStudyEnv({ isDesktop: () => false, now: () => Date.now() } as never);
  return render(
    <MemoryRouter initialEntries={[entry]}>
      <StudyDataProvider>
        <ClassAutoStart />
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

describe('the watcher', () => {
  it('opens the class from the bare units list once, with the autostart state', async () => {
    const first = mount('/units');
    expect(await screen.findByText(/weeks\/3\?stream=tutorial/)).toBeTruthy();
    expect(screen.getByTestId('where').textContent).toContain('"autoStart":{"unit":"ABCD1234","stream":"tutorial","from":"/units"}');
    first.unmount();
    mount('/units');
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByTestId('where').textContent).toBe('/units|');
  });

  it.each([
    ['a query', { pathname: '/units', search: '?x=1' }],
    ['history state', { pathname: '/units', state: { from: 'x' } }],
    ['another page', '/units/ABCD1234'],
  ])('does nothing with %s', async (_, at) => {
    mount(at);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByTestId('where').textContent).not.toContain('weeks');
  });
});
