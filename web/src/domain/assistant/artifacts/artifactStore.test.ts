import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setNotesEnv } from '@/domain/notes/env';
import { setIncognito } from '@/domain/notes/memory';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { readReplyCards } from '@/domain/revision/cardReader';
import { parseQuiz, parseStudyPlan, parseTable } from './artifactContent';
import {
  applyArtifactOp,
  artifactConfirmation,
  artifactFilePath,
  artifactListing,
  artifactNote,
  parseArtifacts,
  readArtifacts,
  removeArtifacts,
  saveArtifactAsNote,
  serialiseArtifacts,
  validateArtifact,
  writeArtifacts,
  type Artifact,
} from './artifactStore';

const AT = '2025-03-04T09:05:00.000Z';

function make(n: number, kind: Artifact['kind'] = 'document', versions = 1, content = 'Body'): Artifact {
  return { id: `a${n}`, kind, title: `T${n}`, language: null, versions: Array.from({ length: versions }, (_, i) => ({ n: i + 1, content, at: AT, turn: 0 })) };
}

const QUIZ = JSON.stringify({ questions: [{ q: 'Two plus two?', options: ['3', '4'], answer: 1, why: 'Counting.' }] });
const PLAN = JSON.stringify({ blocks: [{ date: '2025-03-06', start: '14:00', end: '15:00', unit: 'comp1010', title: 'Loops', why: 'Quiz soon' }, { date: '2025-03-05', start: '09:00', end: '10:00', title: 'Sets' }] });

describe('artifact validation', () => {
  it('creates each kind with cleaned title, content and language', () => {
    const op = validateArtifact('create_artifact', { kind: 'code', title: ' Sort\u0007  in\tplace ', content: 'x = 1\r\ny = 2\u0001\r', language: 'Python 3!' }, []);
    expect(op).toEqual({ op: 'create', id: 'a1', kind: 'code', title: 'Sort in place', language: 'python3', content: 'x = 1\ny = 2\n' });
    const doc = validateArtifact('create_artifact', { kind: 'document', title: 'x'.repeat(200), content: '# Hi', language: 'r' }, [make(1), make(7)]);
    expect(doc).toMatchObject({ id: 'a8', language: null });
    expect((doc as { title: string }).title).toHaveLength(120);
    expect((doc as { title: string }).title.endsWith('…')).toBe(true);
  });

  it('refuses with the sentence the model reads, first failure first', () => {
    const full = Array.from({ length: 24 }, (_, i) => make(i + 1));
    const twenty = [make(1), make(2, 'document', 20)];
    const cases: Array<[string, unknown, Artifact[], string]> = [
      ['create_artifact', { kind: 'essay', title: 'T', content: 'x' }, [], 'kind must be one of document, table, code, flashcards, quiz, study_plan, page.'],
      ['create_artifact', { kind: 'document', title: 'T', content: 'x' }, full, 'This conversation already has 24 artifacts. Update one instead.'],
      ['create_artifact', { kind: 'document', title: ' \u0001 ', content: 'x' }, [], 'Give the artifact a short title.'],
      ['create_artifact', { kind: 'document', title: 'T', content: ' \n ' }, [], 'The content is empty.'],
      ['create_artifact', { kind: 'page', title: 'T', content: 'x'.repeat(60_001) }, [], 'The content is longer than 60,000 characters. Split it into two artifacts.'],
      ['create_artifact', { kind: 'table', title: 'T', content: 'just | one line' }, [], 'A table artifact must be a markdown table with a header row and at least one row.'],
      ['create_artifact', { kind: 'flashcards', title: 'T', content: 'Q: front without answer' }, [], "A flashcards artifact must be cards written as 'Q: question' on one line and 'A: answer' on the next, with a blank line between cards."],
      ['create_artifact', { kind: 'quiz', title: 'T', content: '{"questions":[{"q":"x","options":["a"],"answer":0}]}' }, [], 'A quiz artifact must be JSON: {"questions":[{"q":"...","options":["...","..."],"answer":0,"why":"..."}]}, with answer the index of the right option.'],
      ['create_artifact', { kind: 'study_plan', title: 'T', content: '{"blocks":[{"date":"2025-02-30","start":"09:00","end":"10:00","title":"x"}]}' }, [], 'A study_plan artifact must be JSON: {"blocks":[{"date":"YYYY-MM-DD","start":"HH:MM","end":"HH:MM","unit":"ABCD1234","title":"...","why":"..."}]}, each block ending after it starts.'],
      ['update_artifact', { id: 'a3', content: 'x' }, [make(1), make(2)], 'There is no artifact "a3" in this conversation. Use an id from the list you were given, or create a new one.'],
      ['update_artifact', { id: 'a2', content: 'x' }, twenty, 'a2 already has 20 versions. Create a new artifact instead.'],
      ['update_artifact', { id: 'a1', content: '' }, [make(1, 'quiz')], 'The content is empty.'],
      ['update_artifact', { id: 'a1', content: 'not json' }, [make(1, 'quiz')], 'A quiz artifact must be JSON: {"questions":[{"q":"...","options":["...","..."],"answer":0,"why":"..."}]}, with answer the index of the right option.'],
    ];
    for (const [tool, input, list, message] of cases) expect(() => validateArtifact(tool, input, list), message).toThrow(message);
  });

  it('applies creates and updates, numbers versions and confirms them', () => {
    let list: Artifact[] = [];
    const create = validateArtifact('create_artifact', { kind: 'document', title: 'Notes', content: 'one' }, list);
    list = applyArtifactOp(list, create, AT, 1);
    expect(artifactConfirmation(create, list)).toBe('Created artifact a1, "Notes" (version 1). It is open in the panel beside the chat. Nothing is saved to the student\'s folder until they press Save.');
    const update = validateArtifact('update_artifact', { id: 'a1', content: 'two', title: 'Better notes' }, list);
    list = applyArtifactOp(list, update, AT, 3);
    expect(list[0]).toMatchObject({ title: 'Better notes', versions: [{ n: 1, content: 'one' }, { n: 2, content: 'two', turn: 3 }] });
    expect(artifactConfirmation(update, list)).toBe('Updated artifact a1 to version 2. The earlier versions are kept. It is open in the panel beside the chat. Nothing is saved to the student\'s folder until they press Save.');
  });
});

