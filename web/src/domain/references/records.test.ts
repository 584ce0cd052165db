import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SET_ASIDE } from '@/platform/shell/keep';
import {
  contextCaption,
  contextLabel,
  filingContext,
  loadReferences,
  makeReference,
  moveReference,
  newReferenceId,
  noteReference,
  NO_CONTEXT,
  parseReferences,
  REFERENCES_SET_ASIDE,
  referencesOf,
  STORAGE_KEY,
  storeReferences,
  type ReferenceRecord,
} from './records';

const NOW = Date.UTC(2026, 11, 12, 5, 0);

const rec = (id: string, unit: string | null): ReferenceRecord => ({
  id,
  url: `https://example.org/${id}`,
  title: id,
  site: '',
  author: '',
  published: '',
  at: NOW,
  unit,
  session: null,
  note: '',
});

describe('making a reference', () => {
  it('trims what the page said, keeps the link as captured and files it under the context', () => {
    const r = makeReference(
      { url: ' https://example.org/a?b=1 ', title: '  Title ', site: ' Site ', author: ' Kim ', published: ' 2024 ', untitled: false },
      { unit: 'ECON1101', session: 'Week 03 lecture', source: 'next' },
      NOW,
    );
    expect(r).toEqual({
      id: expect.stringMatching(/^r:[0-9a-z]+$/),
      url: ' https://example.org/a?b=1 ',
      title: 'Title',
      site: 'Site',
      author: 'Kim',
      published: '2024',
      at: NOW,
      unit: 'ECON1101',
      session: 'Week 03 lecture',
      note: '',
    });
    expect(r.filled).toBeUndefined();
  });

  it('gives ids of the time in base 36 and six random characters', () => {
    const ids = new Set(Array.from({ length: 200 }, () => newReferenceId(NOW)));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(new RegExp(`^r:${NOW.toString(36)}[0-9a-z]{6}$`));
  });
});

describe('the stored list', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['nothing stored', null],
    ['not JSON', '[{'],
    ['not an array', '{"id": "a", "url": "u"}'],
    ['nested too deep', `[${'['.repeat(50)}${']'.repeat(50)}]`],
  ])('reads %s as an empty list', (_what, raw) => {
    expect(parseReferences(raw, NOW)).toEqual([]);
  });

  it('drops entries without an id or a link and gives the rest their defaults', () => {
    const raw = JSON.stringify([
      { id: 'a', url: 'https://a', title: 7, at: 'yesterday', unit: 12, session: 'Tute', note: 'n', filled: ['title', 'title', 'site', 'author'] },
      { id: 'b', url: '' },
      { id: 3, url: 'https://c' },
      { url: 'https://d' },
      'junk',
      { id: 'e', url: 'https://e', at: 5, unit: 'ECON1101', filled: ['site'] },
    ]);
    expect(parseReferences(raw, NOW)).toEqual([
      { id: 'a', url: 'https://a', title: '', site: '', author: '', published: '', at: NOW, unit: null, session: 'Tute', note: 'n', filled: ['author', 'title'] },
      { id: 'e', url: 'https://e', title: '', site: '', author: '', published: '', at: 5, unit: 'ECON1101', session: null, note: '' },
    ]);
  });

  it('survives a round trip through local storage', async () => {
    const list = [rec('a', 'ECON1101'), { ...rec('b', null), filled: ['title' as const] }];
    expect(await storeReferences(list)).toBe(true);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '')).toHaveLength(2);
    expect(loadReferences(NOW)).toEqual(list);
  });
});

describe('a stored list not read whole', () => {
  beforeEach(() => localStorage.clear());
  const said = vi.fn();
  beforeEach(() => {
    said.mockClear();
    window.addEventListener(SET_ASIDE, said);
  });
  afterEach(() => window.removeEventListener(SET_ASIDE, said));

  const a = JSON.stringify(rec('a', 'ECON1101'));
  const c = JSON.stringify({ ...rec('c', null), filled: ['title'] });
  const deep = (n: number) => `${'['.repeat(n)}1${']'.repeat(n)}`;
  it.each([
    ['a record with a field nested 12 deep', `[${a},{"id":"b","url":"https://example.org/b","note":${deep(10)}},${c}]`, ['a', 'b', 'c']],
    ['a record nested 12 deep as a whole', `[${a},${deep(12)},${c}]`, ['a', 'c']],
    ['a list cut short', `[${a},${c},{"id":"d","url":"https://exa`, ['a', 'c']],
    ['a record damaged in one place', `[${a},{"id":"b","url":"https://example.org/b",title:"x"},${c}]`, ['a', 'c']],
    ['a record with a field of the wrong type', `[${a},{"id":"b","url":"https://example.org/b","at":"today"},${c}]`, ['a', 'b', 'c']],
    ['a record without a link', `[${a},{"id":"b","title":"B"},${c}]`, ['a', 'c']],
  ])('with %s, keeps the readable records, and the next change keeps the stored text aside first', async (_what, raw, ids) => {
    localStorage.setItem(STORAGE_KEY, raw);
    const list = loadReferences(NOW);
    expect(list.map((r) => r.id)).toEqual(ids);
    const added = [...list, rec('new', 'ECON1101')];
    expect(await storeReferences(added)).toBe(true);
    expect(localStorage.getItem(`${STORAGE_KEY}.unread`)).toBe(raw);
    expect(loadReferences(NOW)).toEqual(added);
    expect(said.mock.calls.map(([event]) => (event as CustomEvent).detail)).toEqual([REFERENCES_SET_ASIDE]);
    // Said once: what is stored now reads whole.
    expect(await storeReferences(list)).toBe(true);
    expect(said).toHaveBeenCalledTimes(1);
  });

  it('sets nothing aside when the stored list reads whole', async () => {
    localStorage.setItem(STORAGE_KEY, `[${a},${c}]`);
    expect(await storeReferences([])).toBe(true);
    expect(Object.keys(localStorage)).toEqual([STORAGE_KEY]);
    expect(said).not.toHaveBeenCalled();
  });
});

