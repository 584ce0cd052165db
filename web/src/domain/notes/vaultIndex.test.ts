import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setNotesEnv } from './env';
import { countFollowsChanges, countHoldsFor, getIndex, listNotes, markStale, onNotesCounted, onNotesStale, readNote, recountNotes, resetIndexCache, summary, FRESH_MS, MAX_NOTE_BYTES, MOST_FEED_WAIT_MS, READ_DEADLINE_MS, type VaultIndex } from './vaultIndex';
import { installTestEnv, ROOT, type TestEnv } from './testing';

let env: TestEnv;
const put = (rel: string, text: string, mtime?: number) => env.files.put(`${ROOT}/${rel}`, text, mtime);

// A small notes folder: a unit with sessions, notes linking each other, and
// things the walk must leave out.
function fixture(): void {
  put('Tessel Inbox.md', '---\ntags: [inbox, alderplus]\n---\n\n# Tessel Inbox\n');
  put('Home.md', '# Home page\n\nStart at [[notes]] and [[Other#Heading|the other one]].\nSee [[#Top]] and ![[Diagram]].\n#week-3/revision see#this &#x #\n', 1_700_000_100_000);
  put('Other.md', '---\ntitle: "Other title"\ntags:\n  - alpha\n  - "beta"\n---\nBody links back to [[Home]] twice [[Home]].\n#alpha #gamma\n', 1_700_000_200_000);
  put('Plain.md', '---\ntags: one, two three\n---\nno heading here\n## Second level\n');
  put('ABCD1234/_unit.md', '# ABCD1234\n');
  put('ABCD1234/Lectures/Week 01/notes.md', '# Week 1 notes\n\nSee [[notes]] and [[../../Lectures/Week 01/notes]] and [[/Other]].\n');
  put('ABCD1234/Lectures/Week 02/notes.md', '# Week 2 notes\n');
  put('ABCD1234/Diagram.md', '# Diagram\n\n[[Home]]\n');
  put('Note.MD', '# not a note\n');
  put('.hidden.md', '# hidden\n');
  put('.obsidian/x.md', '# hidden\n');
  put('node_modules/pkg/readme.md', '# hidden\n');
  put('Memory/m1.md', '# Memory one\n');
  put('Courses/Maths/algebra.md', '# Algebra\n');
  put('Personal/diary.md', '# Diary\n');
}

beforeEach(() => {
  env = installTestEnv();
  fixture();
});
afterEach(() => setNotesEnv(null));

