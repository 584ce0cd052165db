import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFrontMatter, sessionFolder } from '@/domain/notes';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { classifyItem, isDownloadable, itemFileId, outsideLink, wordCount, type SessionRecord, type SiteItem } from './records';
import {
  loadSessions,
  MIRROR_DELAY_MS,
  NOTES_KEY,
  readSessionFile,
  sessionFileName,
  useWeekSession,
  weekSessionHasNotes,
  WeekSessionStore,
  defaultSessionEnv,
  type SessionShelf,
} from './sessionStore';

class MemoryStorage {
  data = new Map<string, string>();
  full = false;
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.full) throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    this.data.set(key, value);
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
}

let env: TestEnv;
let storage: MemoryStorage;
let writes: string[];

function makeStore() {
  return new WeekSessionStore({
    ...defaultSessionEnv,
    storage: () => storage,
    shelf: () => null,
    now: () => env.time,
    setNoteBody: (folder, file, text, placeholder) => {
      writes.push(`${folder}/${file}`);
      return defaultSessionEnv.setNoteBody(folder, file, text, placeholder);
    },
  });
}

const file = (rel: string) => env.files.text(`${ROOT}/${rel}`) ?? '';
const LECTURE = 'COMP1010/Lectures/Week 03';
const TUTORIAL = 'COMP1010/Tutorials/Week 03';

/** Makes session folders as the page's Save does (with real timers: the in-memory reads wait on one). */
async function fileSessions(...kinds: Array<'lecture' | 'tutorial'>) {
  vi.useRealTimers();
  for (const kind of kinds) await sessionFolder('COMP1010', kind, 3);
  vi.useFakeTimers();
}

/** Lets the mirror timer fire and every file write settle. */
async function settle() {
  await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS);
  await vi.runAllTimersAsync();
}

