import { describe, expect, it } from 'vitest';
import { fillPrompt, fillRecord, formatReference, keptCaption, missingFields, parseDate, readFillAnswer, sheetPath, sheetText } from './format';
import type { ReferenceRecord } from './records';

// The desk's merge of an answer, over a plain list.
function applyFill(records: readonly ReferenceRecord[], answer: string): ReferenceRecord[] {
  const answers = readFillAnswer(answer);
  return records.map((r) => fillRecord(r, answers.get(r.id)));
}

// Local noon, so the day a reference was kept reads the same in any zone.
const KEPT = new Date(2026, 11, 9, 12, 0).getTime();

const ref = (fields: Partial<ReferenceRecord> = {}): ReferenceRecord => ({
  id: 'r:1',
  url: 'https://example.org/page',
  title: '',
  site: '',
  author: '',
  published: '',
  at: KEPT,
  unit: null,
  session: null,
  note: '',
  ...fields,
});

describe('dates', () => {
  it.each([
    ['2024-03-05', { year: 2024, month: 3, day: 5 }],
    ['2024-03', { year: 2024, month: 3, day: null }],
    ['2024', { year: 2024, month: null, day: null }],
    ['20240305', { year: 2024, month: 3, day: 5 }],
    ['  2024-03-05T10:00:00+11:00 ', { year: 2024, month: 3, day: 5 }],
    ['2024-03-05 morning', { year: 2024, month: 3, day: 5 }],
    ['2024-13-01', null],
    ['2024-00', null],
    ['2024-03-32', null],
    ['0999', null],
    ['3001', null],
    ['March 2024', null],
    ['2024/03/05', null],
    ['', null],
  ])('%j reads as %j', (value, expected) => {
    expect(parseDate(value)).toEqual(expected);
  });

  it('lists what a citation still lacks, in order', () => {
    expect(missingFields(ref())).toEqual(['author', 'title', 'published']);
    expect(missingFields(ref({ author: ' ', title: 'T', published: 'March 2024' }))).toEqual(['author', 'published']);
    expect(missingFields(ref({ author: 'A', title: 'T', published: '2024' }))).toEqual([]);
  });
});

describe('citations', () => {
  const full = { author: 'Reserve Bank of Australia', title: 'The cash rate', site: 'reserve bank of australia', published: '2024-03-05' };

  it.each([
    ['author, title, same site in other case, full date', full, 'apa', 'Reserve Bank of Australia. (2024, March 5). The cash rate. https://example.org/page'],
    ['no author and no date', { title: 'Loss aversion', site: 'Behavioural Notes' }, 'apa', 'Loss aversion. (n.d.). Behavioural Notes. Retrieved 9 December 2026, from https://example.org/page'],
    ['nothing at all', {}, 'apa', '[No title]. (n.d.). Retrieved 9 December 2026, from https://example.org/page'],
    ['a title ending in dots', { author: 'Kim Lee', title: 'Wait for it...', published: '2024' }, 'apa', 'Kim Lee. (2024). Wait for it. https://example.org/page'],
    ['an author ending in a full stop, year and month', { author: 'Lee, K.', title: 'Notes', site: 'Blog', published: '2024-03' }, 'apa', 'Lee, K. (2024, March). Notes. Blog. https://example.org/page'],
    ['a site different from the author', { author: 'Kim Lee', title: 'Notes', site: 'The Conversation', published: '2021-11-02' }, 'apa', 'Kim Lee. (2021, November 2). Notes. The Conversation. https://example.org/page'],
    ['AGLC without author, title and date', {}, 'aglc', "'[No title]' (Web Page, n d) <https://example.org/page>."],
    ['AGLC with everything', full, 'aglc', "Reserve Bank of Australia, 'The cash rate' (Web Page, 5 March 2024) <https://example.org/page>."],
    ['AGLC year only', { title: 'Notes', published: '2024' }, 'aglc', "'Notes' (Web Page, 2024) <https://example.org/page>."],
    ['AGLC year and month', { author: 'Kim Lee', title: 'Notes', published: '2024-03' }, 'aglc', "Kim Lee, 'Notes' (Web Page, March 2024) <https://example.org/page>."],
  ] as const)('%s (%s)', (_what, fields, style, expected) => {
    expect(formatReference(ref(fields), style)).toBe(expected);
  });

  it('captions the day a reference was kept', () => {
    expect(keptCaption(ref({ site: ' ABC News ' }))).toBe('ABC News, kept 9 December 2026');
    expect(keptCaption(ref())).toBe('Kept 9 December 2026');
  });
});

