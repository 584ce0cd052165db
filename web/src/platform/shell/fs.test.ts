import { describe, expect, it } from 'vitest';
import { journalListings } from './fs';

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
