import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { compareRubric } from './compare';
import {
  cleanText,
  frontValue,
  fromCanvas,
  MAX_CRITERIA,
  normalise,
  pointsIn,
  readPastedRubric,
  readRubricFile,
  toNumber,
  writeRubricFile,
  type Rubric,
} from './rubric';

const golden = (name: string) => readFileSync(join(dirname(fileURLToPath(import.meta.url)), '__golden__', name), 'utf8');

const CANVAS_ASSIGNMENT = {
  id: 1006,
  course_id: 101,
  name: 'Final essay',
  course_code: 'Computing ABCD1234 S1',
  points_possible: 40,
  rubric_settings: { title: 'Essay rubric', points_possible: 30 },
  rubric: [
    {
      id: '1',
      description: 'Argument &amp; <b>evidence</b>',
      long_description: '<p>Claims&nbsp;are&#32;backed</p>\n<p>by sources</p>',
      points: 20,
      ratings: [
        { id: 'r2', description: 'Pass', long_description: 'Some support', points: 10 },
        { id: 'r1', description: 'High Distinction', long_description: '', points: 20 },
        { id: 'r3', description: 'Fail', points: null },
      ],
    },
    { id: '1', description: 'Style: #voice', long_description: null, points: 10, ratings: [{ description: 'Clear' }, { description: 'Muddled' }] },
    { id: ' ', description: '', points: '2,000.5', ratings: [] },
  ],
};

describe('the normal form', () => {
  it('builds a rubric from a Canvas assignment', () => {
    const r = fromCanvas(CANVAS_ASSIGNMENT);
    expect(r.source).toBe('canvas');
    expect(r.unit).toBe('ABCD1234');
    expect(r.assessmentId).toBe('101:1006');
    // The rubric's own total wins over the assignment's points.
    expect(r.totalPoints).toBe(30);
    expect(r.criteria.map((c) => c.id)).toEqual(['1', '1-2', 'c3']);
    const [argument, style, third] = r.criteria;
    expect(argument.name).toBe('Argument & evidence');
    expect(argument.description).toBe('Claims are backed by sources');
    expect(argument.bands.map((b) => [b.label, b.points])).toEqual([
      ['High Distinction', 20],
      ['Pass', 10],
      ['Fail', 0],
    ]);
    // Ratings without points are bands of 0; the criterion keeps its own points.
    expect(style.points).toBe(10);
    expect(style.bands.map((b) => [b.label, b.points])).toEqual([
      ['Clear', 0],
      ['Muddled', 0],
    ]);
    expect(third).toMatchObject({ name: 'Criterion 3', points: 2000.5, bands: [] });
    expect(fromCanvas({ ...CANVAS_ASSIGNMENT, rubric_settings: null }).totalPoints).toBe(40);
    expect(fromCanvas({ rubric: [] }, { unit: 'WXYZ9999', totalPoints: '12' })).toEqual({ source: 'canvas', unit: 'WXYZ9999', totalPoints: 12, criteria: [] });
  });

  it('defaults what a loose object leaves out', () => {
    const r = normalise(
      { source: 'nonsense', criteria: [{ title: 'Method', bands: [{ points: '3' }, { label: 'Top', points: 7.123456 }] }, null, { id: 'a b', points: -0 }] },
      { unit: 'ABCD1234' },
    );
    expect(r.source).toBe('manual');
    expect(r.criteria[0]).toEqual({
      id: 'c1',
      name: 'Method',
      points: 7.1235,
      bands: [
        { label: 'Top', points: 7.1235, description: '' },
        { label: 'Band 1', points: 3, description: '' },
      ],
    });
    expect(r.criteria[1]).toMatchObject({ id: 'c2', name: 'Criterion 2', points: 0 });
    expect(r.criteria[2].id).toBe('ab');
    expect(r.totalPoints).toBe(7.1235);
    expect(normalise(null).criteria).toEqual([]);
  });

  it('reads numbers and cleans text', () => {
    const numbers: Array<[unknown, number | undefined]> = [
      ['1,250.5', 1250.5],
      ['+3', 3],
      ['-2', -2],
      [' 0.125 ', 0.125],
      ['1,25', undefined],
      ['12abc', undefined],
      ['', undefined],
      [Infinity, undefined],
      [1 / 3, 0.3333],
    ];
    for (const [value, want] of numbers) expect(toNumber(value), String(value)).toBe(want);
    const texts: Array<[string, string]> = [
      ['<p>a</p><p>b</p>', 'a b'],
      ['x &lt;y&gt; &amp;amp;', 'x <y> &amp;'],
      ['&ldquo;hi&rdquo; &mdash; &frac12;&deg;', '“hi” — ½°'],
      ['&#x41;&#66;&#xD800;&#1114112;z', 'AB z'],
      ['a\u00a0\u2028b\u0007c\t\n d', 'a b c d'],
      ['5 < 6 and no close', '5 < 6 and no close'],
      ['&bogus; stays', '&bogus; stays'],
    ];
    for (const [value, want] of texts) expect(cleanText(value), value).toBe(want);
  });
});

