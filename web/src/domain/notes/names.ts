// The one rule for the names Tessel gives files and folders it makes from what
// a student typed or dropped, a page sent or a server named. The native half
// holds the same rule, and both are tested against one table of names.

const FORMAT = /\p{Cf}/u;
const ZWJ = '\u200d';
const ZWNJ = '\u200c';
const BLACK_FLAG = '\u{1f3f4}';
const CANCEL_TAG = 0xe007f;
/** What a joiner may follow: a letter, its marks, an emoji and its modifiers. */
const JOINS_AFTER = /^[\p{L}\p{M}\p{Extended_Pictographic}\p{Emoji_Modifier}\u{fe00}-\u{fe0f}]$/u;
/** What a joiner may lead to. */
const JOINS_BEFORE = /^[\p{L}\p{Extended_Pictographic}]$/u;
const PLAIN_EXTENSION = /^[A-Za-z0-9]{1,10}$/;

const isTag = (cp: number) => cp >= 0xe0020 && cp <= 0xe007f;

/**
 * Drops the characters that can make a name read as something else in a file
 * list (a right-to-left override shows "a\u202eFDP.exe" as "aexe.PDF"):
 * bidirectional controls and marks, zero-width space, the byte-order mark,
 * invisible operators and every other format character, except ZWJ and ZWNJ
 * between letters or emoji (Persian words and joined emoji need them) and the
 * tags of a flag sequence.
 */
export function dropDisguises(text: string): string {
  const chars = Array.from(text);
  const kept: string[] = [];
  for (let i = 0; i < chars.length; i += 1) {
    const c = chars[i];
    if (c === BLACK_FLAG) {
      kept.push(c);
      let end = i + 1;
      while (end < chars.length && isTag(chars[end].codePointAt(0)!) && chars[end].codePointAt(0)! < CANCEL_TAG) end += 1;
      if (end > i + 1 && chars[end]?.codePointAt(0) === CANCEL_TAG) {
        kept.push(...chars.slice(i + 1, end + 1));
        i = end;
      }
      continue;
    }
    if (c === ZWJ || c === ZWNJ) {
      const before = kept[kept.length - 1];
      const after = chars[i + 1];
      if (before !== undefined && after !== undefined && JOINS_AFTER.test(before) && JOINS_BEFORE.test(after)) kept.push(c);
      continue;
    }
    if (!FORMAT.test(c)) kept.push(c);
  }
  return kept.join('');
}

let segmenter: Intl.Segmenter | undefined;

/** The longest start of the text within max code points that splits no character as a reader sees it. */
export function cutWhole(text: string, max: number): string {
  if (Array.from(text).length <= max) return text;
  segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  let out = '';
  let count = 0;
  for (const { segment } of segmenter.segment(text)) {
    const size = Array.from(segment).length;
    if (count + size > max) break;
    out += segment;
    count += size;
  }
  return out;
}

const trimDotsAndSpace = (text: string) => text.replace(/^[.\s]+|[.\s]+$/gu, '');

/**
 * A file name from any text, by the one rule: the disguising characters go,
 * runs of dots become one, white space and dots go from both ends; a short
 * plain extension is kept, the stem is cut on whole characters so the name
 * fits max code points, and a stem left empty becomes the fallback, so a name
 * is never hidden, empty, or without its extension.
 */
export function fileName(raw: string, fallbackStem: string, max: number): string {
  const name = dropDisguises(raw).replace(/\.{2,}/g, '.').replace(/[.\s]+$/u, '');
  const { stem: rawStem, ext } = splitExtension(name);
  const tail = ext ? `.${ext}` : '';
  const stem = trimDotsAndSpace(cutWhole(trimDotsAndSpace(rawStem), Math.max(0, max - Array.from(tail).length)));
  return `${stem || fallbackStem}${tail}`;
}

/** The part after the last dot when it is a short plain extension (the dot may lead: ".pdf" is a stem and "pdf"). */
export function splitExtension(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf('.');
  if (dot >= 0 && PLAIN_EXTENSION.test(name.slice(dot + 1))) return { stem: name.slice(0, dot), ext: name.slice(dot + 1) };
  return { stem: name, ext: '' };
}