describe('artifact content readers', () => {
  it('reads markdown and CSV tables within their caps', () => {
    expect(parseTable('| A | B |\n|:--|--:|\n| 1 | x \\| y |')).toEqual({ header: ['A', 'B'], rows: [['1', 'x | y']] });
    expect(parseTable('name,note\n"Smith, J","said ""hi"""\nLee')).toEqual({ header: ['name', 'note'], rows: [['Smith, J', 'said "hi"'], ['Lee', '']] });
    const wide = parseTable(`${Array.from({ length: 25 }, (_, i) => `c${i}`).join('|')}\n${'x|'.repeat(3)}\n${'y'.repeat(500)}|z`) as { header: string[]; rows: string[][] };
    expect(wide.header).toHaveLength(20);
    expect(wide.rows[1][0]).toHaveLength(400);
    const long = parseTable(['h|i', ...Array.from({ length: 600 }, (_, i) => `${i}|r`)].join('\n'));
    expect(long?.rows).toHaveLength(500);
    expect(parseTable('only a heading\nand text')).toBeNull();
  });

  it('reads cards the way the week sessions do', () => {
    const cards = readReplyCards('1. **Q:** What is a set?\nA: A collection\nwithout order\n\n- q. what is a set?\nA. again\n\nQ: No answer\n\n* Q : Map?\n* A: Key to value');
    expect(cards).toEqual([
      { front: 'What is a set?', back: 'A collection\nwithout order' },
      { front: 'Map?', back: 'Key to value' },
    ]);
    expect(readReplyCards(Array.from({ length: 45 }, (_, i) => `Q: ${i}\nA: a`).join('\n\n'))).toHaveLength(40);
  });

  it('reads quizzes and study plans, keeping only sound entries', () => {
    const quiz = parseQuiz('```json\n' + JSON.stringify([{ question: 'Q1', options: ['a', 'b'], answer: 0, explanation: 'E' }, { q: 'bad', options: ['a', 'b'], answer: 2 }, { q: 'bad', options: ['a', ''], answer: 0 }, { q: 'half', options: ['a', 'b'], answer: 0.5 }]) + '\n```');
    expect(quiz).toEqual([{ q: 'Q1', options: ['a', 'b'], answer: 0, why: 'E' }]);
    const plan = parseStudyPlan(PLAN);
    expect(plan.map((b) => [b.date, b.unit])).toEqual([['2025-03-05', null], ['2025-03-06', 'COMP1010']]);
    expect(parseStudyPlan('{"blocks":[{"date":"2025-03-05","start":"10:00","end":"10:00","title":"x"},{"date":"2025-03-05","start":"24:00","end":"25:00","title":"x"}]}')).toEqual([]);
  });
});

