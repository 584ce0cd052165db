import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { failure, text, turn, type ClaudeStandin } from '../../../../../e2e/standins/claude.mjs';
import { ROOT, type TestEnv } from '@/domain/notes/testing';
import { claudeTestSession } from '@/domain/assistant/testing';
import { setNoAi } from '@/domain/ai/policy/aiPolicy';
import { registerConfirmationHandler, type SendPreview } from '@/domain/ai/policy/sendConfirmation';
import type { Rubric } from '@/domain/assignments/rubric';
import { createWorkspace, saveDraft, saveRubric } from '@/domain/assignments/workspace';
import {
  bandRange,
  canvasLine,
  compareSummaries,
  EMPTY_DRAFT,
  MarkingError,
  mergeSamples,
  NO_ROUTE,
  NONE_READ,
  NOTHING_SENT,
  OUTSIDE_PROJECT,
  priorities,
  quoteInWork,
  normaliseForQuote,
  rangeText,
  readSample,
  removeRun,
  runMarking,
  runState,
  runSummary,
  runText,
  sampleCount,
  setMarkingEnv,
  startRun,
  stopRun,
  strictMarkerPrompt,
  subscribeRuns,
  WHY_CONTENT,
  WHY_DISAGREED,
  WHY_UNVERIFIED,
  type Progress,
  type Sample,
} from './marking';

const RUBRIC: Rubric = {
  source: 'manual',
  unit: 'ABCD1234',
  totalPoints: 30,
  criteria: [
    {
      id: 'structure',
      name: 'Structure',
      description: 'Paragraphs follow one line of thought.',
      points: 10,
      bands: [
        { label: 'High distinction', points: 10, description: 'Every paragraph builds on the last.' },
        { label: 'Distinction', points: 8, description: 'Mostly ordered.' },
        { label: 'Credit', points: 6.5, description: 'Some order.' },
        { label: 'Fail', points: 2, description: 'No order.' },
      ],
    },
    { id: 'refs', name: 'Referencing', description: 'APA 7 throughout.', points: 10, bands: [] },
    {
      id: 'argument',
      name: 'Critical argument',
      description: 'Weighs the evidence.',
      points: 10,
      bands: [
        { label: 'Pass', points: 5, description: 'Some weighing.' },
        { label: 'Fail', points: 1, description: 'None.' },
      ],
    },
  ],
};

const WORK = [
  '# Loss aversion',
  '',
  'Kahneman and Tversky (1979) found that losses loom larger than gains — a finding **replicated** many times.',
  '',
  'The “endowment effect” follows from it: people value a mug more once they own it.',
].join('\n');

const sample = (entries: Array<[id: string, level: string, points: number, quotes?: string[]]>): Sample =>
  new Map(entries.map(([id, level, points, quotes = []]) => [id, { criterionId: id, level, points, quotes, reason: `why ${id}`, nextLevel: `next ${id}` }]));

const reply = (criteria: unknown[]) => JSON.stringify({ criteria });
const fullReply = (structure: number, refs = 6) =>
  reply([
    { criterionId: 'C1', level: 'x', points: structure, quotes: ['losses loom larger than gains'], reason: 'Thin.', nextLevel: 'Does each paragraph lead on?' },
    { criterionId: 'C2', points: refs, quotes: ['Kahneman and Tversky (1979)'] },
    { criterionId: 'C3', level: 'Pass', quotes: ['people value a mug more once they own it'] },
  ]);

describe('counts, bands and texts', () => {
  it.each([
    [0, 1],
    [9, 5],
    [undefined, 3],
    [2.7, 2],
    [-4, 1],
    [Number.NaN, 3],
  ])('reads %s samples as %s', (asked, n) => {
    expect(sampleCount(asked)).toBe(n);
  });

  it('writes ranges, band ranges and the Canvas line', () => {
    expect(rangeText({ low: 14, median: 16, high: 21, outOf: 30 })).toBe('14 to 21 of 30');
    expect(bandRange({ low: 20, median: 21, high: 21, outOf: 30 })).toBe('Credit');
    expect(bandRange({ low: 14, median: 16, high: 26, outOf: 30 })).toBe('Fail to High distinction');
    const scale = { denominator: 30, source: 'rubric' as const, percentConvertible: true, hidePoints: false, gradingType: 'percent', pointsPossible: 1, unitWeight: 40 };
    expect(canvasLine(scale)).toBe('Canvas grades it out of 1 point, shown as a percentage. Worth 40% of the unit.');
    expect(canvasLine({ ...scale, gradingType: 'pass_fail', unitWeight: null })).toBe('Canvas grades it pass or fail.');
    expect(canvasLine({ ...scale, gradingType: 'points', pointsPossible: 30, unitWeight: null })).toBe('Canvas grades it out of 30 points.');
  });
});

