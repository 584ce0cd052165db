// Text rules shared by the memory and chat stores: plain text, sentences,
// clipping, slugs and the word-overlap measure that keeps near-duplicates out.
import { dateStamp, universityParts } from '../time';

export const ITEM_LIMIT = 220;
export const TOPIC_LIMIT = 70;
export const PREVIEW_LIMIT = 140;
export const ITEM_SIMILARITY = 0.7;
export const TOPIC_SIMILARITY = 0.85;

export function collapse(text: string): string {
  return text.replace(/\s+/g, ' ').trim();
}

/** Markdown reduced to its words: code fences gone, marks and links reduced to their text. */
export function plainText(text: string): string {
  return collapse(
    String(text ?? '')
      .replace(/```[\s\S]*?```/g, ' ')
      .replace(/`([^`\n]*)`/g, '$1')
      .replace(/!\[([^\]\n]*)\]\([^)\n]*\)/g, '$1')
      .replace(/\[\[([^\]|\n]+)(?:\|([^\]\n]*))?\]\]/g, (_m, target: string, label?: string) => (label && label.trim() ? label : target))
      .replace(/\[([^\]\n]*)\]\([^)\n]*\)/g, '$1')
      .replace(/^ {0,3}#{1,6}[ \t]+/gm, '')
      .replace(/^ {0,3}>[ \t]?/gm, '')
      .replace(/^ {0,3}[-*+][ \t]+/gm, '')
      .replace(/^ {0,3}\d+[.)][ \t]+/gm, '')
      .replace(/\*\*([^*\n]+)\*\*/g, '$1')
      .replace(/__([^_\n]+)__/g, '$1')
      .replace(/\*([^*\n]+)\*/g, '$1')
      .replace(/(^|[^\w])_([^_\n]+)_(?=[^\w]|$)/g, '$1$2'),
  );
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);
const isDigit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';

/** Sentences of a text, split after ".", "!" or "?" followed by white space or the end. */
export function sentences(text: string): string[] {
  const out: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c !== '.' && c !== '!' && c !== '?') continue;
    const next = text[i + 1];
    if (next !== undefined && !isSpace(next)) continue;
    // "3. 5" reads as one number written with a space, not a sentence end.
    if (c === '.' && isDigit(text[i - 1]) && isDigit(text[i + 2])) continue;
    const piece = text.slice(start, i + 1).trim();
    if (piece) out.push(piece);
    start = i + 1;
  }
  const rest = text.slice(start).trim();
  if (rest) out.push(rest);
  return out;
}

/** The first n code units, never ending in half a surrogate pair. */
function head(text: string, n: number): string {
  let cut = Math.max(0, n);
  const code = text.charCodeAt(cut - 1);
  if (cut > 0 && code >= 0xd800 && code <= 0xdbff) cut -= 1;
  return text.slice(0, cut);
}

export function clip(text: string, n: number): string {
  const value = collapse(String(text ?? ''));
  if (value.length <= n) return value;
  let cut = head(value, n - 1);
  const space = cut.lastIndexOf(' ');
  if (space > 0.6 * n) cut = cut.slice(0, space);
  return `${cut.trimEnd()}…`;
}

export function slug(text: string, n = 48): string {
  const value = collapse(String(text ?? ''))
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, n)
    .replace(/-+$/, '');
  return value || 'untitled';
}

const STOP_WORDS = new Set(
  'the a an and or of to in is are was were for on at it that this with you your be as by from'.split(' '),
);

export function wordSet(text: string): Set<string> {
  const out = new Set<string>();
  for (const word of String(text ?? '').toLowerCase().match(/[a-z0-9]+/g) ?? []) {
    if (word.length > 2 && !STOP_WORDS.has(word)) out.add(word);
  }
  return out;
}

/** Shared words over the size of the smaller set; 0 when either has none. */
export function similarity(a: string, b: string): number {
  const x = wordSet(a);
  const y = wordSet(b);
  if (x.size === 0 || y.size === 0) return 0;
  const [small, large] = x.size <= y.size ? [x, y] : [y, x];
  let shared = 0;
  for (const w of small) if (large.has(w)) shared += 1;
  return shared / small.size;
}

/** Adds the clipped text unless the list is full, the text empty or a near-duplicate is there. */
export function addItem(list: string[], text: string, limit: number): void {
  if (list.length >= limit) return;
  const item = clip(text, ITEM_LIMIT);
  if (!item) return;
  if (list.some((existing) => similarity(existing, item) >= ITEM_SIMILARITY)) return;
  list.push(item);
}

export function memoryId(topic: string, now: number): string {
  return `${dateStamp(now)}-${slug(topic)}`;
}

function clockDigits(now: number): string {
  const p = universityParts(now);
  return `${p.hour}${p.minute}${p.second}`;
}

function randomHex4(): string {
  const bytes = new Uint8Array(2);
  try {
    globalThis.crypto.getRandomValues(bytes);
  } catch {
    // no secure source: the weaker one below fills in
  }
  if (bytes[0] === 0 && bytes[1] === 0) {
    bytes[0] = Math.floor(Math.random() * 256);
    bytes[1] = Math.floor(Math.random() * 256);
  }
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The date, "-chat-", the time of day and four random hex digits. */
export function chatId(now: number, random: () => string = randomHex4): string {
  return memoryId(`chat-${clockDigits(now)}-${random()}`, now);
}

/** The given codes, upper-cased, that occur in the text, each once, in the given order. */
export function unitsOf(text: string, codes: string[]): string[] {
  const upper = String(text ?? '').toUpperCase();
  const out: string[] = [];
  for (const code of codes) {
    const c = String(code).toUpperCase();
    if (c && upper.includes(c) && !out.includes(c)) out.push(c);
  }
  return out;
}

const GREETING = /^(?:hey|hi|hello|yo)(?:[\s\p{P}]+|$)/iu;
const REQUEST =
  /^(?:can you|could you|would you|please|pls|help me|i need|i want|tell me|explain|what's|whats|what is|what are|how do i|how does|how can i|why does|why is|when is|when does|where is|should i|do i|does)\s+/i;

export interface TurnLike {
  role: 'user' | 'assistant';
  text: string;
}

/** A short title from the first student turn with text; "Untitled chat" when there is none. */
export function titleFromTurns(turns: TurnLike[]): string {
  const first = turns.find((t) => t.role === 'user' && t.text.trim() !== '');
  if (!first) return 'Untitled chat';
  let text = plainText(first.text).replace(GREETING, '');
  text = text.replace(REQUEST, '').replace(/[?!.]+$/, '');
  const sentence = sentences(text)[0] ?? '';
  const clipped = clip(sentence, TOPIC_LIMIT);
  if (!clipped) return 'Untitled chat';
  return clipped[0].toUpperCase() + clipped.slice(1);
}

const APOS = "'?";
const FILLER = new RegExp(
  '^(?:' +
    [
      'sure',
      'ok',
      'okay',
      'right',
      'got it',
      'of course',
      'happy to',
      'no worries',
      'great question',
      'good question',
      'thanks',
      `you${APOS}re welcome`,
      `here${APOS}s`,
      'here are',
      'let me',
      `i${APOS}ll`,
      `i${APOS}m going to`,
      'i can',
      'i cannot',
      `i can${APOS}t`,
      `i don${APOS}t`,
      `i${APOS}d`,
      'i would',
      `i${APOS}ve`,
      'as an ai',
      'based on (?:the|your) (?:above|following)',
      'in short',
      'in summary',
      'to summarise',
      'to summarize',
      'in conclusion',
      'that said',
      'hope this helps',
      'hope that helps',
      'shall i',
      'would you like',
      'do you want',
      'want me to',
      'anything else',
      'let me know',
      'tell me',
    ].join('|') +
    ')\\b',
  'i',
);

const FACT_WORDS = new RegExp(
  '\\b(?:' +
    [
      'is',
      'are',
      'was',
      'were',
      'has',
      'have',
      'had',
      'does',
      'do',
      'did',
      'will',
      'must',
      'needs?',
      'requires?',
      'means?',
      'shows?',
      'sits?',
      'counts?',
      'carries',
      'costs?',
      'due',
      'worth',
      'weighs?',
      'totals?',
      'equals?',
      'covers?',
      'uses?',
      'includes?',
      'excludes?',
      'allows?',
      'bans?',
      'opens?',
      'closes?',
      'starts?',
      'ends?',
      'marks?',
      'score',
      'scored',
      'size',
      'sized',
      'pinned',
      'set at',
      'capped at',
      'based on',
    ].join('|') +
    ')\\b',
  'i',
);
const FACT_SIGNS = /\d|\b[a-z]{4}\d{4}\b|%|\$|\w*weeks?\b/i;
const FACT_ANYWHERE = /semester|monday|tuesday|wednesday|thursday|friday|saturday|sunday|jan|feb|mar|apr|may|jun|jul|aug|sep|oct|nov|dec/i;

export function isFiller(sentence: string): boolean {
  return FILLER.test(sentence.trim());
}

export function isFact(sentence: string): boolean {
  const s = sentence.trim();
  if (s.length < 25 || s.length > 400 || s.endsWith('?') || isFiller(s)) return false;
  return FACT_WORDS.test(s) || FACT_SIGNS.test(s) || FACT_ANYWHERE.test(s);
}

const OPEN_THREAD = new RegExp(
  '\\b(?:' +
    [
      'still needs?',
      'still unknown',
      'still open',
      'still missing',
      'still unconfirmed',
      'still unclear',
      'still unresolved',
      'still undecided',
      'still outstanding',
      'still tbc',
      'not yet',
      'not confirmed',
      'not decided',
      'not known',
      'unconfirmed',
      'unresolved',
      'undecided',
      'to be confirmed',
      'tbc',
      'to confirm',
      'to check',
      'waiting on',
      'unclear',
      'once you',
      'next step',
      'outstanding',
      'missing',
      'assume',
      'assumption',
      'placeholder',
    ].join('|') +
    ')\\b',
  'i',
);

export function isOpenThread(sentence: string): boolean {
  return OPEN_THREAD.test(sentence);
}

export { dateStamp };
