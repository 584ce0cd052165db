import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { startCanvasStandin, type CanvasStandin } from '../../../../../e2e/standins/canvas.mjs';
import { installStandin } from '@/domain/canvas/testing';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { blocksOf, BLOCKS_KEY } from '@/domain/planning/blocks';
import { POLICY_KEY, resetPolicyCache, setNoAi, setRule, setUnitAi } from '@/domain/ai/policy/aiPolicy';
import { ProposalError, PROPOSAL_INCOMPLETE } from '@/domain/ai/claude/errors';
import { toolList } from './catalog';
import { acceptProposal, cardQuestion, cleanText, cleanUnit, readProposal } from './proposals';
import { filterResult, runTool, ToolError } from './runner';

const names = (list: ReturnType<typeof toolList>) => list.map((t) => t.name);
const CANVAS = ['list_units', 'list_assessments', 'get_assessment_details', 'get_announcements', 'list_modules'];
const NOTES = ['search_notes', 'read_note'];
const PROPOSALS = ['propose_assignment_session', 'propose_notes_session', 'propose_file_note', 'propose_study_block'];

describe('the tools offered', () => {
  it.each([
    ['Canvas and notes', { hasCanvas: true, hasVault: true }, [...CANVAS, ...NOTES, ...PROPOSALS]],
    ['notes only', { hasCanvas: false, hasVault: true }, [...NOTES, ...PROPOSALS]],
    ['Canvas without a notes folder', { hasCanvas: true, hasVault: false }, [...CANVAS, 'propose_study_block']],
    ['nothing connected', { hasCanvas: false, hasVault: false }, []],
  ])('%s', (_label, situation, expected) => {
    expect(names(toolList(situation))).toEqual(expected);
  });

  it('sends every schema closed, with the descriptions and field notes the model reads', () => {
    const list = toolList({ hasCanvas: true, hasVault: true });
    for (const tool of list) expect((tool.input_schema as { additionalProperties: boolean }).additionalProperties).toBe(false);
    const byName = Object.fromEntries(list.map((t) => [t.name, t]));
    expect(byName.list_units.description).toBe("List the student's current Canvas units: unit code, name, term and current Canvas score (percent, may be null).");
    expect(byName.read_note.description).toBe("Read one note from the student's notes folder by its path (from search_notes), including the notes it links to.");
    expect(byName.propose_notes_session.description).toBe(
      'Offer to open a notes session folder for one teaching week of a unit. This creates nothing: the student sees a card and presses Yes or Not now. Use it when they are asking about a lecture or tutorial they have no notes for.',
    );
    const block = byName.propose_study_block.input_schema as { properties: Record<string, { description?: string; minimum?: number; maximum?: number }>; required: string[] };
    expect(block.properties.start.description).toBe("Local start, 'YYYY-MM-DDTHH:MM' in Sydney time. No timezone suffix.");
    expect([block.properties.minutes.minimum, block.properties.minutes.maximum]).toEqual([15, 240]);
    expect(block.required).toEqual(['unit_code', 'start', 'minutes', 'why']);
    const assessments = byName.list_assessments.input_schema as { properties: Record<string, { enum?: string[]; description?: string }>; required?: string[] };
    expect(assessments.properties.status).toEqual({ type: 'string', enum: ['open', 'submitted', 'marked', 'all'], description: 'open = not yet submitted. Defaults to all.' });
    expect(assessments.required).toBeUndefined();
  });
});

