import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DictationTransport } from '@/domain/ai/dictation/dictationClient';
import { finishBeforeQuit } from '@/platform/shell/quit';
import { DRAFTS_KEY, draftOf, keepStatus, readDraft, transcriptSummary, useLiveTranscript, useMicrophone } from './liveTranscript';
import { transcriptLine } from './stamps';

/** A dictation channel the test speaks into. */
function fakeChannel(options: { availability?: string; start?: () => Promise<unknown> } = {}) {
  let deliver: (message: unknown) => void = () => {};
  const calls: string[] = [];
  const transport: DictationTransport = {
    available: () => true,
    open(onMessage) {
      deliver = onMessage;
      return { handle: { channel: 1 }, close: () => {} };
    },
    invoke(command) {
      calls.push(command);
      if (command === 'speech_availability') return Promise.resolve(options.availability ?? 'available');
      if (command === 'speech_start') return options.start ? options.start() : Promise.resolve({ session: 42, locale: 'en-US' });
      if (command === 'speech_stop') {
        queueMicrotask(() => deliver({ kind: 'ended' }));
        return Promise.resolve(null);
      }
      return Promise.resolve(null);
    },
  };
  const segment = (id: string, text: string, final: boolean) => deliver({ kind: 'segment', id, text, final, startedAt: 1 });
  return { transport, calls, segment, send: (m: unknown) => deliver(m) };
}

class MemoryStorage {
  data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
}

afterEach(() => {
  vi.useRealTimers();
});

/** The lecture page's wiring: finished segments become stamped transcript lines. */
function usePage(transport: DictationTransport, storage: MemoryStorage, page: { current: number }) {
  const transcript = useLiveTranscript('COMP1010|lecture|3', '', storage);
  const mic = useMicrophone((text) => transcript.append(transcriptLine(text, 'Slide', page.current, 12)), transport);
  return { mic, transcript };
}

