import { describe, expect, it } from 'vitest';
import { assessmentKind, overWeightText, weightSums, weightTotals } from './kinds';

describe('assessment kinds', () => {
  it.each([
    [{ name: 'Final exam' }, 'exam'],
    [{ name: 'Mid-sem test' }, 'exam'],
    [{ name: 'In-semester  test' }, 'exam'],
    [{ name: 'Weekly quiz 3' }, 'quiz'],
    [{ name: 'Multiple choice check' }, 'quiz'],
    [{ name: 'Tutorial participation' }, 'participation'],
    [{ name: 'Lab 4 worksheet' }, 'participation'],
    [{ name: 'Case study' }, 'assignment'],
    [{ name: 'Research essay' }, 'assignment'],
    // "assign" is a whole word in the list: "Assignment 1" alone matches nothing.
    [{ name: 'Assignment 1' }, 'other'],
    [{ name: 'Assignment 1', group: 'Essays' }, 'other'],
    [{ name: 'Assignment 1', group: 'Written essay tasks' }, 'assignment'],
    [{ name: 'Labour history reading' }, 'other'],
    [{ name: 'Anything', final: true }, 'exam'],
    [{ name: 'Final exam', kind: 'quiz' }, 'quiz'],
    [{ name: 'Final exam', kind: 'nonsense' }, 'exam'],
  ])('%j is of kind %s', (assessment, kind) => {
    expect(assessmentKind(assessment)).toBe(kind);
  });
});

describe('weight sums', () => {
  it('banks marked weight, counts pending weight and never leaves less than nothing', () => {
    const list = [
      { unit: 'ABCD1234', weight: 30, mark: 80 },
      { unit: 'ABCD1234', weight: 20, mark: 0 },
      { unit: 'ABCD1234', weight: 50, mark: null },
      { unit: 'ABCD1234', weight: null, mark: 100 },
      { unit: 'ABCD1234', weight: 10, mark: 'complete' },
      { unit: 'BIOL2001', weight: 90, mark: 70 },
      { unit: 'BIOL2001', weight: 40, mark: 50 },
    ];
    // Listed weights of 110: a mark out of 100 has 100 − 50 still open, and the sum is said.
    expect(weightSums(list, 'ABCD1234')).toEqual({ banked: 24, rawBanked: 2400, markedW: 50, pendingW: 60, totalW: 110, remainingW: 50 });
    expect(weightSums(list, 'BIOL2001')).toEqual({ banked: 83, rawBanked: 8300, markedW: 130, pendingW: 0, totalW: 130, remainingW: 0 });
    expect(weightSums(list, 'CHEM1001')).toEqual({ banked: 0, rawBanked: 0, markedW: 0, pendingW: 0, totalW: 0, remainingW: 100 });
    expect(overWeightText(110)).toBe('The weights add up to 110%, not 100%. Check them against the unit outline.');
    expect(overWeightText(112.5)).toBe('The weights add up to 112.5%, not 100%. Check them against the unit outline.');
    expect(overWeightText(80)).toBe('The weights add up to 80%, not 100%. Check them against the unit outline.');
    expect(overWeightText(100)).toBeNull();
    expect(overWeightText(0)).toBeNull();
    expect(overWeightText(0.1 + 0.2 + 99.7)).toBeNull();
  });

  it('leaves 100 less the marked weight open, while the projection counts only the listed weights', () => {
    const list = [
      { unit: 'ABCD1234', weight: 30, mark: 80 },
      { unit: 'ABCD1234', weight: 30, mark: null },
    ];
    expect(weightSums(list, 'ABCD1234')).toMatchObject({ markedW: 30, pendingW: 30, totalW: 60, remainingW: 70 });
    expect(weightTotals(list)).toMatchObject({ markedW: 30, pendingW: 30, totalW: 60, remainingW: 30 });
  });
});