describe('notes folder index', () => {
  it('walks the folder and parses titles and tags', async () => {
    const index = await getIndex();
    expect(index.name).toBe('Tessel');
    expect([...index.notes.keys()].sort()).toEqual([
      'ABCD1234/Diagram.md',
      'ABCD1234/Lectures/Week 01/notes.md',
      'ABCD1234/Lectures/Week 02/notes.md',
      'ABCD1234/_unit.md',
      'Courses/Maths/algebra.md',
      'Home.md',
      'Memory/m1.md',
      'Other.md',
      'Personal/diary.md',
      'Plain.md',
      'Tessel Inbox.md',
    ]);
    const home = index.notes.get('Home.md')!;
    expect(home.title).toBe('Home page');
    expect(home.tags).toEqual(['Top', 'week-3/revision']);
    expect(home.mtime).toBe(1_700_000_100);
    const other = index.notes.get('Other.md')!;
    expect(other.title).toBe('Other title');
    expect(other.tags).toEqual(['alpha', 'beta', 'gamma']);
    const plain = index.notes.get('Plain.md')!;
    expect(plain.title).toBe('Plain');
    expect(plain.tags).toEqual(['one', 'two', 'three']);
    expect(index.notes.get('Tessel Inbox.md')!.tags).toEqual(['inbox', 'alderplus']);
  });

  it('resolves wiki links', async () => {
    const index = await getIndex();
    expect(index.notes.get('Home.md')!.links).toEqual({
      notes: 'ABCD1234/Lectures/Week 01/notes.md',
      'Other#Heading|the other one': 'Other.md',
      '#Top': 'Home.md',
      Diagram: 'ABCD1234/Diagram.md',
    });
    expect(index.notes.get('ABCD1234/Lectures/Week 01/notes.md')!.links).toEqual({
      notes: 'ABCD1234/Lectures/Week 01/notes.md',
      '../../Lectures/Week 01/notes': 'ABCD1234/Lectures/Week 01/notes.md',
      '/Other': 'Other.md',
    });
    put('ABCD1234/Lectures/Week 02/notes.md', '[[notes]] [[Missing]] [[week 01/NOTES.md]]');
    const again = await getIndex(true);
    expect(again.notes.get('ABCD1234/Lectures/Week 02/notes.md')!.links).toEqual({
      notes: 'ABCD1234/Lectures/Week 02/notes.md',
      Missing: null,
      'week 01/NOTES.md': 'ABCD1234/Lectures/Week 01/notes.md',
    });
  });

  it('records backlinks once per source with the context line, never to the note itself', async () => {
    const index = await getIndex();
    expect([...index.backlinks.get('Home.md')!]).toEqual([
      ['Other.md', 'Body links back to [[Home]] twice [[Home]].'],
      ['ABCD1234/Diagram.md', '[[Home]]'],
    ]);
    expect(index.backlinks.has('Home.md') && index.backlinks.get('Home.md')!.has('Home.md')).toBe(false);
    const note = await readNote(' /Home.md');
    // Newest source first.
    expect(note.backlinks.map((b) => b.path)).toEqual(['Other.md', 'ABCD1234/Diagram.md']);
    expect(note.backlinks[0]).toEqual({ path: 'Other.md', title: 'Other title', context: 'Body links back to [[Home]] twice [[Home]].' });
    await expect(readNote('home.md')).rejects.toThrow("That note isn't in your notes");
  });

  it('lists notes ordered by path ignoring case', async () => {
    const { name, notes } = await listNotes();
    expect(name).toBe('Tessel');
    expect(notes.map((n) => n.path).slice(0, 3)).toEqual(['ABCD1234/_unit.md', 'ABCD1234/Diagram.md', 'ABCD1234/Lectures/Week 01/notes.md']);
  });

  it('gives the same listing while no note changed, and a new one after a change, a removal or a new filter', async () => {
    const first = await listNotes();
    markStale();
    expect(await listNotes()).toBe(first);
    put('Home.md', '# Home again\n', 1_700_000_300_000);
    markStale();
    const changed = await listNotes();
    expect(changed).not.toBe(first);
    expect(changed.notes.find((n) => n.path === 'Home.md')?.title).toBe('Home again');
    void env.files.remove(`${ROOT}/Personal/diary.md`);
    markStale();
    const fewer = await listNotes();
    expect(fewer.notes.map((n) => n.path)).not.toContain('Personal/diary.md');
    expect(fewer.notes).toHaveLength(changed.notes.length - 1);
    env.settings.vaultInclude = 'Courses';
    const filtered = (await listNotes()).notes.map((n) => n.path);
    expect(filtered).toContain('Courses/Maths/algebra.md');
    expect(filtered).not.toContain('Home.md');
  });

  it('reads a note of exactly the size limit and leaves a larger one out', async () => {
    put('exact.md', 'a'.repeat(MAX_NOTE_BYTES));
    put('over.md', 'a'.repeat(MAX_NOTE_BYTES + 1));
    const index = await getIndex();
    expect(index.notes.has('exact.md')).toBe(true);
    expect(index.notes.has('over.md')).toBe(false);
  });

  it('skips unreadable folders and files', async () => {
    env.files.unreadable.add(`${ROOT}/Courses`);
    env.files.failingReads.add(`${ROOT}/Plain.md`);
    const index = await getIndex();
    expect(index.notes.has('Courses/Maths/algebra.md')).toBe(false);
    expect(index.notes.has('Plain.md')).toBe(false);
    expect(index.notes.has('Home.md')).toBe(true);
  });

  it('reads at most 16 notes at once', async () => {
    for (let i = 0; i < 60; i += 1) put(`bulk/n${i}.md`, `# ${i}`);
    env.files.readDelayMs = 2;
    await getIndex();
    expect(env.files.maxReadsInFlight).toBe(16);
  });

  it('shares one build within the cache window and rebuilds after mark stale or a change of filter', async () => {
    const [a, b] = await Promise.all([getIndex(), getIndex()]);
    expect(a).toBe(b);
    const reads = env.files.reads;
    env.time += 14_999;
    expect(await getIndex()).toBe(a);
    expect(env.files.reads).toBe(reads);
    markStale();
    const c = await getIndex();
    expect(c).not.toBe(a);
    env.time += 15_000;
    const d = await getIndex();
    expect(d).not.toBe(c);
    env.settings.vaultInclude = 'Courses';
    expect(await getIndex()).not.toBe(d);
    expect(await getIndex(true)).not.toBe(d);
  });

  it('applies the include filter', async () => {
    env.settings.vaultInclude = ' Courses/* , ./courses/**/';
    const index = await getIndex();
    expect([...index.notes.keys()].sort()).toEqual([
      'ABCD1234/Diagram.md',
      'ABCD1234/Lectures/Week 01/notes.md',
      'ABCD1234/Lectures/Week 02/notes.md',
      'ABCD1234/_unit.md',
      'Courses/Maths/algebra.md',
      'Memory/m1.md',
      'Tessel Inbox.md',
    ]);
    expect(index.includeWarning).toBeUndefined();
    // A link into a folder left out resolves to nothing.
    expect(index.notes.get('ABCD1234/Lectures/Week 01/notes.md')!.links['/Other']).toBeNull();
  });

  it('warns about include entries that are not folders', async () => {
    const cases: Array<[string, string | undefined]> = [
      ['Nope', 'Folders to index: "Nope" is not a folder in your notes folder, so none of your own notes are indexed. Fix or clear that setting.'],
      ['Nope, Gone', 'Folders to index: "Nope", "Gone" are not folders in your notes folder, so none of your own notes are indexed. Fix or clear that setting.'],
      ['courses, Nope', 'Folders to index: "Nope" is not a folder in your notes folder, so it was skipped.'],
      ['courses, Nope, Gone/', 'Folders to index: "Nope", "Gone/" are not folders in your notes folder, so they were skipped.'],
      ['Personal, ABCD1234/Exam', undefined],
      ['*', undefined],
      ['Nope, .', undefined],
    ];
    env.files.dir(`${ROOT}/ABCD1234/Exam`);
    for (const [include, warning] of cases) {
      env.settings.vaultInclude = include;
      expect((await getIndex()).includeWarning, include).toBe(warning);
    }
    env.settings.vaultInclude = 'Nope';
    expect(await summary()).toEqual({ name: 'Tessel', notes: 6, warning: cases[0][1] });
  });

  it('counts a folder not indexed yet from its listing, reading no note, and an indexed one from its index', async () => {
    put('big.md', 'a'.repeat(MAX_NOTE_BYTES + 1));
    const fresh = await summary();
    expect(env.files.reads).toBe(0);
    const index = await getIndex();
    expect(fresh).toEqual({ name: 'Tessel', notes: index.notes.size });
    put('more.md', '# More\n');
    // The folder's feed tells of the new note: the index no longer answers for it.
    expect((await summary())?.notes).toBe(index.notes.size + 1);
    expect(env.files.reads).toBe(index.notes.size);
    await getIndex();
    expect((await summary())?.notes).toBe(index.notes.size + 1);
    env.settings.vaultInclude = 'Nope';
    const filtered = await summary();
    expect(filtered?.warning).toMatch(/"Nope" is not a folder/);
    expect(filtered?.notes).toBe((await getIndex()).notes.size);
  });

  it.each([
    ['as soon as the folder\'s feed tells of them', true],
    ['without a feed, once its index is past fresh', false],
  ])('counts notes written from outside %s, and tells the count listeners', async (_, feeds) => {
    env.files.feeds = feeds;
    const index = await getIndex();
    const told: number[] = [];
    const stop = onNotesCounted((s) => told.push(s.notes));
    const stale = vi.fn();
    const stopStale = onNotesStale(stale);
    for (let i = 0; i < 8; i += 1) put(`Dumped/note ${i}.md`, `# Note ${i}\n`);
    // The feed tells once until its changes are taken, however many notes came.
    expect(stale).toHaveBeenCalledTimes(feeds ? 1 : 0);
    if (!feeds) {
      // Still fresh and nobody told: the index answers, as Brain's listing would.
      expect((await recountNotes())?.notes).toBe(index.notes.size);
      env.time += FRESH_MS;
    }
    const reads = env.files.reads;
    expect((await recountNotes())?.notes).toBe(index.notes.size + 8);
    // Counted from the listing: no note is read for it.
    expect(env.files.reads).toBe(reads);
    expect(told).toEqual(feeds ? [index.notes.size + 8] : [index.notes.size, index.notes.size + 8]);
    // Taken: the next change is told again.
    put('Dumped/one more.md', '# One more\n');
    expect(stale).toHaveBeenCalledTimes(feeds ? 2 : 0);
    stop();
    stopStale();
  });

  it('counts again from the feed, listing only the folders that changed', async () => {
    const lists: string[] = [];
    const readDir = env.files.readDir.bind(env.files);
    env.files.readDir = async (path) => {
      lists.push(path);
      return readDir(path);
    };
    expect((await summary())?.notes).toBeGreaterThan(0);
    // The feed's start listed the tree.
    expect(lists).toEqual([]);
    const first = (await summary())!.notes;
    put('ABCD1234/Lectures/Week 02/extra.md', '# Extra\n');
    expect((await summary())?.notes).toBe(first + 1);
    expect(lists).toEqual([`${ROOT}/ABCD1234/Lectures/Week 02`]);
    // A build after the counts still reads what they took from the feed.
    env.files.put(`${ROOT}/ABCD1234/Lectures/Week 02/extra.md`, '# Extra, changed\n', env.time - 60_000);
    await summary();
    const index = await getIndex();
    expect(index.notes.get('ABCD1234/Lectures/Week 02/extra.md')?.title).toBe('Extra, changed');
    expect(index.notes.size).toBe(first + 1);
  });

  it('starts a new feed when one ends, and asks again for one refused, waiting longer after each refusal', async () => {
    const base = (await summary())!.notes;
    const before = env.files.running[0];
    env.files.endFeeds();
    put('after.md', '# After\n');
    expect((await summary())?.notes).toBe(base + 1);
    expect(env.files.running).toHaveLength(1);
    expect(env.files.running[0]).not.toBe(before);
    expect(countFollowsChanges()).toBe(true);
    // The new feed answers a take: it follows the folder.
    put('more.md', '# More\n');
    expect((await summary())?.notes).toBe(base + 2);
    const asks: number[] = [];
    const watch = env.files.watchChanges.bind(env.files);
    env.files.watchChanges = (folder, options) => {
      asks.push(env.time);
      return watch(folder, options);
    };
    // The folder cannot be followed for a while: counted every second meanwhile, as often as any timer would.
    env.files.feeds = false;
    env.files.endFeeds();
    const start = env.time;
    for (let s = 0; s < 600; s += 1) {
      await summary();
      expect(countFollowsChanges()).toBe(false);
      env.time += 1_000;
    }
    expect(asks.map((t) => (t - start) / 1_000)).toEqual([0, 15, 45, 105, 225, 465]);
    env.files.feeds = true;
    env.time += MOST_FEED_WAIT_MS;
    put('back.md', '# Back\n');
    expect((await summary())?.notes).toBe(base + 3);
    expect(env.files.running).toHaveLength(1);
    expect(countFollowsChanges()).toBe(true);
  });

  it('tells the stale listeners on every write of the page', () => {
    let calls = 0;
    const stop = onNotesStale(() => (calls += 1));
    markStale();
    markStale();
    stop();
    markStale();
    expect(calls).toBe(2);
  });

  it('fails with the notes errors when not set up', async () => {
    env.settings.vaultPath = '/nowhere';
    await expect(getIndex()).rejects.toThrow('No notes folder yet. Choose one in Settings');
    expect(await summary()).toBeNull();
    env.settings.vaultPath = `${ROOT}/Home.md`;
    await expect(getIndex()).rejects.toThrow('No notes folder yet. Choose one in Settings');
    env.desktop = false;
    await expect(getIndex()).rejects.toThrow('Your notes are only available in the Tessel desktop app');
    expect(await summary()).toBeNull();
  });

  it('finds the root from the setting, the defaults, then the Documents folder', async () => {
    env.files.put('/elsewhere/x.md', '# X');
    env.settings.vaultPath = "  '/elsewhere'  ";
    expect((await getIndex()).root).toBe('/elsewhere');
    env.settings.vaultPath = 42;
    env.settingDefaults = async () => ({});
    expect((await getIndex()).root).toBe(ROOT);
  });
});