describe('live transcription', () => {
  it('grows the transcript one stamped line per finished segment, once per segment id', async () => {
    const rig = fakeChannel();
    const storage = new MemoryStorage();
    const page = { current: 3 };
    const { result } = renderHook(() => usePage(rig.transport, storage, page));
    await act(async () => {});
    expect(result.current.mic).toMatchObject({ shown: true, label: 'Transcribe', disabled: false, state: 'idle' });

    await act(() => result.current.mic.start());
    expect(result.current.mic.state).toBe('listening');
    expect(result.current.mic.label).toBe('Stop');

    act(() => rig.segment('42-0', 'the cache', false));
    expect(result.current.mic.partial).toEqual({ id: '42-0', text: 'the cache' });
    act(() => rig.segment('42-0', 'the cache is small', true));
    act(() => rig.segment('42-0', 'the cache is small', true));
    expect(result.current.mic.partial).toBeNull();
    page.current = 4;
    act(() => rig.segment('42-1', '  ', true));
    act(() => rig.segment('42-2', 'misses cost', true));
    act(() => result.current.transcript.setText(result.current.transcript.text + '\nmy own line'));
    act(() => rig.segment('42-3', 'and more', true));
    expect(result.current.transcript.text).toBe('[Slide 3] the cache is small\n[Slide 4] misses cost\nmy own line\n[Slide 4] and more');

    act(() => result.current.mic.stop());
    expect(result.current.mic.state).toBe('idle');
    await act(async () => {});
    expect(rig.calls).toContain('speech_stop');
  });

  it('keeps the unsaved transcript when the page closes and restores it on reopening, until it is kept', async () => {
    const rig = fakeChannel();
    const storage = new MemoryStorage();
    const page = { current: 2 };
    const first = renderHook(() => usePage(rig.transport, storage, page));
    await act(async () => {});
    await act(() => first.result.current.mic.start());
    await act(async () => rig.segment('42-0', 'spoken words', true));
    expect(readDraft('COMP1010|lecture|3', storage)).toBe('[Slide 2] spoken words');
    act(() => first.result.current.transcript.setText('[Slide 2] spoken words, edited'));
    first.unmount();
    await act(async () => {});
    expect(rig.calls).toContain('speech_stop');

    const again = renderHook(() => usePage(fakeChannel().transport, storage, page));
    expect(again.result.current.transcript.text).toBe('[Slide 2] spoken words, edited');
    act(() => again.result.current.transcript.kept(again.result.current.transcript.text));
    expect(readDraft('COMP1010|lecture|3', storage)).toBeNull();
    again.unmount();
    expect(JSON.parse(storage.getItem(DRAFTS_KEY)!)).toEqual({});
  });

  it.each([
    ['audio_engine', 'The microphone could not be started. Check the input device in Settings, Sound, then press the mic again.', 'available'],
    ['interrupted', 'Transcription was interrupted. Press the mic to carry on; everything so far is in the transcript.', 'available'],
    ['something_new', 'Transcription stopped unexpectedly. Press the mic to carry on; everything so far is in the transcript.', 'available'],
    [
      'permission_denied',
      'The mic is off because Tessel is not allowed to use the microphone or speech recognition. Allow both in Settings, Privacy and Security.',
      'permission_denied',
    ],
  ])('a %s error stops, returns to idle and says why', async (code, text, availability) => {
    const rig = fakeChannel();
    const { result } = renderHook(() => usePage(rig.transport, new MemoryStorage(), { current: 1 }));
    await act(async () => {});
    await act(() => result.current.mic.start());
    act(() => rig.send({ kind: 'error', error: code }));
    await act(async () => {});
    expect(result.current.mic).toMatchObject({ state: 'idle', error: text, availability });
    expect(result.current.mic.disabled).toBe(availability !== 'available');
    expect(rig.calls).toContain('speech_stop');
  });

  it('hides the button where dictation is not supported and blocks it where it is not allowed', async () => {
    const hidden = renderHook(() => useMicrophone(() => {}, fakeChannel({ availability: 'not_supported' }).transport));
    expect(hidden.result.current.shown).toBe(false);
    await act(async () => {});
    expect(hidden.result.current.shown).toBe(false);

    const restricted = renderHook(() => useMicrophone(() => {}, fakeChannel({ availability: 'restricted' }).transport));
    await act(async () => {});
    expect(restricted.result.current).toMatchObject({
      shown: true,
      disabled: true,
      title: 'The mic is off because speech recognition is restricted on this computer.',
    });
  });

  it('a failed start returns to idle with the reason and asks for availability again', async () => {
    const rig = fakeChannel({ start: () => Promise.reject('audio_engine') });
    const { result } = renderHook(() => useMicrophone(() => {}, rig.transport));
    await act(async () => {});
    await act(() => result.current.start());
    expect(result.current.state).toBe('idle');
    expect(result.current.error).toMatch(/^Transcription could not start: The microphone could not be opened/);
    expect(rig.calls.filter((c) => c === 'speech_availability')).toHaveLength(2);
  });
});