beforeEach(() => {
  vi.useFakeTimers();
  env = installTestEnv();
  storage = new MemoryStorage();
  writes = [];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('week session store', () => {
  it('keeps typing in local storage at once and writes no file for an unfiled lecture', async () => {
    const store = makeStore();
    await store.patch('COMP1010', 'lecture', 3, { notes: 'Big-O bounds' });
    const stored = JSON.parse(storage.getItem(NOTES_KEY)!);
    expect(stored['COMP1010|lecture|3']).toMatchObject({ unit: 'COMP1010', week: 3, kind: 'lecture', notes: 'Big-O bounds', updatedAt: env.time });
    await settle();
    expect(writes).toEqual([]);
    expect(makeStore().get('COMP1010', 'lecture', 3)?.kind).toBe('lecture');
  });

  it('writes once per quiet spell of 1.5 s, shared by every session', async () => {
    const store = makeStore();
    await fileSessions('lecture', 'tutorial');
    await store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'a' });
    await vi.advanceTimersByTimeAsync(1000);
    await store.patch('COMP1010', 'tutorial', 3, { sessionPath: TUTORIAL, attempt: 'x = 2' });
    await vi.advanceTimersByTimeAsync(1000);
    await store.patch('COMP1010', 'lecture', 3, { notes: 'ab' });
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS - 1);
    expect(writes).toEqual([]);
    await settle();
    expect(writes.sort()).toEqual([
      `${LECTURE}/notes.md`,
      `${LECTURE}/transcript.md`,
      `${TUTORIAL}/attempt.md`,
      `${TUTORIAL}/review.md`,
      `${TUTORIAL}/solution.md`,
    ]);
    expect(file(`${LECTURE}/notes.md`)).toMatch(/^---\n[\s\S]*\n---\n\n# COMP1010 Week 03: Lecture notes\n\nab\n$/);
  });

  it('writes only the non-blank fields when a stored record is filed, and everything for one filed before the first write', async () => {
    await fileSessions('lecture');
    const stored = makeStore();
    await stored.patch('COMP1010', 'lecture', 3, { notes: 'typed before filing' });
    await settle();
    writes = [];
    await stored.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'typed before filing', transcript: '' });
    await settle();
    expect(writes).toEqual([`${LECTURE}/notes.md`]);
    expect(file(`${LECTURE}/transcript.md`)).toContain('Nothing recorded yet.');

    storage = new MemoryStorage();
    writes = [];
    const fresh = makeStore();
    await fresh.patch('COMP1010', 'lecture', 3, { notes: 'new' });
    await fresh.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE });
    await settle();
    expect(writes.sort()).toEqual([`${LECTURE}/notes.md`, `${LECTURE}/transcript.md`]);
  });

  it('puts the placeholder back when the notes are emptied, keeping front matter and heading', async () => {
    await fileSessions('lecture');
    const store = makeStore();
    await store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'something' });
    await settle();
    const before = file(`${LECTURE}/notes.md`);
    await store.patch('COMP1010', 'lecture', 3, { notes: '   ' });
    await settle();
    const after = file(`${LECTURE}/notes.md`);
    expect(after).toBe(before.replace('something', 'Your notes. Nothing in this file is ever rewritten by the app.'));
    expect(readFrontMatter(after).kind).toBe('lecture');
  });

  it('adds "revise: true" to review.md when a filed tutorial is flagged and removes it when unflagged', async () => {
    await fileSessions('tutorial');
    const store = makeStore();
    await store.patch('COMP1010', 'tutorial', 3, { sessionPath: TUTORIAL });
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBeUndefined();

    await store.patch('COMP1010', 'tutorial', 3, { flagged: true });
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS - 1);
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBeUndefined();
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBe('true');
    expect(file(`${TUTORIAL}/review.md`)).toContain('What you got wrong and why.');

    await store.patch('COMP1010', 'tutorial', 3, { flagged: false });
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBeUndefined();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).kind).toBe('tutorial');
  });

  it('flags review.md when a flagged tutorial is filed', async () => {
    await fileSessions('tutorial');
    const store = makeStore();
    await store.patch('COMP1010', 'tutorial', 3, { flagged: true });
    await settle();
    await store.patch('COMP1010', 'tutorial', 3, { sessionPath: TUTORIAL });
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBe('true');
  });

  it('gives pages the record as it changes', async () => {
    const store = makeStore();
    const { result } = renderHook(() => useWeekSession('COMP1010', 'tutorial', 5, store));
    expect(result.current).toBeNull();
    await act(async () => {
      await store.patch('COMP1010', 'tutorial', 5, { attempt: 'x' });
    });
    expect(result.current).toMatchObject({ kind: 'tutorial', attempt: 'x', flagged: false, sessionPath: null });
  });

  it('mirrors nothing outside the desktop application, keeps nothing storage refused, and lets failed mirrors go', async () => {
    env.desktop = false;
    const store = makeStore();
    await store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'kept here' });
    await settle();
    expect(writes).toEqual([]);

    env.desktop = true;
    storage.full = true;
    const failing = new WeekSessionStore({
      ...defaultSessionEnv,
      storage: () => storage,
      shelf: () => null,
      setNoteBody: async () => {
        throw new Error('disk gone');
      },
    });
    // Local storage at its limit: not kept, and the record does not pretend it was.
    expect(await failing.patch('COMP1010', 'lecture', 4, { sessionPath: LECTURE, notes: 'typed' })).toBe(false);
    expect(failing.get('COMP1010', 'lecture', 4)).toBeNull();
    storage.full = false;
    expect(await failing.patch('COMP1010', 'lecture', 4, { sessionPath: LECTURE, notes: 'typed' })).toBe(true);
    expect(failing.get('COMP1010', 'lecture', 4)).toMatchObject({ notes: 'typed' });
    await settle();
    await expect(failing.flush()).resolves.toBeUndefined();
  });

  it('writes the newest text last when a later mirror starts while an earlier one is still writing', async () => {
    const disk = new Map<string, string>();
    const delays = [100, 0];
    const store = new WeekSessionStore({
      ...defaultSessionEnv,
      storage: () => storage,
      shelf: () => null,
      setNoteBody: async (folder, name, text) => {
        await new Promise((resolve) => setTimeout(resolve, delays.shift() ?? 0));
        disk.set(`${folder}/${name}`, text);
      },
    });
    await store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'first', transcript: 'spoken' });
    void store.flush();
    await store.patch('COMP1010', 'lecture', 3, { notes: 'second' });
    void store.flush();
    await vi.runAllTimersAsync();
    expect(disk.get(`${LECTURE}/notes.md`)).toBe('second');
  });
});