describe('the count shown outside Brain', () => {
  // Each row adds one entry to a folder holding "A.md" and "Sub/real.md"
  // (and a large file that is no note); Brain lists 2 notes plus the row's.
  const rows: Array<[string, (files: TestEnv['files']) => void, number]> = [
    ['a note', (f) => f.put(`${ROOT}/B.md`, '# B\n'), 1],
    ['a link to a note inside the folder', (f) => f.symlink(`${ROOT}/inside.md`, `${ROOT}/Sub/real.md`), 1],
    ['a dangling link', (f) => f.symlink(`${ROOT}/broken.md`, `${ROOT}/gone.md`), 0],
    ['a link to a folder', (f) => f.symlink(`${ROOT}/folder.md`, `${ROOT}/Sub`), 0],
    ['a link to a file over 1 MiB', (f) => f.symlink(`${ROOT}/big-link.md`, `${ROOT}/Sub/huge.txt`), 0],
    ['a link outside the notes folder', (f) => f.symlink(`${ROOT}/outside.md`, '/home/s/elsewhere/x.md'), 0],
    ['a link to a FIFO', (f) => f.fifoLink(`${ROOT}/pipe.md`), 0],
    ['a note over 1 MiB', (f) => f.put(`${ROOT}/big.md`, 'a'.repeat(MAX_NOTE_BYTES + 1)), 0],
    ['a note of exactly 1 MiB', (f) => f.put(`${ROOT}/exact.md`, 'a'.repeat(MAX_NOTE_BYTES)), 1],
  ];

  beforeEach(() => {
    env = installTestEnv();
    env.files.scope = [ROOT];
    put('A.md', '# A\n');
    put('Sub/real.md', '# Real\n');
    put('Sub/huge.txt', 'a'.repeat(MAX_NOTE_BYTES + 1));
    env.files.put('/home/s/elsewhere/x.md', '# Outside\n');
  });

  it.each(rows)('counts %s as Brain does, before, while and after Brain holds its index', async (_, add, more) => {
    add(env.files);
    const brain = 2 + more;
    const told: number[] = [];
    const stop = onNotesCounted((s) => told.push(s.notes));
    // At start-up, from the listing: no note is read for the count.
    expect((await summary())?.notes).toBe(brain);
    expect(env.files.reads).toBe(0);
    expect((await listNotes()).notes).toHaveLength(brain);
    expect((await recountNotes())?.notes).toBe(brain);
    // Past fresh, the listing counts again.
    env.time += FRESH_MS + 1_000;
    expect((await recountNotes())?.notes).toBe(brain);
    // A listing without sizes and times: every entry is looked up.
    env.files.listedInfo = false;
    env.files.feeds = false;
    resetIndexCache();
    expect((await summary())?.notes).toBe(brain);
    expect(told.every((n) => n === brain)).toBe(true);
    stop();
  });

  it('shares one count between callers asking at once, and counts again for one asking during it', async () => {
    const first = recountNotes();
    expect(recountNotes()).not.toBe(first);
    const later = recountNotes();
    put('New.md', '# New\n');
    expect((await first)?.notes).toBeLessThanOrEqual(3);
    expect((await later)?.notes).toBe(3);
  });

  it('says how long a count holds: the rest of the index\'s freshness, or FRESH_MS from the listing', async () => {
    await summary();
    expect(countHoldsFor()).toBe(FRESH_MS);
    await getIndex();
    env.time += 4_000;
    await summary();
    expect(countHoldsFor()).toBe(FRESH_MS - 4_000);
  });
});

