import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { useNow } from './useNow';

let seen: Date[] = [];
function Reader() {
  seen.push(useNow());
  return null;
}

beforeEach(() => {
  seen = [];
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date(2026, 2, 10, 9, 0, 40, 500));
});
afterEach(() => vi.useRealTimers());

describe('the shared clock', () => {
  it('ticks as each minute of the wall clock begins, and not in between', () => {
    const { unmount } = render(<Reader />);
    const renders = () => seen.length;
    const first = renders();
    act(() => vi.advanceTimersByTime(19_499));
    expect(renders()).toBe(first);
    act(() => vi.advanceTimersByTime(1));
    expect(renders()).toBe(first + 1);
    expect(seen.at(-1)).toEqual(new Date(2026, 2, 10, 9, 1, 0));
    act(() => vi.advanceTimersByTime(59_999));
    expect(renders()).toBe(first + 1);
    act(() => vi.advanceTimersByTime(1));
    expect(seen.at(-1)).toEqual(new Date(2026, 2, 10, 9, 2, 0));
    // With no reader left, nothing keeps waking the page.
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
