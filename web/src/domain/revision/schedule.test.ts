import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addDayCount, daysFrom } from './dates';
import {
  STORE_KEY,
  approve,
  buildDeck,
  cardKey,
  dueText,
  grade,
  keysToForget,
  legacyKey,
  migrate,
  minutesFor,
  minutesLabel,
  newSchedule,
  nextIntervalLabel,
  parseStore,
  pendingCards,
  queue,
  readStore,
  step,
  subscribeStore,
  unitCounts,
  weekOfSetPath,
  writeStore,
  type ReviewStore,
} from './schedule';
import type { LegacyCard, Schedule, StudySet } from './types';

const TODAY = '2025-03-04';

function set(over: Partial<StudySet>): StudySet {
  return { path: 'BIOL1001/Revise/cells.md', unit: 'BIOL1001', title: 'Cells', summary: '', cards: [], questions: [], ai: false, created: '2025-03-01', sources: [], ...over };
}

const store = (entries: Record<string, Schedule> = {}): ReviewStore => Object.assign(Object.create(null) as ReviewStore, entries);

describe('card keys', () => {
  it('hashes the unit and the collapsed, lower-cased question', () => {
    expect(cardKey('ABCD1234', '  What is an   Enzyme? ')).toBe('c:63b56f5dc6328f19');
    expect(cardKey('abcd1234', 'what is an enzyme?')).toBe('c:63b56f5dc6328f19');
    expect(cardKey(null, 'What is an enzyme?')).not.toBe('c:63b56f5dc6328f19');
    expect(legacyKey('A/Revise/x.md', '  Big   Q ')).toBe('A/Revise/x.md#big q');
    expect(legacyKey('p', 'x'.repeat(200))).toBe(`p#${'x'.repeat(160)}`);
  });
});

describe('SM-2 step', () => {
  it('follows a chain of grades through intervals, ease and lapses', () => {
    // [grade, day graded, interval, ease, reps, lapses, due]
    const chain: Array<[number, string, number, number, number, number, string]> = [
      [4, '2025-03-04', 1, 2.5, 1, 0, '2025-03-05'],
      [4, '2025-03-05', 6, 2.5, 2, 0, '2025-03-11'],
      [4, '2025-03-11', 15, 2.5, 3, 0, '2025-03-26'],
      [5, '2025-03-26', 38, 2.6, 4, 0, '2025-05-03'], // round(15 × 2.5): the ease before the step
      [3, '2025-05-03', 99, 2.46, 5, 0, '2025-08-10'],
      [1, '2025-08-10', 1, 2.26, 0, 1, '2025-08-11'],
      [4, '2025-08-11', 1, 2.26, 1, 1, '2025-08-12'],
      [4, '2025-08-12', 6, 2.26, 2, 1, '2025-08-18'],
    ];
    let s = newSchedule(TODAY);
    for (const [g, day, interval, ease, reps, lapses, due] of chain) {
      s = step(s, g, day);
      expect(s).toEqual({ due, interval, ease, reps, lapses, lastGrade: g });
    }
  });

  it('never lets the ease fall below 1.3', () => {
    const low: Schedule = { due: TODAY, interval: 10, ease: 1.4, reps: 4, lapses: 2 };
    expect(step(low, 1, TODAY)).toEqual({ due: '2025-03-05', interval: 1, ease: 1.3, reps: 0, lapses: 3, lastGrade: 1 });
    expect(step({ ...low, ease: 1.3 }, 3, TODAY).ease).toBe(1.3);
    expect(step({ ...low, ease: 2.0 }, 3, TODAY).ease).toBe(1.86);
    expect(step({ ...low, ease: 2.0 }, 5, TODAY).ease).toBe(2.1);
  });

  it('labels the interval a grade would give', () => {
    const s: Schedule = { due: TODAY, interval: 6, ease: 2.5, reps: 2, lapses: 0 };
    expect([1, 3, 4, 5].map((g) => nextIntervalLabel(s, g, TODAY))).toEqual(['1 d', '15 d', '15 d', '15 d']);
  });
});

