import { describe, expect, it } from 'vitest';
import { delimitedRows } from './delimited';

const read = (text: string, options?: Parameters<typeof delimitedRows>[1]) => [...delimitedRows(text, options)];

describe('delimited text', () => {
  it.each([
    ['plain cells and rows', 'a,b\nc,d', [['a', 'b'], ['c', 'd']]],
    ['every line end ends a row once', 'a\r\nb\rc\nd', [['a'], ['b'], ['c'], ['d']]],
    ['a closing line end adds no row', 'a,b\n', [['a', 'b']]],
    ['an empty text has no rows', '', []],
    ['a blank line is a row of one empty cell', 'a\n\nb', [['a'], [''], ['b']]],
    ['a trailing separator keeps its empty cell', 'a,', [['a', '']]],
    ['quotes hold separators and line ends', '"Smith, J","two\nlines"', [['Smith, J', 'two\nlines']]],
    ['a doubled quote in quotes is one', '"said ""hi"""', [['said "hi"']]],
    ['text after a closing quote joins the cell', '"a"b,c', [['ab', 'c']]],
    ['a quote inside a cell is kept as written', 'a"b,c', [['a"b', 'c']]],
    ['an unclosed quote runs to the end', '"a,b\nc', [['a,b\nc']]],
    ['spaces are kept for the caller', ' a , b ', [[' a ', ' b ']]],
  ])('%s', (_, text, rows) => {
    expect(read(text)).toEqual(rows);
  });

  it('splits on the separator asked for', () => {
    expect(read('a\tb,c\n"x\ty"\tz', { separator: '\t' })).toEqual([['a', 'b,c'], ['x\ty', 'z']]);
  });

  it('lets a quote anywhere quote a pasted cell when asked', () => {
    expect(read('MATH1001, "Smith, J", 85', { looseQuotes: true })).toEqual([['MATH1001', ' Smith, J', ' 85']]);
    expect(read('MATH1001, "Smith, J", 85')).toEqual([['MATH1001', ' "Smith', ' J"', ' 85']]);
  });

  it('gives rows one at a time, so stopping early reads no further', () => {
    const big = `h1,h2\n${'x,y\n'.repeat(200_000)}`;
    const rows = delimitedRows(big);
    expect(rows.next().value).toEqual(['h1', 'h2']);
    expect(rows.next().value).toEqual(['x', 'y']);
  });
});
