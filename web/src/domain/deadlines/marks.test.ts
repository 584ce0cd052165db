import { describe, expect, it } from 'vitest';
import {
  band,
  bandToShow,
  creditWeightedAverage,
  degreeWam,
  finishedWam,
  needSentence,
  neededAverage,
  parsePastResults,
  semesterAverage,
  unitProjection,
  wamByTerm,
  whatIfProjection,
  whatIfRows,
  type ProjectionAssessment,
} from './marks';
import { overWeightText } from '@/domain/calendars/kinds';

const essay: ProjectionAssessment = { id: 'a', name: 'Essay', weight: 40, mark: 80, kind: 'assignment' };
const exam: ProjectionAssessment = { id: 'x', name: 'Final exam', weight: 60, mark: null, kind: 'exam', due: '2026-06-10T09:00:00Z' };

describe('bands', () => {
  it.each([
    [100, 'HD'], [85, 'HD'], [84.99, 'D'], [75, 'D'], [65, 'CR'], [64.9, 'P'], [50, 'P'], [49.99, 'F'], [0, 'F'],
  ])('%s is %s', (mark, expected) => {
    expect(band(mark)).toBe(expected);
  });
});

describe('unit projection', () => {
  it('works out the current average, banked points and what each band needs on the final exam', () => {
    const p = unitProjection([essay, exam]);
    expect(p).toMatchObject({ totalW: 100, markedW: 40, remainingW: 60, banked: 32, current: 80, solveW: 60, otherW: 0, expect: 80 });
    expect(p.solveFor?.id).toBe('x');
    expect(p.projected).toBe(80);
    const d = p.needs.find((n) => n.band === 'D')!;
    expect(d).toEqual({ band: 'D', floor: 75, need: 72, state: 'needed' });
    expect(needSentence(p, d)).toBe('You need 72 on the final exam for a Distinction.');
    const pass = p.needs.find((n) => n.band === 'P')!;
    expect(pass).toMatchObject({ need: 30, state: 'needed' });
    const hd = p.needs.find((n) => n.band === 'HD')!;
    expect(hd).toMatchObject({ need: 89, state: 'needed' });
    // Projected 80 is a D, so the D is the band to show.
    expect(bandToShow(p)?.band).toBe('D');
  });

  it('keeps banked in percentage points with one decimal while the needs use the full sum', () => {
    const p = unitProjection([
      { id: 'q', name: 'Quiz', weight: 15, mark: 73 },
      { id: 'x', name: 'Final exam', weight: 85, mark: null, kind: 'exam' },
    ]);
    expect(p.banked).toBe(11);
    // (75 × 100 − 1095) / 85 = 75.35 → 76; 10.95 rounded to 11 would give 75.
    expect(p.needs.find((n) => n.band === 'D')?.need).toBe(76);
  });

  it('lifts the need on a hurdle exam to the hurdle', () => {
    const p = unitProjection([essay, exam], { hurdles: { x: 50 } });
    expect(p.needs.find((n) => n.band === 'P')).toMatchObject({ need: 50, state: 'needed' });
    expect(p.hurdles).toMatchObject([{ min: 50, mark: null, state: 'pending' }]);
    const flagged = unitProjection([essay, { ...exam, hurdle: true }]);
    expect(flagged.needs[0].need).toBe(50);
    const met = unitProjection([{ ...essay, hurdle: true }, exam], { hurdles: { a: 85 } });
    expect(met.hurdles.map((h) => h.state)).toEqual(['missed']);
  });

  it('shows a whole-number need as that number despite floating-point error', () => {
    // (50 × 16.1 − 50 × 5) / 11.1 is 50.000000000000014 in floating point.
    const p = unitProjection([
      { id: 'q', name: 'Quiz', weight: 5, mark: 50 },
      { id: 'x', name: 'Final exam', weight: 11.1, mark: null, kind: 'exam' },
    ]);
    expect(p.needs[0]).toMatchObject({ band: 'P', need: 50, state: 'needed' });
  });

  it('says secured or missed once everything is marked, with the same tolerance', () => {
    const done = unitProjection([
      { id: 'a', name: 'A', weight: 50, mark: 70 },
      { id: 'b', name: 'B', weight: 50, mark: 60 },
    ]);
    expect(done.needs.map((n) => n.state)).toEqual(['secured', 'secured', 'missed', 'missed']);
    expect(needSentence(done, done.needs[0])).toBe('A Pass is secured.');
    expect(needSentence(done, done.needs[2])).toBe('Everything is marked, and the unit finished below a Distinction.');
    // 0.1 × 65 + 0.2 × 65 ... sums just under 65 in floating point.
    const edge = unitProjection([
      { id: 'a', name: 'A', weight: 0.1, mark: 65 },
      { id: 'b', name: 'B', weight: 0.2, mark: 65 },
      { id: 'c', name: 'C', weight: 99.7, mark: 65 },
    ]);
    expect(edge.needs.find((n) => n.band === 'CR')?.state).toBe('secured');
  });

  it('marks nothing and no weights as out of reach everywhere', () => {
    const p = unitProjection([{ id: 'a', name: 'Essay', weight: null, mark: null }]);
    expect(p.needs.every((n) => n.state === 'out-of-reach')).toBe(true);
    expect(p.unweighted).toHaveLength(1);
    expect(p.projected).toBeNull();
    expect(needSentence(p, p.needs[0])).toBeNull();
  });

  it('solves across what is left without an exam, and reports out of reach and secured', () => {
    const p = unitProjection([
      { id: 'a', name: 'Essay', weight: 50, mark: 100 },
      { id: 'b', name: 'Report', weight: 50, mark: null },
    ]);
    expect(p.solveFor).toBeNull();
    expect(p.needs.find((n) => n.band === 'P')?.state).toBe('secured');
    expect(needSentence(p, p.needs[0])).toBe('A Pass is secured, whatever happens on what is left.');
    const hd = p.needs.find((n) => n.band === 'HD')!;
    expect(needSentence(p, hd)).toBe('You need 70 across what is left for a High Distinction.');
    const low = unitProjection([
      { id: 'a', name: 'Essay', weight: 50, mark: 20 },
      { id: 'b', name: 'Test 2', weight: 50, mark: null, kind: 'exam' },
    ]);
    const lowHd = low.needs.find((n) => n.band === 'HD')!;
    expect(lowHd.state).toBe('out-of-reach');
    expect(needSentence(low, lowHd)).toBe('A High Distinction is out of reach: it would take more than 100 on Test 2.');
  });

  it('solves for the heaviest unmarked exam, the earlier one on a tie, and counts the rest at the expectation', () => {
    const p = unitProjection(
      [
        { id: 'm', name: 'Midsem exam', weight: 20, mark: null, due: '2026-04-01T00:00:00Z' },
        { id: 'f', name: 'Final exam', weight: 20, mark: null, due: '2026-06-01T00:00:00Z' },
        { id: 'e', name: 'Essay', weight: 60, mark: 70 },
      ],
      { expect: 150 },
    );
    expect(p.solveFor?.id).toBe('m');
    expect(p.expect).toBe(100);
    expect(p.otherW).toBe(20);
  });
});