describe('calendar days across daylight saving', () => {
  const zone = process.env.TZ;
  afterEach(() => {
    process.env.TZ = zone;
  });
  it.each([
    ['Australia/Sydney', '2025-04-05', 1, '2025-04-06'], // clocks go back that night
    ['Australia/Sydney', '2025-10-04', 6, '2025-10-10'], // clocks go forward on the 5th
    ['America/New_York', '2025-03-08', 15, '2025-03-23'],
    ['America/New_York', '2025-11-01', 1, '2025-11-02'],
  ])('in %s, %s plus %i days is %s', (tz, day, n, expected) => {
    process.env.TZ = tz;
    expect(addDayCount(day, n)).toBe(expected);
    expect(daysFrom(day, expected)).toBe(n);
  });
  it('schedules the second review six calendar days on when the clocks go forward', () => {
    process.env.TZ = 'Australia/Sydney';
    expect(step({ due: '2025-10-04', interval: 1, ease: 2.5, reps: 1, lapses: 0 }, 4, '2025-10-04').due).toBe('2025-10-10');
  });
  it('counts overdue days in whole days over a change of clocks', () => {
    process.env.TZ = 'Australia/Sydney';
    expect(dueText({ due: '2025-04-03', interval: 1, ease: 2.5, reps: 1, lapses: 0 }, '2025-04-07')).toBe('Overdue by 4 days');
    expect(dueText({ due: '2025-04-06', interval: 1, ease: 2.5, reps: 1, lapses: 0 }, '2025-04-07')).toBe('Overdue by 1 day');
    expect(dueText({ due: '2025-04-07', interval: 1, ease: 2.5, reps: 1, lapses: 0 }, '2025-04-07')).toBe('Due today');
    expect(dueText({ due: '2025-04-09', interval: 1, ease: 2.5, reps: 1, lapses: 0 }, '2025-04-07')).toBe('Next on 2025-04-09');
  });
});

