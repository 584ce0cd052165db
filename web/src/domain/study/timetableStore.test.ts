import { beforeEach, describe, expect, it } from 'vitest';
import type { Store } from '@/platform/shell/store';
import type { Timetable } from '@/domain/calendars';
import { STUDY_KEYS } from '.';
import { fileTimetable, PIECE } from './timetableStore';

/** A store add-on file: values set in memory, kept by save, brought back by reload. */
function storeFile(saved: Record<string, unknown> = {}) {
  const file = { saved: { ...saved }, memory: { ...saved }, saveFails: null as string | null, saves: 0 };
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
      if (file.saveFails) throw file.saveFails;
      file.saves += 1;
      file.saved = structuredClone(file.memory);
    },
    reload: async () => {
      file.memory = structuredClone(file.saved);
    },
  };
  return { file, open: async () => store };
}

const record = (label: string, classes: number): Timetable => ({
  events: Array.from({ length: classes }, (_, i) => ({ uid: `u${i}#0`, title: 'Lecture', unit: 'ABCD1234', where: null, start: `2026-03-02T0${i % 10}:00:00.000Z`, end: `2026-03-02T0${i % 10}:50:00.000Z` })),
  source: { kind: 'file', label, importedAt: '2026-03-01T00:00:00.000Z' },
});

beforeEach(() => localStorage.clear());

describe('the timetable file', () => {
  it('moves a timetable left in local storage into the file once, and forgets the old copy', async () => {
    const old = record('old.ics', 3);
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(old));
    const { file, open } = storeFile();
    expect(await fileTimetable(open).read()).toEqual(old);
    expect(file.saved.timetable).toEqual(old);
    expect(localStorage.getItem(STUDY_KEYS.timetable)).toBeNull();
    // Next start: read from the file, nothing saved again.
    expect(await fileTimetable(open).read()).toEqual(old);
    expect(file.saves).toBe(1);
  });

  it('keeps a timetable where it was when the move fails, to try again next time', async () => {
    const old = record('old.ics', 1);
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(old));
    const { file, open } = storeFile();
    file.saveFails = 'Tessel could not write timetable.json.';
    expect(await fileTimetable(open).read()).toEqual(old);
    expect(localStorage.getItem(STUDY_KEYS.timetable)).not.toBeNull();
    expect(file.memory).toEqual({});
  });

  it('a file that already holds one wins over a stale local copy, which goes; a removed timetable stays removed', async () => {
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(record('stale.ics', 1)));
    const { open } = storeFile({ timetable: null });
    expect(await fileTimetable(open).read()).toBeNull();
    expect(localStorage.getItem(STUDY_KEYS.timetable)).toBeNull();
  });

  it('saves in the order asked, and a failed save keeps the file and the memory as they were', async () => {
    const first = record('one.ics', 2);
    const { file, open } = storeFile({ timetable: first });
    const keeper = fileTimetable(open);
    const big = record('big.ics', 40);
    file.saveFails = 'Tessel could not write timetable.json.';
    await expect(keeper.write(big)).rejects.toThrow('The timetable could not be saved, so the one you had is kept (Tessel could not write timetable.json).');
    expect([file.saved.timetable, file.memory.timetable]).toEqual([first, first]);
    expect(await keeper.read()).toEqual(first);
    file.saveFails = null;
    await Promise.all([keeper.write(big), keeper.write(null), keeper.write(first)]);
    expect(file.saved.timetable).toEqual(first);
    expect(file.saves).toBe(3);
  });

  it('keeps a large timetable in pieces, reads it back whole, and leaves no stale piece behind', async () => {
    const { file, open } = storeFile();
    const keeper = fileTimetable(open);
    const big = record('big.ics', PIECE * 2 + 1);
    await keeper.write(big);
    expect(Object.keys(file.saved).sort()).toEqual(['timetable', 'timetable/1', 'timetable/2']);
    expect(await fileTimetable(open).read()).toEqual(big);
    const small = record('small.ics', 2);
    await keeper.write(small);
    expect(file.saved).toEqual({ timetable: small });
    await keeper.write(big);
    delete file.memory['timetable/2'];
    // A piece gone: not a timetable cut short.
    expect(await fileTimetable(open).read()).toBeNull();
  });
});