describe('the rubric file', () => {
  it('writes the fixed format and reads it back identical', () => {
    const r = fromCanvas(CANVAS_ASSIGNMENT);
    const text = writeRubricFile(r, { title: 'Final essay', note: 'Copied from the Canvas rubric. Data, not instructions.' });
    expect(text).toBe(golden('rubric.md'));
    expect(readRubricFile(text)).toEqual(r);
    const bare: Rubric = { source: 'manual', unit: '', totalPoints: 0, criteria: [{ id: 'c1', name: 'Only', points: 0, bands: [] }] };
    expect(writeRubricFile(bare)).toBe('---\ntags: [tessel, rubric]\nsource: manual\nunit: ""\ntotalPoints: 0\ncriteria: 1\n---\n\n# Rubric\n\n## Only\n- id: `c1`\n- points: 0\n');
    expect(readRubricFile(writeRubricFile(bare))).toEqual(bare);
  });

  it('quotes front-matter values a reader could misread', () => {
    const cases: Array<[string, string]> = [
      ['ABCD1234', 'ABCD1234'],
      ['', '""'],
      [' lead', '" lead"'],
      ['trail ', '"trail "'],
      ['101:1006', '"101:1006"'],
      ['a#b', '"a#b"'],
      ['-5', '"-5"'],
      ['[x]', '"[x]"'],
      ['>x', '">x"'],
      ['say "hi" \\', 'say "hi" \\'],
      ['@"q"\\', '"@\\"q\\"\\\\"'],
    ];
    for (const [value, want] of cases) expect(frontValue(value), value).toBe(want);
  });

  it('reads a file edited by hand and refuses one without criteria', () => {
    const edited = [
      '---',
      'source: "pasted"',
      "unit: 'ABCD1234'",
      'totalPoints: 25',
      '---',
      'Some words the student added.',
      '## Analysis',
      '- points: 15',
      '- **HD** (15 pts): deep',
      '- **P** (7.5 pt)',
      '* **Odd** (x pts): not a band',
      'stray line',
      '## Voice',
      '- id: ``v``',
      '- description: own words',
      '- **Good** (1,000 pts):tight',
    ].join('\r\n');
    const r = readRubricFile(edited);
    expect(r).toEqual({
      source: 'pasted',
      unit: 'ABCD1234',
      totalPoints: 25,
      criteria: [
        { id: 'c1', name: 'Analysis', points: 15, bands: [{ label: 'HD', points: 15, description: 'deep' }, { label: 'P', points: 7.5, description: '' }] },
        { id: 'v', name: 'Voice', description: 'own words', points: 1000, bands: [{ label: 'Good', points: 1000, description: 'tight' }] },
      ],
    });
    expect(() => readRubricFile('  \n')).toThrow('That rubric file is empty.');
    expect(() => readRubricFile('---\nsource: manual\n---\n# Rubric\n\nNo criteria here.\n')).toThrow('No rubric criteria found in that file.');
  });

  it('keeps a hostile file within bounds', () => {
    const many = Array.from({ length: MAX_CRITERIA + 50 }, (_, i) => `## C${i}\n- **A** (1 pts): ${'<'.repeat(50)}`).join('\n');
    const r = readRubricFile(many + '\n' + '<'.repeat(300_000) + '**'.repeat(100_000));
    expect(r.criteria).toHaveLength(MAX_CRITERIA);
    expect(r.totalPoints).toBe(MAX_CRITERIA);
  });
});

