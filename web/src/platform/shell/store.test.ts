import { beforeAll, expect, it, vi } from 'vitest';
import { load } from './store';

const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
const memory = new Map<string, unknown>();

beforeAll(() => {
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: vi.fn(async (raw: string) => {
          const m = JSON.parse(raw) as { name: string; args: string };
          const args = JSON.parse(m.args) as Record<string, unknown>;
          calls.push({ name: m.name, args });
          const key = String(args.key);
          switch (m.name) {
            case 'plugin:store|get':
              return JSON.stringify({ ok: memory.has(key) ? [memory.get(key), true] : [null, false] });
            case 'plugin:store|set':
              memory.set(key, args.value);
              return JSON.stringify({ ok: null });
            default:
              return JSON.stringify({ ok: null });
          }
        }),
      },
    },
  };
});

it('reads a stored null as null and a missing key as undefined', async () => {
  const store = await load('settings.json', { autoSave: false });
  expect(await store.get('pimAccent')).toBeUndefined();
  await store.set('pimAccent', null);
  expect(await store.get('pimAccent')).toBeNull();
  await store.save();
  expect(calls.map((c) => c.name)).toEqual([
    'plugin:store|load',
    'plugin:store|get',
    'plugin:store|set',
    'plugin:store|get',
    'plugin:store|save',
  ]);
  expect(calls.every((c) => c.args.path === 'settings.json')).toBe(true);
});
