process.env.TZ = 'Australia/Sydney';
import { readFileSync } from 'node:fs';
import { dirname, join as joinPath } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { markStale } from '@/domain/notes/vaultIndex';
import { newSchedule } from './schedule';
import { reviseSources, reviseSourcesVersion } from './sources';
import { deleteSet, fileCards, fileSet, inlineSchedule, legacyCards, listSets, readLegacyCards, readSet, setPath, setText, slug } from './studySets';
import type { StudySet } from './types';

const GOLDEN = joinPath(dirname(fileURLToPath(import.meta.url)), '__golden__');
const golden = (name: string) => readFileSync(joinPath(GOLDEN, name), 'utf8');

let env: TestEnv;
const put = (rel: string, text: string) => env.files.put(`${ROOT}/${rel}`, text);
const text = (rel: string) => env.files.text(`${ROOT}/${rel}`);

beforeEach(() => {
  env = installTestEnv();
});

const blank: StudySet = { path: null, unit: null, title: '', summary: '', cards: [], questions: [], ai: false, created: '', sources: [] };

describe('study-set file text', () => {
  const full: StudySet = {
    path: null,
    unit: 'BIOL1001',
    title: '  Cells   and membranes ',
    summary: '\nMembranes keep the inside in.\n\n',
    cards: [
      { front: 'What is   osmosis?', back: '  Water moving across a membrane\nfrom low to high solute.\n' },
      { front: 'Mitosis?', back: 'Division of the nucleus.' },
    ],
    questions: [{ prompt: 'Explain diffusion.', answer: 'Particles spread from high to low concentration.' }],
    ai: true,
    created: '2025-03-04',
    sources: ['Pim: Cells "and" membranes', 'Week 2, slides', 'C:\\notes'],
  };

  it('writes plain Markdown with front matter, and reads back what it wrote', () => {
    expect(setText(full, '2025-09-09')).toBe(golden('study-set.md'));
    expect(setText(blank, '2025-03-04')).toBe(golden('study-set-plain.md'));
    const back = readSet('BIOL1001/Revise/cells.md', golden('study-set.md'));
    expect(back).toEqual({
      path: 'BIOL1001/Revise/cells.md',
      unit: 'BIOL1001',
      title: 'Cells and membranes',
      summary: 'Membranes keep the inside in.',
      cards: [
        { front: 'What is osmosis?', back: 'Water moving across a membrane\nfrom low to high solute.' },
        { front: 'Mitosis?', back: 'Division of the nucleus.' },
      ],
      questions: [{ prompt: 'Explain diffusion.', answer: 'Particles spread from high to low concentration.' }],
      ai: true,
      created: '2025-03-04',
      sources: ['Pim: Cells \\"and\\" membranes', 'Week 2  slides', 'C:\\\\notes'],
    });
  });

  it('reads hand-edited sets, and notes what it does not read', () => {
    const table: Array<[string, string, Partial<StudySet>]> = [
      [
        'headings the reader knows in other spellings',
        '# Plants\n\n## Flashcards:\n\n### 3. **Osmosis**\nWater.\n\n### 2) Roots\nAnchor.\n\n## Practice Questions.\n### Why?\nBecause.\n',
        { title: 'Plants', cards: [{ front: 'Osmosis', back: 'Water.' }, { front: 'Roots', back: 'Anchor.' }], questions: [{ prompt: 'Why?', answer: 'Because.' }] },
      ],
      [
        'an ignored section and an item without an answer',
        '## Notes\n\n### Not a card\nkept out\n\n## Cards\n\nstray line\n### Empty\n\n### Kept\nyes\n',
        { title: 'x', cards: [{ front: 'Kept', back: 'yes' }], unread: ['the section "Notes"', 'text before the first card', 'an item without a question or an answer'] },
      ],
      [
        'front matter in its own spelling',
        "---\nUnit : 'chem2002'\nCreated: \"2024-12-01\"\ngenerated_by: tessel-ai\nsource: a, , b\n---\n# T\n",
        { unit: 'CHEM2002', created: '2024-12-01', ai: true, sources: ['a', 'b'], title: 'T' },
      ],
    ];
    for (const [name, body, expected] of table) {
      const set = readSet('BIOL1001/Revise/x.md', body);
      expect(set, name).toMatchObject({ unit: 'BIOL1001', ...expected });
      if (!expected.unread) expect(set.unread, name).toBeUndefined();
    }
    expect(readSet(null, '').title).toBe('Untitled set');
    expect(readSet('Revise/loose.md', 'no heading').unit).toBeNull();
  });
});

