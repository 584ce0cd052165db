import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import * as bridge from './bridge';
import '@/platform/shell/core';

type Answer = { ok: unknown } | { err: string } | { bytes: string };
const sent: Array<{ name: string; args: Record<string, unknown> | undefined }> = [];
let answer: (name: string, args: Record<string, unknown> | undefined) => Answer = () => ({ ok: null });

function desktop(): void {
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: vi.fn(async (raw: string) => {
          const m = JSON.parse(raw) as { name: string; args?: string };
          const args = m.args === undefined ? undefined : (JSON.parse(m.args) as Record<string, unknown>);
          sent.push({ name: m.name, args });
          return JSON.stringify(answer(m.name, args));
        }),
      },
    },
  };
}

function deliver(event: string, payload: unknown): void {
  window.__tessel!.receive({ kind: 'event', event, payload });
}

beforeEach(() => {
  sent.length = 0;
  answer = () => ({ ok: null });
});
afterEach(() => {
  delete window.webkit;
  vi.restoreAllMocks();
});

describe('in a plain browser', () => {
  it('listens to nothing, sends nothing and falls back', async () => {
    const handler = vi.fn();
    const stops = await Promise.all([
      bridge.onHome(handler),
      bridge.onDock(handler),
      bridge.onDrag(handler),
      bridge.onNudge(handler),
      bridge.onAppearance(handler),
    ]);
    deliver('pim://home', { home: 'orb' });
    deliver('pim://nudge', null);
    expect(handler).not.toHaveBeenCalled();
    for (const stop of stops) expect(stop()).toBeUndefined();

    await bridge.emitAppearance({ look: 'braid', accent: 'teal' });
    await bridge.showMain();
    await bridge.orbDrag(1, 2);
    await bridge.applyHome();
    expect(await bridge.notchStatus()).toBeNull();
    expect(await bridge.notifySeed(['a'])).toBe(false);
    expect(await bridge.notify('a', 't', 'b', 5)).toBe(false);
    expect(await bridge.refsCopy('x')).toBe(false);
    expect(await bridge.screenStatus()).toBe(false);
    expect(await bridge.screenRequest()).toBe(false);
    await expect(bridge.dropTake('t')).rejects.toThrow('Dropping a file needs the Tessel desktop app');
    await expect(bridge.refsFetch()).rejects.toThrow('Paste link needs the Tessel desktop app');
    await expect(bridge.screenCapture()).rejects.toThrow('Explain my screen needs the Tessel desktop app');
  });
});

