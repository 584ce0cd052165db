import { beforeEach, describe, expect, it } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { NO_NOTES_FOLDER } from '@/domain/notes';
import {
  listNotes,
  loadNotes,
  LOOSE_NOTES_KEY,
  newNoteId,
  noteFileContent,
  notePathFor,
  QuickNotesStore,
  slugOf,
  splitTyped,
  wordLabel,
  type QuickNote,
} from './quickNotes';

class MemoryStorage {
  data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
}

let env: TestEnv;
let storage: MemoryStorage;
let store: QuickNotesStore;
let ids = 0;

function note(fields: Partial<QuickNote>): QuickNote {
  ids += 1;
  return { id: `n:${ids}`, unit: 'COMP1010', title: '', text: '', createdAt: env.time, updatedAt: env.time, path: null, ...fields };
}

const disk = (rel: string) => env.files.text(`${ROOT}/${rel}`);

beforeEach(() => {
  env = installTestEnv();
  storage = new MemoryStorage();
  store = new QuickNotesStore({ storage: () => storage, now: () => env.time, desktop: () => env.desktop });
});

describe('slugs and paths', () => {
  const today = '2025-03-03'; // the UTC day of the test clock
  it.each([
    ['What the tutor said', 'what-the-tutor-said'],
    ["Don't forget: Café résumé!", 'dont-forget-cafe-resume'],
    ['It’s fine', 'its-fine'],
    ['  --Leading and trailing--  ', 'leading-and-trailing'],
    ['ﬁle Ⅻ', 'file-xii'],
    ['?!… ***', `note-${today}`],
    ['漢字だけ', `note-${today}`],
    ['a'.repeat(59) + ' bcd', 'a'.repeat(59)],
    ['x'.repeat(80), 'x'.repeat(60)],
  ])('slug of "%s" is %s', (title, slug) => {
    expect(slugOf(title, env.time)).toBe(slug);
  });

  it('puts a unit note in the unit folder and the rest at the top', () => {
    expect([notePathFor('COMP1010', 'plan'), notePathFor(null, 'plan')]).toEqual(['COMP1010/Notes/plan.md', 'Notes/plan.md']);
  });

  it('writes the front matter, heading and text', () => {
    const content = noteFileContent({ unit: 'COMP1010', title: '', text: '  body\n\n', createdAt: Date.UTC(2025, 0, 2, 3, 4, 5) });
    expect(content).toBe(
      ['---', 'tags: [note, alderplus, comp1010]', 'created: 2025-01-02T03:04:05.000Z', 'unit: COMP1010', '---', '', '# Untitled note', '', 'body', ''].join('\n'),
    );
    expect(noteFileContent({ unit: null, title: 'T', text: '', createdAt: 0 })).toMatch(/^---\ntags: \[note, alderplus\]\ncreated: [^\n]+\n---\n\n# T\n\n\n$/);
  });

  it('makes ids of the time and six random characters', () => {
    expect(newNoteId(36 ** 3, () => 0.5)).toBe('n:1000' + 'i'.repeat(6));
  });
});

describe('splitting a typed note', () => {
  it.each([
    ['\r\n\r\n  Title line  \r\n\r\nbody one\r\nbody two  \n\n', { title: 'Title line', text: 'body one\nbody two' }],
    ['only a title', { title: 'only a title', text: '' }],
    [' \n\t\n', { title: '', text: '' }],
    [`${'y'.repeat(130)}\nrest`, { title: 'y'.repeat(120), text: `${'y'.repeat(130)}\n\nrest` }],
  ])('splits %j', (typed, expected) => {
    expect(splitTyped(typed)).toEqual(expected);
  });

  it('cuts a 130-character line before character 120 at a word', () => {
    const line = `${'word '.repeat(23)}tailpiece and more`; // the word after character 115 crosses 120
    const { title, text } = splitTyped(line);
    expect(line.length).toBe(133);
    expect(title).toBe('word '.repeat(23).trim());
    expect(text).toBe(line);
  });
});

describe('saving quick notes', () => {
  it('files two notes of one unit with the same title under the slug and the slug with -2, and a third unit apart', async () => {
    const a = await store.save(note({ title: 'Group plan', text: 'one' }));
    const b = await store.save(note({ title: 'Group plan', text: 'two' }));
    const c = await store.save(note({ title: 'Group plan', unit: 'MATH1001' }));
    expect([a.note.path, b.note.path, c.note.path]).toEqual(['COMP1010/Notes/group-plan.md', 'COMP1010/Notes/group-plan-2.md', 'MATH1001/Notes/group-plan.md']);
    expect(disk('COMP1010/Notes/group-plan-2.md')).toContain('\n# Group plan\n\ntwo\n');
    expect(Object.keys(JSON.parse(storage.getItem(LOOSE_NOTES_KEY)!))).toHaveLength(3);
  });

  it('never writes over a file already on disk, and replaces only its own', async () => {
    env.files.put(`${ROOT}/COMP1010/Notes/reading.md`, 'made by hand');
    env.files.put(`${ROOT}/COMP1010/Notes/reading-2.md`, 'left after storage was cleared');
    const first = await store.save(note({ title: 'Reading', text: 'v1' }));
    expect(first.note.path).toBe('COMP1010/Notes/reading-3.md');
    expect(disk('COMP1010/Notes/reading.md')).toBe('made by hand');
    expect(disk('COMP1010/Notes/reading-2.md')).toBe('left after storage was cleared');

    const again = await store.save({ ...first.note, text: 'v2' });
    expect(again.note.path).toBe('COMP1010/Notes/reading-3.md');
    expect(disk('COMP1010/Notes/reading-3.md')).toContain('\nv2\n');
  });

  it('writes the renamed file and then deletes the old one', async () => {
    const saved = await store.save(note({ title: 'Old name', text: 'body' }));
    const renamed = await store.save({ ...saved.note, title: 'New name' });
    expect(renamed.note.path).toBe('COMP1010/Notes/new-name.md');
    expect(disk('COMP1010/Notes/old-name.md')).toBeUndefined();
    expect(disk('COMP1010/Notes/new-name.md')).toContain('# New name');
  });

  it('files a punctuation-only title under "note-" and the day, and a blank one as an untitled note', async () => {
    const dots = await store.save(note({ title: '...', unit: null }));
    const blank = await store.save(note({ title: '  ', unit: null, text: 'x' }));
    expect([dots.note.path, blank.note.path]).toEqual(['Notes/note-2025-03-03.md', 'Notes/untitled-note.md']);
  });

  it('keeps the note with no path and tells why without a notes folder, and keeps the path outside the app', async () => {
    env.settings.vaultPath = '/nowhere/Tessel';
    const kept = await store.save(note({ title: 'No folder' }));
    expect(kept).toMatchObject({ note: { path: null }, error: NO_NOTES_FOLDER });
    expect(store.store()[kept.note.id].path).toBeNull();

    env.desktop = false;
    const browser = await store.save({ ...note({ title: 'In the browser' }), path: 'COMP1010/Notes/earlier.md' });
    expect(browser).toMatchObject({ note: { path: 'COMP1010/Notes/earlier.md' }, error: null });
  });

  it('reports other write failures with the fallback sentence', async () => {
    env.files.put(`${ROOT}/COMP1010`, 'a file where the unit folder should be');
    const failed = await store.save(note({ title: 'Blocked' }));
    expect(failed).toMatchObject({ note: { path: null }, error: 'That note was kept here but not written to your notes folder' });
  });

  it.each([
    ['a new note', async () => null, 'COMP1010/Notes/tutor.md', undefined],
    ['an edit of a filed note', async () => (await store.save(note({ title: 'Tutor', text: 'first' }))).note, 'COMP1010/Notes/tutor.md', 'first'],
    ['a rename of a filed note', async () => (await store.save(note({ title: 'Old name', text: 'first' }))).note, 'COMP1010/Notes/old-name.md', 'first'],
  ])('%s the list refuses leaves the disk as the list knows it, and is said not kept', async (_what, before, file, onDisk) => {
    const earlier = await before();
    const list = storage.getItem(LOOSE_NOTES_KEY);
    storage.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    const changed = earlier ? { ...earlier, title: earlier.title === 'Tutor' ? 'Tutor' : 'New name', text: 'second' } : note({ title: 'Tutor', text: 'second' });
    const result = await store.save(changed);
    expect(result).toEqual({ note: changed, error: null, kept: false });
    expect(storage.getItem(LOOSE_NOTES_KEY)).toBe(list);
    const text = disk(file);
    if (onDisk === undefined) expect(text).toBeUndefined();
    else expect(text).toContain(`\n${onDisk}\n`);
    // No file of the refused change stands outside the list.
    expect(disk('COMP1010/Notes/new-name.md')).toBeUndefined();
    expect(await store.remove(earlier ?? changed)).toBe(false);
    if (onDisk !== undefined) expect(disk(file)).toContain(`\n${onDisk}\n`);
  });

  it('removes the file and the entry', async () => {
    const saved = await store.save(note({ title: 'Gone soon' }));
    await store.remove(saved.note);
    expect(disk('COMP1010/Notes/gone-soon.md')).toBeUndefined();
    expect(store.store()).toEqual({});
  });
});

describe('reading and listing quick notes', () => {
  it('keeps usable entries and mends their fields', () => {
    const raw = JSON.stringify({
      a: { id: 'a', title: 'A', text: '', unit: 7, createdAt: 'x', updatedAt: 5, path: 3 },
      b: { id: 'b', title: 2, text: '' },
      c: 'nothing',
    });
    expect(loadNotes(raw, 99)).toEqual({ a: { id: 'a', title: 'A', text: '', unit: null, createdAt: 99, updatedAt: 5, path: null } });
    expect(loadNotes('{"x":' + '['.repeat(50_000), 1)).toEqual({});
  });

  it('lists a unit newest first and labels words', () => {
    const map = {
      a: note({ id: 'a', updatedAt: 1 }),
      b: note({ id: 'b', updatedAt: 3, unit: null }),
      c: note({ id: 'c', updatedAt: 2 }),
    };
    expect(listNotes(map, 'COMP1010').map((n) => n.id)).toEqual(['c', 'a']);
    expect(listNotes(map).map((n) => n.id)).toEqual(['b', 'c', 'a']);
    expect([wordLabel(' '), wordLabel('one'), wordLabel('two words')]).toEqual(['Empty', '1 word', '2 words']);
  });
});