describe('the quote check', () => {
  const work = normaliseForQuote(WORK);
  it.each([
    ['three words of sixteen characters', 'loom larger than', true],
    ['a single word', 'Kahneman', false],
    ['too short though two words', 'a mug', false],
    ['markdown, curly quotes and a dash ignored', '"replicated many times"', true],
    ['curly quotes in the work', 'The endowment effect follows', true],
    ['pieces joined by an ellipsis, in order', 'Kahneman and Tversky … replicated many times', true],
    ['pieces in the wrong order', 'replicated many times ... Kahneman and Tversky', false],
    ['a paraphrase', 'losses are bigger than gains', false],
    ['case and spacing', '  LOSSES   loom larger ', true],
  ])('%s', (_what, quote, ok) => {
    expect(quoteInWork(quote, work)).toBe(ok);
  });
});

describe('reading a reply', () => {
  const { map } = strictMarkerPrompt({ rubric: RUBRIC, brief: 'Write 1500 words.', work: WORK, workName: 'draft.md', unit: 'ABCD1234', assessment: 'Essay' });

  it('reads JSON wrapped in prose and a code fence, and criteria named by name', () => {
    const wrapped = `Here is my marking.\n\n\`\`\`json\n${reply([
      { criterion: 'structure', band: 'credit', points: '6.5', evidence: ['a\nb', '', 7] },
      { name: 'REFERENCING', points: 4.44 },
      { id: 'argument', level: 'Pass' },
    ])}\n\`\`\`\nHope that helps {not json}.`;
    const s = readSample(wrapped, RUBRIC, map)!;
    expect([...s.values()].map((c) => [c.criterionId, c.level, c.points, c.quotes])).toEqual([
      ['structure', 'Credit', 6.5, ['a b']],
      ['refs', '', 4.4, []],
      ['argument', 'Pass', 5, []],
    ]);
  });

  it('keeps points on the scale and finds the level they reach', () => {
    const s = readSample(
      reply([
        { criterionId: 'c1', points: 99 },
        { criterionId: 'C3', points: -3 },
        { criterionId: 'C1', points: 0 },
        { criterionId: 'C9', points: 4 },
        { criterionId: 'C2', level: 'Good' },
      ]),
      RUBRIC,
      map,
    )!;
    expect(s.get('structure')).toMatchObject({ points: 10, level: 'High distinction' });
    expect(s.get('argument')).toMatchObject({ points: 0, level: 'Fail' });
    expect(s.has('refs')).toBe(false);
    expect(s.size).toBe(2);
  });

  it('finds a bare list or the outermost brackets, and reads nothing from prose', () => {
    expect(readSample(`Marks: [{"criterionId": "C2", "points": 7}] done`, RUBRIC, map)?.get('refs')?.points).toBe(7);
    expect(readSample('I could not mark this.', RUBRIC, map)).toBeNull();
    expect(readSample(reply([{ criterionId: 'C7', points: 1 }]), RUBRIC, map)).toBeNull();
  });

  it('numbers the criteria in the prompt and fences the work', () => {
    const p = strictMarkerPrompt({ rubric: RUBRIC, brief: 'B', work: 'W', workName: 'draft.md', unit: 'ABCD1234', assessment: 'Essay' });
    expect(p.material).toContain('C1. Structure (10 points)\n  What it asks: Paragraphs follow one line of thought.\n  Levels, highest first:\n  - High distinction, 10 points:');
    expect(p.material).toContain('C2. Referencing (10 points)\n  What it asks: APA 7 throughout.\n  No levels given: award points from 0 to 10.');
    expect(p.material).toContain(`<<<WORK ${p.fence.nonce}\nW\nWORK ${p.fence.nonce}>>>`);
    expect(p.head).toContain(p.fence.nonce);
  });
});

