import { describe, expect, it } from 'vitest';
import { diffCounts, foldDiff, lineDiff, wordsByHeading } from './draftText';
import { rubricFromReply, standardBands } from './rubricSetup';
import { canMark, fileOrder, kindLabel, sizeText } from '@/parts/assignment/format';

describe('the snapshot diff', () => {
  it('matches lines by their longest common run and folds what did not change', () => {
    const old = Array.from({ length: 20 }, (_, i) => `line ${i}`).join('\n');
    const now = old.replace('line 10', 'line ten').concat('\nline 20');
    const lines = lineDiff(old, now);
    expect(diffCounts(lines)).toEqual({ added: 2, removed: 1 });
    const rows = foldDiff(lines);
    expect(rows[0]).toEqual({ kind: 'fold', count: 8 });
    expect(rows.filter((r) => r.kind === 'same')).toHaveLength(6);
    expect(rows.find((r) => r.kind === 'fold' && r !== rows[0])).toEqual({ kind: 'fold', count: 5 });
  });

  it('treats a draft of 1300 lines as a full replacement', () => {
    const old = Array.from({ length: 1300 }, (_, i) => `l${i}`).join('\n');
    const lines = lineDiff(old, `${old}\nmore`);
    expect(diffCounts(lines)).toEqual({ added: 1301, removed: 1300 });
    expect(lines.some((l) => l.kind === 'same')).toBe(false);
  });
});

describe('words by heading', () => {
  it('counts each outline target once, leaves an empty opening out and lists sections not started', () => {
    const draft = '---\ntags: [tessel, draft]\n---\n# Intro:\none two three\n# Intro\nfour five\n# Method\nsix';
    const outline = [
      { id: 'a', title: 'intro', target: 100 },
      { id: 'b', title: '  Intro  ', target: 50 },
      { id: 'c', title: 'Discussion', target: 300 },
      { id: 'd', title: 'Appendix', target: 0 },
    ];
    expect(wordsByHeading(draft, outline)).toEqual([
      { title: 'Intro:', words: 3, target: 100 },
      { title: 'Intro', words: 2, target: 50 },
      { title: 'Method', words: 1, target: null },
      { title: 'Discussion', words: 0, target: 300, notStarted: true },
      { title: 'Appendix', words: 0, target: null, notStarted: true },
    ]);
    expect(wordsByHeading('before any heading\n# A\nx', [])[0]).toEqual({ title: 'Opening', words: 3, target: null });
  });
});

describe('a rubric from a model reply', () => {
  it('keeps band points within the criterion, gives bandless criteria the standard cut-offs and numbers the ids', () => {
    const reply = 'Here:\n```json\n{"totalPoints": 0, "criteria": [{"name": "Argument", "points": 20, "bands": [{"label": "HD", "points": 25}, {"points": 3}, {"label": "P", "points": 10}]}, {"name": "Style", "points": 10}, {"points": 5}]}\n```';
    const r = rubricFromReply(reply, 'ABCD1234', 'pasted')!;
    expect(r.criteria.map((c) => [c.id, c.name, c.points])).toEqual([
      ['c1', 'Argument', 20],
      ['c2', 'Style', 10],
    ]);
    expect(r.criteria[0].bands.map((b) => [b.label, b.points])).toEqual([
      ['HD', 20],
      ['P', 10],
    ]);
    expect(r.criteria[1].bands.map((b) => b.points)).toEqual(standardBands(10).map((b) => b.points));
    expect(r.totalPoints).toBe(30);
    expect(r.source).toBe('pasted');
  });

  // A reply nested past the limit every JSON from outside gets is not read at all.
  const deep = `{"criteria": [{"name": "Deep", "points": 4, "bands": ${'['.repeat(40)}${']'.repeat(40)}}]}`;
  it.each(['I could not find a rubric.', '{"totalPoints": 0, "criteria": []}', '{"criteria": [{"points": 4}]}', deep])('reads nothing from %s', (reply) => {
    expect(rubricFromReply(reply, 'ABCD1234', 'pasted')).toBeNull();
  });
});

describe('file rows', () => {
  it('orders the working notes first and marking runs last, and names kinds and sizes', () => {
    const rels = ['marking/2025-01-01-run1.md', 'files/z.pdf', 'plan.md', 'files/a.docx', 'draft.md', 'rubric.md', 'brief.md'];
    expect([...rels].sort(fileOrder)).toEqual(['draft.md', 'brief.md', 'rubric.md', 'plan.md', 'files/a.docx', 'files/z.pdf', 'marking/2025-01-01-run1.md']);
    expect(['a.pdf', 'b.docx', 'c.xlsx', 'd.key', 'e.txt', 'f.md', 'g.jpeg', 'h.tex', 'noext'].map(kindLabel)).toEqual(['PDF', 'Word', 'Sheet', 'Slides', 'Text', 'Markdown', 'Image', 'TEX', 'File']);
    expect([10, 5000, 1024 * 1024 * 2.5, 1024 * 1024 * 30].map(sizeText)).toEqual(['1 KB', '5 KB', '2.5 MB', '30 MB']);
    expect(['draft.md', 'files/x.pdf', 'files/y.png', 'brief.md', 'marking/r.md', 'files/z.docx'].map(canMark)).toEqual([true, true, false, false, false, true]);
  });
});
