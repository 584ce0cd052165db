import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { BREATH_HALF_MS, offBeat, untilBeat } from '@/ui';
import { AskPimButton } from './assistantPanel';

const mark = () => screen.getByRole('button', { hidden: true }).querySelector('span[aria-hidden]')!;

afterEach(() => vi.restoreAllMocks());

describe('the Ask Pim button’s breathing mark', () => {
  it.each([
    ['shown, window focused', false, true, true],
    ['shown, another window in front', false, false, false],
    ['hidden, window focused', true, true, false],
    ['hidden, another window in front', true, false, false],
  ])('%s: breathing %s', (_, hidden, focused, breathing) => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(focused);
    render(<AskPimButton open={false} onToggle={() => {}} hidden={hidden} />);
    expect(mark().hasAttribute('data-breathing')).toBe(breathing);
    expect(mark().hasAttribute('data-breath')).toBe(breathing);
  });

  it('stops when the window loses the focus and starts again when it comes back', () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    render(<AskPimButton open={false} onToggle={() => {}} />);
    expect(mark()).toHaveAttribute('data-breath');
    focus.mockReturnValue(false);
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(mark()).not.toHaveAttribute('data-breath');
    focus.mockReturnValue(true);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(mark()).toHaveAttribute('data-breath');
  });

  it('stops while the window is hidden', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const state = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    render(<AskPimButton open={false} onToggle={() => {}} />);
    expect(mark()).not.toHaveAttribute('data-breath');
    state.mockReturnValue('visible');
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(mark()).toHaveAttribute('data-breath');
  });

  it('moves between its two looks on the beat, and no timer runs while it rests', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
    try {
      const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
      render(<AskPimButton open={false} onToggle={() => {}} />);
      const seen = [mark().getAttribute('data-breath')];
      for (let i = 0; i < 3; i += 1) {
        const wait = untilBeat(BREATH_HALF_MS);
        act(() => vi.advanceTimersByTime(wait - 1));
        expect(mark().getAttribute('data-breath')).toBe(seen[seen.length - 1]);
        act(() => vi.advanceTimersByTime(1));
        seen.push(mark().getAttribute('data-breath'));
      }
      expect(seen).toHaveLength(4);
      for (let i = 1; i < seen.length; i += 1) expect(seen[i]).not.toBe(seen[i - 1]);
      // The last change landed on the wall clock's beat, where other windows' changes land too.
      expect(offBeat(BREATH_HALF_MS)).toBeLessThan(1);
      focus.mockReturnValue(false);
      act(() => {
        window.dispatchEvent(new Event('blur'));
      });
      expect(mark()).not.toHaveAttribute('data-breath');
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