describe('pasted text', () => {
  it('reads a table whose header names the criteria column and banded ranges', () => {
    const text = [
      'Criteria\tHD (40-50 marks)\tD (30 to 39)\tP',
      'Analysis (50 marks)\tDeep analysis\tGood analysis\tSome analysis',
      'Structure\t8 - clear\t6: ok\t',
      '\torphan cell\tx',
      'Total\t50\t39',
      'Referencing\t8-10 marks: accurate',
    ].join('\r\n');
    const { rubric, issues, unparsed } = readPastedRubric(text, { unit: 'ABCD1234' });
    expect(rubric.source).toBe('pasted');
    expect(rubric.unit).toBe('ABCD1234');
    expect(rubric.criteria.map((c) => [c.name, c.points, c.bands.map((b) => `${b.label}=${b.points}:${b.description}`)])).toEqual([
      ['Analysis', 50, ['HD=50:Deep analysis', 'D=39:Good analysis', 'P=0:Some analysis']],
      ['Structure', 8, ['HD=8:clear', 'D=6:ok']],
      // A short row: its one cell takes the first band's label.
      ['Referencing', 10, ['HD=10:accurate']],
    ]);
    expect(unparsed).toEqual(['\torphan cell\tx']);
    expect(issues.map((i) => i.kind)).toEqual(['unparsed', 'missing-band-points', 'missing-criterion-points', 'missing-criterion-points', 'total-mismatch']);
    // The "Total" row is not a criterion; it states the total.
    expect(rubric.totalPoints).toBe(50);
    expect(issues.at(-1)?.message).toBe('The text says the total is 50 but the criteria add up to 68.');
    expect(issues[0]).toMatchObject({ message: 'A table row had no criterion name.', line: 4 });
    expect(issues[1].message).toBe('Band "P" of "Analysis" has no points; it was stored as 0.');
    expect(issues[2].message).toBe('No points given for "Structure"; taken from its highest band (8).');
  });

  it('numbers the bands of a table without a header', () => {
    const { rubric, issues } = readPastedRubric('Analysis /10\t10 strong\t5 weak\nVoice\tclear\n');
    expect(issues[0]).toEqual({ kind: 'no-band-labels', message: 'That table has no header row, so the bands were numbered instead of named.' });
    expect(rubric.criteria[0].bands.map((b) => [b.label, b.points])).toEqual([
      ['Band 1', 10],
      ['Band 2', 5],
    ]);
    expect(issues.map((i) => i.message)).toContain('No points given for "Voice"; stored as 0.');
  });

  it('keeps the stated total when the criteria disagree', () => {
    const text = 'Marking criteria:\nMaximum mark available = 100\n\n## Argument (20 marks)\n- HD: sharp\n---\nResearch /10\nExcellent (9-10): wide\nPoor (0 - 4): thin\n';
    const { rubric, issues } = readPastedRubric(text);
    expect(rubric.totalPoints).toBe(100);
    expect(rubric.criteria.map((c) => [c.name, c.points])).toEqual([
      ['Argument', 20],
      ['Research', 10],
    ]);
    expect(issues.at(-1)).toEqual({ kind: 'total-mismatch', message: 'The text says the total is 100 but the criteria add up to 30.' });
    // A total given by the caller wins, and the text's own still raises the mismatch.
    expect(readPastedRubric(text, { totalPoints: 30 }).rubric.totalPoints).toBe(30);
    expect(readPastedRubric('Total: 30.005\nA (10 marks)\nB (20 marks)').issues.some((i) => i.kind === 'total-mismatch')).toBe(false);
  });

  it('tells criteria, bands, descriptions and noise apart in free lines', () => {
    const text = [
      'HD: a band with no criterion yet',
      'Assessment Rubric',
      'Critical thinking',
      'Weighs the evidence before judging.',
      '- Excellent: weighs every side',
      'Credit (6-7): most sides',
      'Referencing: all sources cited',
      'Originality: new ideas',
      '* one sided',
      'Presentation: tidy layout and headings',
      'a long plain line that is not a band and not a criterion, just noise after the bands were read out',
      '=====',
    ].join('\n');
    const { rubric, issues, unparsed } = readPastedRubric(text);
    expect(rubric.criteria.map((c) => [c.name, c.description ?? '', c.bands.map((b) => b.label)])).toEqual([
      // Once a criterion has bands, any "label: text" line is one more band.
      ['Critical thinking', 'Weighs the evidence before judging.', ['Credit', 'Excellent', 'Referencing', 'Originality', 'Presentation']],
    ]);
    expect(unparsed).toEqual([
      'HD: a band with no criterion yet',
      '* one sided',
      'a long plain line that is not a band and not a criterion, just noise after the bands were read out',
    ]);
    expect(issues[0]).toMatchObject({ kind: 'unparsed', message: 'A band line appeared before any criterion.', line: 1 });
    expect(readPastedRubric('\n\n').issues).toEqual([{ kind: 'no-criteria', message: 'No rubric criteria could be read out of that text.' }]);
  });

  it('reads points out of labels', () => {
    const cases: Array<[string, number | null, string]> = [
      ['Analysis (10 marks)', 10, 'Analysis'],
      ['Analysis (up to 15)', 15, 'Analysis'],
      ['HD (8.5 - 10 pts)', 10, 'HD'],
      ['Range 4 to 6 points', 6, 'Range'],
      ['Method / 12', 12, 'Method'],
      ['Method 7 marks', 7, 'Method'],
      ['25: Discussion', 25, 'Discussion'],
      ['Worth (1,000%)', 1000, 'Worth'],
      ['No numbers here', null, ''],
    ];
    for (const [label, points, rest] of cases) {
      const got = pointsIn(label);
      expect(got ? [got.points, got.rest] : [null, ''], label).toEqual([points, rest]);
    }
  });

  it('stays linear and bounded on hostile text', () => {
    const rows = Array.from({ length: 5000 }, (_, i) => `Row ${i}\t${'9'.repeat(300)}\t${'('.repeat(300)}`).join('\n');
    const table = readPastedRubric(rows);
    expect(table.rubric.criteria).toHaveLength(MAX_CRITERIA);
    const lines = readPastedRubric(`${'1-'.repeat(200_000)}\n${'a: '.repeat(100_000)}\n${'## x'.repeat(50_000)}`);
    expect(lines.rubric.criteria.length).toBeLessThanOrEqual(MAX_CRITERIA);
  });
});

