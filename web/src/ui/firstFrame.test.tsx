import { act, render, renderHook, screen } from '@testing-library/react';
import { createElement } from 'react';
import { afterFirstFrame, firstFramePainted, holdStartupWork, releaseStartupWork } from './firstFrame';
import { useFirstFramePainted } from './useFirstFramePainted';
import { lazyAfterFirstFrame } from './lazyAfterFirstFrame';

describe('start-up work held for the first frame', () => {
  afterEach(() => releaseStartupWork());

  it('runs at once when nothing holds it', () => {
    const ran: string[] = [];
    afterFirstFrame(() => ran.push('now'));
    expect(ran).toEqual(['now']);
    expect(renderHook(() => useFirstFramePainted()).result.current).toBe(true);
  });

  it('waits while held, runs each piece once on release, and leaves cancelled work out', () => {
    holdStartupWork();
    const ran: string[] = [];
    afterFirstFrame(() => ran.push('a'));
    const cancel = afterFirstFrame(() => ran.push('cancelled'));
    afterFirstFrame(() => ran.push('b'));
    cancel();
    const hook = renderHook(() => useFirstFramePainted());
    expect(hook.result.current).toBe(false);
    expect(ran).toEqual([]);
    act(() => releaseStartupWork());
    expect(ran).toEqual(['a', 'b']);
    expect(hook.result.current).toBe(true);
    expect(firstFramePainted()).toBe(true);
    releaseStartupWork();
    expect(ran).toEqual(['a', 'b']);
  });

  it("asks for a deferred component's code only once the frame has painted, then renders it with its props", async () => {
    holdStartupWork();
    const load = vi.fn(async () => ({ label }: { label: string }) => createElement('p', null, label));
    const Deferred = lazyAfterFirstFrame(load);
    const { container } = render(createElement(Deferred, { label: 'palette' }));
    expect(container).toBeEmptyDOMElement();
    expect(load).not.toHaveBeenCalled();
    act(() => releaseStartupWork());
    expect(await screen.findByText('palette')).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);
  });
});