describe('a draft written as the page goes away', () => {
  const KEY = 'COMP1010|lecture|3';
  const PASTED = 'Five words pasted in here';

  // The native half answering only the room check.
  function disk() {
    const state = { room: true };
    window.webkit = {
      messageHandlers: {
        tessel: {
          postMessage: async () => JSON.stringify({ ok: state.room }),
        },
      },
    };
    return state;
  }

  /** Local storage that refuses every write while `full`, as at its limit. */
  class LimitedStorage extends MemoryStorage {
    full = false;
    setItem(key: string, value: string) {
      if (this.full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      super.setItem(key, value);
    }
  }

  afterEach(() => {
    delete (window as { webkit?: unknown }).webkit;
  });

  type Page = ReturnType<typeof renderHook<ReturnType<typeof useLiveTranscript>, unknown>>;
  const open = (storage: MemoryStorage): Page => renderHook(() => useLiveTranscript(KEY, '', storage));

  describe.each([
    // Local storage takes every write, as the web view does when it keeps them in memory only.
    { condition: 'on a full disk', fill: (room: { room: boolean }) => (room.room = false), release: (room: { room: boolean }) => (room.room = true) },
    {
      condition: 'with local storage at its limit',
      fill: (_: unknown, storage: LimitedStorage) => (storage.full = true),
      release: (_: unknown, storage: LimitedStorage) => (storage.full = false),
    },
  ])('$condition', ({ fill, release }) => {
    it.each([
      { way: 'leaving the page', away: async (page: Page) => page.unmount() },
      { way: 'the page hidden', away: async () => void window.dispatchEvent(new Event('pagehide')) },
      { way: 'Tessel quitting', away: () => finishBeforeQuit() },
    ])('$way: the page opened next shows the text, not held, until there is room', async ({ away }) => {
      const room = disk();
      const storage = new LimitedStorage();
      const pages: Page[] = [];
      try {
        fill(room, storage);
        const first = open(storage);
        pages.push(first);
        vi.useFakeTimers();
        act(() => first.result.current.setText(PASTED));
        await act(async () => vi.runOnlyPendingTimers());
        vi.useRealTimers();
        await vi.waitFor(() => expect(first.result.current.held).toBe(false));

        await act(() => away(first));
        const next = open(storage);
        pages.push(next);
        await act(async () => {});
        // Still on screen, and not called held: a restart would not find it.
        expect(next.result.current).toMatchObject({ text: PASTED, held: false });
        expect(transcriptSummary({ listening: false, text: PASTED, filed: false, micUsable: true, held: next.result.current.held })).toBe("5 words. Tessel couldn't save that.");
        expect(draftOf(KEY, storage)?.held).not.toBe(true);

        // Room again: going away once more holds it, and the next page says so.
        release(room, storage);
        await act(() => away(next));
        await vi.waitFor(() => expect(draftOf(KEY, storage)).toEqual({ text: PASTED, held: true }));
        const last = open(storage);
        pages.push(last);
        expect(last.result.current).toMatchObject({ text: PASTED, held: true });
      } finally {
        vi.useRealTimers();
        for (const page of pages) page.unmount();
      }
    });
  });

  it('a draft left not held is held as soon as a page opens on a disk with room', async () => {
    disk();
    const storage = new MemoryStorage();
    storage.setItem(DRAFTS_KEY, JSON.stringify({ [KEY]: { text: PASTED, held: false }, 'COMP1010|lecture|4': 'week four' }));
    const page = open(storage);
    expect(page.result.current).toMatchObject({ text: PASTED, held: false });
    await act(() => vi.waitFor(() => expect(draftOf(KEY, storage)?.held).toBe(true)));
    expect(page.result.current.held).toBe(true);
    expect(JSON.parse(storage.getItem(DRAFTS_KEY)!)).toEqual({ [KEY]: PASTED, 'COMP1010|lecture|4': 'week four' });
    page.unmount();
  });
});

describe('transcript section words', () => {
  it.each([
    [{ listening: true, text: 'one two', filed: false, micUsable: true }, 'Listening on this computer. 2 words so far.'],
    [{ listening: false, text: 'one', filed: true, micUsable: true }, '1 word, in transcript.md'],
    [{ listening: false, text: 'one two', filed: false, micUsable: true }, '2 words, held in the app until you save'],
    [{ listening: false, text: ' ', filed: false, micUsable: true }, 'Empty. Press Transcribe, or open this to paste one in.'],
    [{ listening: false, text: '', filed: false, micUsable: false }, 'Empty. Open this to paste one in.'],
  ])('summary %#', (facts, text) => {
    expect(transcriptSummary(facts)).toBe(text);
  });

  it('keep status', () => {
    expect([keepStatus('a', 'a', true), keepStatus('a', 'a', false), keepStatus('', 'old', true), keepStatus('', '', false)]).toEqual([
      'Kept in transcript.md',
      'Held in the app until you keep it',
      'Emptied. Save replaces transcript.md.',
      null,
    ]);
  });
});
