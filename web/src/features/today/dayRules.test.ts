import { describe, expect, it } from 'vitest';
import { ClassList, type Timetable } from '@/domain/calendars';
import type { Assessment } from '@/domain/study';
import { decideWave, dueThisWeek, greetingName, nextUpChoice, nextUpLink, openDeadlineOrder, starters, statement, todaysClasses } from './dayRules';

// Wednesday 4 March 2026, 10:00 local time.
const NOW = new Date(2026, 2, 4, 10, 0);
const at = (minutes: number) => new Date(NOW.getTime() + minutes * 60_000);

function timetable(events: Array<{ uid: string; start: Date; end?: Date; title?: string; unit?: string | null; allDay?: true }>): Timetable {
  return {
    events: ClassList.of(events.map((e) => ({
      uid: e.uid,
      start: e.start.toISOString(),
      end: (e.end ?? new Date(e.start.getTime() + 3_600_000)).toISOString(),
      title: e.title ?? e.uid,
      unit: e.unit ?? null,
      where: null,
      ...(e.allDay ? { allDay: true as const } : {}),
    }))),
  } as unknown as Timetable;
}

function deadline(id: string, due: Date | null, extra: Partial<Assessment> = {}): Assessment {
  return { id, unit: 'COMP1010', name: id, due: due?.toISOString() ?? null, dueText: '', weight: null, group: '', status: 'todo', mark: null, url: null, ai: 'na', ...extra } as Assessment;
}

describe('what comes next', () => {
  it.each<[string, number, string]>([
    ['a class in 90 minutes is next', 90, 'class'],
    ['a class in 91 minutes is not; the deadline is', 91, 'deadline'],
    ['a class starting now is next', 0, 'class'],
    ['a class that started a minute ago is not', -1, 'deadline'],
  ])('%s', (_name, minutes, kind) => {
    const classes = todaysClasses(timetable([{ uid: 'lec', start: at(minutes) }]), NOW);
    const open = openDeadlineOrder([deadline('essay', at(3 * 24 * 60))], NOW);
    expect(nextUpChoice(classes, open, NOW).next?.kind).toBe(kind);
  });

  it('puts an overdue deadline before one due tomorrow, then earlier, then heavier', () => {
    const open = openDeadlineOrder(
      [
        deadline('tomorrow-light', at(24 * 60), { weight: 10 }),
        deadline('tomorrow-heavy', at(24 * 60), { weight: 40 }),
        deadline('overdue', at(-30)),
        deadline('done', at(-60), { status: 'submitted' }),
        deadline('undated', null),
      ],
      NOW,
    );
    expect(open.map((d) => d.id)).toEqual(['overdue', 'tomorrow-heavy', 'tomorrow-light']);
    expect(nextUpChoice([], open, NOW).next).toMatchObject({ kind: 'deadline', item: { id: 'overdue' } });
  });

  it('takes only timed classes of today, and leaves the chosen class out of later today', () => {
    const classes = todaysClasses(
      timetable([
        { uid: 'late', start: at(300) },
        { uid: 'soon', start: at(30) },
        { uid: 'gone', start: at(-120) },
        { uid: 'allday', start: at(0), allDay: true },
        { uid: 'tomorrow', start: at(24 * 60) },
      ]),
      NOW,
    );
    expect(classes.map((c) => c.key)).toEqual(['gone', 'soon', 'late']);
    const { next, later } = nextUpChoice(classes, [], NOW);
    expect(next).toMatchObject({ kind: 'class', item: { key: 'soon' } });
    expect(later.map((c) => c.key)).toEqual(['late']);
  });

  it('links a class of a unit to its week, another class to the calendar', () => {
    const [unitClass, other] = todaysClasses(timetable([{ uid: 'a', start: at(10), unit: 'COMP1010', title: 'COMP1010 Tutorial' }, { uid: 'b', start: at(20), unit: 'Club' }]), NOW);
    const link = nextUpLink({ kind: 'class', item: unitClass });
    expect(link.label).toMatch(/^Open (Week \d+|COMP1010)$/);
    expect(link.to).toMatch(/^\/units\/COMP1010/);
    expect(nextUpLink({ kind: 'class', item: other })).toMatchObject({ to: '/calendar', label: 'Open calendar' });
    expect(nextUpLink({ kind: 'deadline', item: openDeadlineOrder([deadline('x', at(60))], NOW)[0] })).toMatchObject({ label: 'Open deadline' });
  });
});

