import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.resetModules();
});

const mk = (path: string) => ({ path, title: path.split('/').pop()!, tags: [], mtime: 0 });
const FOLDERS = ['Zebra/x.md', 'apple/x.md', 'Ängel/x.md', 'week 10/x.md', 'Week 2/x.md'];
const ENGLISH = ['Ängel', 'apple', 'Week 2', 'week 10', 'Zebra'];

describe("the folder tree in the student's language", () => {
  it.each([
    ['a system with no language (C.UTF-8)', ['C.UTF-8'], ENGLISH],
    ['the POSIX locale', ['POSIX'], ENGLISH],
    ['nothing reported', [], ENGLISH],
    ['Australian English, as the system writes it', ['en_AU.UTF-8'], ENGLISH],
    ['Australian English', ['en-AU'], ENGLISH],
    // Swedish files Ä after Z.
    ['Swedish', ['sv-SE', 'en-AU'], ['apple', 'Week 2', 'week 10', 'Zebra', 'Ängel']],
  ])('sorts folders for %s', async (_, languages, expected) => {
    vi.stubGlobal('navigator', { language: languages[0] ?? '', languages });
    const { buildTree } = await import('./noteRules');
    expect(buildTree(FOLDERS.map(mk)).folders.map((f) => f.name)).toEqual(expected);
  });
});
