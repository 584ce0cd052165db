import { afterEach, expect, it } from 'vitest';
import { roomFor, storeText } from './keep';

// The native half as the page sees it, answering only the room check.
function desktop(answer: (bytes: number) => unknown) {
  const asked: number[] = [];
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: async (raw: string) => {
          const message = JSON.parse(raw) as { name: string; args: string };
          const bytes = (JSON.parse(message.args) as { bytes: number }).bytes;
          asked.push(bytes);
          const reply = answer(bytes);
          return JSON.stringify(reply instanceof Error ? { err: reply.message } : { ok: reply });
        },
      },
    },
  };
  return asked;
}

afterEach(() => {
  delete (window as { webkit?: unknown }).webkit;
});

it('asks the native half for the text as UTF-16, and takes its yes or no', async () => {
  const asked = desktop((bytes) => bytes < 100);
  expect(await roomFor(5)).toBe(true);
  expect(await roomFor(60)).toBe(false);
  expect(await roomFor(2.5)).toBe(true);
  expect(asked).toEqual([10, 120, 6]);
});

it.each([
  ['a refused check', () => new Error('storage_room is broken')],
  ['an answer that is not yes', () => 'yes'],
])('counts %s as no room', async (_name, answer) => {
  desktop(answer);
  expect(await roomFor(1)).toBe(false);
});

it('outside the desktop app there is nothing to ask', async () => {
  expect(await roomFor(1e12)).toBe(true);
});

it('counts a write as stored only when the key reads back as written', () => {
  const data = new Map<string, string>();
  const storage = { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
  expect(storeText('k', 'text', storage)).toBe(true);
  expect(storeText('k', null, storage)).toBe(true);
  expect(data.has('k')).toBe(false);
  // An engine that took the write and kept something else.
  expect(storeText('k', 'text', { ...storage, setItem: (k: string) => void data.set(k, 'tex') })).toBe(false);
  const refused = { ...storage, setItem: () => { throw new DOMException('The quota has been exceeded.', 'QuotaExceededError'); } };
  expect(storeText('k', 'text', refused)).toBe(false);
  expect(storeText('k', 'text', null)).toBe(false);
});