describe('entries that never answer', () => {
  afterEach(() => vi.useRealTimers());

  it('leaves a link to a FIFO out without reading it', async () => {
    env.files.fifoLink(`${ROOT}/y.md`);
    const reads = env.files.reads;
    const index = await getIndex();
    expect(index.notes.has('y.md')).toBe(false);
    expect(index.notes.has('Home.md')).toBe(true);
    expect(env.files.reads - reads).toBe(index.notes.size);
  });

  it('finishes the shared build when one read never settles, and later requests get it', async () => {
    vi.useFakeTimers();
    env.files.hangingReads.add(`${ROOT}/Home.md`);
    const first = getIndex();
    const second = getIndex();
    await vi.advanceTimersByTimeAsync(READ_DEADLINE_MS + 1);
    const [a, b] = await Promise.all([first, second]);
    expect(a).toBe(b);
    expect(a.notes.has('Home.md')).toBe(false);
    expect(a.notes.has('Other.md')).toBe(true);
    // The links to the missing note stay unresolved rather than stalling anything.
    expect(a.notes.get('Other.md')!.links).toEqual({ Home: null });
  });
});

// Everything a caller can see of an index, in its own order.
function snapshot(index: VaultIndex) {
  return {
    notes: [...index.notes.values()].map(({ path, title, mtime, tags, text, rawLinks, links }) => ({ path, title, mtime, tags, text, rawLinks, links: { ...links } })),
    backlinks: [...index.backlinks].map(([target, sources]) => [target, [...sources]]),
    includeWarning: index.includeWarning,
  };
}

