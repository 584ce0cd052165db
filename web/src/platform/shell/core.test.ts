import { beforeEach, expect, it } from 'vitest';
import { invoke } from './core';

interface Sent {
  name: string;
  id: number;
  page: string;
}

// The native half as the page sees it: each call is answered by `answer`,
// which may give the wire at once or a receipt and deliver the result later.
let sent: Sent[] = [];
let answer: (message: Sent) => Promise<unknown> = async () => JSON.stringify({ ok: null });

beforeEach(() => {
  sent = [];
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: async (raw: string) => {
          const message = JSON.parse(raw) as Sent;
          sent.push(message);
          return answer(message);
        },
      },
    },
  };
});

const RECEIPT = JSON.stringify({ later: true });
const deliver = (message: Sent, reply: unknown, page = message.page) =>
  window.__tessel!.receive({ kind: 'reply', id: message.id, page, reply } as never);
const outcome = <T>(promise: Promise<T>) => promise.then((value) => ({ value }), (reason: unknown) => ({ reason }));
// Only for a call that must still be waiting: a call that should settle is
// awaited whole, so a busy machine cannot make it look pending.
const settled = <T>(promise: Promise<T>) => Promise.race([outcome(promise), new Promise((r) => setTimeout(() => r('pending'), 20))]);

it.each([
  ['a JSON value', { ok: { a: [1, 'two'] } }, { value: { a: [1, 'two'] } }],
  ['null', { ok: null }, { value: null }],
  ['an error sentence, rejected as the string itself', { err: 'That did not work.' }, { reason: 'That did not work.' }],
])('a late answer with %s settles the call as an immediate one would', async (_, reply, expected) => {
  answer = async (message) => {
    setTimeout(() => deliver(message, reply), 5);
    return RECEIPT;
  };
  const late = await outcome(invoke('late'));
  answer = async () => JSON.stringify(reply);
  const now = await outcome(invoke('now'));
  expect(late).toEqual(expected);
  expect(now).toEqual(expected);
});

it('a late answer of raw bytes arrives as an ArrayBuffer', async () => {
  answer = async (message) => {
    setTimeout(() => deliver(message, { bytes: btoa(String.fromCharCode(0, 1, 254, 255)) }), 5);
    return RECEIPT;
  };
  const value = await invoke<ArrayBuffer>('bytes');
  expect(value).toBeInstanceOf(ArrayBuffer);
  expect([...new Uint8Array(value)]).toEqual([0, 1, 254, 255]);
});

it('an answer delivered before its receipt has come back is still taken', async () => {
  answer = async (message) => {
    deliver(message, { ok: 'early' });
    return RECEIPT;
  };
  expect(await invoke('early')).toBe('early');
});

it('takes a late answer only for its own call in this document', async () => {
  const held: Sent[] = [];
  answer = async (message) => {
    held.push(message);
    return RECEIPT;
  };
  const first = invoke('first');
  const second = invoke('second');
  await new Promise((r) => setTimeout(r, 0));
  const [a, b] = held;
  expect(a.page).toBe(b.page);
  expect(a.id).not.toBe(b.id);
  // An answer naming another document (one from before a reload) or no call
  // waiting here, or with no answer in it, changes nothing.
  deliver(a, { ok: 'from an earlier page' }, 'another-page');
  deliver({ ...a, id: 987654 }, { ok: 'no such call' });
  window.__tessel!.receive({ kind: 'reply', id: a.id, page: a.page } as never);
  expect(await settled(first)).toBe('pending');
  deliver(b, { ok: 'second' });
  deliver(a, { ok: 'first' });
  expect(await outcome(second)).toEqual({ value: 'second' });
  expect(await outcome(first)).toEqual({ value: 'first' });
  // A second delivery for a settled call is ignored.
  deliver(a, { ok: 'again' });
});

it('a reply that is not an answer rejects with the one sentence', async () => {
  for (const raw of ['not json', 'null', '7']) {
    answer = async () => raw;
    await expect(invoke('broken')).rejects.toBe('The desktop app sent a reply the page could not read.');
  }
});

it('hands the native half well-formed text: each lone surrogate becomes U+FFFD, nothing else changes', async () => {
  const args: string[] = [];
  window.webkit!.messageHandlers!.tessel!.postMessage = async (raw: string) => {
    args.push((JSON.parse(raw) as { args: string }).args);
    return JSON.stringify({ ok: null });
  };
  const cases: Array<[string, unknown, unknown]> = [
    ['a lone high half in a value', { note: 'a\uD800b' }, { note: 'a\uFFFDb' }],
    ['a lone low half at the end', ['x\uDC00'], ['x\uFFFD']],
    ['a high half before a whole pair', { t: '\uD800\uD83D\uDE00' }, { t: '\uFFFD\uD83D\uDE00' }],
    ['a low half before a high one', { t: '\uDC00\uD800' }, { t: '\uFFFD\uFFFD' }],
    ['a lone half in a key', { ['k\uDBFF']: 1 }, { 'k\uFFFD': 1 }],
    ['a backslash before a lone half', { t: '\\\uD800' }, { t: '\\\uFFFD' }],
    ['text that spells an escape', { t: '\\ud800 and \\\\ud800' }, { t: '\\ud800 and \\\\ud800' }],
    ['whole pairs and plain text', { t: 'caf\u00e9 \uD83D\uDE00', n: [1, null] }, { t: 'caf\u00e9 \uD83D\uDE00', n: [1, null] }],
  ];
  for (const [what, sent, read] of cases) {
    await invoke('refs_copy', { value: sent });
    // Read back, a lone half would come out lone again.
    expect(JSON.parse(args.at(-1)!), what).toEqual({ value: read });
  }
});