/** The app-data folder's session files, in memory. */
class MemoryShelf implements SessionShelf {
  files = new Map<string, string>();
  broken = new Set<string>();
  full = false;
  async list() {
    return [...this.files.keys()];
  }
  async read(name: string) {
    if (this.broken.has(name)) throw new Error('Input/output error');
    return this.files.get(name) as string;
  }
  async write(name: string, text: string) {
    if (this.full) throw new Error('Could not write the file: No space left on device.');
    this.files.set(name, text);
  }
}

describe('week sessions in files of their own (desktop app)', () => {
  let shelf: MemoryShelf;
  const onShelf = () => new WeekSessionStore({ ...defaultSessionEnv, storage: () => storage, shelf: () => shelf, now: () => env.time, desktop: () => false });
  const notesOf = (record: SessionRecord | null) => (record?.kind === 'lecture' ? record.notes : undefined);
  const lecture = (unit: string, week: number, notes: string) => ({ kind: 'lecture', unit, week, notes, transcript: '', sessionPath: null, updatedAt: 1, slides: null, generated: {} });

  beforeEach(() => {
    shelf = new MemoryShelf();
  });

  it('keeps each session in its own file and reads them back at the next start, a patch waiting for the read', async () => {
    const first = onShelf();
    expect(await first.patch('COMP1010', 'lecture', 3, { notes: 'Big-O bounds' })).toBe(true);
    expect(await first.patch('COMP1010', 'tutorial', 3, { attempt: 'x = 2' })).toBe(true);
    expect([...shelf.files.keys()].sort()).toEqual(['COMP1010.lecture.3.json', 'COMP1010.tutorial.3.json']);
    expect(storage.getItem(NOTES_KEY)).toBeNull();

    const next = onShelf();
    expect(next.loaded()).toBe(false);
    // Asked for before the files are read: it lands on the stored record, not an empty one.
    const patched = next.patch('COMP1010', 'lecture', 3, { transcript: 'spoken' });
    await next.load();
    expect(await patched).toBe(true);
    expect(next.loaded()).toBe(true);
    expect(next.get('COMP1010', 'lecture', 3)).toMatchObject({ notes: 'Big-O bounds', transcript: 'spoken' });
    expect(next.get('COMP1010', 'tutorial', 3)).toMatchObject({ attempt: 'x = 2' });
  });

  it('moves the sessions an older version kept in local storage once, losing none, and lets the old copy go only when all are moved', async () => {
    storage.setItem(NOTES_KEY, JSON.stringify({ 'A|lecture|1': lecture('A', 1, 'one'), 'A|lecture|2': lecture('A', 2, 'two, as it was'), 'B|lecture|5': lecture('B', 5, 'five') }));
    // A move cut short earlier: week 2 has its file, written to since.
    shelf.files.set('A.lecture.2.json', JSON.stringify(lecture('A', 2, 'two, typed after the move')));
    shelf.full = true;
    const stuck = onShelf();
    await stuck.load();
    expect(notesOf(stuck.get('A', 'lecture', 1))).toBe('one');
    expect(notesOf(stuck.get('A', 'lecture', 2))).toBe('two, typed after the move');
    expect(storage.getItem(NOTES_KEY)).not.toBeNull();

    shelf.full = false;
    const moved = onShelf();
    await moved.load();
    expect([...shelf.files.keys()].sort()).toEqual(['A.lecture.1.json', 'A.lecture.2.json', 'B.lecture.5.json']);
    expect(JSON.parse(shelf.files.get('B.lecture.5.json') as string).notes).toBe('five');
    expect(notesOf(moved.get('A', 'lecture', 2))).toBe('two, typed after the move');
    expect(storage.getItem(NOTES_KEY)).toBeNull();
    const after = onShelf();
    await after.load();
    expect(Object.keys(after.store()).sort()).toEqual(['A|lecture|1', 'A|lecture|2', 'B|lecture|5']);
  });

  it('loses nothing an older version could read when the move meets a folder that misbehaves, started twice', async () => {
    const stray = lecture('A', 5, 'typed in week 4, stored under week 5');
    const cases: Array<{
      what: string;
      key: string;
      local: ReturnType<typeof lecture>;
      file?: [name: string, text: string];
      broken?: boolean;
      shown: [unit: string, week: number, notes: string | undefined];
      staysInLocalStorage: boolean;
      fileAfter?: [name: string, notes: string | null];
    }> = [
      {
        what: 'a file that cannot be read',
        key: 'A|lecture|1',
        local: lecture('A', 1, 'one, local'),
        file: ['A.lecture.1.json', JSON.stringify(lecture('A', 1, 'one, on disk'))],
        broken: true,
        shown: ['A', 1, 'one, local'],
        staysInLocalStorage: true,
        fileAfter: ['A.lecture.1.json', 'one, on disk'],
      },
      {
        what: 'a file cut short',
        key: 'A|lecture|2',
        local: lecture('A', 2, 'two, local'),
        file: ['A.lecture.2.json', '{"kind":"lecture","unit":"A","we'],
        shown: ['A', 2, 'two, local'],
        staysInLocalStorage: true,
        fileAfter: ['A.lecture.2.json', null],
      },
      {
        what: 'a unit with a lone surrogate',
        key: 'U\uD800|lecture|3',
        local: lecture('U\uD800', 3, 'three'),
        shown: ['U\uD800', 3, 'three'],
        staysInLocalStorage: false,
        fileAfter: ['U%uD800.lecture.3.json', 'three'],
      },
      {
        what: 'a record under a key not its own',
        key: 'A|lecture|4',
        local: stray,
        file: ['A.lecture.5.json', JSON.stringify(lecture('A', 5, 'five, the real one'))],
        shown: ['A', 5, 'five, the real one'],
        staysInLocalStorage: true,
        fileAfter: ['A.lecture.5.json', 'five, the real one'],
      },
      {
        what: 'a local copy newer than its file',
        key: 'A|lecture|6',
        local: { ...lecture('A', 6, 'six, typed later'), updatedAt: 9 },
        file: ['A.lecture.6.json', JSON.stringify(lecture('A', 6, 'six, older'))],
        shown: ['A', 6, 'six, typed later'],
        staysInLocalStorage: false,
        fileAfter: ['A.lecture.6.json', 'six, typed later'],
      },
      {
        what: 'a file newer than its local copy',
        key: 'A|lecture|7',
        local: lecture('A', 7, 'seven, older'),
        file: ['A.lecture.7.json', JSON.stringify({ ...lecture('A', 7, 'seven, typed later'), updatedAt: 9 })],
        shown: ['A', 7, 'seven, typed later'],
        staysInLocalStorage: false,
        fileAfter: ['A.lecture.7.json', 'seven, typed later'],
      },
      {
        what: 'an ordinary session',
        key: 'B|lecture|8',
        local: lecture('B', 8, 'eight'),
        shown: ['B', 8, 'eight'],
        staysInLocalStorage: false,
        fileAfter: ['B.lecture.8.json', 'eight'],
      },
    ];
    const older = Object.fromEntries(cases.map((c) => [c.key, c.local]));
    storage.setItem(NOTES_KEY, JSON.stringify(older));
    for (const c of cases) {
      if (c.file) shelf.files.set(...c.file);
      if (c.broken && c.file) shelf.broken.add(c.file[0]);
    }
    const onDisk = (name: string) => {
      const text = shelf.files.get(name);
      return text === undefined ? undefined : (readSessionFile(text)?.kind === 'lecture' ? notesOf(readSessionFile(text)) : null);
    };

    let afterFirst: [string | null, Array<[string, string]>] | null = null;
    for (const run of ['first start', 'second start']) {
      const store = onShelf();
      await store.load();
      expect(store.loaded(), run).toBe(true);
      for (const c of cases) {
        const [unit, week, notes] = c.shown;
        expect(notesOf(store.get(unit, 'lecture', week)), `${run}: ${c.what}`).toBe(notes);
        if (c.fileAfter) expect(onDisk(c.fileAfter[0]), `${run}: the file of ${c.what}`).toBe(c.fileAfter[1] ?? null);
      }
      expect(store.get('A', 'lecture', 4), `${run}: nothing shown under the stray key`).toBeNull();
      // What stays is exactly what an older version stored, untouched.
      const left = JSON.parse(storage.getItem(NOTES_KEY) ?? '{}') as Record<string, unknown>;
      expect(left, run).toEqual(Object.fromEntries(cases.filter((c) => c.staysInLocalStorage).map((c) => [c.key, older[c.key]])));
      // Every other session still takes typing.
      expect(await store.patch('C', 'tutorial', 1, { attempt: `typed at the ${run}` }), run).toBe(true);
      shelf.files.delete('C.tutorial.1.json');
      const state: [string | null, Array<[string, string]>] = [storage.getItem(NOTES_KEY), [...shelf.files.entries()].sort()];
      if (afterFirst) expect(state, 'the second start changes nothing').toEqual(afterFirst);
      afterFirst = state;
    }
  });

  it('leaves an old copy it cannot read as it is', async () => {
    storage.setItem(NOTES_KEY, '{"A|lecture|1": {"kind": "lect');
    const store = onShelf();
    await store.load();
    expect(store.loaded()).toBe(true);
    expect(storage.getItem(NOTES_KEY)).toBe('{"A|lecture|1": {"kind": "lect');
  });

  it('keeps nothing it could not write, and never writes over a file it could not read', async () => {
    const store = onShelf();
    await store.patch('A', 'lecture', 1, { notes: 'kept' });
    shelf.full = true;
    expect(await store.patch('A', 'lecture', 1, { notes: 'kept and more' })).toBe(false);
    expect(notesOf(store.get('A', 'lecture', 1))).toBe('kept');

    shelf.full = false;
    shelf.files.set('A.lecture.2.json', JSON.stringify(lecture('A', 2, 'unread')));
    shelf.broken.add('A.lecture.2.json');
    shelf.files.set('A.lecture.3.json', '{"kind":');
    const next = onShelf();
    await next.load();
    expect(await next.patch('A', 'lecture', 2, { notes: 'typed over' })).toBe(false);
    expect(await next.patch('A', 'lecture', 3, { notes: 'typed over' })).toBe(false);
    expect(JSON.parse(shelf.files.get('A.lecture.2.json') as string).notes).toBe('unread');
    expect(shelf.files.get('A.lecture.3.json')).toBe('{"kind":');

    // A folder that cannot be listed: nothing in it is known, so nothing is written.
    shelf.list = async () => {
      throw new Error('Permission denied');
    };
    const blind = onShelf();
    await blind.load();
    expect(await blind.patch('A', 'lecture', 1, { notes: 'typed over' })).toBe(false);
    expect(JSON.parse(shelf.files.get('A.lecture.1.json') as string).notes).toBe('kept');
  });

  it('settles for a quit every patch asked for, even one asked for while it waits', async () => {
    vi.useRealTimers();
    const slow = new MemoryShelf();
    const write = slow.write.bind(slow);
    slow.write = async (name, text) => {
      await new Promise((r) => setTimeout(r, 20));
      return write(name, text);
    };
    shelf = slow;
    const store = onShelf();
    void store.patch('A', 'lecture', 1, { notes: 'first' });
    const settled = store.settle();
    void store.patch('A', 'lecture', 2, { notes: 'asked for during the quit' });
    await settled;
    expect([...slow.files.keys()].sort()).toEqual(['A.lecture.1.json', 'A.lecture.2.json']);
  });

  it.each([
    ['COMP1010', 'lecture', 3, 'COMP1010.lecture.3.json'],
    ['../../etc', 'tutorial', 1, '..%2F..%2Fetc.tutorial.1.json'],
    ['A|B C', 'lecture', 13, 'A%7CB%20C.lecture.13.json'],
    ['\u{1F600} \uD83D\uDE00', 'lecture', 1, '%F0%9F%98%80%20%F0%9F%98%80.lecture.1.json'],
    ['A\uDC00B\uD800', 'tutorial', 2, 'A%uDC00B%uD800.tutorial.2.json'],
    ['A\uFFFDB\uFFFD', 'tutorial', 2, 'A%EF%BF%BDB%EF%BF%BD.tutorial.2.json'],
    ['\uDE00\uD83D', 'lecture', 4, '%uDE00%uD83D.lecture.4.json'],
  ] as const)('names the file of %s %s %s inside the folder', (unit, kind, week, name) => {
    expect(sessionFileName(unit, kind, week)).toBe(name);
  });

  it('cuts a unit too long for a file name and tells such units apart', () => {
    const a = sessionFileName('X'.repeat(300), 'lecture', 1);
    const b = sessionFileName(`${'X'.repeat(299)}Y`, 'lecture', 1);
    expect(a.length).toBeLessThan(140);
    expect(a).not.toBe(b);
  });
});

