import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Store } from '@/platform/shell/store';
import { ClassList, readTimetableFile as importCalendar, type CalendarEvent, type Timetable } from '@/domain/calendars';
import { STUDY_KEYS } from '.';

const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
const native = { text: null as string | null, pending: '' };
vi.mock('@/platform/shell/core', () => ({
  isDesktop: () => false,
  invoke: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === 'plugin:timetable|write') {
      native.pending = (args.first ? '' : native.pending) + String(args.text);
      if (args.last) native.text = native.pending;
      return null;
    }
    return null;
  },
}));

const { fileTimetable, shellTimetableFile, CHUNK } = await import('./timetableStore');

/** An older version's store file: values set in memory, kept by save. */
function storeFile(saved: Record<string, unknown> = {}) {
  const file = { saved: { ...saved }, memory: { ...saved }, saves: 0 };
  const store: Store = {
    path: 'timetable.json',
    get: async <T,>(key: string) => (key in file.memory ? (file.memory[key] as T) : undefined),
    set: async (key, value) => {
      file.memory[key] = value;
    },
    delete: async (key) => delete file.memory[key],
    has: async (key) => key in file.memory,
    keys: async () => Object.keys(file.memory),
    save: async () => {
      file.saves += 1;
      file.saved = structuredClone(file.memory);
    },
    reload: async () => {
      file.memory = structuredClone(file.saved);
    },
  };
  return { file, open: async () => store };
}

/** The timetable's own file: its text, and writes that can be made to fail. */
function ownFile(text: string | null = null) {
  const own = { text, writes: 0, fails: null as string | null };
  return {
    own,
    file: {
      read: async () => own.text,
      write: async (next: string) => {
        if (own.fails) throw own.fails;
        own.writes += 1;
        own.text = next;
      },
    },
  };
}

const plainEvents = (classes: number): CalendarEvent[] =>
  Array.from({ length: classes }, (_, i) => ({ uid: `u${i}#0`, title: 'Lecture', unit: 'ABCD1234', where: null, start: `2026-03-02T0${i % 10}:00:00.000Z`, end: `2026-03-02T0${i % 10}:50:00.000Z` }));
const source = (label: string) => ({ kind: 'file' as const, label, importedAt: '2026-03-01T00:00:00.000Z' });
/** As an older version kept it: plain events. */
const older = (label: string, classes: number) => ({ events: plainEvents(classes), source: source(label) });
const uidsOf = (record: Timetable | null) => record?.events.all().map((e) => e.uid).sort();

const calendar = (events: number, days: number) =>
  `BEGIN:VCALENDAR\n${Array.from({ length: events }, (_, i) => `BEGIN:VEVENT\nUID:c${i}\nDTSTART:20260302T${String(8 + (i % 10)).padStart(2, '0')}0000\nRRULE:FREQ=DAILY;COUNT=${days}\nSUMMARY:ABCD1234 Class ${i}\nEND:VEVENT\n`).join('')}END:VCALENDAR\n`;

beforeEach(() => {
  localStorage.clear();
  calls.length = 0;
  native.text = null;
});