describe('merging samples', () => {
  it('takes the majority level with its agreement and verified evidence', () => {
    const samples = [
      sample([['structure', 'Credit', 6.5, ['losses loom larger than gains', 'not in the work at all']], ['argument', 'Pass', 5]]),
      sample([['structure', 'Credit', 6.5, ['LOSSES loom larger than gains']], ['argument', 'Fail', 1]]),
      sample([['structure', 'Distinction', 8, ['people value a mug more']]]),
    ];
    const { criteria, total } = mergeSamples(RUBRIC, samples, WORK, 30);
    const [structure, refs, argument] = criteria;
    expect(structure).toMatchObject({ level: 'Credit', low: 6.5, median: 6.5, high: 8, missing: 'why structure' });
    expect(structure.agreement).toBeCloseTo(2 / 3);
    expect(structure.why).not.toContain(WHY_DISAGREED);
    expect(structure.evidence.map((e) => e.quote)).toEqual(['losses loom larger than gains', 'people value a mug more']);
    expect(refs).toMatchObject({ level: 'Not marked', low: 0, high: 10, agreement: 0, lowConfidence: true, missing: 'No sample scored this criterion.' });
    // one Pass and one Fail: a tie goes to the level with the lower points
    expect(argument).toMatchObject({ level: 'Fail', agreement: 0.5, median: 3 });
    expect(argument.why).toEqual([WHY_DISAGREED, WHY_UNVERIFIED, WHY_CONTENT]);
    // sums per sample: 6.5+0+5, 6.5+0+1, 8+0+3 (median for the missing one)
    expect(total).toEqual({ low: 7.5, median: 11, high: 21.5, outOf: 30 });
    expect(priorities(criteria, 30)).toEqual(['No sample scored this criterion.', 'next argument', 'next structure']);
  });

  it('summarises a run, writes its text and compares it with the last', () => {
    const { criteria, total } = mergeSamples(RUBRIC, [sample([['structure', 'Credit', 6.5, ['loom larger than gains']], ['refs', '', 8], ['argument', 'Pass', 5]])], WORK, 30);
    const result = { criteria, total, scale: {} as never, samples: 1, rubricSource: 'manual', generatedAt: '', model: 'claude-sonnet-5', route: 'own_key' as const };
    const summary = runSummary(result);
    expect(summary).toMatchObject({ estimatedTotal: 19.5, totalPoints: 30, band: 'C' });
    const out = runText(summary, { unit: 'ABCD1234', workspace: 'Essay', assessment: 'Essay\none' }, new Date(2026, 4, 3, 10));
    expect(out).toContain('assessment: "Essay one"\n');
    expect(out).toContain('# Estimated mark, 3 May 2026\n\nEstimated 19.5 of 30, band C. Pim\'s read of the rubric, not a mark.');
    expect(out).toContain('## structure · Credit\n- points: 6.5\n- band: Credit\n- missing: why structure\n- fix: next structure\n- evidence: "loom larger than gains"\n');
    const before = { ...summary, estimatedTotal: 17, criteria: summary.criteria.slice(0, 1).map((c) => ({ ...c, points: 4 })) };
    const cmp = compareSummaries(summary, before);
    expect(cmp.delta).toBe(2.5);
    expect(cmp.criteria.map((c) => [c.criterionId, c.previousPoints, c.delta])).toEqual([
      ['structure', 4, 2.5],
      ['refs', null, 0],
      ['argument', null, 0],
    ]);
  });
});

