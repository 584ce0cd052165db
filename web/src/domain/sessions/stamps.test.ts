import { describe, expect, it } from 'vitest';
import { appendLine, autoStamp, insertStamp, previewBlocks, stampKeyAction, stepPage, transcriptLine, type KeyLike } from './stamps';

const key = (k: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key: k, metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...mods });

describe('page keys', () => {
  it.each<[string, KeyLike, number | null, ReturnType<typeof stampKeyAction>]>([
    ['Ctrl+]', key(']', { ctrlKey: true }), 10, 'next'],
    ['Cmd+[', key('[', { metaKey: true }), 10, 'previous'],
    ['right bracket key by code', key('+', { ctrlKey: true, code: 'BracketRight' }), 10, 'next'],
    ['Ctrl+Shift+]', key(']', { ctrlKey: true, shiftKey: true }), 10, null],
    ['Ctrl+Alt+[', key('[', { ctrlKey: true, altKey: true }), 10, null],
    ['PageDown', key('PageDown'), 10, 'next'],
    ['Shift+PageUp', key('PageUp', { shiftKey: true }), 10, null],
    ['Ctrl+Enter', key('Enter', { ctrlKey: true }), 10, 'stamp'],
    ['Ctrl+Enter while composing', key('Enter', { ctrlKey: true, isComposing: true }), 10, null],
    ['Enter', key('Enter'), 10, 'enter'],
    ['Shift+Enter', key('Enter', { shiftKey: true }), 10, null],
    ['Ctrl+] with one page', key(']', { ctrlKey: true }), 1, null],
    ['Enter without a document', key('Enter'), null, null],
  ])('%s', (_name, event, pages, action) => {
    expect(stampKeyAction(event, pages)).toBe(action);
  });

  it('keeps pages between 1 and the count', () => {
    expect([stepPage(1, -1, 5), stepPage(5, 1, 5), stepPage(3, 1, 5)]).toEqual([1, 5, 4]);
  });
});

describe('stamps', () => {
  it('inserts a stamp at the caret, replacing the selection', () => {
    expect(insertStamp('abc SELECTED def', 4, 12, 'Slide', 7)).toEqual({ text: 'abc [Slide 7]  def', caret: 14 });
  });

  it('Enter on the same slide gives a plain line; on a new slide it starts the line with the stamp', () => {
    const text = '[Slide 4] cache lines';
    expect(autoStamp(text, text.length, text.length, 'Slide', 4)).toBeNull();
    expect(autoStamp(text, text.length, text.length, 'Slide', 5)).toEqual({ text: `${text}\n[Slide 5] `, caret: text.length + 11 });
  });

  it.each([
    ['a selection', 'notes here', 0, 5, 9],
    ['the caret inside a line', 'notes here', 3, 3, 9],
    ['a line of stamps only', 'intro\n[Slide 2] [Slide 3]', 25, 25, 9],
    ['a blank line', 'intro\n', 6, 6, 9],
    ['the last stamp before the caret naming the page', '[Page 9] start\nmore\nand more', 27, 27, 9],
  ])('lets Enter act normally with %s', (_name, text, start, end, page) => {
    expect(autoStamp(text, start, end, 'Page', page)).toBeNull();
  });

  it('stamps before a line end in the middle of the text, looking only at stamps before the caret', () => {
    const text = 'first thought\n[Slide 3] later';
    expect(autoStamp(text, 13, 13, 'Slide', 3)).toEqual({ text: 'first thought\n[Slide 3] \n[Slide 3] later', caret: 24 });
  });

  it('writes transcript lines stamped only for documents of two pages or more', () => {
    expect(transcriptLine('  hello there ', 'Slide', 2, 12)).toBe('[Slide 2] hello there');
    expect(transcriptLine('hello', 'Slide', 1, 1)).toBe('hello');
    expect(transcriptLine('hello', 'Slide', 1, null)).toBe('hello');
    expect([appendLine('', 'a'), appendLine('  \n', 'a'), appendLine('x  \n\n', 'a')]).toEqual(['a', 'a', 'x\na']);
  });
});

describe('preview blocks', () => {
  it('splits stamped and plain blocks', () => {
    const text = ['# Intro', 'plain words', '', '[Slide 2][Slide 3] first', 'joined', '', 'after', '[Page  12]', '[Slide 99999] not a stamp'].join('\n');
    expect(previewBlocks(text)).toEqual([
      { kind: 'plain', text: '# Intro\nplain words' },
      { kind: 'stamped', word: 'Slide', page: 2, text: 'first\njoined' },
      { kind: 'plain', text: 'after' },
      { kind: 'stamped', word: 'Page', page: 12, text: '[Slide 99999] not a stamp' },
    ]);
    expect(previewBlocks('')).toEqual([]);
  });
});