describe('the sheet', () => {
  const now = Date.UTC(2026, 11, 12, 5, 6, 7, 89);

  it('goes into the unit folder, or the notes root without a unit', () => {
    expect(sheetPath('ECON1101')).toBe('ECON1101/References.md');
    expect(sheetPath(null)).toBe('References.md');
  });

  it('lists every reference with its note, what is still missing and what Pim filled', () => {
    const records = [
      ref({ id: 'a', author: 'Kim Lee', title: 'Notes', site: 'Blog', published: '2024-03-05', note: '  for the essay  ' }),
      ref({ id: 'b', title: 'Loss aversion', filled: ['title'] }),
      ref({ id: 'c', url: 'https://example.org/bare', note: '   ' }),
    ];
    expect(sheetText('ECON1101', records, 'apa', now)).toBe(
      [
        '---',
        'tags: [references, alderplus, econ1101]',
        'style: APA 7',
        'updated: 2026-12-12T05:06:07.089Z',
        'unit: ECON1101',
        '---',
        '',
        '# References for ECON1101',
        '',
        'APA 7, formatted from what each page said about itself.',
        '',
        '- Kim Lee. (2024, March 5). Notes. Blog. https://example.org/page',
        '  - for the essay',
        '- Loss aversion. (n.d.). Retrieved 9 December 2026, from https://example.org/page',
        '- [No title]. (n.d.). Retrieved 9 December 2026, from https://example.org/bare',
        '',
        '## Still missing',
        '',
        'These pages did not say everything a citation needs. Check them before you submit.',
        '',
        '- author, published: Loss aversion',
        '- author, title, published: https://example.org/bare',
        '',
        '## Filled by Pim',
        '',
        'Pim suggested these fields because the page did not give them. They are not checked facts.',
        '',
        '- title: Loss aversion',
        '',
      ].join('\n'),
    );
  });

  it('says so when nothing is kept, and leaves the unit out without one', () => {
    expect(sheetText(null, [], 'aglc', now)).toBe(
      ['---', 'tags: [references, alderplus]', 'style: AGLC 4', 'updated: 2026-12-12T05:06:07.089Z', '---', '', '# References', '', 'AGLC 4, formatted from what each page said about itself.', '', 'No references kept yet.', ''].join('\n'),
    );
  });

  it('has no missing or filled sections when every reference is whole', () => {
    const text = sheetText(null, [ref({ author: 'A', title: 'T', published: '2024' })], 'apa', now);
    expect(text).not.toContain('## ');
    expect(text.endsWith('https://example.org/page\n\n')).toBe(false);
    expect(text.endsWith('https://example.org/page\n')).toBe(true);
  });
});

describe('the fill', () => {
  it('asks only about the references that lack something', () => {
    expect(fillPrompt([ref({ author: 'A', title: 'T', published: '2024' })])).toBe('');
    const prompt = fillPrompt([
      ref({ id: 'whole', author: 'A', title: 'T', published: '2024' }),
      ref({ id: 'r:x', title: 'Loss aversion', site: 'Blog', published: '2024' }),
      ref({ id: 'r:y', url: 'https://example.org/bare' }),
    ]);
    expect(prompt).toBe(
      [
        'These references are missing fields a citation needs. Fill only the fields listed as missing.',
        '',
        '1. id: r:x',
        '   link: https://example.org/page',
        '   title: Loss aversion',
        '   site: Blog',
        '   missing: author',
        '2. id: r:y',
        '   link: https://example.org/bare',
        '   missing: author, title, published',
        '',
        'Answer with JSON only, as an array of {"id": "...", "author": "...", "title": "...", "published": "YYYY-MM-DD"}.',
        'Leave a field out entirely when you do not know it. Do not guess an author from the site name.',
        'Do not add any other text.',
      ].join('\n'),
    );
  });

  it('reads the array out of prose, fills empty fields only and flags each once', () => {
    const records = [
      ref({ id: 'a', author: 'Kim Lee', title: '' }),
      ref({ id: 'b', title: 'Kept title', filled: ['author'], author: 'Earlier Fill' }),
      ref({ id: 'c' }),
    ];
    const answer = `Here you go:\n[{"id": "a", "author": "Someone Else", "title": "  Found title ", "published": "March 2024"},
      {"id": "b", "title": "Replaced?", "published": "2023-07-01"},
      {"id": "c", "author": 42, "title": "   ", "published": "2024-02"},
      {"id": "", "author": "Nobody"}, "junk", {"author": "no id"}]\nHope that helps.`;
    const [a, b, c] = applyFill(records, answer);
    expect(a).toMatchObject({ author: 'Kim Lee', title: 'Found title', published: '', filled: ['title'] });
    expect(b).toMatchObject({ title: 'Kept title', author: 'Earlier Fill', published: '2023-07-01', filled: ['author', 'published'] });
    expect(c).toMatchObject({ author: '', title: '', published: '2024-02', filled: ['published'] });
  });

  it.each([
    ['no array at all', 'I could not find anything.'],
    ['an array that does not parse', '[{"id": "a", "author": "X"'],
    ['brackets in the wrong order', '] then [ '],
    ['an object, not an array', '{"id": "a", "author": "X"}'],
    ['nesting deeper than a fill needs', `${'['.repeat(40)}${']'.repeat(40)}`],
  ])('changes nothing for %s', (_what, answer) => {
    const records = [ref({ id: 'a' })];
    expect(applyFill(records, answer)).toEqual(records);
  });
});
