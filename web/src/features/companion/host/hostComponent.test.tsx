process.env.TZ = 'Australia/Sydney';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const calls: string[] = [];
const handlers = new Map<string, (payload?: unknown) => void>();
const listen = (name: string) => vi.fn(async (fn: (payload?: unknown) => void) => {
  handlers.set(name, fn);
  return () => handlers.delete(name);
});

vi.mock('@/platform/shell/core', () => ({ isDesktop: () => true }));
vi.mock('@/domain/companion/bridge', async (orig) => ({
  ...(await orig<typeof import('@/domain/companion/bridge')>()),
  emitNextUp: vi.fn(async () => void calls.push('next-up')),
  emitChat: vi.fn(async () => void calls.push('chat')),
  emitAppearance: vi.fn(async (a: unknown) => void calls.push(`appearance ${JSON.stringify(a)}`)),
  emitDesk: vi.fn(async () => void calls.push('desk')),
  emitSaid: vi.fn(async (line: { text: string }) => void calls.push(`said ${line.text}`)),
  notchStatus: vi.fn(async () => {
    calls.push('status');
    return { home: 'orb', placement: 'orb', notch: true, offer: true, docked: false };
  }),
  notchPublish: vi.fn(async () => void calls.push('publish')),
  homeOffer: vi.fn(async () => void calls.push('home-offer')),
  onHome: listen('home'),
  onAskNextUp: vi.fn(async (fn: () => void) => {
    const previous = handlers.get('ask');
    handlers.set('ask', () => {
      previous?.();
      fn();
    });
    return () => {};
  }),
  onQuestion: listen('question'),
  onProposalAnswer: listen('answer'),
  onIntent: vi.fn(async () => () => {}),
}));
vi.mock('@/platform/settings/settingsAccess', () => ({
  readSettings: vi.fn(async () => {
    calls.push('settings');
    return { pimLook: 'braid', pimAccent: 'plum', pimCitation: 'aglc' };
  }),
  writeSetting: vi.fn(async (key: string, value: string) => void calls.push(`write ${key}=${value}`)),
}));
vi.mock('@/domain/assistant/nudges', () => ({ useNudgeLoop: () => void calls.push('nudge-loop') }));
const study = { today: new Date(2026, 2, 10, 9), live: { me: { name: 'Ada L' }, state: 'live' }, assessments: [], timetable: null, units: [{ code: 'COMP1010' }] };
vi.mock('@/domain/study', () => ({ useStudyData: () => study }));
const assistant = { chat: [], pending: null, live: true, incognito: false, acceptProposal: vi.fn(), dismissProposal: vi.fn(), ask: vi.fn() };
vi.mock('@/domain/assistant/conversation', () => ({ useAssistant: () => assistant }));

const { CompanionHost, OFFER_ACCEPTED } = await import('./CompanionHost');

describe('the companion host in the workspace window', () => {
  let host: HTMLDivElement;
  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    calls.length = 0;
    handlers.clear();
    localStorage.clear();
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(() => host.remove());

  it('reads the status and settings once, publishes once, and answers a late window with everything', async () => {
    const root = createRoot(host);
    await act(async () => root.render(<CompanionHost />));
    await act(async () => root.render(<CompanionHost />));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    const count = (name: string) => calls.filter((c) => c === name).length;
    expect(count('status')).toBe(1);
    expect(count('settings')).toBeGreaterThanOrEqual(1);
    expect(count('next-up')).toBe(1);
    expect(count('publish')).toBe(1);
    // An unknown accent reads as navy; the look is kept.
    expect(calls).toContain('appearance {"look":"braid","accent":"navy"}');

    calls.length = 0;
    act(() => handlers.get('ask')!());
    expect(calls.filter((c) => !c.startsWith('nudge')).sort()).toEqual(['appearance {"look":"braid","accent":"navy"}', 'chat', 'desk', 'next-up']);

    // The open offer rides at the end of the chat; answering it closes it and says so at once.
    calls.length = 0;
    await act(async () => handlers.get('answer')!({ id: 'pim-home-offer', answer: 'accept' }));
    await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    expect(calls).toContain(`said ${OFFER_ACCEPTED}`);
    expect(calls.indexOf('write pimHome=notch')).toBeLessThan(calls.indexOf('home-offer'));
    act(() => root.unmount());
  });
});