describe('set paths', () => {
  it('slugs titles and finds the first free name', async () => {
    const now = env.now(); // 2025-03-04 in Sydney, still 2025-03-03 in UTC
    expect(slug('Élan vital: cells', now)).toBe('elan-vital-cells');
    expect(slug("Don't   stop—now", now)).toBe('dont-stop-now');
    expect(slug('?!…', now)).toBe('note-2025-03-03');
    expect(slug(`${'a'.repeat(59)} b`, now)).toBe('a'.repeat(59));
    const taken = new Set(['BIOL1001/Revise/elan-vital-cells.md']);
    const exists = async (p: string) => taken.has(p);
    expect(await setPath('BIOL1001', 'Élan vital: cells', exists, now)).toBe('BIOL1001/Revise/elan-vital-cells-2.md');
    expect(await setPath(null, '  ', exists, now)).toBe('Revise/untitled-set.md');
    await expect(setPath('BIOL1001', 'x', async () => true, now)).rejects.toThrow('There are already 999 sets called x in that folder');
  });
});

describe('filing', () => {
  it('files a new set at a free path, dated today, and lists it', async () => {
    const a = await fileSet({ ...blank, unit: 'BIOL1001', title: 'Élan vital: cells', cards: [{ front: 'Q', back: 'A' }] });
    const b = await fileSet({ ...blank, unit: 'BIOL1001', title: 'Élan vital: cells' });
    expect([a.path, a.created, b.path]).toEqual(['BIOL1001/Revise/elan-vital-cells.md', '2025-03-04', 'BIOL1001/Revise/elan-vital-cells-2.md']);
    put('CHEM2002/Revise/old.md', '---\ncreated: 2024-01-01\n---\n# Old\n');
    put('CHEM2002/Lectures/Week 01/notes.md', '# not a set');
    markStale();
    const listed = (await listSets()).map((s) => s.path);
    expect(listed.slice(0, 2).sort()).toEqual(['BIOL1001/Revise/elan-vital-cells-2.md', 'BIOL1001/Revise/elan-vital-cells.md']);
    expect(listed[2]).toBe('CHEM2002/Revise/old.md');
    expect((await listSets(['chem2002'])).map((s) => s.title)).toEqual(['Old']);
  });

  it('saves a set with parts of the student\'s own, but not over a file changed since it was read', async () => {
    const rel = 'BIOL1001/Revise/mine.md';
    put(rel, '# Mine\n\n## My thoughts\nprecious\n\n## Cards\n### Q\nA\n');
    markStale();
    const [set] = await listSets();
    expect(set.unread).toEqual(['the section "My thoughts"']);
    const saved = await fileSet({ ...set, cards: [{ front: 'Q', back: 'B' }] });
    expect(text(rel)).toBe('# Mine\n\n## My thoughts\nprecious\n\n## Cards\n### Q\nB\n');
    // The same sheet saves again from what it wrote.
    await fileSet({ ...saved, cards: [{ front: 'Q', back: 'C' }] });
    expect(text(rel)).toContain('### Q\nC\n');
    await expect(fileSet(saved, env.now(), { base: 'what the editor saw' })).rejects.toThrow('changed while Tessel was writing it');
    await expect(fileSet({ ...set, cards: [] })).rejects.toThrow(`${rel} changed while Tessel was writing it, so it was left as it is. Try again`);
    expect(text(rel)).toContain('precious');
  });

  it('rewrites a hand-edited set in place, keeping the student\'s own text byte for byte', async () => {
    const rel = 'BIOL1001/Revise/cells.md';
    const original = [
      '---',
      'aliases: [Cell set, "Cells!"]',
      'tags: [revise, alderplus, flashcards, biol1001, exam-2]',
      'reviewed: 2025-02-28',
      'unit: BIOL1001',
      'created: 2025-02-01',
      'extra:',
      '  - nested: keep',
      '---',
      '',
      '',
      '# Cells',
      '',
      '## Flashcards',
      '',
      '### 1. **What is a cell?**',
      'The smallest unit of life.  ',
      '',
      '### Mitochondria',
      'The powerhouse.',
      '',
      '## Practice questions',
      '### Why do cells divide?',
      'To grow and repair.',
      '',
    ].join('\n');
    put(rel, original);
    const set = readSet(rel, original);
    expect(set.cards.map((c) => c.front)).toEqual(['What is a cell?', 'Mitochondria']);
    // Written back unchanged: not one byte moves.
    await fileSet(set);
    expect(text(rel)).toBe(original);
    // One card edited and one added: only those lines change.
    await fileSet({ ...set, cards: [set.cards[0], { front: 'Mitochondria', back: 'Makes ATP.' }, { front: 'Ribosome', back: 'Makes proteins.' }] });
    expect(text(rel)).toBe(
      original.replace('### Mitochondria\nThe powerhouse.\n', '### Mitochondria\nMakes ATP.\n\n### Ribosome\nMakes proteins.\n'),
    );
  });

  it('writes back hand-written sets unchanged; a card edited or filed changes only its own lines', async () => {
    const ownParts = [
      '---',
      'tags:',
      '  - biology',
      '  - "exam prep"',
      'aliases: [Cells]',
      '---',
      '',
      '# Cells',
      'A line of my own under the title.',
      '',
      '## My notes',
      'Keep this exactly.',
      '',
      '## Cards',
      '',
      '### 1. **What is osmosis?**',
      'Water moving across a membrane.',
      '',
      '### 2. **Mitosis?**',
      'Division of the nucleus.',
      '',
    ].join('\n');
    const quoted = '---\ntags: ["revise", \'biol1001\', "my tag"]\nunit: "BIOL1001"\ncreated: \'2025-02-01\'\n---\n# Quoted\n\n## Cards\n### Q1\nA1\n\n### Q2\nA2\n';
    const crlf = '---\r\ntags: [revise]\r\n---\r\n\r\n# Windows\r\n\r\n## Cards\r\n\r\n### First?\r\nOne.\r\n\r\n### Second?\r\nTwo.\r\n';
    const bare = '# Plants\n\n## Flashcards\n\n### 3) Roots\nAnchor.\n\n### Leaves\n\n  Make food.  \n\n## Practice\n### Why?\nBecause.\n';
    const crlfOpen = crlf.replace(/\r\n$/, '');
    const bareOpen = bare.replace(/\n$/, '');
    const quotedMarked = quoted.replace('created:', 'generated_by: "tessel-ai"\nsource: \'Make: flashcards\'\ncreated:');
    type Cards = StudySet['cards'];
    // A change is made in Tessel's editor (fileSet) or by filing cards into the week's set.
    type Change = { edit: (cards: Cards) => Cards } | { file: Cards };
    const back = (i: number, value: string): Change => ({ edit: (cards) => cards.map((c, j) => (j === i ? { ...c, back: value } : c)) });
    const front = (i: number, value: string): Change => ({ edit: (cards) => cards.map((c, j) => (j === i ? { ...c, front: value } : c)) });
    const third: Change = { file: [{ front: 'Third?', back: 'Three.\nIn two lines.' }] };
    const marked = (eol: string) => `generated_by: tessel-ai${eol}source: "Make: flashcards"${eol}`;
    const table: Array<[string, string, Change, string]> = [
      ['own sections, list tags: a back', ownParts, back(0, 'Water moving to the side with more solute.'), ownParts.replace('Water moving across a membrane.', 'Water moving to the side with more solute.')],
      ['own sections: a numbered bold front', ownParts, front(1, 'What is mitosis?'), ownParts.replace('### 2. **Mitosis?**', '### 2. **What is mitosis?**')],
      ['quoted tags and values', quoted, back(1, 'A2, edited'), quoted.replace('A2\n', 'A2, edited\n')],
      ['CRLF line ends', crlf, back(1, 'Two, edited.'), crlf.replace('Two.\r\n', 'Two, edited.\r\n')],
      ['CRLF: a front', crlf, front(0, 'Very first?'), crlf.replace('### First?', '### Very first?')],
      ['no front matter, numbered front', bare, front(0, 'Root hairs'), bare.replace('### 3) Roots', '### 3) Root hairs')],
      ['no front matter, spaced back', bare, back(1, 'Photosynthesis.'), bare.replace('  Make food.  ', 'Photosynthesis.')],
      ['CRLF: cards filed', crlf, third, `${crlf.replace('---\r\n\r\n', `${marked('\r\n')}---\r\n\r\n`)}\r\n### Third?\r\nThree.\r\nIn two lines.\r\n`],
      ['CRLF, no last line end: cards filed', crlfOpen, third, `${crlfOpen.replace('---\r\n\r\n', `${marked('\r\n')}---\r\n\r\n`)}\r\n\r\n### Third?\r\nThree.\r\nIn two lines.`],
      ['no front matter or last line end: cards filed before the next section', bareOpen, third, `---\n${marked('\n')}---\n\n${bareOpen.replace('Make food.  \n', 'Make food.  \n\n### Third?\nThree.\nIn two lines.\n')}`],
      ['front matter saying so in its own quotes: cards filed', quotedMarked, third, quotedMarked.replace('A2\n', 'A2\n\n### Third?\nThree.\nIn two lines.\n')],
    ];
    for (const [name, original, change, expected] of table) {
      const rel = 'BIOL1001/Revise/Week 03.md';
      put(rel, original);
      markStale();
      const set = (await listSets()).find((x) => x.path === rel)!;
      await fileSet(set);
      expect(text(rel), `${name}: saved unchanged`).toBe(original);
      let cards: Cards;
      if ('edit' in change) {
        cards = change.edit(set.cards);
        await fileSet({ ...set, cards });
      } else {
        cards = [...set.cards, ...change.file];
        await fileCards({ unit: 'BIOL1001', week: 3, source: 'Make: flashcards' }, change.file);
      }
      expect(text(rel), name).toBe(expected);
      expect(readSet(rel, expected).cards, name).toEqual(cards);
    }
  });

  it('adds to a set\'s front matter only what changed in Tessel, keeping the student\'s tags and keys', async () => {
    const rel = 'BIOL1001/Revise/mine.md';
    const original = '---\ntags:\n  - my-tag\naliases: Mine\n---\n# Mine\n\n## Cards\n### Q\nA\n';
    put(rel, original);
    const set = readSet(rel, original);
    await fileSet({ ...set, ai: true, sources: ['Week 2'] });
    const after = text(rel)!;
    expect(after).toBe('---\ntags:\n  - my-tag\naliases: Mine\ngenerated_by: tessel-ai\nsource: "Week 2"\n---\n# Mine\n\n## Cards\n### Q\nA\n');
    expect(readSet(rel, after)).toMatchObject({ unit: 'BIOL1001', ai: true, sources: ['Week 2'], cards: [{ front: 'Q', back: 'A' }] });
  });

  it('checks the filing request', async () => {
    const cards = [{ front: 'Q', back: 'A' }];
    const table: Array<[Record<string, unknown>, unknown[], string]> = [
      [{ unit: 'biol 1001' }, cards, 'Cards need a unit code to be filed under, not "biol 1001"'],
      [{ unit: 7 }, cards, 'Cards need a unit code to be filed under, not 7'],
      [{ unit: 'BIOL1001', week: 14 }, cards, 'Cards can only be filed under teaching weeks 1 to 13'],
      [{ unit: 'BIOL1001', week: 2.5 }, cards, 'Cards can only be filed under teaching weeks 1 to 13'],
      [{ unit: 'BIOL1001' }, [{ front: ' ', back: 'A' }, { front: 'Q', back: '' }], 'There were no cards to file'],
      [{ unit: 'BIOL1001', week: 3 }, [], 'There were no cards to file'],
    ];
    for (const [request, list, message] of table) await expect(fileCards(request as never, list)).rejects.toThrow(message);
    expect(env.files.nodes.has(`${ROOT}/BIOL1001`)).toBe(false);
  });

  it('files assistant cards as a new set named after the source', async () => {
    const { path } = await fileCards({ unit: ' biol1001 ', source: 'Pim:  Cell deck' }, [
      { front: 'Q1', back: 'A1' },
      { front: 'q1', back: 'again' },
      { front: 'Q2', back: ' A2 ' },
    ]);
    expect(path).toBe('BIOL1001/Revise/pim-cell-deck.md');
    expect(readSet(path, text(path)!)).toMatchObject({ title: 'Pim: Cell deck', ai: true, sources: ['Pim: Cell deck'], cards: [{ front: 'Q1', back: 'A1' }, { front: 'Q2', back: 'A2' }] });
  });

  it('adds to a week set once, keeping the student\'s own text', async () => {
    const table: Array<[unknown, string]> = [
      ['Lecture', 'BIOL1001/Revise/Week 04 lecture.md'],
      ['lecture 2', 'BIOL1001/Revise/Week 04.md'],
      [undefined, 'BIOL1001/Revise/Week 04.md'],
    ];
    for (const [stream, expected] of table) {
      expect((await fileCards({ unit: 'BIOL1001', week: 4, stream, source: 'Week 4 lecture' }, [{ front: `Q ${String(stream)}`, back: 'A' }])).path).toBe(expected);
    }
    const rel = 'BIOL1001/Revise/Week 04 lecture.md';
    // The student adds a section of their own and edits a card.
    const edited = text(rel)!.replace('## Cards', '## My notes\nkeep me\n\n## Cards') + '\n## Questions\n\n### Why?\nBecause.\n';
    put(rel, edited);
    const version = reviseSourcesVersion();
    await fileCards({ unit: 'BIOL1001', week: 4, stream: 'lecture', source: 'Make: flashcards' }, [{ front: 'New one', back: 'Yes' }, { front: 'q lecture', back: 'dup' }]);
    const after = text(rel)!;
    expect(after).toContain('## My notes\nkeep me');
    expect(readSet(rel, after)).toMatchObject({
      ai: true,
      sources: ['Week 4 lecture', 'Make: flashcards'],
      cards: [{ front: 'Q Lecture', back: 'A' }, { front: 'New one', back: 'Yes' }],
      questions: [{ prompt: 'Why?', answer: 'Because.' }],
    });
    expect(reviseSourcesVersion()).toBe(version + 1);
    // The same cards a second time: nothing is written.
    const again = await fileCards({ unit: 'BIOL1001', week: 4, stream: 'lecture', source: 'Make: flashcards' }, [{ front: 'new ONE', back: 'Yes' }]);
    expect(again.path).toBe(rel);
    expect(text(rel)).toBe(after);
    expect(reviseSourcesVersion()).toBe(version + 1);
  });

  it('deletes only study sets', async () => {
    put('BIOL1001/Revise/a.md', '# A');
    await deleteSet('BIOL1001/Revise/a.md');
    expect(text('BIOL1001/Revise/a.md')).toBeUndefined();
    await expect(deleteSet('BIOL1001/Lectures/Week 01/notes.md')).rejects.toThrow('That file is not a study set');
    await expect(deleteSet('../Revise/a.md')).rejects.toThrow('Unsafe note path');
  });
});