describe('averages', () => {
  const past = [
    { code: 'ABCD1001', mark: 80, credit: 6, term: 'S1 2025' },
    { code: 'ABCD1002', mark: 60, credit: 12, term: 'S2 2025' },
    { code: 'ABCD1003', mark: 90, credit: 6, term: 'S1 2025' },
    { code: 'ABCD1004', mark: Number.NaN, credit: 6, term: 'S1 2025' },
  ];

  it('weights marks by credit and skips entries that do not count', () => {
    expect(creditWeightedAverage([{ mark: 70, credit: 0 }, { mark: 'x', credit: 6 }])).toBeNull();
    expect(finishedWam(past)).toEqual({ value: (80 * 6 + 60 * 12 + 90 * 6) / 24, units: 3, credit: 24 });
  });

  it('counts current units at six credit points in the semester and degree averages', () => {
    const units = [{ score: 70 }, { score: null }, { score: 80 }];
    expect(semesterAverage(units)).toEqual({ value: 75, units: 2, credit: 12 });
    expect(degreeWam(past, units)?.value).toBeCloseTo((80 * 6 + 60 * 12 + 90 * 6 + 70 * 6 + 80 * 6) / 36, 10);
  });

  it('groups past results by term in order of first appearance', () => {
    const terms = wamByTerm(past);
    expect(terms.map((t) => [t.term, t.wam?.value])).toEqual([
      ['S1 2025', 85],
      ['S2 2025', 60],
    ]);
  });

  it('projects what-if averages and the average needed on the rest', () => {
    const units = [
      { code: 'ABCD1234', score: 70 },
      { code: 'WXYZ5678', score: null },
    ];
    const assessments = [
      { unit: 'ABCD1234', weight: 40, mark: 80 },
      { unit: 'ABCD1234', weight: 60, mark: null },
    ];
    const rows = whatIfRows(units, assessments);
    expect(rows[0]).toMatchObject({ banked: 32, markedW: 40, remainingW: 60 });
    expect(rows[1]).toMatchObject({ banked: 0, remainingW: 100 });
    const p = whatIfProjection(rows, { WXYZ5678: 60 });
    expect(p.units.map((u) => u.projected)).toEqual([32 + 0.7 * 60, 60]);
    expect(p.average).toBe((74 + 60) / 2);
    // (75 × 2 − 32) / 1.6
    expect(neededAverage(75, rows)).toBeCloseTo(73.75, 10);
    expect(neededAverage(75, [{ code: 'A', score: 80, banked: 80, markedW: 100, remainingW: 0 }])).toBeNull();
  });
});

