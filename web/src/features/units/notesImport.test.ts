import { describe, expect, it } from 'vitest';
import { ImportError, importOne, noteText, pathsFor, safeName, unitCodes, unitVerdict, weekOfFile, type ImportOps } from './notesImport';

const UNITS = ['ABCD1234', 'WXYZ5678'];

describe('unit verdicts', () => {
  it.each([
    ['ABCD1234 week 3.pdf', '', 'ABCD1234', 'name', null],
    ['notes.pdf', 'Intro to wxyz5678 and more', 'WXYZ5678', 'body', null],
    ['ABCD1234 and WXYZ5678.md', 'ABCD1234', null, 'name', 'several'],
    ['ABCD1234 WXYZ5678.md', '', null, 'name', 'several'],
    ['notes.md', 'nothing here', null, null, 'none'],
    ['QQQQ1111 notes.md', '', null, 'name', 'unknown'],
    ['ABCD12345 notes.md', '', null, null, 'none'],
    ['xABCD1234 notes.md', '', null, null, 'none'],
  ])('%s with %j', (name, text, unit, source, reason) => {
    const v = unitVerdict(name, text, UNITS);
    expect([v.unit, v.source, v.reason]).toEqual([unit, source, reason]);
  });

  it('lists every code once in order and looks at only the start of the text', () => {
    expect(unitCodes('abcd1234, WXYZ5678 and ABCD1234 again')).toEqual(['ABCD1234', 'WXYZ5678']);
    expect(unitVerdict('notes.md', `${'x'.repeat(2000)} ABCD1234`, UNITS).reason).toBe('none');
  });

  it.each([
    ['Week 3 notes.pdf', 3],
    ['wk_04.md', 4],
    ['Lecture 12.docx', 12],
    ['week 14.md', null],
    ['notes.md', null],
  ])('%s is week %s', (name, week) => expect(weekOfFile(name)).toBe(week));
});

describe('names and paths', () => {
  it.each([
    ['  Café  notes!!.PDF ', 'Café notes.pdf'],
    ['a&b.md', 'a-b.md'],
    ['--Lecture   1--.md', 'Lecture 1.md'],
    [`${'a'.repeat(100)}.txt`, `${'a'.repeat(80)}.txt`],
    ['notes\u202etxt.md', 'notestxt.md'],
    ['\u2067week\u2069 2.pdf', 'week 2.pdf'],
  ])('%j is written as %j', (raw, safe) => expect(safeName(raw)).toBe(safe));

  it.each([[''], ['a/b.md'], ['a\\b.md'], ['photo.jpg'], ['!!!.md']])('refuses %j', (raw) => expect(() => safeName(raw)).toThrow(ImportError));
  it('refuses a name with no word in it with its sentence', () => expect(() => safeName('!!!.md')).toThrow(/^Tessel will not write a file called !!!\.md$/));

  it('files a PDF with a unit and week beside its note in the week folder, and a txt as a note only', () => {
    expect(pathsFor('ABCD1234 week 3.pdf', 'ABCD1234', 3, 1)).toEqual({
      note: 'ABCD1234/Lectures/Week 03/Imported - ABCD1234 week 3.pdf.md',
      copy: 'ABCD1234/Lectures/Week 03/Imported - ABCD1234 week 3.pdf',
    });
    expect(pathsFor('notes.txt', 'ABCD1234', null, 2)).toEqual({ note: 'ABCD1234/Notes/Imported/notes-2.md', copy: null });
    expect(pathsFor('notes.md', null, null, 1)).toEqual({ note: 'Notes/Imported/notes.md', copy: null });
  });
});

function memoryOps() {
  const notes = new Map<string, string>();
  const copies = new Map<string, Uint8Array>();
  const ops: ImportOps = {
    writeNote: async (rel, text) => (notes.set(rel, text), { path: rel }),
    importFile: async (rel, data) => (copies.set(rel, data), { path: rel }),
    noteExists: async (rel) => notes.has(rel),
    importExists: async (rel) => copies.has(rel),
  };
  return { notes, copies, ops };
}

describe('importing', () => {
  const today = new Date(Date.UTC(2026, 2, 10));
  it('gives a second import of the same file a free name, copy first', async () => {
    const { notes, copies, ops } = memoryOps();
    const input = { name: 'ABCD1234 week 3.pdf', bytes: new Uint8Array([1, 2]), unit: 'ABCD1234', week: 3, text: 'Body', today };
    const first = await importOne(input, ops);
    const second = await importOne(input, ops);
    expect(first.copy).toBe('ABCD1234/Lectures/Week 03/Imported - ABCD1234 week 3.pdf');
    expect(second.copy).toBe('ABCD1234/Lectures/Week 03/Imported - ABCD1234 week 3-2.pdf');
    expect(second.note).toBe('ABCD1234/Lectures/Week 03/Imported - ABCD1234 week 3-2.pdf.md');
    expect(copies.get(first.copy as string)).toEqual(new Uint8Array([1, 2]));
    expect(notes.size).toBe(2);
  });

  it('writes a text file as a note with no copy, and an unreadable file with an empty body', async () => {
    const { notes, copies, ops } = memoryOps();
    const got = await importOne({ name: 'my "notes".txt', bytes: new Uint8Array(), unit: 'ABCD1234', week: null, text: '  hello  ', today }, ops);
    expect(got).toEqual({ note: 'ABCD1234/Notes/Imported/my -notes.md', copy: null });
    expect(copies.size).toBe(0);
    const failed = await importOne({ name: 'scan.pdf', bytes: new Uint8Array([9]), unit: 'ABCD1234', week: 2, text: '', today }, ops);
    expect(notes.get(failed.note)).toMatch(/# scan\n\n\n$/);
  });

  it('writes the note front matter', () => {
    expect(noteText({ name: 'my "notes".txt', unit: 'ABCD1234', week: 4, text: ' hi ', today })).toBe(
      ['---', 'tags: [note, alderplus, import, abcd1234]', 'source: "my \\"notes\\".txt"', 'imported: 2026-03-10', 'unit: ABCD1234', 'week: 4', '---', '', '# my "notes"', '', 'hi', ''].join('\n'),
    );
  });
});