describe('legacy cards.md', () => {
  it('reads inline schedules with their limits', () => {
    const table: Array<[string, Partial<ReturnType<typeof newSchedule>> | null]> = [
      ['<!-- tessel-sr due=2025-02-01 interval=6 ease=2.36 reps=2 lapses=1 grade=4 -->', { due: '2025-02-01', interval: 6, ease: 2.36, reps: 2, lapses: 1, lastGrade: 4 }],
      ['x <!-- tessel-sr grade=7 ease=0.9 due=soon interval=-3 =5 junk -->', { due: '2025-03-04', interval: 0, ease: 1.3, reps: 0, lapses: 0 }],
      ['<!-- tessel-sr ease= reps=abc -->', { ease: 2.5, reps: 0 }],
      ['<!--tessel-sr due=2025-01-01 -->', null],
    ];
    for (const [line, expected] of table) {
      const s = inlineSchedule(line, '2025-03-04');
      if (expected === null) expect(s, line).toBeNull();
      else expect(s, line).toMatchObject(expected);
      if (s && !('lastGrade' in expected!)) expect(s.lastGrade, line).toBeUndefined();
    }
  });

  it('parses sections, counting skipped ones in the ids', () => {
    const path = 'BIOL1001/Tutorials/Week 03/cards.md';
    const file = [
      '---',
      'tags: [cards]',
      '---',
      'intro ignored',
      '## Osmosis',
      'Water moves.',
      '<!-- tessel-sr due=2025-02-01 interval=6 ease=2.5 reps=2 lapses=0 grade=4 -->',
      '## ',
      'no front',
      '##\tNo back',
      '',
      '## Diffusion',
      'Spreads.',
      '### still the back',
    ].join('\n');
    const cards = readLegacyCards(path, file, '2025-03-04');
    expect(cards.map((c) => [c.id, c.front, c.back, c.inline, c.kind, c.week])).toEqual([
      [`${path}#1`, 'Osmosis', 'Water moves.', true, 'tutorial', 3],
      [`${path}#4`, 'Diffusion', 'Spreads.\n### still the back', false, 'tutorial', 3],
    ]);
    expect(cards[1].schedule).toEqual(newSchedule('2025-03-04'));
    expect(readLegacyCards('BIOL1001/Revise/cards.md', file, '2025-03-04')).toEqual([]);
  });

  it('lists legacy cards of a unit and shares the day\'s sources', async () => {
    put('BIOL1001/Lectures/Week 02/cards.md', '## Q\nA\n');
    put('CHEM2002/Lectures/Week 02/CARDS.md', '## Q\nA\n');
    put('CHEM2002/Lectures/Intro/cards.md', '## Q\nA\n');
    put('BIOL1001/Revise/a.md', '# A\n## Cards\n### X\nY\n');
    expect((await legacyCards('biol1001', '2025-03-04')).map((c) => c.path)).toEqual(['BIOL1001/Lectures/Week 02/cards.md']);
    expect((await legacyCards(null, '2025-03-04')).length).toBe(2);
    const first = reviseSources('2025-03-04');
    expect(reviseSources('2025-03-04')).toBe(first);
    expect((await first).sets.map((s) => s.title)).toEqual(['A']);
    await fileCards({ unit: 'BIOL1001', week: 1 }, [{ front: 'F', back: 'B' }]);
    expect(reviseSources('2025-03-04')).not.toBe(first);
  });

  it('gives empty lists while the notes folder is not set up', async () => {
    env.desktop = false;
    expect(await listSets()).toEqual([]);
    expect(await legacyCards(null, '2025-03-04')).toEqual([]);
  });
});