describe('the sentences', () => {
  const cls = (minutes: number) => ({ kind: 'class' as const, item: todaysClasses(timetable([{ uid: 'c', title: 'Lecture', start: at(minutes) }]), NOW)[0] });
  const dl = (minutes: number) => ({ kind: 'deadline' as const, item: openDeadlineOrder([deadline('Essay', at(minutes))], NOW)[0] });
  it.each<[string, ReturnType<typeof statement>]>([
    ['nothing at all', { lead: 'Nothing here yet', due: null, urgent: false }],
  ])('%s', (_n, expected) => {
    expect(statement(null, false, NOW)).toEqual(expected);
  });
  it.each<[string, Parameters<typeof statement>[0], string | null, boolean]>([
    ['something but nothing next', null, null, false],
    ['a class now', cls(0), 'is starting now', false],
    ['a class in a minute', cls(1), 'in 1 minute', false],
    ['a class in 45 minutes', cls(45), 'in 45 minutes', false],
    ['a class later', cls(75), 'at 11:15', false],
    ['a deadline in 5 hours', dl(300), 'due in 5 h', true],
    ['an overdue deadline', dl(-180), 'is overdue by 3 h', true],
    ['a deadline this week', dl(4 * 24 * 60), 'due Sunday', false],
    ['a deadline further away', dl(20 * 24 * 60), 'due 24 March', false],
  ])('%s', (_n, next, due, urgent) => {
    const s = statement(next, true, NOW);
    expect([s.due, s.urgent]).toEqual([due, urgent]);
    if (!next) expect(s.lead).toBe('Nothing due and no class soon');
  });

  it('greets by the first name', () => {
    expect([greetingName('Ada  Lovelace'), greetingName(''), greetingName(null)]).toEqual(['Hi, Ada', 'Hi', 'Hi']);
  });

  it('waves on the first showing of a day only, and not without storage', () => {
    const store = new Map<string, string>();
    const storage = { getItem: (k: string) => store.get(k) ?? null, setItem: (k: string, v: string) => void store.set(k, v) };
    expect(decideWave(NOW, storage)).toBe(true);
    expect(store.get('tessel-wave-day')).toBe('2026-03-04');
    expect(decideWave(at(60), storage)).toBe(false);
    expect(decideWave(at(24 * 60), storage)).toBe(true);
    const broken = { getItem: () => { throw new Error('denied'); }, setItem: () => {} };
    expect(decideWave(NOW, broken)).toBe(false);
  });

  it('offers starters in order, by what the day holds', () => {
    expect(starters({ dueThisWeek: 0, week: null, digestItems: 0 }).map((s) => s.label)).toEqual(["What's due next", 'Plan my study']);
    expect(starters({ dueThisWeek: 2, week: 5, digestItems: 1 }).map((s) => s.label)).toEqual(["What's due this week", 'Summarise week 5', 'Plan my study', 'What did I miss']);
  });

  it('keeps the due card to a week either side', () => {
    const open = openDeadlineOrder([deadline('late8', at(-8 * 24 * 60)), deadline('late7', at(-7 * 24 * 60)), deadline('in7', at(7 * 24 * 60)), deadline('in8', at(8 * 24 * 60))], NOW);
    expect(dueThisWeek(open, NOW).map((d) => d.id)).toEqual(['late7', 'in7']);
  });
});