describe('artifact listing', () => {
  it('lists newest first and cuts contents past the shared budget', () => {
    const list = [make(1, 'document', 1, 'a'.repeat(10_000)), make(2, 'study_plan', 2, 'b'.repeat(10_000)), make(3, 'table', 1, 'c'.repeat(10_000))];
    const text = artifactListing(list);
    expect(text.split('\n').slice(0, 4)).toEqual([
      'Artifacts already in this conversation (update one with update_artifact and its id):',
      '- a3: "T3" (table, version 1)',
      '- a2: "T2" (study plan, version 2)',
      '- a1: "T1" (document, version 1)',
    ]);
    expect(text).toContain(`a1:\n${'a'.repeat(4000)}[cut]`);
    expect(text.endsWith('[cut]')).toBe(true);
    expect(artifactListing([])).toBe('');
    const four = artifactListing([make(1, 'document', 1, 'old'), ...list.map((a, i) => ({ ...a, id: `a${i + 2}` }))]);
    expect(four).not.toContain('a1:\n');
  });
});

describe('artifact file', () => {
  let env: TestEnv;
  beforeEach(() => {
    env = installTestEnv();
  });
  afterEach(() => {
    setIncognito(false);
    setNotesEnv(null);
  });

  it('writes, reads and removes the chat file, inside a project folder when given', async () => {
    expect(artifactFilePath('2025-03-04-chat-0905-AB12')).toBe('Pim/Artifacts/2025-03-04-chat-0905-ab12.json');
    expect(artifactFilePath('x', 'Pim/Projects/Essay')).toBe('Pim/Projects/Essay/Pim/Artifacts/x.json');
    const list = [make(1), make(2, 'quiz', 1, QUIZ)];
    await writeArtifacts('Chat 1', list);
    const text = env.files.text(`${ROOT}/Pim/Artifacts/chat-1.json`) ?? '';
    expect(text).toMatch(/^\{\n "v": 1,\n "chat": "Chat 1",\n "artifacts": \[/);
    expect(text.endsWith('}\n')).toBe(true);
    expect(await readArtifacts('Chat 1')).toEqual(list);
    await removeArtifacts('Chat 1');
    expect(env.files.text(`${ROOT}/Pim/Artifacts/chat-1.json`)).toBeUndefined();
    await removeArtifacts('Chat 1');
    expect(await readArtifacts('Chat 1')).toEqual([]);
  });

  it('reads a stored file back within every cap', () => {
    const versions = Array.from({ length: 25 }, (_, i) => ({ n: i + 1, content: `v${i + 1}`, at: AT, turn: 1 }));
    const stored = {
      v: 1,
      artifacts: [
        { id: 'a1', kind: 'document', title: '', versions },
        { id: 'a1', kind: 'document', title: 'dup', versions },
        { id: 'b2', kind: 'document', title: 'bad id', versions },
        { id: 'a3', kind: 'essay', title: 'bad kind', versions },
        { id: 'a4', kind: 'code', title: 'no good versions', versions: [{ content: 'x'.repeat(60_001) }, { content: 5 }] },
        { id: 'a5', kind: 'code', title: 'defaults', language: 'x'.repeat(40), versions: [{ content: 'one' }, 'junk', { content: 'three' }] },
        ...Array.from({ length: 30 }, (_, i) => ({ id: `a${10 + i}`, kind: 'page', title: 'p', versions: [{ content: 'x' }] })),
      ],
    };
    const read = parseArtifacts(JSON.stringify(stored));
    expect(read).toHaveLength(24);
    expect(read[0].title).toBe('Untitled');
    expect(read[0].versions.map((v) => v.n)).toEqual(Array.from({ length: 20 }, (_, i) => i + 6));
    expect(read[1]).toEqual({ id: 'a5', kind: 'code', title: 'defaults', language: 'x'.repeat(24), versions: [{ n: 1, content: 'one', at: '', turn: 0 }, { n: 3, content: 'three', at: '', turn: 0 }] });
    expect(parseArtifacts('{not json')).toEqual([]);
    expect(parseArtifacts('[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]')).toEqual([]);
    expect(parseArtifacts(serialiseArtifacts('c', [make(1)]))).toEqual([make(1)]);
  });

  it('refuses to write or remove in incognito', async () => {
    setIncognito(true);
    await expect(writeArtifacts('c', [make(1)])).rejects.toThrow('Incognito is on, so nothing is saved to your notes');
    await expect(removeArtifacts('c')).rejects.toThrow('Incognito is on, so nothing is saved to your notes');
    await expect(saveArtifactAsNote(make(1), make(1).versions[0], {})).rejects.toThrow('Incognito is on, so nothing is saved to your notes');
    expect(env.files.tree(ROOT)).toEqual([]);
  });

  it('saves a version as a note under a free name in the right folder', async () => {
    const a = { ...make(1, 'document', 1, '# Body'), title: 'Week 3 : Sets / maps?' };
    const first = await saveArtifactAsNote(a, a.versions[0], {});
    expect(first).toEqual({ path: 'Pim/Saved/Week 3 - Sets - maps-.md', name: 'Week 3 - Sets - maps-.md', folder: 'Pim/Saved' });
    const second = await saveArtifactAsNote(a, a.versions[0], { unit: 'COMP1010' });
    expect(second.path).toBe('COMP1010/Week 3 - Sets - maps-.md');
    const third = await saveArtifactAsNote(a, a.versions[0], { unit: 'COMP1010' });
    expect(third.path).toBe('COMP1010/Week 3 - Sets - maps- (2).md');
    const project = await saveArtifactAsNote({ ...a, title: '...' }, a.versions[0], { projectFolder: 'Pim/Projects/Essay', projectName: 'Essay "one"', unit: 'COMP1010' });
    expect(project.path).toBe('Pim/Projects/Essay/Pim artifact.md');
    expect(env.files.text(`${ROOT}/${project.path}`)).toBe(
      '---\ntitle: "..."\nkind: document\nversion: 1\nunit: COMP1010\nproject: "Essay \\"one\\""\ncreated: 2025-03-04T09:05:00.000Z\ngenerated_by: tessel-ai\n---\n\n# ...\n\n# Body\n',
    );
  });

  it('writes each kind into the note in its own form', () => {
    const body = (kind: Artifact['kind'], content: string, language: string | null = null) => {
      const a = { ...make(1, kind, 1, content), language };
      return artifactNote(a, a.versions[0], {}).split('\n\n# T1\n\n')[1];
    };
    expect(body('table', '| A | B |\n|---|---|\n| x \\| y | 2 |')).toBe('| A | B |\n| --- | --- |\n| x \\| y | 2 |\n');
    expect(body('code', 'print("```")', 'python')).toBe('```python\nprint("``\u200b`")\n```\n');
    expect(body('page', '<p>Hi</p>')).toBe('```html\n<p>Hi</p>\n```\n');
    expect(body('flashcards', 'Q: One\nA: 1\n\nQ: Two\nA: 2')).toBe('Q: One\nA: 1\n\nQ: Two\nA: 2\n');
    expect(body('quiz', QUIZ)).toBe('1. Two plus two?\n   a) 3\n   b) 4\n\n   Answer: b. Counting.\n');
    expect(body('study_plan', PLAN)).toBe('- 2025-03-05 09:00 to 10:00: Sets\n- 2025-03-06 14:00 to 15:00 COMP1010: Loops. Quiz soon\n');
  });
});