async function fromScratch(): Promise<ReturnType<typeof snapshot>> {
  resetIndexCache();
  return snapshot(await getIndex());
}

// Rebuilds behave alike whether the file access follows the folder's changes
// or every listing is looked at again.
describe.each([
  ['following the change feed', true],
  ['looking at every listing', false],
])('rebuilding the notes folder index, %s', (_, feeds) => {
  // Notes written long before the builds, so their times are settled.
  const OLD = 1_600_000_000_000;
  beforeEach(async () => {
    for (const [path, node] of env.files.nodes) if (node.kind === 'file') env.files.put(path, env.files.text(path) ?? '', OLD);
    env.files.feeds = feeds;
    // The feed starts with the first build and covers the builds after it.
    if (feeds) {
      await getIndex(true);
      await getIndex(true);
    }
  });

  it('reads no note again when nothing changed, and gives what a fresh build gives', async () => {
    const first = await getIndex();
    const reads = env.files.reads;
    markStale();
    const again = await getIndex();
    expect(again).not.toBe(first);
    expect(env.files.reads).toBe(reads);
    expect(snapshot(again)).toEqual(await fromScratch());
  });

  it.each<[string, () => void, number]>([
    ['same size, new time', () => put('Other.md', (env.files.text(`${ROOT}/Other.md`) ?? '').replace('twice', 'twine'), OLD + 1), 1],
    ['new size, same time', () => put('Home.md', `${env.files.text(`${ROOT}/Home.md`)}[[Plain]]\n`, 1_700_000_100_000), 1],
    ['a note that an unchanged link now resolves to', () => put('notes.md', '# Root notes\n', OLD), 1],
    ['a note removed that others linked to', () => void env.files.remove(`${ROOT}/Other.md`), 0],
    ['a note renamed', () => {
      env.files.move(`${ROOT}/ABCD1234/Diagram.md`, `${ROOT}/ABCD1234/Figure.md`);
      put('ABCD1234/Figure.md', '# Diagram\n\n[[Home]]\n', OLD);
    }, 1],
    ['the include filter', () => (env.settings.vaultInclude = 'Courses'), 0],
  ])('after %s, reads only what changed and matches a fresh build', async (_, change, rereads) => {
    await getIndex();
    change();
    markStale();
    const reads = env.files.reads;
    const rebuilt = snapshot(await getIndex());
    expect(env.files.reads - reads).toBe(rereads);
    expect(rebuilt).toEqual(await fromScratch());
  });

  it('leaves an earlier index as it was when links resolve differently later', async () => {
    const first = await getIndex();
    const before = snapshot(first);
    put('notes.md', '# Root notes\n', OLD);
    markStale();
    const later = await getIndex();
    expect(later.notes.get('Home.md')?.links.notes).toBe('notes.md');
    expect(snapshot(first)).toEqual(before);
  });

  it('reads again a note whose time is too close to the last read to trust', async () => {
    // Written just before the build: a second write in the same clock tick
    // could keep both its size and its time.
    put('Plain.md', '# First\n', env.time - 500);
    await getIndex();
    put('Plain.md', '# Other\n', env.time - 500);
    markStale();
    expect((await readNote('Plain.md')).title).toBe('Other');
  });
});