describe('the overview and the What-if card, each by its own rule', () => {
  // 25% marked at 80; a 65% exam and, added by the student, a 10% poster and a 10% quiz.
  const base = [
    { id: 'a', unit: 'ABCD1234', name: 'Essay', weight: 25, mark: 80 },
    { id: 'x', unit: 'ABCD1234', name: 'Final exam', weight: 65, mark: null, kind: 'exam' },
  ];
  const poster = { id: 'p', unit: 'ABCD1234', name: 'Poster', weight: 10, mark: null };
  const quiz = { id: 'q', unit: 'ABCD1234', name: 'Quiz', weight: 10, mark: null };
  it.each([
    // total, overview still to come, overview projected at 70, What-if to go, What-if projected at 70
    ['weights of 90', base, 90, 65, (2000 + 70 * 65) / 90, 75, 20 + 0.7 * 75],
    ['weights of 100', [...base, poster], 100, 75, (2000 + 70 * 75) / 100, 75, 20 + 0.7 * 75],
    ['weights of 110', [...base, poster, quiz], 110, 85, (2000 + 70 * 85) / 110, 75, 20 + 0.7 * 75],
  ])('with %s', (_, list, total, still, projected, toGo, whatIf) => {
    const overview = unitProjection(list, { expect: 70 });
    expect(overview).toMatchObject({ totalW: total, remainingW: still });
    expect(overview.projected).toBeCloseTo(projected, 10);
    const [row] = whatIfRows([{ code: 'ABCD1234', score: 80 }], list);
    expect(row).toMatchObject({ banked: 20, markedW: 25, remainingW: toGo });
    expect(whatIfProjection([row], { ABCD1234: 70 }).units[0].projected).toBeCloseTo(whatIf, 10);
  });
});