describe('deck, approval and queue', () => {
  const cells = set({ cards: [{ front: 'What is osmosis?', back: 'Water moving.' }, { front: 'Mitosis?', back: 'Division.' }] });
  const ai = set({ path: 'BIOL1001/Revise/week-04.md', ai: true, created: '2025-02-01', cards: [{ front: 'Ribosome?', back: 'Makes proteins.' }, { front: 'what is  OSMOSIS?', back: 'dup' }] });

  it('holds back cards the assistant wrote until they are approved', () => {
    const empty = store();
    expect(buildDeck([cells, ai], empty, TODAY).map((e) => e.card.front)).toEqual(['What is osmosis?', 'Mitosis?']);
    // The duplicate question is already in the deck through the student's own set.
    expect(pendingCards([cells, ai], empty, TODAY).map((e) => e.card.front)).toEqual(['Ribosome?']);
    expect(queue([cells, ai], empty, TODAY)).toHaveLength(2);

    const key = cardKey('BIOL1001', 'Ribosome?');
    const approved = approve(empty, [key], TODAY);
    expect(approved[key]).toEqual(newSchedule(TODAY));
    expect(approve(approved, [key], TODAY)).toBe(approved);
    expect(pendingCards([cells, ai], approved, TODAY)).toEqual([]);
    expect(queue([cells, ai], approved, TODAY).map((e) => e.card.front)).toContain('Ribosome?');
  });

  it('keeps one entry for a question in two sets of a unit, and a schedule across a rename', () => {
    const copy = set({ path: 'BIOL1001/Revise/other.md', cards: [{ front: 'What is  osmosis?', back: 'Again.' }] });
    expect(buildDeck([cells, copy], store(), TODAY).filter((e) => /osmosis/i.test(e.card.front))).toHaveLength(1);
    const key = cardKey('BIOL1001', 'What is osmosis?');
    const s = store({ [key]: { due: '2025-03-20', interval: 15, ease: 2.5, reps: 3, lapses: 0, lastGrade: 4 } });
    const renamed = { ...cells, path: 'BIOL1001/Revise/renamed.md' };
    expect(buildDeck([renamed], s, TODAY)[0].schedule.due).toBe('2025-03-20');
    const edited = { ...cells, cards: [{ front: 'What is osmosis, really?', back: 'x' }] };
    expect(buildDeck([edited], s, TODAY)[0].schedule).toEqual(newSchedule(TODAY));
  });

  it('orders the queue by days overdue, lapses, set date, then key', () => {
    const a = set({ path: 'U/Revise/a.md', unit: 'AAAA1111', created: '2025-01-01', cards: [{ front: 'a1', back: 'x' }, { front: 'a2', back: 'x' }, { front: 'a3', back: 'x' }] });
    const b = set({ path: 'U/Revise/b.md', unit: 'AAAA1111', created: '', cards: [{ front: 'b1', back: 'x' }] });
    const k = (f: string) => cardKey('AAAA1111', f);
    const s = store({
      [k('a1')]: { due: '2025-03-01', interval: 1, ease: 2.5, reps: 1, lapses: 0 },
      [k('a2')]: { due: '2025-03-03', interval: 1, ease: 2.5, reps: 0, lapses: 4 },
      [k('a3')]: { due: '2025-03-03', interval: 1, ease: 2.5, reps: 0, lapses: 1 },
      [k('b1')]: { due: '2025-03-03', interval: 1, ease: 2.5, reps: 0, lapses: 1 },
    });
    expect(queue([a, b], s, TODAY).map((e) => e.card.front)).toEqual(['a1', 'a2', 'b1', 'a3']);
  });

  it('reads legacy cards under their id or inline schedule and migrates them to the card key', () => {
    const inline: Schedule = { due: '2025-03-10', interval: 6, ease: 2.4, reps: 2, lapses: 0, lastGrade: 4 };
    const legacy: LegacyCard[] = [
      { id: 'BIOL1001/Lectures/Week 02/cards.md#1', unit: 'BIOL1001', week: 2, kind: 'lecture', path: 'BIOL1001/Lectures/Week 02/cards.md', front: 'Cell wall?', back: 'Plants.', schedule: inline, inline: true },
      { id: 'BIOL1001/Lectures/Week 02/cards.md#2', unit: 'BIOL1001', week: 2, kind: 'lecture', path: 'BIOL1001/Lectures/Week 02/cards.md', front: 'Fresh?', back: 'Yes.', schedule: newSchedule(TODAY), inline: false },
    ];
    const deck = buildDeck([], store(), TODAY, legacy);
    expect(deck.map((e) => [e.set.title, e.week, e.source])).toEqual([
      ['Week 02 lecture cards', 2, 'cards'],
      ['Week 02 lecture cards', 2, 'cards'],
    ]);
    const moved = migrate(store(), deck);
    expect(moved.changed).toBe(true);
    expect(Object.keys(moved.store)).toEqual([cardKey('BIOL1001', 'Cell wall?')]);
    expect(migrate(moved.store, buildDeck([], moved.store, TODAY, legacy))).toEqual({ store: moved.store, changed: false });
  });

  it('forgets a deleted set\'s keys but keeps a card key another set still uses', () => {
    const other = set({ path: 'BIOL1001/Revise/other.md', cards: [{ front: 'Mitosis?', back: 'x' }] });
    const aiOther = set({ path: 'BIOL1001/Revise/ai.md', ai: true, cards: [{ front: 'What is osmosis?', back: 'x' }] });
    const keys = keysToForget(cells, { sets: [other, aiOther], legacy: [] }, TODAY);
    expect(keys).toEqual([
      cardKey('BIOL1001', 'What is osmosis?'),
      legacyKey(cells.path!, 'What is osmosis?'),
      legacyKey(cells.path!, 'Mitosis?'),
    ]);
  });
});

