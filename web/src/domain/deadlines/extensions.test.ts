import { describe, expect, it } from 'vitest';
import {
  NOT_ELIGIBLE,
  considerationText,
  extensionPhase,
  extensionText,
  extensionWindow,
  specialConsiderationDeadline,
  timeline,
} from './extensions';

const at = (y: number, m: number, d: number, h = 23, min = 59) => new Date(y, m - 1, d, h, min);

describe('simple extension window', () => {
  const due = at(2026, 3, 6); // Friday 23:59
  const window = extensionWindow(due, 'assignment', false);

  it('opens at 00:01 four days before the due day and closes at the due time', () => {
    expect(window).toMatchObject({ eligible: true, opens: at(2026, 3, 2, 0, 1), closes: due });
  });

  it.each([
    [at(2026, 3, 1, 12, 0), 'not-open', 'Simple extension: you can ask from Mon 2 Mar until Fri 6 Mar, 23:59, for up to 5 days.'],
    [at(2026, 3, 2, 0, 1), 'open', 'Simple extension: you can ask now, until Fri 6 Mar, 23:59, for up to 5 days.'],
    [due, 'open', 'Simple extension: you can ask now, until Fri 6 Mar, 23:59, for up to 5 days.'],
    [at(2026, 3, 7, 0, 0), 'closed', 'The simple extension window closed Fri 6 Mar, 23:59.'],
  ])('at %s is %s', (now, phase, text) => {
    expect(extensionPhase(window, now)).toBe(phase);
    expect(extensionText(window, now)).toBe(text);
  });

  it.each([
    ['exam', false, due, NOT_ELIGIBLE.exam],
    ['assignment', true, due, NOT_ELIGIBLE.group],
    ['quiz', false, null, NOT_ELIGIBLE.undated],
  ] as const)('refuses %s (group %s, due %s)', (kind, group, d, reason) => {
    const w = extensionWindow(d, kind, group);
    expect(w).toEqual({ eligible: false, reason });
    expect(extensionPhase(w, due)).toBe('none');
    expect(extensionText(w, due)).toBe(reason);
  });
});

describe('special consideration', () => {
  it.each([
    ['a Friday, over the weekend', at(2026, 3, 6), at(2026, 3, 11)],
    ['Thursday before Easter, over the holidays', at(2026, 4, 2, 17, 0), at(2026, 4, 9)],
    ['a Friday before the Anzac Day weekend', at(2026, 4, 24, 12, 0), at(2026, 4, 30)],
    ['Christmas Eve 2027', at(2027, 12, 24, 9, 0), at(2027, 12, 31)],
  ])('from %s', (_, due, deadline) => {
    expect(specialConsiderationDeadline(due)).toEqual(deadline);
  });

  it('says when a year has no public holidays listed, and when the deadline has passed', () => {
    const deadline = specialConsiderationDeadline(at(2028, 3, 6)); // Monday
    expect(deadline).toEqual(at(2028, 3, 9));
    expect(considerationText(deadline, at(2026, 3, 1))).toBe(
      "Special consideration: apply by Thu 9 Mar 2028, 11:59 pm (weekends skipped; that year's public holidays are not listed yet).",
    );
    const known = specialConsiderationDeadline(at(2026, 3, 6));
    expect(considerationText(known, at(2026, 3, 1))).toBe('Special consideration: apply by Wed 11 Mar, 11:59 pm.');
    expect(considerationText(known, at(2026, 3, 12, 0, 0))).toBe('Special consideration closed Wed 11 Mar, 11:59 pm.');
  });
});

describe('timeline', () => {
  it('has nothing to work out without a due time', () => {
    expect(timeline(null, 'assignment', false, at(2026, 3, 1))).toBeNull();
  });

  it('runs from two days before the window to the day after the deadline, marking each kind of day', () => {
    const t = timeline(at(2026, 3, 6), 'assignment', false, at(2026, 3, 4, 10, 0))!;
    expect(t.days[0].date).toEqual(at(2026, 2, 28, 0, 0));
    expect(t.days[t.days.length - 1].date).toEqual(at(2026, 3, 12, 0, 0));
    const flags = (f: 'window' | 'due' | 'consideration' | 'today') => t.days.filter((d) => d[f]).map((d) => d.date.getDate());
    expect(flags('window')).toEqual([2, 3, 4, 5]);
    expect(flags('due')).toEqual([6]);
    expect(flags('consideration')).toEqual([7, 8, 9, 10, 11]);
    expect(flags('today')).toEqual([4]);
    expect(t.legend).toEqual(['Today', 'Extension window', 'Due', 'Special consideration']);
  });

  it('shows group work and past deadlines with the consideration rule only, widening to a nearby today', () => {
    const t = timeline(at(2026, 3, 6), 'assignment', true, at(2026, 3, 18, 9, 0))!;
    expect(t.extension).toBe(NOT_ELIGIBLE.group);
    expect(t.consideration).toBe('Special consideration closed Wed 11 Mar, 11:59 pm.');
    expect(t.days[0].date).toEqual(at(2026, 2, 28, 0, 0));
    expect(t.days[t.days.length - 1].date).toEqual(at(2026, 3, 18, 0, 0));
    expect(t.legend).toEqual(['Today', 'Due', 'Special consideration']);
    const far = timeline(at(2026, 3, 6), 'exam', false, at(2026, 5, 1))!;
    expect(far.days.some((d) => d.today)).toBe(false);
    expect(far.legend).toEqual(['Due', 'Special consideration']);
  });
});