describe('projection over the listed weights', () => {
  // 62.8% marked at 77.9; the rest listed as work with no exam among it, so
  // the needs are about what is left. Figures worked by hand from the rule:
  // need = (floor × totalW − banked) / remainingW, projected over totalW.
  const marked = { id: 'm', name: 'Coursework', weight: 62.8, mark: 77.9 };
  it.each([
    [80, 17.2, { P: ['secured', null], CR: ['needed', 18], D: ['needed', 65], HD: ['out-of-reach', null] }, 77.9215],
    [100, 37.2, { P: ['needed', 3], CR: ['needed', 44], D: ['needed', 71], HD: ['needed', 97] }, 77.9372],
    [110, 47.2, { P: ['needed', 13], CR: ['needed', 48], D: ['needed', 72], HD: ['needed', 95] }, 77.9429],
  ] as const)('with weights adding up to %i', (total, remaining, needs, projected) => {
    const list = [marked, { id: 'r', name: 'Report', weight: Math.round((total - 62.8) * 10) / 10, mark: null }];
    const p = unitProjection(list);
    expect(p).toMatchObject({ totalW: total, markedW: 62.8, remainingW: remaining, expect: 78 });
    expect(p.projected).toBeCloseTo(projected, 3);
    expect(Object.fromEntries(p.needs.map((n) => [n.band, [n.state, n.need]]))).toEqual(needs);
    // The What-if card leaves 100 − 62.8 open, whatever the listed total.
    const [row] = whatIfRows([{ code: 'ABCD1234', score: null }], list.map((a) => ({ ...a, unit: 'ABCD1234' })));
    expect(row.remainingW).toBeCloseTo(37.2, 9);
    // The sum is said whenever it is not 100.
    expect(overWeightText(p.totalW)).toBe(total === 100 ? null : `The weights add up to ${total}%, not 100%. Check them against the unit outline.`);
  });

  it('words the needs of weights adding up to 80 as the rule has them', () => {
    const p = unitProjection([marked, { id: 'r', name: 'Report', weight: 17.2, mark: null }]);
    expect(p.needs.map((n) => needSentence(p, n))).toEqual([
      'A Pass is secured, whatever happens on what is left.',
      'You need 18 across what is left for a Credit.',
      'You need 65 across what is left for a Distinction.',
      'A High Distinction is out of reach: it would take more than 100 across what is left.',
    ]);
  });
});

describe('past results parser', () => {
  it('reads columns by name from a comma-separated header', () => {
    const text = 'Unit Code, Unit Name, Credit Points, Mark\nABCD1234,"Intro, with ""quotes""",6,78\nWXYZ5678,Stats,12,65.5';
    const { rows, skipped } = parsePastResults(text, 'S1 2025');
    expect(skipped).toEqual([]);
    expect(rows).toEqual([
      { code: 'ABCD1234', name: 'Intro, with "quotes"', mark: 78, credit: 6, term: 'S1 2025' },
      { code: 'WXYZ5678', name: 'Stats', mark: 65.5, credit: 12, term: 'S1 2025' },
    ]);
  });

  it('takes the last valid mark of a tab-separated line without a header', () => {
    const { rows } = parsePastResults('ABCD1234\tIntro\t6\t78');
    expect(rows).toEqual([{ code: 'ABCD1234', name: 'Intro', mark: 78, credit: 6, term: 'Imported' }]);
  });

  it('skips lines without a mark or a code, and ignores lines with neither digit nor code', () => {
    const { rows, skipped } = parsePastResults('ABCD1234 Intro 6 78\nSome heading\nabc 123\nWXYZ5678\tStats\tpending');
    expect(rows).toEqual([]);
    expect(skipped).toEqual([
      { line: 'ABCD1234 Intro 6 78', why: 'No mark between 0 and 100 for ABCD1234' },
      { line: 'abc 123', why: 'No unit code in it' },
      { line: 'WXYZ5678\tStats\tpending', why: 'No mark between 0 and 100 for WXYZ5678' },
    ]);
  });

  it('falls back to 6 credit points outside 0 to 48 and uses the term column', () => {
    const text = 'Code\tCP\tResult\tSemester\nABCD1234\t0\t70\tS2 2024\nWXYZ5678\t50\t80\t';
    const { rows } = parsePastResults(text);
    expect(rows.map((r) => [r.credit, r.term, r.name])).toEqual([
      [6, 'S2 2024', 'S2 2024'],
      [6, 'Imported', 'WXYZ5678'],
    ]);
  });

  it('does not take a result line whose cells name a header word for a header', () => {
    const { rows } = parsePastResults('ABCD1234\tFinal project\t6\t81');
    expect(rows).toEqual([{ code: 'ABCD1234', name: 'Final project', mark: 81, credit: 6, term: 'Imported' }]);
  });
});