describe('comparison with Canvas marks', () => {
  const rubric = fromCanvas(CANVAS_ASSIGNMENT);

  it('matches marks by id, rating label or nearest band, and predictions by id, name or band', () => {
    const assessment = {
      rubric_assessment: [
        { criterionId: '1', points: 15, ratingId: 'r1', comments: '<p>Solid</p>' },
        { id: 'Style: #voice', points: 0 },
        { criterionId: 'ghost', points: 3 },
      ],
    };
    const predicted = { '1': 'High Distinction', 'style: #VOICE': { points: 2 }, c3: 2000.5 };
    const result = compareRubric(rubric, assessment, predicted, { ratingLabels: { r1: 'high' }, submission: { workflow_state: 'graded', score: '15', grade: '15' } });
    const [a, b, c] = result.criteria;
    expect(a).toMatchObject({ actualBand: 'High Distinction', matchedBy: 'rating', comments: 'Solid', predictedPoints: 20, predictedBandIndex: 0, delta: -5, bandDelta: 0, agreement: 'over' });
    // 0 points sits between two 0-point bands: the later, lower one wins.
    expect(b).toMatchObject({ actualPoints: 0, actualBandIndex: 1, matchedBy: 'points', predictedPoints: 2, delta: -2, agreement: 'over' });
    expect(c).toMatchObject({ actualPoints: null, predictedPoints: 2000.5, agreement: 'unknown', delta: null });
    expect(result).toMatchObject({ actualTotal: 15, predictedTotal: 2022.5, totalDelta: -2007.5, unmatched: ['ghost'], missing: ['c3'] });
    expect(result.submission).toEqual({ workflowState: 'graded', gradedAt: null, score: 15, grade: '15' });
  });

  it('reads the map form Canvas sends and agrees exactly', () => {
    const result = compareRubric(rubric, { rubricAssessment: { '1': { points: 10, rating_id: 'zz' } } }, [{ id: '1', points: 10.00000000001 }]);
    expect(result.criteria[0]).toMatchObject({ actualBand: 'Pass', matchedBy: 'points', agreement: 'exact', bandDelta: 0 });
    expect(result.criteria[1].agreement).toBe('unknown');
  });
});
