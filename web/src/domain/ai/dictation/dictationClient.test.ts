import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  availability,
  availabilityMessage,
  failureMessage,
  SegmentFolder,
  SpeechStartError,
  start,
  STOP_GRACE_MS,
  type DictationTransport,
  type Segment,
} from './dictationClient';

/** A transport whose channel and calls the test drives. */
function scripted(answers: Record<string, () => Promise<unknown>> = {}) {
  let deliver: (message: unknown) => void = () => {};
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  let closed = 0;
  const transport: DictationTransport = {
    available: () => true,
    open(onMessage) {
      deliver = onMessage;
      return { handle: { __channel: 7 }, close: () => (closed += 1) };
    },
    invoke(command, args) {
      calls.push({ command, args });
      const answer = answers[command];
      return answer ? answer() : Promise.resolve(command === 'speech_start' ? { session: 1234, locale: 'en-US' } : null);
    },
  };
  return { transport, calls, send: (...m: unknown[]) => m.forEach((x) => deliver(x)), closed: () => closed };
}

const seg = (id: string, text: string, final = false, extra: Partial<Segment> = {}) => ({
  kind: 'segment',
  id,
  text,
  final,
  startedAt: 10,
  ...(final ? { endedAt: 20 } : {}),
  ...extra,
});

afterEach(() => {
  vi.useRealTimers();
});

describe('segment folding', () => {
  it('keeps first-seen order, skips repeats, blank finals and changes after final', () => {
    const folder = new SegmentFolder();
    const cases: [Segment, boolean][] = [
      [{ id: 'a', text: 'hel', final: false, startedAt: 1 }, true],
      [{ id: 'a', text: 'hel', final: false, startedAt: 1 }, false],
      [{ id: 'b', text: 'other', final: false, startedAt: 5 }, true],
      [{ id: 'a', text: 'hello', final: true, startedAt: 1, endedAt: 4 }, true],
      [{ id: 'a', text: 'hello again', final: false, startedAt: 1 }, false],
      [{ id: 'a', text: 'hello again', final: true, startedAt: 1, endedAt: 9 }, false],
      [{ id: 'c', text: '   ', final: true, startedAt: 6, endedAt: 7 }, false],
    ];
    for (const [segment, changes] of cases) expect(folder.fold(segment) !== null, JSON.stringify(segment)).toBe(changes);
    expect(folder.list()).toEqual([
      { id: 'a', text: 'hello', final: true, startedAt: 1, endedAt: 4 },
      { id: 'b', text: 'other', final: false, startedAt: 5 },
    ]);
  });
});

describe('start', () => {
  it('sends the locale and channel, folds segments and reports the first error once', async () => {
    const rig = scripted();
    const seen: Segment[] = [];
    const errors: string[] = [];
    const handle = await start({ locale: 'en-AU', onSegment: (s) => seen.push(s), onError: (c) => errors.push(c) }, rig.transport);
    expect(rig.calls[0]).toEqual({ command: 'speech_start', args: { locale: 'en-AU', onEvent: { __channel: 7 } } });
    expect(handle.session).toBe(1234);

    rig.send(
      seg('1234-0-0', 'hello'),
      seg('1234-0-0', 'hello'),
      seg('1234-0-0', '  ', true),
      seg('1234-0-0', 'hello world', true),
      seg('1234-0-0', 'changed later'),
      { kind: 'error', error: 'audio_engine' },
      { kind: 'error', error: 'interrupted' },
      { kind: 'segment', id: 5, text: 'no string id' },
      { kind: 'ended' },
      seg('1234-1-0', 'after the end'),
    );
    expect(seen.map((s) => `${s.id} ${s.text} ${s.final}`)).toEqual(['1234-0-0 hello false', '1234-0-0 hello world true']);
    expect(seen[0]).not.toHaveProperty('endedAt');
    expect(seen[1].endedAt).toBe(20);
    expect(errors).toEqual(['audio_engine']);
    expect(handle.segments()).toEqual([{ id: '1234-0-0', text: 'hello world', final: true, startedAt: 10, endedAt: 20 }]);
  });

  it('passes a null locale and reads unknown error codes as unknown', async () => {
    const rig = scripted();
    const errors: string[] = [];
    await start({ onError: (c) => errors.push(c) }, rig.transport);
    expect(rig.calls[0].args.locale).toBeNull();
    rig.send({ kind: 'error', error: 'exploded' });
    expect(errors).toEqual(['unknown']);
  });

  it.each([
    ['audio_engine', 'audio_engine'],
    ['permission_denied', 'permission_denied'],
    ['something else', 'unknown'],
  ])('turns the rejection %s into the start error %s', async (rejection, code) => {
    const rig = scripted({ speech_start: () => Promise.reject(rejection) });
    const failure = await start({}, rig.transport).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(SpeechStartError);
    expect((failure as SpeechStartError).code).toBe(code);
    expect((failure as SpeechStartError).message).toBe(failureMessage(code as never));
    expect(rig.closed()).toBe(1);
  });

  it('fails with on_device_unavailable outside the desktop app', async () => {
    const rig = scripted();
    rig.transport.available = () => false;
    await expect(start({}, rig.transport)).rejects.toMatchObject({ code: 'on_device_unavailable' });
    expect(rig.calls).toEqual([]);
  });
});

