import { act, render, waitFor } from '@testing-library/react';
import { afterAll, beforeAll, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { startCanvasStandin, TIMETABLE_HOST, TIMETABLE_PATH, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { installStandin, type TestCanvas } from '@/domain/canvas/testing';
import { snapshot } from '@/domain/canvas';
import { installCalendarStandin, type TestCalendar } from '@/domain/calendars/testing';
import { setCalendarEnv } from '@/domain/calendars';
import { setCanvasEnv } from '@/domain/canvas';
import { holdStartupWork, releaseStartupWork } from '@/ui/firstFrame';
import { ClockPeriod } from '@/ui/useNow';
import type { StatusRecord } from '@/domain/study/status';
import { STUDY_KEYS, StudyDataProvider, assessmentsView, canvasStatus, connectionSummary, needsSentence, setStudyEnv, unitsFrom, useStudyData, type StudyData } from '.';
import { ClassList } from '@/domain/calendars/classes';
import { readTimetableFile, type IcsReply, type Timetable } from '@/domain/calendars';
import { TIMETABLE_REFRESHED, type TimetableKeeper } from './timetableStore';

const TIMETABLE = `https://${TIMETABLE_HOST}${TIMETABLE_PATH}`;
let standin: CanvasStandin;
let canvas: TestCanvas;
let calendar: TestCalendar;
let status: StatusRecord;
let statusFails: string | null;
let desktop: boolean;
let latest: StudyData;

function Probe() {
  latest = useStudyData();
  return null;
}

const mount = () => render(<StudyDataProvider><Probe /></StudyDataProvider>);
const byId = (id: string) => latest.assessments.find((a) => a.id === id);
const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null');

beforeAll(async () => {
  standin = await startCanvasStandin({ pageSize: 50 });
});
afterAll(async () => {
  setStudyEnv(null);
  setCalendarEnv(null);
  setCanvasEnv(null);
  await standin?.close();
});
beforeEach(() => {
  localStorage.clear();
  standin.failures.clear();
  canvas = installStandin(standin, Date.now());
  calendar = installCalendarStandin(standin, Date.now());
  desktop = true;
  statusFails = null;
  status = {
    canvas: true,
    anthropic: true,
    models: { quick: 'claude-sonnet-5', deep: 'claude-opus-5' },
    model: 'claude-sonnet-5',
    vault: { name: 'Tessel', notes: 12 } as StatusRecord['vault'],
    aiRoute: 'key' as unknown as StatusRecord['aiRoute'],
  };
  setStudyEnv({
    isDesktop: () => desktop,
    readStatus: async () => {
      if (statusFails) throw statusFails;
      return status;
    },
    snapshot: (options) => snapshot(options),
    now: () => Date.now(),
  });
});

/** A timetable as it is saved: its classes as plain events. */
const plainRecord = (record: unknown) => JSON.parse(JSON.stringify(record)) as unknown;

describe('the study data store', () => {
  it('asks for the status and Canvas only once the workspace\'s first frame is on screen', async () => {
    let asked = 0;
    const read = status;
    setStudyEnv({ isDesktop: () => true, readStatus: async () => ((asked += 1), read), snapshot: (options) => snapshot(options), now: () => Date.now() });
    holdStartupWork();
    try {
      mount();
      await new Promise((r) => setTimeout(r, 30));
      expect(asked).toBe(0);
      expect(latest.live.state).toBe('syncing');
    } finally {
      act(() => releaseStartupWork());
    }
    await waitFor(() => expect(latest.live.state).toBe('live'));
    expect(asked).toBe(1);
  });

  it('loads Canvas, lays the student\'s overrides and marks over it and keeps them across a reload', async () => {
    const first = mount();
    expect(latest.live.state).toBe('syncing');
    await waitFor(() => expect(latest.live.state).toBe('live'));
    expect(latest.live).toMatchObject({ me: { name: 'Ada' }, canvasConfigured: true, ai: true, error: null, vault: { name: 'Tessel', notes: 12 } });
    expect(latest.units.map((u) => [u.code, u.courseId])).toEqual([['ABCD1234', '101'], ['BIOL2001', '102']]);

    // Made together, as quick clicks are: every one lands.
    await act(async () => {
      const saved = await Promise.all([
        latest.setStatus('101:1004', 'doing'), // submitted on Canvas: stays submitted
        latest.setStatus('101:1006', 'doing'), // to do on Canvas: in progress
        latest.setMark('101:1007', 0),
        latest.addAssessment({ unit: 'ZZZZ9000', name: 'Placement log', weight: 10, due: null, kind: 'other' }),
        latest.addAssessment({ unit: 'CHEM1001', name: 'Lab quiz', weight: 5, due: '2026-03-20T00:00:00.000Z' }),
        latest.addPast([{ code: 'HIST1000', name: 'History', mark: 71, credit: 6, term: 'S2 2025', source: 'typed' }]),
      ]);
      expect(saved).toEqual([true, true, true, true, true, true]);
    });
    expect(byId('101:1004')?.status).toBe('submitted');
    expect(byId('101:1006')?.status).toBe('doing');
    expect(byId('101:1007')).toMatchObject({ status: 'marked', mark: 0 });
    // Manual units follow the Canvas units, sorted.
    expect(latest.units.map((u) => u.code)).toEqual(['ABCD1234', 'BIOL2001', 'CHEM1001', 'ZZZZ9000']);
    expect(latest.units[3]).toMatchObject({ name: 'ZZZZ9000', score: null });
    const placement = latest.assessments.find((a) => a.name === 'Placement log');
    expect(placement).toMatchObject({ manual: true, status: 'todo', mark: null, dueText: 'No due date', kind: 'other', ai: 'na' });
    expect(placement?.id).toMatch(/^manual:[0-9a-z]+$/);
    expect(latest.unitTone('HIST1000')).toBeDefined();

    first.unmount();
    mount();
    expect(byId('101:1007')).toBeUndefined(); // Canvas is read again at each start
    expect(latest.assessments.map((a) => a.name)).toEqual(['Placement log', 'Lab quiz']);
    await waitFor(() => expect(latest.live.state).toBe('live'));
    expect(byId('101:1006')?.status).toBe('doing');
    expect(byId('101:1007')).toMatchObject({ status: 'marked', mark: 0 });
    expect(latest.past.map((p) => p.code)).toEqual(['HIST1000']);

    await act(() => latest.setMark('101:1007', null));
    expect(byId('101:1007')).toMatchObject({ status: 'todo', mark: null });
    await act(() => latest.removeAssessment(placement?.id as string));
    expect(stored(STUDY_KEYS.manual).map((m: { name: string }) => m.name)).toEqual(['Lab quiz']);
    expect(stored(STUDY_KEYS.status)).toEqual({ '101:1004': 'doing', '101:1006': 'doing' });
    expect(stored(STUDY_KEYS.marks)).toEqual({});
  });

  it('without a Canvas token ends empty with the manual deadlines and still refreshes a subscribed timetable', async () => {
    status.canvas = false;
    localStorage.setItem(STUDY_KEYS.manual, JSON.stringify([{ id: 'manual:1', unit: 'ABCD1234', name: 'Essay', weight: 20, due: null }, { bad: true }]));
    localStorage.setItem(
      STUDY_KEYS.timetable,
      JSON.stringify({ events: [], source: { kind: 'subscription', label: 'Classes', url: `webcal://${TIMETABLE_HOST}${TIMETABLE_PATH}`, importedAt: 'then' } }),
    );
    mount();
    await waitFor(() => expect(latest.timetable?.events.length).toBe(23));
    expect(calendar.fetched).toEqual([TIMETABLE]);
    expect(latest.live.state).toBe('empty');
    expect(latest.assessments.map((a) => a.id)).toEqual(['manual:1']);
    expect(latest.units.map((u) => u.code)).toEqual(['ABCD1234']);
    expect(latest.timetable?.source).toMatchObject({ kind: 'subscription', label: 'Classes' });
    expect(stored(STUDY_KEYS.timetable).events).toHaveLength(23);
    expect(canvas.requests).toEqual([]);
  });

  it('keeps the stored timetable when its refresh fails, and says so', async () => {
    const kept = { events: [{ uid: 'x#0', title: 'Lecture', unit: 'ABCD1234', where: null, start: '2026-03-02T22:00:00.000Z', end: '2026-03-02T23:00:00.000Z' }], source: { kind: 'subscription', label: 'Classes', url: TIMETABLE, importedAt: 'then' } };
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(kept));
    standin.failures.set(TIMETABLE_PATH, 404);
    mount();
    await waitFor(() => expect(latest.live.timetableError).toBe('The calendar server returned 404'));
    expect(latest.toastMessage).toBe('Timetable not refreshed: The calendar server returned 404');
    expect(plainRecord(latest.timetable)).toEqual(kept);
    expect(stored(STUDY_KEYS.timetable)).toEqual(kept);
    await waitFor(() => expect(latest.live.state).toBe('live'));

    // A file import clears the error; a subscription replaces the timetable.
    await act(async () => {
      await latest.setTimetable({ events: ClassList.EMPTY, source: { kind: 'file', label: 'mine.ics', importedAt: 'now' } });
    });
    expect(latest.live.timetableError).toBeNull();
    standin.failures.clear();
    let made;
    await act(async () => {
      made = await latest.subscribeTimetable(TIMETABLE);
    });
    expect(made).toBe(latest.timetable);
    expect(latest.timetable?.source).toMatchObject({ kind: 'subscription', label: 'Calendar subscription', url: TIMETABLE });
    await act(async () => {
      await expect(latest.subscribeTimetable('http://insecure.example/x.ics')).rejects.toThrow('Use an https:// or webcal:// calendar link');
    });
    expect(latest.timetable?.source.url).toBe(TIMETABLE);
  });

  it('keeps what the student had when a change cannot be written, and says so', async () => {
    const kept = { events: [{ uid: 'x#0', title: 'Lecture', unit: 'ABCD1234', where: null, start: '2026-03-02T22:00:00.000Z', end: '2026-03-02T23:00:00.000Z' }], source: { kind: 'file', label: 'old.ics', importedAt: 'then' } };
    localStorage.setItem(STUDY_KEYS.timetable, JSON.stringify(kept));
    localStorage.setItem(STUDY_KEYS.status, JSON.stringify({ a1: 'doing' }));
    mount();
    await waitFor(() => expect(plainRecord(latest.timetable)).toEqual(kept));
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
    try {
      const big = { events: ClassList.EMPTY, source: { kind: 'file' as const, label: 'big.ics', importedAt: 'now' } };
      await act(async () => {
        await expect(latest.setTimetable(big)).rejects.toThrow('The timetable could not be saved, so the one you had is kept.');
      });
      expect(plainRecord(latest.timetable)).toEqual(kept);
      const changes: Array<[string, () => Promise<boolean>, () => unknown, unknown]> = [
        ['status', () => latest.setStatus('a2', 'submitted'), () => stored(STUDY_KEYS.status), { a1: 'doing' }],
        ['mark', () => latest.setMark('a2', 70), () => stored(STUDY_KEYS.marks), null],
        ['deadline', () => latest.addAssessment({ unit: 'ABCD1234', name: 'Essay', weight: 10, due: null }), () => stored(STUDY_KEYS.manual), null],
        ['past result', () => latest.addPast([{ code: 'ABCD1000', name: 'Old', mark: 80, credit: 6, term: 'S1', source: 'typed' }]), () => stored('tessel-past'), null],
      ];
      for (const [name, change, read, before] of changes) {
        act(() => latest.toast(''));
        await act(async () => expect(await change(), name).toBe(false));
        expect(latest.toastMessage, name).toBe("Tessel couldn't save that.");
        expect(read(), name).toEqual(before);
      }
      expect(latest.assessments.find((a) => a.name === 'Essay')).toBeUndefined();
      expect(latest.past).toEqual([]);
    } finally {
      Storage.prototype.setItem = setItem;
    }
  });

  it('tells the student once that the page was brought back after its web process stopped', async () => {
    const page = window as { __tesselRecovered?: boolean };
    page.__tesselRecovered = true;
    try {
      const first = mount();
      await waitFor(() => expect(latest.toastMessage).toBe('Tessel stopped unexpectedly, so this page was loaded again where you were.'));
      first.unmount();
    } finally {
      delete page.__tesselRecovered;
    }
    mount();
    await waitFor(() => expect(latest.live.state).not.toBe('syncing'));
    expect(latest.toastMessage).toBeNull();
  });

  it('in the desktop app stores nothing the disk has no room for, and says so', async () => {
    localStorage.setItem(STUDY_KEYS.marks, JSON.stringify({ a1: 50 }));
    let room = false;
    const asked: number[] = [];
    window.webkit = {
      messageHandlers: {
        tessel: {
          postMessage: async (raw: string) => {
            const message = JSON.parse(raw) as { name: string; args: string };
            if (message.name !== 'storage_room') return JSON.stringify({ err: 'not here' });
            asked.push((JSON.parse(message.args) as { bytes: number }).bytes);
            return JSON.stringify({ ok: room });
          },
        },
      },
    };
    try {
      mount();
      const changes: Array<[string, () => Promise<boolean>, () => unknown]> = [
        ['status', () => latest.setStatus('a2', 'submitted'), () => stored(STUDY_KEYS.status)],
        ['mark', () => latest.setMark('a2', 70), () => stored(STUDY_KEYS.marks)],
        ['deadline', () => latest.addAssessment({ unit: 'ABCD1234', name: 'Essay', weight: 10, due: null }), () => stored(STUDY_KEYS.manual)],
        ['past result', () => latest.addPast([{ code: 'ABCD1000', name: 'Old', mark: 80, credit: 6, term: 'S1', source: 'typed' }]), () => stored('tessel-past')],
      ];
      for (const [name, change, read] of changes) {
        const before = read();
        act(() => latest.toast(''));
        await act(async () => expect(await change(), name).toBe(false));
        expect(latest.toastMessage, name).toBe("Tessel couldn't save that.");
        expect(read(), name).toEqual(before);
      }
      expect(stored(STUDY_KEYS.marks)).toEqual({ a1: 50 });
      // Asked for at least the value's own size, as UTF-16.
      expect(Math.min(...asked)).toBeGreaterThanOrEqual(2 * JSON.stringify({ a2: 'submitted' }).length);
      room = true;
      await act(async () => expect(await latest.setMark('a2', 70)).toBe(true));
      expect(stored(STUDY_KEYS.marks)).toEqual({ a1: 50, a2: 70 });
    } finally {
      delete (window as { webkit?: unknown }).webkit;
    }
  });

  it('keeps the timetable where the environment keeps it, and a failed save changes nothing', async () => {
    const file: { value: unknown; fails: string | null } = { value: null, fails: null };
    const keeper = {
      read: async () => file.value as never,
      write: async (record: unknown) => {
        if (file.fails) throw new Error(file.fails);
        file.value = record;
      },
    };
    const first = { events: [], source: { kind: 'file' as const, label: 'one.ics', importedAt: 'then' } };
    file.value = first;
    setStudyEnv({ isDesktop: () => false, readStatus: async () => status, snapshot: (options) => snapshot(options), now: () => Date.now(), timetable: keeper });
    mount();
    await waitFor(() => expect(latest.timetable).toEqual(first));
    file.fails = 'The timetable could not be saved, so the one you had is kept (the disk is full).';
    await act(async () => {
      await expect(latest.setTimetable(null)).rejects.toThrow(file.fails!);
    });
    expect(latest.timetable).toEqual(first);
    file.fails = null;
    await act(async () => {
      await latest.setTimetable(null);
    });
    expect([latest.timetable, file.value]).toEqual([null, null]);
    expect(localStorage.getItem(STUDY_KEYS.timetable)).toBeNull();
  });

  describe('a subscription refreshed at start', () => {
    /** A keeper holding one record, counting its writes; a write waits while `hold` is set. */
    function keeperOf(first: Timetable) {
      const kept = { value: first as Timetable | null, writes: [] as Array<Timetable | null>, hold: null as Promise<void> | null };
      const keeper: TimetableKeeper = {
        read: async () => kept.value,
        write: async (record) => {
          kept.writes.push(record);
          if (kept.hold) await kept.hold;
          kept.value = record;
        },
      };
      setStudyEnv({ isDesktop: () => true, readStatus: async () => ({ ...status, canvas: false }), snapshot: (options) => snapshot(options), now: () => Date.now(), timetable: keeper });
      return kept;
    }
    const subscribed = async (zone?: string): Promise<Timetable> => {
      const { text } = await standin.fetchCalendar(TIMETABLE);
      const read = await readTimetableFile(text as string, 'x');
      return { ...read, ...(zone !== undefined ? { zone } : {}), source: { kind: 'subscription', label: 'Classes', url: TIMETABLE, importedAt: '2026-03-01T00:00:00.000Z' } };
    };

    it('takes the fetch time of a calendar that has not changed without reading or keeping it again', async () => {
      const first = await subscribed();
      const kept = keeperOf(first);
      calendar.time = Date.parse('2026-03-09T08:30:00.000Z');
      mount();
      await waitFor(() => expect(latest.timetable?.source.importedAt).toBe('2026-03-09T08:30:00.000Z'));
      expect(calendar.fetched).toEqual([TIMETABLE]);
      // The same classes, not read again, and nothing written.
      expect(latest.timetable?.events).toBe(first.events);
      expect(latest.timetable?.calendar).toBe(first.calendar);
      expect(kept.writes).toEqual([]);
    });

    it('reads and keeps the same calendar again when it was read in another time zone', async () => {
      const first = await subscribed(process.env.TZ === 'Europe/London' ? 'Australia/Perth' : 'Europe/London');
      const kept = keeperOf(first);
      mount();
      await waitFor(() => expect(kept.writes).toHaveLength(1));
      expect(kept.writes[0]?.zone).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
      expect(kept.writes[0]?.events).not.toBe(first.events);
    });

    it.each([
      ['lands while the student\'s import is being saved', true, 'set aside'],
      ['lands before the student imports', false, 'kept'],
    ])('never replaces the student\'s own import when it %s', async (_when, studentFirst, outcome) => {
      const kept = keeperOf(await subscribed('Somewhere/Else'));
      const outcomes: unknown[] = [];
      const heard = (event: Event) => outcomes.push((event as CustomEvent<{ outcome: string }>).detail.outcome);
      window.addEventListener(TIMETABLE_REFRESHED, heard);
      onTestFinished(() => window.removeEventListener(TIMETABLE_REFRESHED, heard));
      let answer: (reply: IcsReply) => void = () => {};
      calendar.icsFetch = (url) => {
        calendar.fetched.push(url);
        return new Promise<IcsReply>((resolve) => {
          answer = resolve;
        });
      };
      let release: () => void = () => {};
      kept.hold = new Promise<void>((resolve) => {
        release = resolve;
      });
      mount();
      await waitFor(() => expect(calendar.fetched).toHaveLength(1));
      const mine: Timetable = { events: ClassList.EMPTY, source: { kind: 'file', label: 'mine.ics', importedAt: '2026-03-09T09:00:00.000Z' } };
      const { text } = await standin.fetchCalendar(TIMETABLE);
      let imported: Promise<void> | undefined;
      if (studentFirst) imported = latest.setTimetable(mine);
      answer({ text });
      // The refreshed calendar is read (on this thread in tests) before the student's save lands.
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      if (!studentFirst) imported = latest.setTimetable(mine);
      release();
      await act(async () => {
        await imported;
      });
      await waitFor(() => expect(latest.timetable?.source.label).toBe('mine.ics'));
      expect(kept.value?.source.label).toBe('mine.ics');
      expect(kept.writes.at(-1)?.source.label).toBe('mine.ics');
      // Once the refresh says it has had its turn, nothing of it is still to come.
      await waitFor(() => expect(outcomes).toEqual([outcome]));
      expect(kept.value?.source.label).toBe('mine.ics');
      expect(latest.timetable?.source.label).toBe('mine.ics');
    });
  });

  it('takes a Canvas load handed to its refresh instead of reading Canvas again', async () => {
    mount();
    await waitFor(() => expect(latest.live.state).toBe('live'));
    canvas.requests.length = 0;
    const handed = snapshot({ force: true });
    await handed;
    const made = canvas.requests.length;
    expect(made).toBeGreaterThan(0);
    await act(async () => {
      await latest.refresh(handed);
    });
    expect(canvas.requests.length).toBe(made);
    expect(latest.live.syncedAt).toBe((await handed).syncedAt);
    // A handed load that failed shows as the store's error, without a second try.
    standin.failures.set('/api/v1/users/self', 503);
    const failed = snapshot({ force: true });
    await failed.catch(() => {});
    const tried = canvas.requests.length;
    await act(async () => {
      await latest.refresh(failed);
    });
    expect(canvas.requests.length).toBe(tried);
    expect(latest.live).toMatchObject({ state: 'error', error: 'Canvas returned 503 for users/self' });
  });

  it('reports a failed Canvas load through the connection state and a toast', async () => {
    standin.failures.set('/api/v1/users/self', 503);
    mount();
    await waitFor(() => expect(latest.live.state).toBe('error'));
    expect(latest.live.error).toBe('Canvas returned 503 for users/self');
    expect(latest.toastMessage).toBe('Canvas: Canvas returned 503 for users/self');
    expect(latest.units).toEqual([]);
  });

  it('says when the status cannot be read, and does nothing outside the desktop app', async () => {
    statusFails = 'Status is only available in the Tessel desktop app';
    const one = mount();
    await waitFor(() => expect(latest.live).toMatchObject({ state: 'error', error: statusFails }));
    one.unmount();
    desktop = false;
    mount();
    await act(async () => {
      await latest.refresh();
    });
    expect(latest.live).toMatchObject({ state: 'empty', desktop: false });
    expect(canvas.requests).toEqual([]);
  });

  it('moves today on with the clock between Canvas loads', async () => {
    render(<ClockPeriod value={20}><StudyDataProvider><Probe /></StudyDataProvider></ClockPeriod>);
    const first = latest.today.getTime();
    await waitFor(() => expect(latest.today.getTime()).toBeGreaterThan(first));
  });

  it('throws when used outside its provider', () => {
    const quiet = console.error;
    console.error = () => {};
    try {
      expect(() => render(<Probe />)).toThrow('useStudyData must be used inside the study data store');
    } finally {
      console.error = quiet;
    }
  });
});

describe('the rules behind it', () => {
  it('adds the units only manual deadlines name after the Canvas ones, each once', () => {
    const units = unitsFrom(
      [{ id: '7', code: 'MATH1010', name: 'Maths', term: '', score: 70 }],
      [
        { id: 'm1', unit: 'ZOOL2000', name: 'a', weight: null, due: null },
        { id: 'm2', unit: 'BIOL2001', name: 'b', weight: null, due: null },
        { id: 'm3', unit: 'MATH1010', name: 'c', weight: null, due: null },
        { id: 'm4', unit: 'BIOL2001', name: 'd', weight: null, due: null },
      ],
    );
    expect(units.map((u) => u.code)).toEqual(['MATH1010', 'BIOL2001', 'ZOOL2000']);
  });

  it('lets an override count only over "todo" and a typed mark over anything', () => {
    const base = { unit: 'A', name: 'n', due: null, dueText: 'No due date', weight: 10, group: 'g', mark: null, url: null };
    const view = assessmentsView(
      [
        { ...base, id: 'todo', status: 'todo' },
        { ...base, id: 'submitted', status: 'submitted' },
        { ...base, id: 'marked', status: 'marked', mark: 55 },
        { ...base, id: 'bogus', status: 'todo' },
      ],
      [],
      { todo: 'submitted', submitted: 'doing', marked: 'todo', bogus: 'lost' as never },
      { submitted: 0, marked: 90 },
    );
    expect(view.map((a) => [a.id, a.status, a.mark])).toEqual([
      ['todo', 'submitted', null],
      ['submitted', 'marked', 0],
      ['marked', 'marked', 90],
      ['bogus', 'todo', null],
    ]);
  });

  it('tells a mark Canvas released from one the student typed', () => {
    const base = { unit: 'A', name: 'n', due: null, dueText: 'No due date', weight: 10, group: 'g', url: null };
    const view = assessmentsView(
      [
        { ...base, id: 'released', status: 'marked', mark: 70 },
        { ...base, id: 'typed', status: 'todo', mark: null },
        { ...base, id: 'both', status: 'marked', mark: 40 },
      ],
      [{ id: 'manual:1', unit: 'A', name: 'm', weight: null, due: null }],
      {},
      { typed: 65, both: 45, 'manual:1': 80 },
    );
    expect(view.map((a) => [a.id, a.status, a.mark, a.released ?? false, a.manual ?? false])).toEqual([
      ['released', 'marked', 70, true, false],
      ['typed', 'marked', 65, false, false],
      ['both', 'marked', 45, true, false],
      ['manual:1', 'marked', 80, false, true],
    ]);
  });

  it.each([
    [{ state: 'live', timetableError: null, ai: true, syncedAt: null }, false, false, { text: 'Connected', status: 'connected' }],
    [{ state: 'live', timetableError: null, ai: false, syncedAt: '2026-03-10T09:00:00Z' }, false, false, { text: 'Synced 3 h ago', status: 'connected' }],
    [{ state: 'syncing', timetableError: null, ai: false, syncedAt: null }, false, false, { text: 'Syncing', status: 'syncing' }],
    [{ state: 'empty', timetableError: null, ai: false, syncedAt: null }, false, false, { text: 'Not connected', status: 'off' }],
    [{ state: 'error', timetableError: 'x', ai: false, syncedAt: null }, true, true, { text: 'Needs attention', status: 'attention', needs: ['Canvas', 'Timetable', 'Calendar feed', 'AI'] }],
    [{ state: 'empty', timetableError: null, ai: false, syncedAt: null }, true, false, { text: 'Needs attention', status: 'attention', needs: ['Calendar feed'] }],
  ] as const)('summarises %j (feed error %s, key rejected %s)', (live, feed, rejected, summary) => {
    expect(connectionSummary(live, feed, rejected, new Date('2026-03-10T12:30:00Z'))).toEqual(summary);
  });

  it('reads Canvas as off, in attention or connected from the connection state', () => {
    expect((['empty', 'error', 'syncing', 'live'] as const).map((state) => canvasStatus({ state }))).toEqual(['off', 'attention', 'connected', 'connected']);
  });

  it('words the needs sentence for one name and for several', () => {
    expect(needsSentence(['Canvas'])).toBe('Canvas needs attention. Open Connections to fix it.');
    expect(needsSentence(['Canvas', 'Timetable', 'AI'])).toBe('Canvas, Timetable and AI need attention. Open Connections to fix it.');
  });
});