describe('reading a proposal', () => {
  const why = 'the quiz closes on Friday';
  it.each([
    ['a lower-case unit with a space and punctuation', 'propose_notes_session', { unit_code: ' abcd 1234.', week: '4', stream: 'lecture', why }, { kind: 'notes', unit: 'ABCD1234', week: 4 }],
    ['a week given as a fraction is rounded', 'propose_notes_session', { unit_code: 'ABCD1234', week: 3.6, stream: 'tutorial', why }, { week: 4 }],
    ['an assignment by id alone', 'propose_assignment_session', { unit_code: 'ABCD1234', assessment_id: '101:1004', why }, { name: '', assessmentId: '101:1004' }],
    ['a note without a unit', 'propose_file_note', { title: 'Questions\tfor\u0000the tutor', why }, { unit: null, title: 'Questions for the tutor' }],
    ['a study block', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T14:00', minutes: 90, why }, { date: '2026-03-05', start: '14:00', end: '15:30', minutes: 90 }],
    ['a study block with a space and seconds', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05 09:15:00', minutes: '45', why }, { start: '09:15', end: '10:00', minutes: 45 }],
  ])('%s', (_label, tool, input, expected) => {
    expect(readProposal('toolu_1', tool, input)).toMatchObject({ id: 'toolu_1', why, ...expected });
  });

  it.each([
    ['no why', 'propose_file_note', { title: 'A note', why: '   ' }],
    ['an assignment with neither name nor id', 'propose_assignment_session', { unit_code: 'ABCD1234', why }],
    ['a week past 99', 'propose_notes_session', { unit_code: 'ABCD1234', week: 100, stream: 'lecture', why }],
    ['a stream in capitals', 'propose_notes_session', { unit_code: 'ABCD1234', week: 3, stream: 'Lecture', why }],
    ['10 minutes', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T14:00', minutes: 10, why }],
    ['300 minutes', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T14:00', minutes: 300, why }],
    ['a start without a time', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05', minutes: 60, why }],
    ['a date that is not in the calendar', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-02-30T10:00', minutes: 60, why }],
    ['a start ten minutes before midnight', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T23:50', minutes: 60, why }],
    ['an unknown tool', 'propose_holiday', { why }],
  ])('is nothing for %s', (_label, tool, input) => {
    expect(readProposal('x', tool, input)).toBeNull();
  });

  it('keeps a block that would cross midnight within its day, with the shortened minutes on the card', () => {
    const p = readProposal('x', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T23:30', minutes: 60, why });
    expect(p).toMatchObject({ date: '2026-03-05', start: '23:30', end: '23:59', minutes: 29 });
    expect(cardQuestion(p!)).toBe('Put 29 min of ABCD1234 on Thu 5 Mar at 23:30?');
  });

  it('cuts a long why to 139 characters and an ellipsis, and strips a unit code to its letters and digits', () => {
    const p = readProposal('x', 'propose_file_note', { title: 'T', why: 'w'.repeat(200) })!;
    expect(p.why).toBe(`${'w'.repeat(139)}…`);
    expect(cleanText(12, 10)).toBe('');
    expect(cleanUnit('abcd-1234 lecture extra')).toBe('ABCD1234LECT');
  });

  it.each([
    [{ kind: 'assignment', unit: 'ABCD1234', name: 'Essay 2', assessmentId: null }, 'Start a ABCD1234 workspace for Essay 2?'],
    [{ kind: 'assignment', unit: 'ABCD1234', name: '', assessmentId: '101:1' }, 'Start a ABCD1234 workspace?'],
    [{ kind: 'notes', unit: 'ABCD1234', week: 4, stream: 'tutorial' }, 'Start tutorial notes for ABCD1234 week 4?'],
    [{ kind: 'note', unit: 'ABCD1234', title: 'Exam questions' }, 'File a ABCD1234 note called Exam questions?'],
    [{ kind: 'note', unit: null, title: 'Exam questions' }, 'File a note called Exam questions?'],
  ])('asks %j as %s', (proposal, question) => {
    expect(cardQuestion({ id: 'x', why: 'w', ...proposal } as Parameters<typeof cardQuestion>[0])).toBe(question);
  });
});

describe('the tool runner', () => {
  let env: TestEnv;
  beforeEach(() => {
    localStorage.clear();
    resetPolicyCache();
    env = installTestEnv();
  });
  afterEach(() => {
    localStorage.removeItem(POLICY_KEY);
    resetPolicyCache();
  });
  const desktop = () => true;
  const run = (name: string, input: unknown) => runTool(name, input, { kind: 'none' }, desktop);

  it('refuses outside the desktop app and names an unknown tool', async () => {
    await expect(runTool('list_units', {}, { kind: 'none' }, () => false)).rejects.toThrow('Pim needs the Tessel desktop app');
    await expect(run('create_artifact', { kind: 'document' })).rejects.toEqual(new ToolError('Unknown tool create_artifact'));
  });

  it('answers a proposal tool with a waiting result, and an incomplete one with the proposal error', async () => {
    expect(await run('propose_notes_session', { unit_code: 'abcd1234', week: 4, stream: 'lecture', why: 'no notes for week 4' })).toEqual([
      'Proposed. Waiting for the student: nothing has been created yet.',
      'offered: Start lecture notes for ABCD1234 week 4',
    ]);
    const failure = await run('propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T14:00', minutes: 300, why: 'w' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ProposalError);
    expect((failure as Error).message).toBe(PROPOSAL_INCOMPLETE);
  });

  it('under No-AI mode refuses the Canvas tools with the policy sentence', async () => {
    setNoAi(true);
    await expect(run('list_assessments', {})).rejects.toThrow(
      "No-AI mode is on. Turn it off in Settings to use AI. That unit's assessments is not available to the assistant. Tell the student it is off, and do not guess at what is in it.",
    );
    await expect(run('list_modules', { unit_code: 'abcd1234' })).rejects.toThrow("That unit's modules is not available");
  });

  it('drops search hits inside a unit whose AI is off, and Memory notes that name it, and the count follows', async () => {
    env.files.put(`${ROOT}/ABCD1234/Lectures/Week 03/notes.md`, '# Week 3\n\nprospect theory and loss aversion\n');
    env.files.put(`${ROOT}/BIOL2001/notes.md`, '# Cells\n\nprospect theory in biology\n');
    env.files.put(`${ROOT}/Memory/prefs.md`, '---\nunits: ["abcd1234", "ECON1000"]\n---\n# Prefs\n\nprospect theory is hard\n');
    env.files.put(`${ROOT}/Loose.md`, '# Loose\n\nprospect theory loose\n');
    const [before, summaryBefore] = await run('search_notes', { query: 'prospect theory' });
    expect(JSON.parse(before)).toHaveLength(4);
    expect(summaryBefore).toBe('4 notes');

    setUnitAi('ABCD1234', false);
    const [after, summary] = await run('search_notes', { query: 'prospect theory' });
    expect(JSON.parse(after).map((h: { path: string }) => h.path).sort()).toEqual(['BIOL2001/notes.md', 'Loose.md']);
    expect(summary).toBe('2 notes');
    await expect(run('read_note', { path: 'Memory/prefs.md' })).rejects.toThrow('AI is turned off for this unit. That note is not available to the assistant.');
    await expect(run('read_note', { path: 'ABCD1234/Lectures/Week 03/notes.md' })).rejects.toThrow('That note is not available');
    const [read] = await run('read_note', { path: 'BIOL2001/notes.md' });
    expect(JSON.parse(read)).toMatchObject({ path: 'BIOL2001/notes.md', title: 'Cells' });

    setNoAi(true);
    const [none, noneSummary] = await run('search_notes', { query: 'prospect theory' });
    expect([JSON.parse(none), noneSummary]).toEqual([[], '0 notes']);
  });

  it('keeps the folder-filter section of a list result when filtering it', async () => {
    const out = await filterResult(['[{"a":1},{"a":2},{"a":3}]\n\nvault_filter: nothing matches', '3 notes'], (x) => (x as { a: number }).a !== 2);
    expect(out).toEqual(['[{"a":1},{"a":3}]\n\nvault_filter: nothing matches', '2 notes']);
  });
});

describe('accepting a proposal', () => {
  let env: TestEnv;
  beforeEach(() => {
    localStorage.clear();
    env = installTestEnv();
  });

  it('adds a study block to the unit plan and links to the calendar', async () => {
    const p = readProposal('toolu_9', 'propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05T14:00', minutes: 90, why: 'quiz on Friday' })!;
    expect(await acceptProposal(p)).toEqual({ text: 'Kept for Thu 5 Mar at 14:00', link: '/calendar' });
    expect(blocksOf('ABCD1234')).toEqual([
      { id: 'ABCD1234-ask-2026-03-05-1400', assessmentId: '', date: '2026-03-05', start: '14:00', end: '15:30', title: 'Study block', why: 'quiz on Friday', week: null, kind: 'review' },
    ]);
    expect(localStorage.getItem(BLOCKS_KEY)).toContain('ABCD1234-ask-2026-03-05-1400');
  });

  it('opens the week session folder and files an empty note', async () => {
    const notes = readProposal('a', 'propose_notes_session', { unit_code: 'ABCD1234', week: 4, stream: 'lecture', why: 'w' })!;
    const made = await acceptProposal(notes);
    expect(made.text).toBe('Session folder ready: ABCD1234/Lectures/Week 04');
    expect(made.link).toBe('/units/ABCD1234/weeks');
    expect(env.files.tree(ROOT).some((p) => p.startsWith('ABCD1234/Lectures/Week 04/'))).toBe(true);

    const note = readProposal('b', 'propose_file_note', { unit_code: 'ABCD1234', title: 'Exam questions', why: 'w' })!;
    const filed = await acceptProposal(note);
    expect(filed.text).toMatch(/^Note filed at ABCD1234\/Notes\/.+\.md$/);
  });

  it('makes a workspace from a name, and refuses one whose assessment is gone without a name', async () => {
    const named = readProposal('c', 'propose_assignment_session', { unit_code: 'ABCD1234', name: 'Essay 2', why: 'w' })!;
    const made = await acceptProposal(named);
    expect(made).toEqual({ text: 'Workspace ready: Essay 2', link: '/units/ABCD1234/assessments/ABCD1234%2FAssignments%2FEssay%202' });
    const gone = readProposal('d', 'propose_assignment_session', { unit_code: 'ABCD1234', assessment_id: '9:9', why: 'w' })!;
    await expect(acceptProposal(gone)).rejects.toThrow('That assessment is not in your list any more');
  });
});

describe('the Canvas tools behind the guard', () => {
  let canvas: CanvasStandin;
  beforeAll(async () => {
    canvas = await startCanvasStandin({ now: Date.UTC(2025, 3, 10, 1, 0, 0) });
  });
  afterAll(async () => {
    await canvas?.close();
  });
  beforeEach(() => {
    localStorage.clear();
    resetPolicyCache();
    installStandin(canvas, Date.UTC(2025, 3, 10, 1, 0, 0));
  });
  const run = (name: string, input: unknown) => runTool(name, input, { kind: 'none' }, () => true);

  it('leaves out the assessments of a unit whose AI is off and of an assessment that allows none', async () => {
    const [all, allSummary] = await run('list_assessments', {});
    const every = JSON.parse(all) as Array<{ id: string; unit: string }>;
    expect(allSummary).toBe(`${every.length} assessments`);
    const units = new Set(every.map((a) => a.unit));
    expect(units.size).toBeGreaterThan(1);
    const [off] = [...units];
    const banned = every.find((a) => a.unit !== off)!;

    setUnitAi(off, false);
    setRule(banned.id, 'not-allowed', 'student');
    const [kept, summary] = await run('list_assessments', {});
    const left = JSON.parse(kept) as Array<{ id: string; unit: string }>;
    expect(left.some((a) => a.unit === off || a.id === banned.id)).toBe(false);
    expect(left).toHaveLength(every.filter((a) => a.unit !== off && a.id !== banned.id).length);
    expect(summary).toBe(`${left.length} assessments`);

    await expect(run('list_assessments', { unit_code: off.toLowerCase() })).rejects.toThrow(`AI is turned off for this unit. That unit's assessments is not available to the assistant.`);
    await expect(run('get_assessment_details', { assessment_id: banned.id })).rejects.toThrow('This assessment does not allow AI. That assessment is not available to the assistant.');
    await expect(run('get_announcements', { unit_code: off })).rejects.toThrow("That unit's announcements is not available");
  });
});
