// Slide stamps: "[Slide N]" (lectures) or "[Page N]" (tutorials) at the start
// of a paragraph ties it to the page of the document that was on screen.
// Stamps only mean something for documents of two pages or more.
import type { SessionKind } from './records';

export type StampWord = 'Slide' | 'Page';

export const stampWordFor = (kind: SessionKind): StampWord => (kind === 'lecture' ? 'Slide' : 'Page');

/** The stamp as written, with its trailing space. */
export const stampText = (word: StampWord, page: number): string => `[${word} ${page}] `;

export const stampsWork = (pages: number | null | undefined): pages is number => typeof pages === 'number' && pages >= 2;

const STAMP = /\[(Slide|Page)[ \t]+(\d{1,4})\]/g;
const LEADING_STAMPS = /^(?:[ \t]*\[(?:Slide|Page)[ \t]+\d{1,4}\])+[ \t]*/;

export interface KeyLike {
  key: string;
  code?: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

export type StampKeyAction = 'next' | 'previous' | 'stamp' | 'enter' | null;

/** What a key press on a text field means for stamps; null leaves it to the field. */
export function stampKeyAction(event: KeyLike, pages: number | null | undefined): StampKeyAction {
  if (!stampsWork(pages)) return null;
  const mod = event.metaKey || event.ctrlKey;
  const plain = !mod && !event.altKey && !event.shiftKey;
  if (mod && !event.altKey && !event.shiftKey) {
    if (event.key === ']' || event.code === 'BracketRight') return 'next';
    if (event.key === '[' || event.code === 'BracketLeft') return 'previous';
    if (event.key === 'Enter' && !event.isComposing) return 'stamp';
  }
  if (plain && event.key === 'PageDown') return 'next';
  if (plain && event.key === 'PageUp') return 'previous';
  if (plain && event.key === 'Enter' && !event.isComposing) return 'enter';
  return null;
}

/** The page one step on, kept within 1 and the count. */
export function stepPage(page: number, step: 1 | -1, pages: number): number {
  return Math.min(Math.max(page + step, 1), Math.max(pages, 1));
}

export interface Edit {
  text: string;
  caret: number;
}

/** The stamp of the page on screen at the caret, replacing any selection. */
export function insertStamp(text: string, start: number, end: number, word: StampWord, page: number): Edit {
  const stamp = stampText(word, page);
  return { text: text.slice(0, start) + stamp + text.slice(end), caret: start + stamp.length };
}

/**
 * Enter at the end of a paragraph: when the slide on screen is not the one
 * the text before the caret was last stamped with, a new line starts with its
 * stamp. Null lets Enter act normally.
 */
export function autoStamp(text: string, start: number, end: number, word: StampWord, page: number): Edit | null {
  if (start !== end) return null;
  const caret = start;
  if (caret < text.length && text[caret] !== '\n') return null;
  const lineStart = text.lastIndexOf('\n', caret - 1) + 1;
  const rest = text.slice(lineStart, caret).replace(LEADING_STAMPS, '');
  if (rest.trim() === '') return null;
  let last: number | null = null;
  for (const match of text.slice(0, caret).matchAll(STAMP)) last = Number(match[2]);
  if (last === page) return null;
  const insert = `\n${stampText(word, page)}`;
  return { text: text.slice(0, caret) + insert + text.slice(caret), caret: caret + insert.length };
}

/** A transcript line for a finished segment: the page's stamp (when stamps work) and the text. */
export function transcriptLine(text: string, word: StampWord, page: number, pages: number | null | undefined): string {
  return (stampsWork(pages) ? stampText(word, page) : '') + text.trim();
}

/** The transcript with one more line. */
export function appendLine(transcript: string, line: string): string {
  return transcript.trim() === '' ? line : `${transcript.trimEnd()}\n${line}`;
}

export type PreviewBlock = { kind: 'plain'; text: string } | { kind: 'stamped'; word: StampWord; page: number; text: string };

/**
 * The text as blocks: a line opening with stamps starts a stamped block that
 * takes the following non-blank lines; a blank line closes it; other lines
 * form plain blocks.
 */
export function previewBlocks(text: string): PreviewBlock[] {
  const blocks: PreviewBlock[] = [];
  let plain: string[] | null = null;
  let stamped: { word: StampWord; page: number; lines: string[] } | null = null;
  const closePlain = () => {
    if (plain && plain.join('\n').trim() !== '') blocks.push({ kind: 'plain', text: plain.join('\n').trim() });
    plain = null;
  };
  const closeStamped = () => {
    if (stamped) blocks.push({ kind: 'stamped', word: stamped.word, page: stamped.page, text: stamped.lines.join('\n').trim() });
    stamped = null;
  };
  for (const line of text.replace(/\r\n?/g, '\n').split('\n')) {
    const lead = LEADING_STAMPS.exec(line);
    if (lead) {
      closePlain();
      closeStamped();
      const first = /\[(Slide|Page)[ \t]+(\d{1,4})\]/.exec(lead[0])!;
      stamped = { word: first[1] as StampWord, page: Number(first[2]), lines: [line.slice(lead[0].length)] };
    } else if (stamped) {
      if (line.trim() === '') closeStamped();
      else stamped.lines.push(line);
    } else {
      (plain ??= []).push(line);
    }
  }
  closePlain();
  closeStamped();
  return blocks;
}