describe('loading stored sessions', () => {
  it('keeps well-formed lectures and tutorials and drops the rest', () => {
    const raw = JSON.stringify({
      'A|lecture|1': { kind: 'lecture', unit: 'A', week: 1, notes: 'n', generated: { summary: { path: 's.md' }, poem: { path: 'p.md' } } },
      'A|tutorial|2': { kind: 'tutorial', unit: 'A', week: 2, flagged: true, attempt: 5 },
      'A|seminar|3': { kind: 'seminar', unit: 'A', week: 3 },
      'A|lecture|4': { kind: 'lecture', unit: 'A', week: '4' },
      'A|lecture|5': 'text',
    });
    const map = loadSessions(raw);
    expect(Object.keys(map).sort()).toEqual(['A|lecture|1', 'A|tutorial|2']);
    expect(map['A|lecture|1']).toMatchObject({ notes: 'n', transcript: '', slides: null, sessionPath: null, generated: { summary: { path: 's.md' } } });
    expect(map['A|tutorial|2']).toMatchObject({ flagged: true, attempt: '', questions: null });
  });

  it.each([
    ['not JSON', '{'],
    ['an array', '[1,2]'],
    ['nested far too deep', '['.repeat(100_000) + ']'.repeat(100_000)],
  ])('reads %s as an empty map', (_name, raw) => {
    expect(loadSessions(raw)).toEqual({});
  });

  it('tells the Today page which weeks have notes', () => {
    storage.setItem(
      NOTES_KEY,
      JSON.stringify({
        'U|lecture|1': { kind: 'lecture', unit: 'U', week: 1, notes: ' ', transcript: '' },
        'U|lecture|2': { kind: 'lecture', unit: 'U', week: 2, generated: { clean: { path: 'c.md' } } },
        'U|tutorial|3': { kind: 'tutorial', unit: 'U', week: 3, flagged: true },
        'U|tutorial|4': { kind: 'tutorial', unit: 'U', week: 4, review: 'sign error' },
      }),
    );
    const store = makeStore();
    expect(store.weeksWithContent('U', 'lecture')).toEqual([2]);
    expect(store.weeksWithContent('U', 'tutorial')).toEqual([3, 4]);
    expect(weekSessionHasNotes('U', 'lecture', 1, store)).toBe(false);
    expect(weekSessionHasNotes('U', 'lecture', 9, store)).toBe(false);
    expect(weekSessionHasNotes('U', 'tutorial', 4, store)).toBe(true);
  });
});