describe('estimates and counts', () => {
  it('gives 20, 15 or 10 seconds a card and rounds to minutes', () => {
    const fresh = { schedule: newSchedule(TODAY) };
    const missed = { schedule: { ...newSchedule(TODAY), lapses: 1, lastGrade: 1 } };
    const known = { schedule: { ...newSchedule(TODAY), reps: 3, lastGrade: 4 } };
    expect(minutesFor([])).toBe(0);
    expect(minutesFor([known])).toBe(1);
    expect(minutesFor([fresh, fresh, fresh, missed, missed, known])).toBe(2);
    expect([0, 1, 2].map(minutesLabel)).toEqual(['about a minute', 'about a minute', 'about 2 min']);
  });

  it('reads a week from a set file name', () => {
    const table: Array<[string, number | null]> = [
      ['U/Revise/Week 04 lecture.md', 4],
      ['U/Revise/week_4.md', 4],
      ['U/Revise/WEEK-013.md', 13],
      ['U/Revise/week 14.md', null],
      ['U/Revise/week 123.md', null],
      ['U/Revise/cells week 4.md', null],
    ];
    for (const [path, week] of table) expect(weekOfSetPath(path), path).toBe(week);
  });

  it('counts entries by unit, most first, no unit last', () => {
    const deck = buildDeck(
      [
        set({ unit: null, path: 'Revise/a.md', cards: [{ front: '1', back: 'x' }, { front: '2', back: 'x' }] }),
        set({ unit: 'ZZZZ1111', path: 'Z/Revise/a.md', cards: [{ front: '1', back: 'x' }, { front: '2', back: 'x' }] }),
        set({ unit: 'AAAA1111', path: 'A/Revise/a.md', cards: [{ front: '1', back: 'x' }, { front: '2', back: 'x' }] }),
        set({ unit: 'MMMM1111', path: 'M/Revise/a.md', cards: [{ front: '1', back: 'x' }, { front: '2', back: 'x' }, { front: '3', back: 'x' }] }),
      ],
      store(),
      TODAY,
    );
    expect(unitCounts(deck)).toEqual([
      { unit: 'MMMM1111', count: 3 },
      { unit: 'AAAA1111', count: 2 },
      { unit: 'ZZZZ1111', count: 2 },
      { unit: null, count: 2 },
    ]);
  });
});

describe('review store', () => {
  beforeEach(() => localStorage.clear());

  it('drops entries of the wrong shape and reads hostile text as empty', () => {
    const text = JSON.stringify({
      good: { due: TODAY, interval: 1, ease: 2.5, reps: 1, lapses: 0, lastGrade: 4 },
      noDue: { interval: 1, ease: 2.5 },
      badEase: { due: TODAY, interval: 1, ease: '2.5' },
      badGrade: { due: TODAY, interval: 1, ease: 2.5, reps: 1, lapses: 0, lastGrade: 9 },
    });
    const read = parseStore(text);
    expect(Object.keys(read)).toEqual(['good', 'badGrade']);
    expect(read.badGrade.lastGrade).toBeUndefined();
    expect(parseStore('not json')).toEqual({});
    expect(parseStore('[1,2]')).toEqual({});
    expect(parseStore(`{"a":${'['.repeat(5000)}${']'.repeat(5000)}}`)).toEqual({});
    expect(Object.keys(parseStore('{"__proto__":{"due":"2025-01-01","interval":1,"ease":2.5}}'))).toEqual(['__proto__']);
  });

  it('keeps grades across a reload and tells every subscriber', () => {
    let told = 0;
    const stop = subscribeStore(() => (told += 1));
    const key = cardKey('BIOL1001', 'Q');
    grade(key, 4, TODAY);
    stop();
    expect(told).toBe(1);
    const raw = localStorage.getItem(STORE_KEY);
    // A page loaded later reads the same text from local storage.
    expect(parseStore(raw)[key]).toEqual({ due: '2025-03-05', interval: 1, ease: 2.5, reps: 1, lapses: 0, lastGrade: 4 });
    expect(readStore()).toBe(readStore());
    localStorage.setItem(STORE_KEY, '{}');
    expect(readStore()).toEqual({});
  });

  it('keeps the schedule before a write that does not land, and tells no one of a change', () => {
    const key = cardKey('BIOL1001', 'Q');
    expect(grade(key, 4, TODAY)).not.toBeNull();
    const before = localStorage.getItem(STORE_KEY);
    const held = readStore();
    let told = 0;
    const stop = subscribeStore(() => (told += 1));
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    try {
      expect(grade(key, 1, TODAY)).toBeNull();
      expect(writeStore({})).toBe(false);
    } finally {
      full.mockRestore();
      stop();
    }
    expect(told).toBe(0);
    expect(localStorage.getItem(STORE_KEY)).toBe(before);
    expect(readStore()).toBe(held);
    expect(readStore()[key]).toMatchObject({ reps: 1, lapses: 0, lastGrade: 4 });
  });
});