describe('stop', () => {
  it('sends one stop and waits for "ended"', async () => {
    const rig = scripted();
    const handle = await start({}, rig.transport);
    const first = handle.stop();
    const second = handle.stop();
    let settled = false;
    void first.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    rig.send({ kind: 'ended' });
    await first;
    await second;
    expect(rig.calls.filter((c) => c.command === 'speech_stop')).toEqual([{ command: 'speech_stop', args: { session: 1234 } }]);
  });

  it('gives up waiting after the grace period, and ignores a failed stop', async () => {
    vi.useFakeTimers();
    const rig = scripted({ speech_stop: () => Promise.reject('the main thread is gone') });
    const handle = await start({}, rig.transport);
    let done = false;
    void handle.stop().then(() => (done = true));
    await vi.advanceTimersByTimeAsync(STOP_GRACE_MS - 1);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
  });

  it('sends nothing after the session ended by itself', async () => {
    const rig = scripted();
    const handle = await start({}, rig.transport);
    rig.send({ kind: 'ended' });
    await handle.stop();
    expect(rig.calls.map((c) => c.command)).toEqual(['speech_start']);
  });

  it('runs when the page is hidden for good', async () => {
    const rig = scripted();
    await start({}, rig.transport);
    window.dispatchEvent(new Event('pagehide'));
    rig.send({ kind: 'ended' });
    expect(rig.calls.map((c) => c.command)).toEqual(['speech_start', 'speech_stop']);
  });
});

describe('availability', () => {
  it('reads the native answer and falls back to not_supported', async () => {
    expect(await availability(scripted({ speech_availability: () => Promise.resolve('restricted') }).transport)).toBe('restricted');
    expect(await availability(scripted({ speech_availability: () => Promise.resolve('sideways') }).transport)).toBe(
      'not_supported',
    );
    expect(await availability(scripted({ speech_availability: () => Promise.reject('no') }).transport)).toBe('not_supported');
    const outside = scripted();
    outside.transport.available = () => false;
    expect(await availability(outside.transport)).toBe('not_supported');
  });

  it('words each state for this computer', () => {
    expect(availabilityMessage('available')).toBeNull();
    expect(availabilityMessage('on_device_unavailable')).toBe(
      'This computer cannot transcribe English on its own, and Tessel never sends audio anywhere. Turning on Dictation in Settings, Keyboard may add it.',
    );
    expect(availabilityMessage('restricted')).toBe(
      'This computer does not allow speech recognition or the microphone, so transcription is off.',
    );
    expect(failureMessage('permission_denied')).toBe(
      'Tessel is not allowed to use the microphone or speech recognition. Turn both on in Settings, Privacy and Security.',
    );
    expect(failureMessage('interrupted')).toBe(
      'Transcription stopped because the microphone changed or something else started listening.',
    );
  });
});
