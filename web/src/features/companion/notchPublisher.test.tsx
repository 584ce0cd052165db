process.env.TZ = 'Australia/Sydney';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { BLOCKS_KEY } from '@/domain/planning/blocks';
import type { NotchContent } from '@/domain/companion/snapshot';

const published: NotchContent[] = [];
let desktop = true;
let data: Record<string, unknown> = {};

vi.mock('@/domain/companion/bridge', () => ({ notchPublish: vi.fn(async (content: NotchContent) => void published.push(content)) }));
vi.mock('@/platform/shell/core', () => ({ isDesktop: () => desktop }));
vi.mock('@/domain/study', () => ({ useStudyData: () => data }));

const { useNotchPublisher } = await import('./notchPublisher');

function Host({ unit = null, ask = false }: { unit?: string | null; ask?: boolean }) {
  useNotchPublisher({ unit, ask });
  return null;
}

const units = [{ code: 'COMP1010' }];
const assessment = (due: string) => ({ id: 'a1', unit: 'COMP1010', name: 'Essay', due, status: 'todo' });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(new Date(2026, 2, 10, 9, 0, 10));
  published.length = 0;
  desktop = true;
  localStorage.clear();
  data = { units, assessments: [assessment('2026-03-12T06:00:00.000Z')], timetable: null };
});
afterEach(() => {
  vi.useRealTimers();
});

describe('publishing the notch snapshot', () => {
  it('sends the day once, and again only when its text changes', () => {
    localStorage.setItem(
      BLOCKS_KEY,
      JSON.stringify({ COMP1010: [{ id: 'b1', title: 'Essay plan', date: '2026-03-10', start: '14:00', end: '15:00', assessmentId: 'a1' }] }),
    );
    const { rerender } = render(<Host />);
    expect(published).toHaveLength(1);
    expect(published[0].blocks).toEqual([
      { title: 'Essay plan', unit: 'COMP1010', place: null, start: new Date(2026, 2, 10, 14).getTime(), end: new Date(2026, 2, 10, 15).getTime(), hue: '#A0DF49' },
    ]);
    expect(published[0].due.map((d) => d.title)).toEqual(['Essay']);

    // New data with the same content, and minute ticks that change nothing, send nothing.
    data = { ...data, assessments: [assessment('2026-03-12T06:00:00.000Z')] };
    rerender(<Host />);
    act(() => vi.advanceTimersByTime(120_000));
    expect(published).toHaveLength(1);

    rerender(<Host unit="COMP1010" ask />);
    expect(published).toHaveLength(2);
    expect(published[1]).toMatchObject({ unit: 'COMP1010', ask: true });
  });

  it('picks up a study block added since on the next minute', () => {
    render(<Host />);
    expect(published[0].blocks).toEqual([]);
    localStorage.setItem(BLOCKS_KEY, JSON.stringify({ COMP1010: [{ id: 'b2', title: 'Revise', date: '2026-03-11', start: '9:00', end: '10:00' }] }));
    act(() => vi.advanceTimersByTime(60_000));
    expect(published.at(-1)!.blocks.map((b) => b.title)).toEqual(['Revise']);
  });

  it('sends nothing outside the desktop app', () => {
    desktop = false;
    render(<Host />);
    act(() => vi.advanceTimersByTime(120_000));
    expect(published).toHaveLength(0);
  });
});