describe('a marking run against the Claude stand-in', () => {
  let standin: ClaudeStandin;
  let notes: TestEnv;
  let route: 'own_key' | 'none';
  let extracted: Record<string, string>;
  const session = claudeTestSession();
  beforeEach(() => {
    standin = session.standin;
    notes = session.notes;
    route = 'own_key';
    extracted = {};
    setMarkingEnv({
      route: async () => ({ kind: route }),
      notesFolder: async () => ROOT,
      extractText: async (path) => ({ text: extracted[path] ?? '', note: 'It is a scan.' }),
      canvasRubric: async () => {
        throw new Error('offline');
      },
    });
  });
  afterEach(() => setMarkingEnv(null));

  const given = { rubric: RUBRIC, brief: 'Write 1500 words on loss aversion.', draft: WORK, canvas: null };
  const failed = (p: Promise<unknown>) => p.then(() => 'resolved', (e: MarkingError) => `${e.code}: ${e.message}`);

  it('sends the first sample alone, then the rest, and merges what it reads', async () => {
    standin.enqueue(turn(text(fullReply(6.5))), turn(text(`Sure:\n${fullReply(6.5)}`)), turn(text(fullReply(8)), { model: 'claude-opus-5' }));
    const progress: Progress[] = [];
    const consent: Array<Array<{ label: string; chars: number }>> = [];
    const result = await runMarking(
      'ABCD1234/Assignments/Essay',
      { kind: 'draft' },
      { ...given, workspace: { unit: 'ABCD1234', name: 'Essay' } as never, onProgress: (p) => progress.push(p), consent: async (items) => (consent.push(items), true) },
    );
    expect(result.samples).toBe(3);
    expect(result.model).toBe('claude-sonnet-5');
    expect(result.criteria[0]).toMatchObject({ level: 'Credit', median: 6.5, high: 8 });
    expect(result.criteria[0].agreement).toBeCloseTo(2 / 3);
    expect(result.total.outOf).toBe(30);
    expect(progress[0]).toEqual({ stage: 'reading', done: 0, total: 3 });
    expect(progress.at(-1)).toEqual({ stage: 'sampling', done: 3, total: 3 });
    expect(consent[0].map((i) => i.label)).toEqual(['draft.md', 'The brief', 'The rubric, 3 criteria', 'How to mark it, sent as 3 samples']);
    const body = standin.requests[0].body;
    const blocks = body.messages[0].content;
    const doc = blocks.find((b: { type: string }) => b.type === 'document');
    expect(doc).toMatchObject({ title: 'Marking material', cache_control: { type: 'ephemeral' } });
    expect(doc.source.data).toContain('C3. Critical argument (10 points)');
    expect(standin.requests).toHaveLength(3);
  });

  it('declining sends nothing', async () => {
    expect(await failed(runMarking('ABCD1234/Assignments/Essay', { kind: 'draft' }, { ...given, workspace: {} as never, consent: async () => false }))).toBe(
      `declined: ${NOTHING_SENT}`,
    );
    expect(standin.requests).toHaveLength(0);
  });

  it.each([
    ['no route', () => (route = 'none'), { kind: 'draft' as const }, `no-route: ${NO_ROUTE}`],
    ['an empty draft', () => Object.assign(given, { draft: ' \n' }), { kind: 'draft' as const }, `no-work: ${EMPTY_DRAFT}`],
    ['a file outside the folder', () => undefined, { kind: 'file' as const, path: 'ABCD1234/Assignments/Other/x.md' }, `no-work: ${OUTSIDE_PROJECT}`],
    ['a file climbing out', () => undefined, { kind: 'file' as const, path: 'ABCD1234/Assignments/Essay/../Other/x.md' }, `no-work: ${OUTSIDE_PROJECT}`],
    [
      'a file with no text',
      () => notes.files.put(`${ROOT}/ABCD1234/Assignments/Essay/files/scan.pdf`, '%PDF'),
      { kind: 'file' as const, path: `${ROOT}/ABCD1234/Assignments/Essay/files/scan.pdf` },
      'no-work: Tessel could not read any text in scan.pdf. It is a scan.',
    ],
  ])('refuses %s before sending', async (_what, arrange, target, message) => {
    const saved = given.draft;
    arrange();
    try {
      expect(await failed(runMarking('ABCD1234/Assignments/Essay', target, { ...given, workspace: {} as never }))).toBe(message);
    } finally {
      given.draft = saved;
    }
    expect(standin.requests).toHaveLength(0);
  });

  it('marks a file of the folder through the extractor, and never a link', async () => {
    extracted[`${ROOT}/ABCD1234/Assignments/Essay/files/essay.docx`] = WORK;
    extracted[`${ROOT}/ABCD1234/Assignments/Essay/files/link.docx`] = WORK;
    notes.files.put(`${ROOT}/ABCD1234/Assignments/Essay/files/essay.docx`, 'PK');
    notes.files.put(`${ROOT}/Private/diary.docx`, 'PK');
    notes.files.symlink(`${ROOT}/ABCD1234/Assignments/Essay/files/link.docx`, `${ROOT}/Private/diary.docx`);
    expect(await failed(runMarking('ABCD1234/Assignments/Essay', { kind: 'file', path: 'ABCD1234/Assignments/Essay/files/link.docx' }, { ...given, workspace: {} as never }))).toBe(
      `no-work: ${OUTSIDE_PROJECT}`,
    );
    standin.enqueue(turn(text(fullReply(10))));
    const result = await runMarking('ABCD1234/Assignments/Essay', { kind: 'file', path: 'ABCD1234/Assignments/Essay/files/essay.docx' }, { ...given, samples: 1, workspace: {} as never });
    expect(result.criteria[0]).toMatchObject({ level: 'High distinction', median: 10 });
    expect(standin.requests[0].raw).toContain('The work is essay.docx.');
  });

  it('fails with the first sample, or when nothing could be read', async () => {
    standin.enqueue(failure(500, 'api_error', 'Overloaded'));
    expect(await failed(runMarking('W/Assignments/E', { kind: 'draft' }, { ...given, workspace: {} as never }))).toBe('failed: Claude API error (500): Overloaded');
    expect(standin.requests).toHaveLength(1);
    standin.reset();
    standin.enqueue(turn(text('I cannot mark this.')), turn(text('No.')), failure(429, 'rate_limit_error', 'slow down'));
    expect(await failed(runMarking('W/Assignments/E', { kind: 'draft' }, { ...given, workspace: {} as never }))).toBe(
      'failed: Rate limited by the Claude API. Try again shortly.',
    );
    standin.reset();
    standin.enqueue(turn(text('I cannot mark this.')), turn(text('No.')));
    expect(await failed(runMarking('W/Assignments/E', { kind: 'draft' }, { ...given, samples: 2, workspace: {} as never }))).toBe(`unread: ${NONE_READ}`);
  });

  it('keeps a result when one later sample fails, and notes a failed AI-use entry', async () => {
    standin.enqueue(turn(text(fullReply(6))), failure(500, 'api_error', 'boom'));
    const result = await runMarking('W/Assignments/E', { kind: 'draft' }, {
      ...given,
      samples: 2,
      workspace: {} as never,
      onUsed: async () => {
        throw new Error('disk full');
      },
    });
    expect(result.samples).toBe(1);
    expect(result.unlogged).toBe('That use could not be added to your AI-use log (disk full). Note it yourself for the statement.');
  });

  describe('the run state of a workspace', () => {
    const WS = 'ABCD1234/Assignments/Essay';
    beforeEach(async () => {
      await createWorkspace('ABCD1234', 'Essay', {});
      await saveRubric(WS, RUBRIC);
      await saveDraft(WS, WORK, { snapshot: false });
    });
    afterEach(() => removeRun(WS));
    const settled = () =>
      new Promise<void>((resolve) => {
        const off = subscribeRuns(() => {
          if (!runState(WS).running) {
            off();
            resolve();
          }
        });
      });

    it('declining the confirmation leaves no error and no result', async () => {
      const off = registerConfirmationHandler(async () => false);
      const done = settled();
      startRun(WS, { kind: 'draft' });
      await done;
      off();
      expect(runState(WS)).toMatchObject({ running: false, result: null, error: null });
      expect(standin.requests).toHaveLength(0);
    });

    it('asks through the send confirmation, logs the use in the workspace and stores the result', async () => {
      const previews: SendPreview[] = [];
      const off = registerConfirmationHandler(async (p) => (previews.push(p), true));
      standin.enqueue(turn(text(fullReply(6.5))), turn(text(fullReply(6.5))), turn(text(fullReply(6.5))));
      const done = settled();
      const heard: unknown[] = [];
      startRun(WS, { kind: 'draft' }, { onDone: (r) => heard.push(r) });
      startRun(WS, { kind: 'draft' });
      await done;
      off();
      expect(runState(WS).error).toBeNull();
      expect(runState(WS).result?.samples).toBe(3);
      expect(heard).toHaveLength(1);
      expect(previews[0]).toMatchObject({ unit: 'ABCD1234', model: 'claude-sonnet-5' });
      expect(notes.files.text(`${ROOT}/${WS}/ai-use.md`)).toContain('check my draft against the rubric');
    });

    it('a policy block is the error, and stopping leaves none', async () => {
      setNoAi(true);
      let done = settled();
      startRun(WS, { kind: 'draft' });
      await done;
      expect(runState(WS).error).toEqual({ message: 'No-AI mode is on. Turn it off in Settings to use AI.', code: 'blocked' });
      setNoAi(false);
      const off = registerConfirmationHandler(async () => true);
      standin.enqueue(turn(text(fullReply(6)), { delayMs: 400 }));
      done = settled();
      startRun(WS, { kind: 'draft' });
      await new Promise((r) => setTimeout(r, 100));
      stopRun(WS);
      await done;
      off();
      expect(runState(WS)).toMatchObject({ running: false, error: null, result: null });
    });
  });
});