describe('the list', () => {
  const list = [rec('a1', 'A'), rec('b1', 'B'), rec('a2', 'A'), rec('n1', null), rec('a3', 'A')];
  const ids = (l: readonly ReferenceRecord[]) => l.map((r) => r.id);

  it('gives a unit its references in list order, and the unfiled ones for null', () => {
    expect(ids(referencesOf(list, 'A'))).toEqual(['a1', 'a2', 'a3']);
    expect(ids(referencesOf(list, null))).toEqual(['n1']);
  });

  it.each([
    ['a2 up', 'A', 'a2', -1, ['b1', 'n1', 'a2', 'a1', 'a3']],
    ['a2 down', 'A', 'a2', 1, ['b1', 'n1', 'a1', 'a3', 'a2']],
    ['the first up', 'A', 'a1', -1, null],
    ['the last down', 'A', 'a3', 1, null],
    ['an id of another unit', 'A', 'b1', -1, null],
    ['an unknown id', 'A', 'zz', 1, null],
  ] as const)('moves %s', (_what, unit, id, step, expected) => {
    const moved = moveReference(list, unit, id, step);
    if (expected === null) expect(moved).toBe(list);
    else expect(ids(moved)).toEqual(expected);
  });

  it('keeps the first 200 characters of a note', () => {
    const noted = noteReference(list, 'b1', 'x'.repeat(250));
    expect(noted.find((r) => r.id === 'b1')?.note).toBe('x'.repeat(200));
    expect(noted.find((r) => r.id === 'a1')?.note).toBe('');
  });
});

describe('the filing context', () => {
  const none = { chosen: null, nextUnit: null, nextTitle: null };

  it.each([
    ['/units/econ1101/weeks', { unit: 'ECON1101', session: null, source: 'page' }],
    ['/deadlines?unit=x#ABCD1234', { unit: 'ABCD1234', session: null, source: 'page' }],
    ['/units/%41BCD1234', { unit: 'ABCD1234', session: null, source: 'page' }],
    ['/units/%E0%A4%A/ECON1101', { unit: 'ECON1101', session: null, source: 'page' }],
    ['/units/ECON11010', NO_CONTEXT],
    ['/calendar', NO_CONTEXT],
  ] as const)('reads the page open at %s', (path, expected) => {
    expect(filingContext({ ...none, path })).toEqual(expected);
  });

  it('prefers a chosen unit, then the page, then the next class', () => {
    const chosen = { unit: 'LAWS1001', session: null, source: 'chosen' as const };
    expect(filingContext({ chosen, path: '/units/ECON1101', nextUnit: 'MATH1131', nextTitle: 'Lecture' })).toBe(chosen);
    expect(filingContext({ chosen: null, path: '/units/ECON1101', nextUnit: 'MATH1131', nextTitle: 'Lecture' }).unit).toBe('ECON1101');
    expect(filingContext({ chosen: null, path: '/today', nextUnit: 'MATH1131', nextTitle: 'Lecture' })).toEqual({ unit: 'MATH1131', session: 'Lecture', source: 'next' });
  });

  it('never says a deadline came from the timetable', () => {
    const fromDeadline = filingContext({ chosen: null, path: '/today', nextUnit: 'MATH1131', nextTitle: 'Problem set 3', nextKind: 'assessment' });
    expect(fromDeadline).toEqual({ unit: 'MATH1131', session: 'Problem set 3', source: 'deadline' });
    expect(contextCaption(fromDeadline)).toBe('From your deadlines');
    const fromClass = filingContext({ chosen: null, path: '/today', nextUnit: 'MATH1131', nextTitle: 'Lecture', nextKind: 'class' });
    expect(contextCaption(fromClass)).toBe('From your timetable');
  });

  it('labels and captions each source', () => {
    expect([contextLabel(NO_CONTEXT), contextCaption(NO_CONTEXT)]).toEqual(['No unit', 'Nothing filed against a unit until you pick one']);
    expect([contextLabel({ unit: 'MATH1131', session: 'Lecture', source: 'next' }), contextCaption({ unit: 'MATH1131', session: 'Lecture', source: 'next' })]).toEqual([
      'MATH1131, Lecture',
      'From your timetable',
    ]);
    expect(contextCaption({ unit: 'A', session: null, source: 'page' })).toBe('From the page you have open');
    expect(contextCaption({ unit: 'A', session: null, source: 'chosen' })).toBeNull();
  });
});