describe('rebuilding with the change feed', () => {
  const OLD = 1_600_000_000_000;
  let listed = 0;
  beforeEach(async () => {
    for (const [path, node] of env.files.nodes) if (node.kind === 'file') env.files.put(path, env.files.text(path) ?? '', OLD);
    const readDir = env.files.readDir.bind(env.files);
    env.files.readDir = (path) => {
      listed += 1;
      return readDir(path);
    };
    await getIndex(true);
    await getIndex(true);
  });

  it('lists only the folders of what changed, reads only that, and matches a fresh build', async () => {
    expect(env.files.running).toHaveLength(1);
    const [reads, lists, stats] = [env.files.reads, listed, env.files.stats];
    put('ABCD1234/Lectures/Week 02/notes.md', '# Week 2 notes\n\n[[Home]] again\n', OLD);
    put('Courses/Maths/new.md', '# New\n', OLD);
    const rebuilt = await getIndex(true);
    expect(env.files.reads - reads).toBe(2);
    expect(listed - lists).toBe(2);
    // The notes folder's own check; no note is looked up.
    expect(env.files.stats - stats).toBe(1);
    expect([...rebuilt.backlinks.get('Home.md')!.keys()]).toEqual(['Other.md', 'ABCD1234/Diagram.md', 'ABCD1234/Lectures/Week 02/notes.md']);
    expect(snapshot(rebuilt)).toEqual(await fromScratch());
  });

  it('looks at everything below a folder the feed names', async () => {
    env.files.move(`${ROOT}/Courses`, `${ROOT}/Subjects`);
    put('Subjects/Maths/algebra.md', '# Algebra again\n', OLD);
    const rebuilt = snapshot(await getIndex(true));
    expect(rebuilt.notes.map((n) => n.path)).toContain('Subjects/Maths/algebra.md');
    expect(rebuilt).toEqual(await fromScratch());
  });

  it.each<[string, (feed: (typeof env.files.running)[number]) => void, boolean]>([
    ['an incomplete take', (feed) => (feed.complete = false), false],
    ['an ended feed', (feed) => (feed.ended = true), true],
  ])('after %s, looks at every listing again and stays right', async (_, fault, renewed) => {
    const lists = listed;
    const before = env.files.running[0];
    fault(before);
    // Missed by the feed: only the listing shows it.
    env.files.nodes.set(`${ROOT}/Plain.md`, { kind: 'file', data: '# Changed unseen\n', mtime: OLD + 5_000 });
    const rebuilt = await getIndex(true);
    // An ended feed gives way to a new one, whose start lists the tree; a feed that lost track leaves it to the walk.
    if (!renewed) expect(listed - lists).toBeGreaterThan(5);
    expect(rebuilt.notes.get('Plain.md')!.title).toBe('Changed unseen');
    expect(env.files.running).toHaveLength(1);
    expect(env.files.running[0] === before).toBe(!renewed);
    expect(snapshot(await getIndex(true))).toEqual(await fromScratch());
  });

  it('never loses a change to a build running at the same time', async () => {
    env.files.readDelayMs = 5;
    put('Home.md', '# Home changed first\n', OLD);
    const first = getIndex(true);
    // The first build has taken its changes once the feed is empty again.
    while (env.files.running[0].paths.size > 0) await new Promise((resolve) => setTimeout(resolve, 1));
    put('Other.md', '# Other changed second\n', OLD);
    const second = await getIndex(true);
    await first;
    expect(second.notes.get('Home.md')!.title).toBe('Home changed first');
    expect(second.notes.get('Other.md')!.title).toBe('Other changed second');
  });
});