describe('shared tables', () => {
  it.each([
    ['Week 3 Tutorial Solutions', 'solution'],
    ['Lecture 3 slides', 'slides'],
    ['Echo 360 lecture', 'recording'],
    ['echo360 capture', 'recording'],
    ['Lecture capture, week 2', 'recording'],
    ['Worked examples', 'solution'],
    ['Problem set 4', 'questions'],
    ['Reading notes', 'slides'],
    ['Course outline', 'other'],
  ])('classifies "%s" as %s', (title, kind) => {
    expect(classifyItem(title)).toBe(kind);
  });

  it('finds file ids and outside links of items', () => {
    const items: Array<[SiteItem, string | null, boolean, string | null]> = [
      [{ type: 'File', title: 'a', contentId: '17' }, '17', true, null],
      [{ type: 'Page', title: 'b', contentId: 'p', embeddedFileIds: ['9', '10'] }, '9', true, null],
      [{ type: 'Page', title: 'c', contentId: 'p', embeddedFileIds: [] }, null, false, null],
      [{ type: 'ExternalUrl', title: 'd', contentId: 'HTTPS://echo.example/x' }, null, false, 'HTTPS://echo.example/x'],
      [{ type: 'ExternalUrl', title: 'e', contentId: 'http://plain.example/' }, null, false, null],
      [{ type: 'ExternalUrl', title: 'f', contentId: '55', externalUrl: 'https://rec.example/' }, null, false, 'https://rec.example/'],
    ];
    for (const [item, id, downloadable, link] of items) {
      expect([itemFileId(item), isDownloadable(item), outsideLink(item)], item.title).toEqual([id, downloadable, link]);
    }
  });

  it('counts runs of non-white-space', () => {
    expect([wordCount(''), wordCount('  one '), wordCount('two\twords\n— and a dash')]).toEqual([0, 1, 6]);
  });
});
