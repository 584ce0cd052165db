import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/platform/shell/core';
import { mount, NUDGE_MS } from './mount';

function desktop(): void {
  window.webkit = {
    messageHandlers: {
      tessel: { postMessage: vi.fn(async () => JSON.stringify({ ok: 1 })) },
    },
  };
}

const state = () => document.querySelector('[data-surface=orb]')?.getAttribute('data-state');

describe('the orb', () => {
  let host: HTMLDivElement;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    // The figure draws on a canvas the test page has none of: a context that draws nothing.
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(
      () => new Proxy({}, { get: () => () => undefined }) as unknown as CanvasRenderingContext2D,
    );
    desktop();
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(() => {
    delete window.webkit;
    host.remove();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('plays its nudge for 2.4 seconds after the last notification', async () => {
    await act(async () => mount('orb', host));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    vi.useFakeTimers();
    expect(state()).toBe('breathing');
    const nudge = () => act(() => window.__tessel!.receive({ kind: 'event', event: 'pim://nudge', payload: null }));
    nudge();
    expect(state()).toBe('nudge');
    act(() => vi.advanceTimersByTime(2_000));
    nudge();
    act(() => vi.advanceTimersByTime(NUDGE_MS - 1));
    expect(state()).toBe('nudge');
    act(() => vi.advanceTimersByTime(1));
    expect(state()).toBe('breathing');
  });
});

describe('the popover', () => {
  let host: HTMLDivElement;
  let visibility: DocumentVisibilityState = 'hidden';
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
    desktop();
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(() => {
    delete window.webkit;
    host.remove();
    vi.restoreAllMocks();
  });

  it('loads its panel only once the window is first shown, and keeps it', async () => {
    visibility = 'hidden';
    await act(async () => mount('popover', host));
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(host.querySelector('[data-surface=popover]')).toBeNull();
    visibility = 'visible';
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await vi.waitFor(() => expect(host.querySelector('[data-surface=popover]')).not.toBeNull(), { timeout: 5000 });
    visibility = 'hidden';
    await act(async () => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
    expect(host.querySelector('[data-surface=popover]')).not.toBeNull();
  });
});