describe('the first build from the listings a starting feed hands over', () => {
  let listed = 0;
  beforeEach(() => {
    listed = 0;
    const readDir = env.files.readDir.bind(env.files);
    env.files.readDir = (path) => {
      listed += 1;
      return readDir(path);
    };
    env.files.put('/elsewhere/linked.md', '# Linked\n\n[[Home]]\n');
    env.files.symlink(`${ROOT}/Linked.md`, '/elsewhere/linked.md');
    env.files.put('/elsewhere/far/inside.md', '# Behind a folder link\n');
    env.files.symlink(`${ROOT}/Far`, '/elsewhere/far');
    put('big.md', 'a'.repeat(MAX_NOTE_BYTES + 1));
    env.files.unreadable.add(`${ROOT}/Personal`);
  });

  it('gives what a walk without them gives, reading only the folders they lack', async () => {
    const withListings = snapshot(await getIndex());
    // Only the unreadable folder, missing from the listings, is tried again.
    expect(listed).toBe(1);
    expect(withListings.notes.map((n) => n.path)).toContain('Linked.md');
    env.files.feedListings = false;
    const lists = listed;
    expect(await fromScratch()).toEqual(withListings);
    expect(listed - lists).toBeGreaterThan(5);
  });

  it('misses no change made after a folder was listed', async () => {
    const watch = env.files.watchChanges.bind(env.files);
    env.files.watchChanges = async (folder, options) => {
      const feed = await watch(folder, options);
      env.files.watchChanges = watch;
      // After the listing, before the walk: the first take names both.
      put('Courses/Maths/late.md', '# Late\n\n[[Home]]\n');
      put('Plain.md', '# Plain, rewritten\n');
      return feed;
    };
    const first = await getIndex();
    expect(first.notes.has('Courses/Maths/late.md')).toBe(false);
    markStale();
    const second = snapshot(await getIndex());
    expect(second.notes.find((n) => n.path === 'Courses/Maths/late.md')?.title).toBe('Late');
    expect(second.notes.find((n) => n.path === 'Plain.md')?.title).toBe('Plain, rewritten');
    expect(second).toEqual(await fromScratch());
  });
});
