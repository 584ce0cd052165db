import { act, renderHook } from '@testing-library/react';
import { afterFirstFrame, firstFramePainted, holdStartupWork, releaseStartupWork } from './firstFrame';
import { useFirstFramePainted } from './useFirstFramePainted';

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
});