describe('study-set cases read back through both writers as written', () => {
  const rel = 'BIOL1001/Revise/Week 03.md';
  const method = { front: 'How is a titration run?', back: 'Steps:\n## Method\nAdd acid drop by drop.\n### Endpoint\nThe colour turns.' };
  const osmosis = { front: 'Osmosis', back: 'Water moves across a membrane.' };
  const lysis = { front: 'Lysis', back: 'The cell bursts.' };
  const cases: Array<{ why: string; file: string; before: Array<{ front: string; back: string }> }> = [
    {
      why: 'a set that starts with a byte-order mark keeps one front matter',
      file: '\ufeff---\nunit: BIOL1001\ncreated: 2025-03-01\n---\n\n# Week 03\n\n## Cards\n\n### Osmosis\nWater moves across a membrane.\n',
      before: [osmosis],
    },
    {
      why: 'a set whose last card has no final line end',
      file: '---\nunit: BIOL1001\ncreated: 2025-03-01\n---\n\n# Week 03\n\n## Cards\n\n### Osmosis\nWater moves across a membrane.\n\n### Lysis\nThe cell bursts.',
      before: [osmosis, lysis],
    },
    {
      why: 'a set with Windows line ends and questions after its cards',
      file: '---\r\nunit: BIOL1001\r\n---\r\n\r\n# Week 03\r\n\r\n## Cards\r\n\r\n### Osmosis\r\nWater moves across a membrane.\r\n\r\n## Questions\r\n\r\n### Why?\r\nBecause.\r\n',
      before: [osmosis],
    },
  ];
  const writers = [
    {
      name: "Tessel's set editor",
      write: async (file: string) => {
        const set = { ...readSet(rel, file), text: file };
        await fileSet({ ...set, cards: [...set.cards, method] });
      },
    },
    { name: 'card filing', write: () => fileCards({ unit: 'BIOL1001', week: 3, source: 'Pim: Titration' }, [method]) },
  ];
  const studentLines = (file: string) => file.replace(/^\ufeff/, '').split(/\r?\n/);

  describe.each(writers)('$name', ({ write }) => {
    it.each(cases)('$why', async ({ file, before }) => {
      put(rel, file);
      await write(file);
      const out = text(rel) ?? '';
      const read = readSet(rel, out);
      // The same cards, the new one whole (its "## Method" and "### Endpoint" lines in its back), and nothing turned into a question.
      expect(read.cards).toEqual([...before, method]);
      expect(read.questions).toEqual(file.includes('### Why?') ? [{ prompt: 'Why?', answer: 'Because.' }] : []);
      expect(read.unit).toBe('BIOL1001');
      expect(read.unread).toBeUndefined();
      // One front matter, the mark where it was, the student's lines in order and as written.
      expect(out.startsWith('\ufeff')).toBe(file.startsWith('\ufeff'));
      expect(out.replace(/^\ufeff/, '').match(/^---\r?$/gm)).toHaveLength(2);
      const lines = out.replace(/^\ufeff/, '').split(/\r?\n/);
      let at = 0;
      for (const line of studentLines(file)) {
        at = lines.indexOf(line, at);
        expect(at, JSON.stringify(line)).toBeGreaterThanOrEqual(0);
        at += 1;
      }
      if (file.includes('\r\n')) expect(out.replace(/\r\n/g, '')).not.toContain('\n');
      // The new card follows a blank line.
      expect(out).toMatch(/\r?\n\r?\n### How is a titration run\?/);
      // Read back again, the file gives the same set: a second filing of the same card adds nothing.
      expect(readSet(rel, out).cards).toEqual(read.cards);
    });
  });

  it('a card written by Tessel with heading lines in its back reads back the same', () => {
    const written = setText({ ...blank, unit: 'BIOL1001', title: 'T', summary: '# Not a title\n\\## Kept', cards: [method, osmosis], questions: [{ prompt: 'Q', answer: '## A' }] }, '2025-03-01');
    const read = readSet(rel, written);
    expect(read.cards).toEqual([method, osmosis]);
    expect(read.summary).toBe('# Not a title\n\\## Kept');
    expect(read.questions).toEqual([{ prompt: 'Q', answer: '## A' }]);
    expect(read.title).toBe('T');
  });
});
