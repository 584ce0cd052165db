import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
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
    expect(mark().classList.contains('pim-breath')).toBe(breathing);
  });

  it('stops when the window loses the focus and starts again when it comes back', () => {
    const focus = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    render(<AskPimButton open={false} onToggle={() => {}} />);
    expect(mark()).toHaveClass('pim-breath');
    focus.mockReturnValue(false);
    act(() => {
      window.dispatchEvent(new Event('blur'));
    });
    expect(mark()).not.toHaveClass('pim-breath');
    focus.mockReturnValue(true);
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(mark()).toHaveClass('pim-breath');
  });

  it('stops while the window is hidden', () => {
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    const state = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    render(<AskPimButton open={false} onToggle={() => {}} />);
    expect(mark()).not.toHaveClass('pim-breath');
    state.mockReturnValue('visible');
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(mark()).toHaveClass('pim-breath');
  });
});