describe('in the desktop app', () => {
  beforeEach(desktop);

  it('adjusts the dock, drag, nudge and ask-next-up payloads', async () => {
    const seen: unknown[] = [];
    const stops = await Promise.all([
      bridge.onDock((d) => seen.push(['dock', d])),
      bridge.onDrag((s) => seen.push(['drag', s])),
      bridge.onNudge((...a: unknown[]) => seen.push(['nudge', a.length])),
      bridge.onAskNextUp((...a: unknown[]) => seen.push(['ask', a.length])),
      bridge.onSaid((l) => seen.push(['said', l])),
    ]);
    for (const p of [true, 1, 'true', false, null]) deliver('pim://dock', p);
    for (const p of ['file', 'ask', 'files', null, 3]) deliver('pim://drag', p);
    deliver('pim://nudge', { ignored: true });
    deliver('pim://ask-next-up', 'x');
    deliver('pim://said', { text: 'Filed in Inbox/a.pdf', bad: false });
    expect(seen).toEqual([
      ['dock', true],
      ['dock', false],
      ['dock', false],
      ['dock', false],
      ['dock', false],
      ['drag', 'file'],
      ['drag', 'ask'],
      ['drag', null],
      ['drag', null],
      ['drag', null],
      ['nudge', 0],
      ['ask', 0],
      ['said', { text: 'Filed in Inbox/a.pdf', bad: false }],
    ]);
    stops.forEach((stop) => stop());
    deliver('pim://dock', true);
    expect(seen).toHaveLength(13);
  });

  it('holds what arrives before the first listener and hands it over in order, once', async () => {
    vi.resetModules();
    const fresh = await import('./bridge');
    await fresh.holdEarlyEvents();
    deliver('pim://dock', true);
    deliver('pim://dock', false);
    deliver('pim://dropped', { token: 'a', name: 'a.pdf' });
    deliver('pim://said', { text: 'Filed' });
    deliver('pim://dropped', { token: 'b', name: 'b.pdf' });
    const seen: unknown[] = [];
    await fresh.onDock((d) => seen.push(['dock', d]));
    await fresh.onDropped((h) => seen.push(['dropped', h.token]));
    await fresh.onSaid((l) => seen.push(['said', l.text]));
    // A state keeps only its last value; drops and lines keep every one.
    expect(seen).toEqual([['dock', false], ['dropped', 'a'], ['dropped', 'b'], ['said', 'Filed']]);
    seen.length = 0;
    deliver('pim://dropped', { token: 'c', name: 'c.pdf' });
    await fresh.onDrag((side) => seen.push(['drag', side]));
    expect(seen).toEqual([['dropped', 'c']]);
  });

  it('emits every front-end event to all windows under its name', async () => {
    await bridge.emitNextUp(bridge.DEFAULT_NEXT_UP);
    await bridge.emitAskNextUp();
    await bridge.emitChat(bridge.DEFAULT_CHAT);
    await bridge.emitQuestion({ text: 'why?' });
    await bridge.emitProposalAnswer({ id: 'p1', answer: 'accept' });
    await bridge.emitAppearance(bridge.DEFAULT_APPEARANCE);
    await bridge.emitDesk(bridge.DEFAULT_DESK);
    await bridge.emitIntent({ kind: 'open', to: '/today' });
    await bridge.emitSaid({ text: 'hi' });
    expect(sent.map((s) => [s.name, s.args?.event])).toEqual(
      [
        'pim://next-up',
        'pim://ask-next-up',
        'pim://chat',
        'pim://question',
        'pim://proposal-answer',
        'pim://appearance',
        'pim://desk',
        'pim://intent',
        'pim://said',
      ].map((e) => ['plugin:event|emit', e]),
    );
    expect(sent[3].args?.payload).toEqual({ text: 'why?' });
  });

  it('sends fire-and-forget commands with their arguments and warns on refusal', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answer = (name) => (name === 'pim_orb_drop' ? { err: 'No orb.' } : { ok: null });
    await bridge.showMain();
    await bridge.orbDrag(3, -4.5);
    await expect(bridge.orbDrop()).resolves.toBeUndefined();
    await bridge.popoverToggle();
    await bridge.popoverClose();
    await bridge.notchPublish({ ask: true });
    await bridge.applyHome();
    await bridge.homeOffer();
    await bridge.dropForget('abc');
    expect(sent).toEqual([
      { name: 'pim_show_main', args: {} },
      { name: 'pim_orb_drag', args: { dx: 3, dy: -4.5 } },
      { name: 'pim_orb_drop', args: {} },
      { name: 'pim_popover_toggle', args: {} },
      { name: 'pim_popover_close', args: {} },
      { name: 'pim_notch_publish', args: { content: { ask: true } } },
      { name: 'pim_apply_home', args: {} },
      { name: 'pim_home_offer', args: {} },
      { name: 'pim_notch_drop_forget', args: { token: 'abc' } },
    ]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith('pim_orb_drop', 'failed', 'No orb.');
  });

  it('answers with the command or its fallback', async () => {
    const status = { home: 'orb', placement: 'orb', notch: false, offer: false, docked: false };
    const table: Record<string, Answer> = {
      pim_notch_status: { ok: status },
      pim_notify_seed: { err: 'broken' },
      pim_notify: { ok: 'true' },
      pim_screen_status: { ok: true },
      pim_screen_request: { ok: 'granted' },
      refs_copy: { ok: null },
      pim_notch_drop_take: { bytes: 'AAEC' },
    };
    answer = (name) => table[name] ?? { err: 'unknown' };
    expect(await bridge.notchStatus()).toEqual(status);
    expect(await bridge.notifySeed(['a'])).toBe(true); // a failed seed counts as seeded
    expect(await bridge.notify('a', 't', 'b', 1)).toBe(false); // only exactly true
    expect(await bridge.screenStatus()).toBe(true);
    expect(await bridge.screenRequest()).toBe('granted');
    expect(await bridge.refsCopy('x')).toBe(true);
    expect([...new Uint8Array(await bridge.dropTake('t'))]).toEqual([0, 1, 2]);

    table.pim_notch_status = { err: 'nope' };
    table.pim_notch_drop_take = { err: 'That file is no longer attached. Drop it on the pill again.' };
    table.refs_copy = { err: 'no clipboard' };
    expect(await bridge.notchStatus()).toBeNull();
    expect(await bridge.refsCopy('x')).toBe(false);
    await expect(bridge.dropTake('t')).rejects.toBe('That file is no longer attached. Drop it on the pill again.');
  });
});
