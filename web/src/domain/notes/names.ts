// The safety every writer of a file name shares, whatever else its own rule
// does with a name: no character that disguises the name, and no cut that
// splits a character or passes the 255 bytes a Linux file name may hold. The
// native half holds the same safety, and both are tested against one table
// of names.

const FORMAT = /\p{Cf}/u;
const ZWJ = '\u200d';
const ZWNJ = '\u200c';
const BLACK_FLAG = '\u{1f3f4}';
const CANCEL_TAG = 0xe007f;
/** What may come before a ZWJ inside an emoji sequence. */
const EMOJI_PART = /^[\p{Extended_Pictographic}\p{Emoji_Modifier}\u{fe0f}]$/u;
const PICTOGRAPHIC = /^\p{Extended_Pictographic}$/u;
const MARK = /^\p{M}$/u;
/**
 * Letters of the scripts a joiner shapes: cursive joining (Arabic, Syriac,
 * N'Ko, Mongolian, Thaana) and the conjuncts of the Brahmic scripts. Between
 * two Latin, Greek, Cyrillic or Han letters a joiner changes nothing a reader
 * sees and only hides a difference between two names.
 */
const JOINING_SCRIPT =
  /^[\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Mongolian}\p{Script=Devanagari}\p{Script=Bengali}\p{Script=Gurmukhi}\p{Script=Gujarati}\p{Script=Oriya}\p{Script=Tamil}\p{Script=Telugu}\p{Script=Kannada}\p{Script=Malayalam}\p{Script=Sinhala}\p{Script=Tibetan}\p{Script=Myanmar}\p{Script=Khmer}]$/u;
const LETTER = /^\p{L}$/u;
const PLAIN_EXTENSION = /^[A-Za-z0-9]{1,10}$/;

/** The most bytes a file name may take on Linux. */
export const NAME_BYTES = 255;

const isJoiningLetter = (c: string) => LETTER.test(c) && JOINING_SCRIPT.test(c);
const isTag = (cp: number) => cp >= 0xe0020 && cp <= 0xe007f;

/** Whether a joiner between what was kept and the next character holds something together. */
function joinerNeeded(kept: readonly string[], joiner: string, next: string | undefined): boolean {
  if (next === undefined || kept.length === 0) return false;
  if (joiner === ZWJ && EMOJI_PART.test(kept[kept.length - 1]) && PICTOGRAPHIC.test(next)) return true;
  let at = kept.length;
  while (at > 0 && MARK.test(kept[at - 1])) at -= 1;
  return at > 0 && isJoiningLetter(kept[at - 1]) && isJoiningLetter(next);
}

/**
 * Drops the characters that can make a name read as something else in a file
 * list (a right-to-left override shows "a\u202eFDP.exe" as "aexe.PDF"):
 * bidirectional controls and marks, zero-width space, the byte-order mark,
 * invisible operators and every other format character, except the joiners
 * that hold a word or an emoji together (ZWJ inside an emoji sequence; ZWJ
 * and ZWNJ between letters of a script that joins, such as Persian or Hindi,
 * never between two Latin letters) and the tags of a flag sequence.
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
      if (joinerNeeded(kept, c, chars[i + 1])) kept.push(c);
      continue;
    }
    // A lone surrogate cannot be written as UTF-8: it goes too.
    if (!FORMAT.test(c) && !/^[\ud800-\udfff]$/.test(c)) kept.push(c);
  }
  return kept.join('');
}

const encoder = new TextEncoder();

/** The UTF-8 length of a text. */
export const utf8Length = (text: string): number => encoder.encode(text).length;

let segmenter: Intl.Segmenter | undefined;

/**
 * The longest start of the text within maxChars code points and maxBytes
 * UTF-8 bytes that splits no character as a reader sees it (an accent, a
 * joined emoji, a flag).
 */
export function cutWhole(text: string, maxChars: number, maxBytes: number = NAME_BYTES): string {
  if (Array.from(text).length <= maxChars && utf8Length(text) <= maxBytes) return text;
  segmenter ??= new Intl.Segmenter(undefined, { granularity: 'grapheme' });
  let out = '';
  let chars = 0;
  let bytes = 0;
  for (const { segment } of segmenter.segment(text)) {
    const size = Array.from(segment).length;
    const length = utf8Length(segment);
    if (chars + size > maxChars || bytes + length > maxBytes) break;
    out += segment;
    chars += size;
    bytes += length;
  }
  return out;
}

/** The part after the last dot when it is a short plain extension (the dot may lead: ".pdf" is a stem "" and "pdf"). */
export function splitExtension(name: string): { stem: string; ext: string } {
  const dot = name.lastIndexOf('.');
  if (dot >= 0 && PLAIN_EXTENSION.test(name.slice(dot + 1))) return { stem: name.slice(0, dot), ext: name.slice(dot + 1) };
  return { stem: name, ext: '' };
}

/**
 * A writer's rule made to settle: applied again to its own output it changes
 * nothing. Each pass of a rule only removes characters, or puts in a fixed
 * fallback once, so a few passes reach the name a further pass keeps.
 */
export function settled(rule: (name: string) => string): (name: string) => string {
  return (name) => {
    let current = rule(name);
    for (let pass = 0; pass < 8; pass += 1) {
      const next = rule(current);
      if (next === current) break;
      current = next;
    }
    return current;
  };
}
