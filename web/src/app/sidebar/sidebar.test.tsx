process.env.TZ = 'Australia/Sydney';

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { badgesPerRow, unitsLayout } from './unitsLayout';
import { nextItem, nextItemLine } from './nextItem';
import { Sidebar, SIDEBAR_COLLAPSED_KEY, useSidebar } from './SidebarProvider';
import type { Assessment, TimetableEvent } from '@/domain/study';

describe('units layout', () => {
  it('fits six badges in a row 196 px wide, one at the least', () => {
    expect(badgesPerRow(196)).toBe(6);
    expect(badgesPerRow(null)).toBe(6);
    expect(badgesPerRow(10)).toBe(1);
  });

  it.each([
    ['no height: every unit as a row', 10, null, true, { layout: 'rows', label: true, shown: 10, more: 0, spacer: true }],
    ['room for all rows', 10, 33 + 10 * 32 + 9 * 2 + 12, true, { layout: 'rows', label: true, shown: 10, more: 0, spacer: true }],
    ['open with 120 px: badges with label', 10, 120, true, { layout: 'badges', label: true, shown: 10, more: 0, spacer: false }],
    ['open with 75 px: badges without label', 10, 75, true, { layout: 'badges', label: false, shown: 10, more: 0, spacer: false }],
    ['open with 45 px: one row of badges, the rest behind +N', 10, 45, true, { layout: 'badges', label: false, shown: 5, more: 5, spacer: false }],
    ['open with 20 px: nothing', 10, 20, true, { layout: 'badges', label: false, shown: 0, more: 0, spacer: false }],
    ['collapsed with room for three rows', 10, 15 + 3 * 32 + 2 * 2, false, { layout: 'rows', label: false, shown: 2, more: 8, spacer: false }],
    ['collapsed with no room for a row', 10, 40, false, { layout: 'rows', label: false, shown: 0, more: 0, spacer: false }],
  ])('%s', (_name, n, height, open, layout) => {
    expect(unitsLayout(n, height, open, 6)).toEqual(layout);
  });
});

describe('next item of a unit', () => {
  // Wednesday 11 March 2026, 10:00.
  const t = new Date('2026-03-11T10:00:00+11:00');
  const a = (id: string, due: string, extra: Partial<Assessment> = {}): Assessment => ({ id, unit: 'ABCD1234', name: id, due, dueText: '', group: '', status: 'todo', weight: 10, mark: null, url: null, ai: 'na', ...extra });
  const cls = (title: string, start: string, extra: Partial<TimetableEvent> = {}): TimetableEvent => ({ uid: title + start, title, unit: 'ABCD1234', where: null, start, end: start, ...extra });

  it.each([
    ['an assessment in three days beats a lecture tomorrow', [a('Essay', '2026-03-14T09:00:00+11:00')], [cls('ABCD1234 Lecture', '2026-03-12T09:00:00+11:00')], 'Essay · Sat'],
    ['an assessment in ten days loses to a class in two days', [a('Report', '2026-03-21T09:00:00+11:00')], [cls('ABCD1234 Lecture', '2026-03-13T09:00:00+11:00')], 'Lecture Fri 9am'],
    ['and shows when there is no class in the week', [a('Report', '2026-03-21T09:00:00+11:00')], [], 'Report · Sat 21 Mar'],
    ['overdue comes first', [a('Quiz', '2026-03-12T09:00:00+11:00'), a('Late', '2026-03-10T09:00:00+11:00', { status: 'doing' })], [], 'Late · overdue'],
    ['larger weight breaks a tie', [a('Small', '2026-03-12T09:00:00+11:00', { weight: 5 }), a('Big', '2026-03-12T09:00:00+11:00', { weight: 40 })], [], 'Big · Thu'],
    ['submitted work is not next', [a('Done', '2026-03-12T09:00:00+11:00', { status: 'submitted' })], [], null],
    ['a studio today keeps its own words', [], [cls('ABCD1234 - Studio', '2026-03-11T15:05:00+11:00')], 'Studio 3:05pm'],
    ['a class titled only with the code', [], [cls('abcd1234', '2026-03-12T12:00:00+11:00')], 'Class Thu 12pm'],
    ['all-day events are not classes', [], [cls('ABCD1234 Lecture', '2026-03-12T00:00:00+11:00', { allDay: true })], null],
  ])('%s', (_name, assessments, events, line) => {
    const item = nextItem('abcd1234', t, assessments, events);
    expect(item ? nextItemLine(item, t) : null).toBe(line);
  });
});

describe('pin', () => {
  beforeEach(() => localStorage.clear());

  function Probe() {
    const { pinned, open, togglePinned } = useSidebar();
    return <button onClick={togglePinned}>{`${pinned}/${open}`}</button>;
  }

  it('starts pinned, and unpinning stores "1"', async () => {
    render(<Sidebar><Probe /></Sidebar>);
    expect(screen.getByRole('button').textContent).toBe('true/true');
    await act(async () => screen.getByRole('button').click());
    expect(screen.getByRole('button').textContent).toBe('false/false');
    expect(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe('1');
  });

  it('a fixed start (focus mode) ignores and keeps the stored choice', async () => {
    localStorage.setItem(SIDEBAR_COLLAPSED_KEY, '0');
    render(<Sidebar fixedPinned={false}><Probe /></Sidebar>);
    expect(screen.getByRole('button').textContent).toBe('false/false');
    await act(async () => screen.getByRole('button').click());
    expect(localStorage.getItem(SIDEBAR_COLLAPSED_KEY)).toBe('0');
  });

  it('fails outside the provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useSidebar must be used inside <Sidebar>');
  });
});