describe('the timetable file', () => {
  it('keeps the calendar text, not its classes, and reads every class back from it', async () => {
    const { own, file } = ownFile();
    const imported = await importCalendar(calendar(200, 500), 'semester.ics', '2026-03-01T00:00:00.000Z');
    // Each daily event runs its year: 73,000 classes.
    expect(imported.events.length).toBe(73_000);
    await fileTimetable(file, storeFile().open).write(imported);
    // Tens of thousands of classes, a few kilobytes kept.
    expect(own.text!.length).toBeLessThan(40_000);
    const back = await fileTimetable(file, storeFile().open).read();
    expect(back?.source).toEqual(imported.source);
    expect(back?.calendar).toBe(imported.calendar);
    expect(back?.events.columns.times).toEqual(imported.events.columns.times);
    expect(uidsOf(back)).toEqual(uidsOf(imported));
  });

  it.each([
    ['local storage', () => localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(older('old.ics', 3))), {}],
    ['the store file, whole', () => undefined, { timetable: older('old.ics', 3) }],
    ['the store file, in pieces', () => undefined, { timetable: { ...older('old.ics', 1), pieces: 3 }, 'timetable/1': plainEvents(3).slice(1, 2), 'timetable/2': plainEvents(3).slice(2), other: 1 }],
  ])('moves a timetable an older version left in %s into the file once, then forgets the old copy', async (_where, seed, saved) => {
    seed();
    const { own, file } = ownFile();
    const store = storeFile(saved);
    const moved = await fileTimetable(file, store.open).read();
    expect(uidsOf(moved)).toEqual(['u0#0', 'u1#0', 'u2#0']);
    expect(own.writes).toBe(1);
    expect(localStorage.getItem(STUDY_KEYS.timetable)).toBeNull();
    expect(Object.keys(store.file.saved).filter((k) => k.startsWith('timetable'))).toEqual([]);
    // The next start reads the file and writes nothing.
    const again = await fileTimetable(file, store.open).read();
    expect(uidsOf(again)).toEqual(uidsOf(moved));
    expect(again?.events.all()).toEqual(moved?.events.all());
    expect(own.writes).toBe(1);
  });

  it('leaves an older copy where it was when the move fails, or when a piece of it is gone', async () => {
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(older('old.ics', 1)));
    const { own, file } = ownFile();
    own.fails = 'Tessel could not write class-timetable.json.';
    expect(uidsOf(await fileTimetable(file, storeFile().open).read())).toEqual(['u0#0']);
    expect(localStorage.getItem(STUDY_KEYS.timetable)).not.toBeNull();

    own.fails = null;
    const cut = storeFile({ timetable: { ...older('old.ics', 1), pieces: 2 } });
    localStorage.clear();
    expect(await fileTimetable(file, cut.open).read()).toBeNull();
    expect(cut.file.saved.timetable).toBeDefined();
    expect(own.text).toBeNull();
  });

  it('a removed timetable stays removed: neither an older store copy nor a local one comes back', async () => {
    const { own, file } = ownFile();
    const store = storeFile({ timetable: older('old.ics', 2) });
    const keeper = fileTimetable(file, store.open);
    await keeper.write(null);
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(older('stale.ics', 1)));
    expect(await fileTimetable(file, store.open).read()).toBeNull();
    expect(localStorage.getItem(STUDY_KEYS.timetable)).toBeNull();
    expect(own.text).not.toBeNull();
  });

  it('saves in the order asked, and a failed save says why and keeps the file as it was', async () => {
    const { own, file } = ownFile();
    const keeper = fileTimetable(file, storeFile().open);
    const one = { events: ClassList.of(plainEvents(2)), source: source('one.ics') };
    await keeper.write(one);
    const kept = own.text;
    own.fails = 'Tessel could not write class-timetable.json.';
    await expect(keeper.write({ ...one, source: source('two.ics') })).rejects.toThrow(
      'The timetable could not be saved, so the one you had is kept (Tessel could not write class-timetable.json).',
    );
    expect(own.text).toBe(kept);
    own.fails = null;
    await Promise.all([keeper.write({ ...one, source: source('a.ics') }), keeper.write(null), keeper.write({ ...one, source: source('b.ics') })]);
    expect((await keeper.read())?.source.label).toBe('b.ics');
  });

  it('goes to the native side in pieces of whole characters, each a call of its own', async () => {
    // A character outside the basic plane right where a piece would end.
    const text = `${'a'.repeat(CHUNK - 1)}😀${'b'.repeat(CHUNK)}é`;
    await shellTimetableFile.write(text);
    expect(native.text).toBe(text);
    const pieces = calls.map((c) => String(c.args.text));
    expect(pieces.length).toBe(3);
    expect(pieces[0]).toBe('a'.repeat(CHUNK - 1));
    expect(pieces.every((p) => p.length <= CHUNK && !/[\ud800-\udbff]$/.test(p))).toBe(true);
    expect(calls.map((c) => [c.args.first, c.args.last])).toEqual([[true, false], [false, false], [false, true]]);
  });
});
