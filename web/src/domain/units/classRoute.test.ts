import { describe, expect, it } from 'vitest';
import { makeTerm } from '@/domain/semester';
import { classRoute, classRouteAt } from './classRoute';

describe('classRoute', () => {
  it.each([
    [{ unit: 'ABCD1234', title: 'Lecture 3' }, 4, '/units/ABCD1234/weeks/4?stream=lecture'],
    [{ unit: 'ABCD1234', title: 'Tutorial 3' }, 4, '/units/ABCD1234/weeks/4?stream=tutorial'],
    [{ unit: 'ABCD1234', title: 'Labs' }, 13, '/units/ABCD1234/weeks/13?stream=tutorial'],
    // Both kinds or neither: a lecture.
    [{ unit: 'ABCD1234', title: 'Lecture and Tutorial' }, 2, '/units/ABCD1234/weeks/2?stream=lecture'],
    [{ unit: 'ABCD1234', title: 'Seminar' }, 2, '/units/ABCD1234/weeks/2?stream=lecture'],
    // No anchor week: the weeks page without a week.
    [{ unit: 'ABCD1234', title: 'Lecture' }, null, '/units/ABCD1234/weeks'],
    // Not a unit code as written: the units list.
    [{ unit: 'abcd1234', title: 'Lecture' }, 4, '/units'],
    [{ unit: 'ABCD123', title: 'Lecture' }, 4, '/units'],
    [{ unit: ' ABCD1234', title: 'Lecture' }, 4, '/units'],
    [{ unit: null, title: 'Lecture' }, 4, '/units'],
  ])('%o in week %s opens %s', (cls, week, route) => {
    expect(classRoute(cls, week)).toBe(route);
  });

  // Weeks 1-6 from Monday 23 February, the break from 6 April, week 7 from 13 April.
  const terms = [makeTerm({ label: 'S1', start: '2026-02-23', breakStart: '2026-04-06' })];
  it.each([
    [new Date(2026, 1, 23, 9), '/units/ABCD1234/weeks/1?stream=tutorial'],
    [new Date(2026, 3, 8, 9), '/units/ABCD1234/weeks/6?stream=tutorial'],
    [new Date(2026, 3, 13, 9), '/units/ABCD1234/weeks/7?stream=tutorial'],
    [new Date(2026, 0, 5, 9), '/units/ABCD1234/weeks'],
  ])('at %s the anchor week gives %s', (moment, route) => {
    expect(classRouteAt({ unit: 'ABCD1234', title: 'Workshop' }, moment, terms)).toBe(route);
  });
});
