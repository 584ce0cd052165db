import { describe, expect, it } from 'vitest';
import { changeJournal, journalListings } from './fs';

describe("the change journal's listings", () => {
  it('turns each folder into entries, leaving out rows that do not hold together', () => {
    const listings = journalListings({
      '': [['a.md', 'Unit', 'link.md', 'pipe'], 'fdlo', [5, 0, 9, 0], [1_700_000_000_123, 1, 2, 3]],
      Unit: [[], '', [], []],
      short: [['x.md'], 'f', [], [1]],
      strange: [['x.md'], '?', [1], [1]],
      flat: 'not a row',
    });
    expect([...listings!.keys()]).toEqual(['', 'Unit']);
    expect(listings!.get('')).toEqual([
      { name: 'a.md', isFile: true, isDirectory: false, isSymlink: false, size: 5, mtime: 1_700_000_000_123 },
      { name: 'Unit', isFile: false, isDirectory: true, isSymlink: false, size: 0, mtime: 1 },
      { name: 'link.md', isFile: false, isDirectory: false, isSymlink: true, size: 9, mtime: 2 },
      { name: 'pipe', isFile: false, isDirectory: false, isSymlink: false, size: 0, mtime: 3 },
    ]);
    expect(listings!.get('Unit')).toEqual([]);
    for (const none of [null, [], 'x', 3]) expect(journalListings(none)).toBeUndefined();
  });
});

describe('a change journal that tells of changes', () => {
  it('hands the shell a channel whose messages call onChange, and closes it when stopped', async () => {
    const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
    window.webkit = {
      messageHandlers: {
        tessel: {
          postMessage: async (raw: string) => {
            const message = JSON.parse(raw) as { name: string; args?: string };
            const args = message.args ? (JSON.parse(message.args) as Record<string, unknown>) : {};
            calls.push({ name: message.name, args });
            return JSON.stringify({ ok: message.name === 'plugin:fs|watch' ? { id: 7, listings: { '': [['a.md'], 'f', [1], [2]] } } : null });
          },
        },
      },
    };
    let told = 0;
    const journal = await changeJournal('/notes', { list: true, onChange: () => (told += 1) });
    expect(journal.tells).toBe(true);
    expect([...journal.listings!.keys()]).toEqual(['']);
    const channel = (calls[0].args.onChange as { __channel: number }).__channel;
    expect(calls[0].args).toMatchObject({ path: '/notes', journal: true, list: true });
    window.__tessel!.receive({ kind: 'channel', id: channel, message: {} });
    expect(told).toBe(1);
    await journal.stop();
    expect(calls.at(-1)).toEqual({ name: 'plugin:fs|unwatch', args: { id: 7 } });
    expect(window.__tessel!.hasChannel(channel)).toBe(false);
    Reflect.deleteProperty(window, 'webkit');
  });
});
