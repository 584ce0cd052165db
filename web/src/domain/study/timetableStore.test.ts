import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Store } from '@/platform/shell/store';
import { ClassList, readTimetableFile as importCalendar, type CalendarEvent, type Timetable } from '@/domain/calendars';
import { STUDY_KEYS } from '.';

const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
const native = { text: null as string | null, pending: '', read: null as ((args: Record<string, unknown>) => unknown) | null };
vi.mock('@/platform/shell/core', () => ({
  isDesktop: () => false,
  invoke: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    if (name === 'plugin:timetable|write') {
      native.pending = (args.first ? '' : native.pending) + String(args.text);
      if (args.last) native.text = native.pending;
      return null;
    }
    if (name === 'plugin:timetable|read' && native.read) return native.read(args);
    return null;
  },
}));

const { fileTimetable, shellTimetableFile, CHUNK, KEPT_CHANGING, READ_TRIES } = await import('./timetableStore');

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
    commit: async (key, value) => {
      if (value === undefined) delete file.memory[key];
      else file.memory[key] = value;
      file.saves += 1;
      file.saved = structuredClone(file.memory);
    },
  };
  return { file, open: async () => store };
}

/** The timetable's own file: its text, and writes that can be made to fail; each write makes another version. */
function ownFile(text: string | null = null) {
  const own = { text, writes: 0, fails: null as string | null, afterRead: null as (() => void) | null };
  return {
    own,
    file: {
      read: async () => {
        const kept = own.text === null ? null : { text: own.text, version: `v${own.writes}` };
        own.afterRead?.();
        return kept;
      },
      write: async (next: string, over?: string) => {
        if (own.fails) throw own.fails;
        if (over !== undefined && (over !== `v${own.writes}` || own.text === null)) throw new Error('The timetable file was saved again since it was read.');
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
  native.read = null;
});

describe('a timetable kept in one time zone and read in another', () => {
  const ZONE = process.env.TZ;
  afterEach(() => {
    process.env.TZ = ZONE;
  });
  // A lecture in the institution's zone across the end of Sydney's daylight
  // saving, one week left out and one moved; a tutorial at a floating 15:00;
  // a laboratory in UTC; an all-day census date.
  const text = [
    'BEGIN:VCALENDAR',
    'BEGIN:VEVENT', 'UID:lec', 'DTSTART;TZID=Australia/Sydney:20260302T090000', 'DTEND;TZID=Australia/Sydney:20260302T105000',
    'RRULE:FREQ=WEEKLY;UNTIL=20260420', 'EXDATE;TZID=Australia/Sydney:20260316T090000', 'SUMMARY:ABCD1234 Lecture', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:lec', 'RECURRENCE-ID;TZID=Australia/Sydney:20260309T090000', 'DTSTART;TZID=Australia/Sydney:20260309T110000',
    'DTEND;TZID=Australia/Sydney:20260309T125000', 'SUMMARY:ABCD1234 Lecture', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:tut', 'DTSTART:20260303T150000', 'DURATION:PT1H', 'RRULE:FREQ=DAILY;COUNT=3', 'SUMMARY:ABCD1234 Tutorial', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:lab', 'DTSTART:20260304T010000Z', 'DTEND:20260304T030000Z', 'SUMMARY:BIOL2001 Laboratory', 'END:VEVENT',
    'BEGIN:VEVENT', 'UID:census', 'DTSTART;VALUE=DATE:20260331', 'SUMMARY:Census date', 'END:VEVENT',
    'END:VCALENDAR',
  ].join('\r\n');
  const times = (record: Timetable | null) => record?.events.all().map((e) => `${e.uid} ${e.start} ${e.end}`);

  it.each([
    ['Australia/Sydney', ['Australia/Perth', 'Europe/London']],
    ['Europe/London', ['Australia/Sydney', 'America/Santiago']],
    ['Australia/Perth', ['Australia/Perth', 'UTC']],
  ])('imported in %s, every class is at the same instant when read back in %j', async (imported, readIn) => {
    process.env.TZ = imported;
    const { own, file } = ownFile();
    const record = await importCalendar(text, 'semester.ics', '2026-03-01T00:00:00.000Z');
    await fileTimetable(file, storeFile().open).write(record);
    const given = times(record);
    expect(given).toHaveLength(7 + 3 + 1 + 1);
    if (imported === 'Australia/Sydney') {
      // Monday 09:00 in Sydney is Sunday 22:00 UTC; a floating 15:00 is Sydney's.
      expect(given).toContain('lec#0 2026-03-01T22:00:00.000Z 2026-03-01T23:50:00.000Z');
      expect(given).toContain('tut#0 2026-03-03T04:00:00.000Z 2026-03-03T05:00:00.000Z');
      expect(given).toContain('lec#r0 2026-03-09T00:00:00.000Z 2026-03-09T01:50:00.000Z');
      // After daylight saving ends, 09:00 is an hour later in UTC.
      expect(given).toContain('lec#6 2026-04-12T23:00:00.000Z 2026-04-13T00:50:00.000Z');
    }
    for (const zone of readIn) {
      process.env.TZ = zone;
      const back = await fileTimetable(file, storeFile().open).read();
      expect(times(back), zone).toEqual(given);
      expect(back?.events.units()).toEqual(new Set(['ABCD1234', 'BIOL2001']));
    }
    expect(JSON.parse(own.text!).zone).toBe(imported);
  });

  /** The kept file as the last version wrote it: the calendar, and no zone. */
  async function zoneless() {
    const { own, file } = ownFile();
    await fileTimetable(file, storeFile().open).write(await importCalendar(text, 'semester.ics'));
    const { zone: _zone, ...older } = JSON.parse(own.text!) as Record<string, unknown>;
    own.text = JSON.stringify(older);
    return { own, file };
  }

  /** A calendar of 09:00 classes on Monday 2 March 2026, one an event, each starting with the DTSTART given. */
  const classes = (starts: string[], head: string[] = []) =>
    ['BEGIN:VCALENDAR', ...head, ...starts.flatMap((start, i) => ['BEGIN:VEVENT', `UID:e${i}`, `${start}:20260302T090000`, 'DURATION:PT1H', 'SUMMARY:ABCD1234 Class', 'END:VEVENT']), 'END:VCALENDAR'].join('\r\n');
  const sydney = 'DTSTART;TZID=Australia/Sydney';
  const london = 'DTSTART;TZID=Europe/London';
  // Where Monday's 09:00 is, in UTC.
  const nine: Record<string, string> = {
    'Australia/Sydney': '2026-03-01T22:00:00.000Z',
    'Australia/Perth': '2026-03-02T01:00:00.000Z',
    'Australia/Brisbane': '2026-03-01T23:00:00.000Z',
    'Europe/London': '2026-03-02T09:00:00.000Z',
  };

  // [what the calendar says, its text, the zone of the first start, of the next, the zone kept]
  it.each([
    ['none: this machine\'s', classes(['DTSTART', 'DTSTART']), 'Australia/Sydney', 'Australia/Perth', 'Australia/Sydney'],
    ['nothing, read first away', classes(['DTSTART']), 'Australia/Perth', 'Australia/Sydney', 'Australia/Perth'],
    ['its TZIDs, over the zone of the start', classes([sydney, sydney, 'DTSTART']), 'Australia/Perth', 'Australia/Sydney', 'Australia/Sydney'],
    ['its zone for floating times', classes(['DTSTART', 'DTSTART;VALUE=DATE'], ['X-WR-TIMEZONE:Australia/Sydney']), 'Europe/London', 'Australia/Sydney', 'Australia/Sydney'],
    ['the zone most starts are in', classes([sydney, london, sydney, sydney], ['X-WR-TIMEZONE:Europe/London']), 'Australia/Perth', 'Europe/London', 'Australia/Sydney'],
    ['its zone on a tie', classes([sydney, 'DTSTART'], ['X-WR-TIMEZONE:Europe/London']), 'Australia/Perth', 'Australia/Sydney', 'Europe/London'],
    ['zones the engine has no rules for, and one it has', classes(['DTSTART;TZID=AUS Eastern Standard Time', 'DTSTART;TZID="AUS Eastern Standard Time"', 'DTSTART;TZID=Australia/Brisbane'], ['X-WR-TIMEZONE:Nowhere/Atlantis']), 'Australia/Perth', 'Australia/Sydney', 'Australia/Brisbane'],
    ['only a zone the engine has no rules for', classes(['DTSTART;TZID=Nowhere/Atlantis']), 'Australia/Perth', 'Australia/Sydney', 'Australia/Perth'],
    ['a zone in other letters', classes(['DTSTART;TZID=australia/sydney']), 'Europe/London', 'Australia/Perth', 'Australia/Sydney'],
    [
      'a zone for a UTC time, and one only inside its zone rules',
      classes([sydney], ['BEGIN:VTIMEZONE', 'TZID:Europe/London', 'X-WR-TIMEZONE:Europe/London', 'END:VTIMEZONE', 'BEGIN:VEVENT', 'UID:lab', 'DTSTART;TZID=Europe/London:20260302T090000Z', 'END:VEVENT']),
      'Australia/Perth',
      'Europe/London',
      'Australia/Sydney',
    ],
  ])('a file kept without its zone takes the zone its calendar gives (%s) and keeps its instants', async (_says, calendar, first, then, kept) => {
    process.env.TZ = first;
    const { own, file } = ownFile(JSON.stringify({ format: 1, source: source('semester.ics'), dropped: 0, calendar }));
    const read = await fileTimetable(file, storeFile().open).read();
    const given = times(read);
    expect(given).toContain(`e0#0 ${nine[kept]} ${new Date(Date.parse(nine[kept]) + 3_600_000).toISOString()}`);
    // The zone it was read in is written beside it, and the record keeps it too.
    expect(read?.zone).toBe(kept);
    expect(JSON.parse(own.text!)).toEqual({ format: 1, source: source('semester.ics'), dropped: 0, calendar, zone: kept });
    process.env.TZ = then;
    const later = await fileTimetable(file, storeFile().open).read();
    expect(times(later)).toEqual(given);
    expect(later?.zone).toBe(kept);
    expect(own.writes).toBe(1);
  });

  it('reads the timetable the last version kept, with lectures in Sydney, on Sydney\'s clock wherever it is first read', async () => {
    for (const first of ['Australia/Perth', 'Europe/London']) {
      process.env.TZ = first;
      const { own, file } = await zoneless();
      const read = await fileTimetable(file, storeFile().open).read();
      expect(times(read), first).toHaveLength(7 + 3 + 1 + 1);
      expect(times(read), first).toContain('lec#0 2026-03-01T22:00:00.000Z 2026-03-01T23:50:00.000Z');
      expect(JSON.parse(own.text!).zone, first).toBe('Australia/Sydney');
    }
  });

  it('writes the zone only over the file it read, never over a save made since', async () => {
    process.env.TZ = 'Australia/Sydney';
    const { own, file } = await zoneless();
    const newer = JSON.stringify({ format: 1, none: true });
    own.afterRead = () => {
      own.afterRead = null;
      own.writes += 1;
      own.text = newer;
    };
    const read = await fileTimetable(file, storeFile().open).read();
    expect(times(read)).toContain('lec#0 2026-03-01T22:00:00.000Z 2026-03-01T23:50:00.000Z');
    expect(own.text).toBe(newer);
    // And the next start finds the save made since.
    expect(await fileTimetable(file, storeFile().open).read()).toBeNull();
  });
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

  it.each([
    ['the file', (events: unknown[]) => ({ text: JSON.stringify({ format: 1, source: source('hand.ics'), dropped: 0, events }), saved: {} })],
    ['an older store copy', (events: unknown[]) => ({ text: null, saved: { timetable: { events, source: source('hand.ics') } } })],
  ])('reads %s with a number where a text belongs without handing a page the number', async (_where, kept) => {
    const events = [
      { ...plainEvents(1)[0], uid: 'unit#0', unit: 42 },
      { ...plainEvents(1)[0], uid: 'where#0', where: 7, allDay: 'yes' },
      { ...plainEvents(1)[0], uid: 'title#0', title: 3 },
      { ...plainEvents(1)[0], uid: 'fine#0', where: 'Hall' },
    ];
    const { text, saved } = kept(events);
    const { file } = ownFile(text);
    const back = await fileTimetable(file, storeFile(saved).open).read();
    // A class without a title of text is left out; a bad unit or place is dropped.
    expect(back?.events.all()).toEqual([
      { ...plainEvents(1)[0], uid: 'unit#0', unit: null },
      { ...plainEvents(1)[0], uid: 'where#0', where: null },
      { ...plainEvents(1)[0], uid: 'fine#0', where: 'Hall' },
    ]);
    expect(back?.events.units()).toEqual(new Set(['ABCD1234']));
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

  it('reads one file whole, starting again when a save replaces it between two pieces', async () => {
    // The native side's answers: pieces of 4 characters of whichever file is
    // there, each with the version of that file, and "changed" when a piece
    // is asked of a version no longer there.
    const files = ['{"old":"aaaaaaaaaaaa"}', '{"new":"bbbbbbbbbbbbbbbb"}'];
    let now = 0;
    let pieces = 0;
    let replaceAfter = 2;
    native.read = (args) => {
      const version = `v${now}`;
      if (args.version !== undefined && args.version !== version) return { changed: true };
      const text = files[now];
      const offset = Number(args.offset);
      pieces += 1;
      // A save lands after the piece is answered.
      if (pieces === replaceAfter) now = Math.min(now + 1, files.length - 1);
      return { text: text.slice(offset, offset + 4), next: offset + 4 < text.length ? offset + 4 : null, version };
    };
    expect(await shellTimetableFile.read()).toEqual({ text: files[1], version: 'v1' });
    // A file that keeps changing is given up on with a sentence, not mixed.
    now = 0;
    pieces = 0;
    replaceAfter = -1;
    native.read = (args) => {
      now += 1;
      if (args.version !== undefined) return { changed: true };
      return { text: 'head', next: 4, version: `v${now}` };
    };
    await expect(shellTimetableFile.read()).rejects.toThrow(KEPT_CHANGING);
    expect(now).toBe(2 * READ_TRIES);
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
