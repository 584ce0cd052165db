import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFrontMatter, sessionFolder } from '@/domain/notes';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { classifyItem, isDownloadable, itemFileId, outsideLink, wordCount, type SiteItem } from './records';
import { loadSessions, MIRROR_DELAY_MS, NOTES_KEY, useWeekSession, weekSessionHasNotes, WeekSessionStore, defaultSessionEnv } from './sessionStore';

class MemoryStorage {
  data = new Map<string, string>();
  full = false;
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.full) throw new Error('QuotaExceededError');
    this.data.set(key, value);
  }
}

let env: TestEnv;
let storage: MemoryStorage;
let writes: string[];

function makeStore() {
  return new WeekSessionStore({
    ...defaultSessionEnv,
    storage: () => storage,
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
    store.patch('COMP1010', 'lecture', 3, { notes: 'Big-O bounds' });
    const stored = JSON.parse(storage.getItem(NOTES_KEY)!);
    expect(stored['COMP1010|lecture|3']).toMatchObject({ unit: 'COMP1010', week: 3, kind: 'lecture', notes: 'Big-O bounds', updatedAt: env.time });
    await settle();
    expect(writes).toEqual([]);
    expect(makeStore().get('COMP1010', 'lecture', 3)?.kind).toBe('lecture');
  });

  it('writes once per quiet spell of 1.5 s, shared by every session', async () => {
    const store = makeStore();
    await fileSessions('lecture', 'tutorial');
    store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'a' });
    await vi.advanceTimersByTimeAsync(1000);
    store.patch('COMP1010', 'tutorial', 3, { sessionPath: TUTORIAL, attempt: 'x = 2' });
    await vi.advanceTimersByTimeAsync(1000);
    store.patch('COMP1010', 'lecture', 3, { notes: 'ab' });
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
    stored.patch('COMP1010', 'lecture', 3, { notes: 'typed before filing' });
    await settle();
    writes = [];
    stored.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'typed before filing', transcript: '' });
    await settle();
    expect(writes).toEqual([`${LECTURE}/notes.md`]);
    expect(file(`${LECTURE}/transcript.md`)).toContain('Nothing recorded yet.');

    storage = new MemoryStorage();
    writes = [];
    const fresh = makeStore();
    fresh.patch('COMP1010', 'lecture', 3, { notes: 'new' });
    fresh.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE });
    await settle();
    expect(writes.sort()).toEqual([`${LECTURE}/notes.md`, `${LECTURE}/transcript.md`]);
  });

  it('puts the placeholder back when the notes are emptied, keeping front matter and heading', async () => {
    await fileSessions('lecture');
    const store = makeStore();
    store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'something' });
    await settle();
    const before = file(`${LECTURE}/notes.md`);
    store.patch('COMP1010', 'lecture', 3, { notes: '   ' });
    await settle();
    const after = file(`${LECTURE}/notes.md`);
    expect(after).toBe(before.replace('something', 'Your notes. Nothing in this file is ever rewritten by the app.'));
    expect(readFrontMatter(after).kind).toBe('lecture');
  });

  it('adds "revise: true" to review.md when a filed tutorial is flagged and removes it when unflagged', async () => {
    await fileSessions('tutorial');
    const store = makeStore();
    store.patch('COMP1010', 'tutorial', 3, { sessionPath: TUTORIAL });
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBeUndefined();

    store.patch('COMP1010', 'tutorial', 3, { flagged: true });
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS - 1);
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBeUndefined();
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBe('true');
    expect(file(`${TUTORIAL}/review.md`)).toContain('What you got wrong and why.');

    store.patch('COMP1010', 'tutorial', 3, { flagged: false });
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBeUndefined();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).kind).toBe('tutorial');
  });

  it('flags review.md when a flagged tutorial is filed', async () => {
    await fileSessions('tutorial');
    const store = makeStore();
    store.patch('COMP1010', 'tutorial', 3, { flagged: true });
    await settle();
    store.patch('COMP1010', 'tutorial', 3, { sessionPath: TUTORIAL });
    await settle();
    expect(readFrontMatter(file(`${TUTORIAL}/review.md`)).revise).toBe('true');
  });

  it('gives pages the record as it changes', () => {
    const store = makeStore();
    const { result } = renderHook(() => useWeekSession('COMP1010', 'tutorial', 5, store));
    expect(result.current).toBeNull();
    act(() => void store.patch('COMP1010', 'tutorial', 5, { attempt: 'x' }));
    expect(result.current).toMatchObject({ kind: 'tutorial', attempt: 'x', flagged: false, sessionPath: null });
  });

  it('mirrors nothing outside the desktop application and survives full storage and failing writes', async () => {
    env.desktop = false;
    const store = makeStore();
    store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'kept here' });
    await settle();
    expect(writes).toEqual([]);

    env.desktop = true;
    storage.full = true;
    const failing = new WeekSessionStore({
      ...defaultSessionEnv,
      storage: () => storage,
      setNoteBody: async () => {
        throw new Error('disk gone');
      },
    });
    const record = failing.patch('COMP1010', 'lecture', 4, { sessionPath: LECTURE, notes: 'in memory' });
    expect(failing.get('COMP1010', 'lecture', 4)).toEqual(record);
    await settle();
    await expect(failing.flush()).resolves.toBeUndefined();
  });

  it('writes the newest text last when a later mirror starts while an earlier one is still writing', async () => {
    const disk = new Map<string, string>();
    const delays = [100, 0];
    const store = new WeekSessionStore({
      ...defaultSessionEnv,
      storage: () => storage,
      setNoteBody: async (folder, name, text) => {
        await new Promise((resolve) => setTimeout(resolve, delays.shift() ?? 0));
        disk.set(`${folder}/${name}`, text);
      },
    });
    store.patch('COMP1010', 'lecture', 3, { sessionPath: LECTURE, notes: 'first', transcript: 'spoken' });
    void store.flush();
    store.patch('COMP1010', 'lecture', 3, { notes: 'second' });
    void store.flush();
    await vi.runAllTimersAsync();
    expect(disk.get(`${LECTURE}/notes.md`)).toBe('second');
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
