import { afterAll, describe, expect, it } from 'vitest';
import { dateLabel, daysBetween, makeTerm, minutesOfText, phaseLabel, relativeDays, teachingWeek, weekOrPrevious } from '.';

const ZONE = process.env.TZ;
afterAll(() => {
  process.env.TZ = ZONE;
});

const day = (key: string, time = '12:00') => new Date(`${key}T${time}`);

// Sydney leaves daylight saving on Sun 5 Apr 2026, the day before S1's break,
// and enters it on Sun 4 Oct 2026, the last day of S2's break: counting days
// across either must not slip a week.
describe.each(['UTC', 'Australia/Sydney'])('the teaching calendar in %s', (zone) => {
  process.env.TZ = zone;

  it.each([
    // S1 2026: starts Mon 23 Feb, break from Mon 6 Apr after week 6.
    ['2026-02-22', null, null],
    ['2026-02-23', 1, 1],
    ['2026-03-01', 1, 1],
    ['2026-03-02', 2, 2],
    ['2026-04-05', 6, 6],
    ['2026-04-06', 'break', 6],
    ['2026-04-12', 'break', 6],
    ['2026-04-13', 7, 7],
    ['2026-05-31', 13, 13],
    ['2026-06-01', null, null],
    // S2 2026: break after week 8, across the October change.
    ['2026-09-27', 8, 8],
    ['2026-10-04', 'break', 8],
    ['2026-10-05', 9, 9],
  ] as const)('%s is week %s (or the week before: %s)', (key, week, previous) => {
    process.env.TZ = zone;
    for (const time of ['00:00', '12:00', '23:59']) {
      expect(teachingWeek(day(key, time))).toBe(week);
      expect(weekOrPrevious(day(key, time))).toBe(previous);
    }
  });

  it.each([
    ['2026-02-23', 'teaching', 'Week 1 of 13', 'STUVAC in 14 weeks'],
    ['2026-05-20', 'teaching', 'Week 12 of 13', 'STUVAC in 12 days'],
    ['2026-04-08', 'break', 'Mid-semester break', 'Week 7 from Mon 13 Apr'],
    ['2026-06-01', 'stuvac', 'STUVAC', 'Exams in 8 days'],
    ['2026-06-08', 'stuvac', 'STUVAC', 'Exams tomorrow'],
    ['2026-06-09', 'exams', 'Exam period', 'Ends Sat 27 Jun'],
    ['2026-06-27', 'exams', 'Exam period', 'Ends Sat 27 Jun'],
    // S1 2026 has no results day: the next term is named.
    ['2026-06-28', 'over', 'Semester over', 'S2 starts Mon 3 Aug'],
    ['2026-12-05', 'exams', 'Exam period', 'Ends Sat 5 Dec'],
    ['2026-12-06', 'over', 'Semester over', 'Results Thu 17 Dec'],
    ['2026-12-16', 'over', 'Semester over', 'Results Thu 17 Dec'],
    ['2026-12-17', 'over', 'Semester over', 'S1 starts Mon 22 Feb 2027'],
    // 2027 terms take STUVAC and exams from their start and break.
    ['2027-05-30', 'teaching', 'Week 13 of 13', 'STUVAC tomorrow'],
    ['2027-05-31', 'stuvac', 'STUVAC', 'Exams in 7 days'],
    ['2027-06-19', 'exams', 'Exam period', 'Ends Sat 19 Jun'],
    ['2027-11-27', 'exams', 'Exam period', 'Ends Sat 27 Nov'],
    ['2027-11-28', 'over', 'Semester over', null],
  ])('%s reads %s: %s · %s', (key, phase, label, detail) => {
    process.env.TZ = zone;
    expect(phaseLabel(day(key))).toEqual({ phase, label, detail });
  });

  it('counts days by the calendar, not by 24-hour spans', () => {
    process.env.TZ = zone;
    expect(daysBetween(day('2026-04-04', '23:30'), day('2026-04-06', '00:10'))).toBe(2);
    expect(daysBetween(day('2026-10-03', '00:10'), day('2026-10-05', '23:50'))).toBe(2);
  });
});

describe('date texts', () => {
  it.each([
    [0, 'today'],
    [-3, 'today'],
    [1, 'tomorrow'],
    [13, 'in 13 days'],
    [14, 'in 2 weeks'],
    [20, 'in 3 weeks'],
  ])('%i days ahead reads "%s"', (n, text) => {
    const from = new Date(2026, 2, 1, 18);
    expect(relativeDays(from, new Date(2026, 2, 1 + n, 8))).toBe(text);
  });

  it('names the year only when it is not the current one', () => {
    const now = new Date(2026, 11, 20);
    expect(dateLabel(new Date(2026, 2, 3), now)).toBe('Tue 3 Mar');
    expect(dateLabel(new Date(2027, 1, 22), now)).toBe('Mon 22 Feb 2027');
  });

  it('reads clock texts as minutes', () => {
    expect(minutesOfText('09:30')).toBe(570);
    expect(minutesOfText('7:05')).toBe(425);
    expect(minutesOfText('soon')).toBeNaN();
  });
});

describe('a term without a break', () => {
  const term = makeTerm({ label: 'S3 2030', start: '2030-01-07' });

  it('runs thirteen weeks straight into STUVAC and a thirteen-day exam period', () => {
    expect(teachingWeek(new Date(2030, 0, 7), [term])).toBe(1);
    expect(teachingWeek(new Date(2030, 3, 7), [term])).toBe(13);
    expect(phaseLabel(new Date(2030, 3, 8), [term]).phase).toBe('stuvac');
    expect(phaseLabel(new Date(2030, 3, 15), [term]).phase).toBe('exams');
    expect(phaseLabel(new Date(2030, 3, 27), [term]).phase).toBe('exams');
    expect(phaseLabel(new Date(2030, 3, 28), [term]).phase).toBe('over');
  });
});
