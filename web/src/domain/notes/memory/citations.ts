// Memory citations: the [[memory:<id>]] tags by which an answer points back
// at a memory note, and the answer's text without them.

const CITATION = /\[\[memory:([A-Za-z0-9-]{1,120})\]\]/g;

export function citedIds(text: string): string[] {
  const out: string[] = [];
  for (const m of String(text ?? '').matchAll(CITATION)) if (!out.includes(m[1])) out.push(m[1]);
  return out;
}

interface Pass {
  text: string;
  /** Offset in the pass's input -> offset in its output (length input + 1). */
  map: Int32Array;
}

/**
 * Replaces every match (or only those `keep` lets through); an offset inside
 * a match goes to the start of its replacement.
 */
function pass(text: string, pattern: RegExp, replacement: string, keep?: (start: number, end: number) => boolean): Pass {
  const map = new Int32Array(text.length + 1);
  let out = '';
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    const start = m.index ?? 0;
    if (keep && !keep(start, start + m[0].length)) continue;
    for (let i = at; i < start; i += 1) map[i] = out.length + (i - at);
    out += text.slice(at, start);
    for (let i = start; i < start + m[0].length; i += 1) map[i] = out.length;
    out += replacement;
    at = start + m[0].length;
  }
  for (let i = at; i <= text.length; i += 1) map[i] = out.length + (i - at);
  out += text.slice(at);
  return { text: out, map };
}

export interface CleanedText {
  text: string;
  /** Sends an offset in the input text to the matching offset in the cleaned text. */
  position(offset: number): number;
}

/**
 * The text without its citations. By default every run of spaces is tidied,
 * as memory notes want. With `keepLayout` (an answer shown or sent on as
 * Markdown) only the runs a removed citation left are: elsewhere two spaces
 * are a nested list's indent or a line of code, and must stay.
 */
export function withoutCitations(input: string, { keepLayout = false }: { keepLayout?: boolean } = {}): CleanedText {
  const text = String(input ?? '');
  // Keeping the layout of a text with no citation changes nothing: no pass over its characters.
  if (keepLayout && !text.includes('[[memory:')) return { text, position: (offset) => Math.max(0, Math.min(text.length, Math.trunc(offset))) };
  const first = pass(text, CITATION, '');
  // Where each citation was, in the first pass's output, then the second's.
  const gaps: number[] = [];
  if (keepLayout) for (const m of text.matchAll(CITATION)) gaps.push(first.map[m.index ?? 0]);
  const near = (places: number[]) => {
    let i = 0;
    // Matches come in order, so one walk over the places serves them all.
    return (start: number, end: number) => {
      while (i < places.length && places[i] < start) i += 1;
      return i < places.length && places[i] <= end;
    };
  };
  const second = pass(first.text, /[ \t]{2,}/g, ' ', keepLayout ? near(gaps) : undefined);
  const third = pass(second.text, /[ \t]+(?=[.,;:!?])/g, '', keepLayout ? near(gaps.map((g) => second.map[g])) : undefined);
  return {
    text: third.text,
    position(offset: number) {
      const i = Math.max(0, Math.min(text.length, Math.trunc(offset)));
      return third.map[second.map[first.map[i]]];
    },
  };
}

/**
 * Only the text of withoutCitations with its spacing tidied (the default):
 * the same three replacements without the offset maps, so a long answer
 * costs a few passes of the regular-expression engine, not a loop over its
 * characters.
 */
export function textWithoutCitations(input: string): string {
  return String(input ?? '')
    .replace(CITATION, '')
    .replace(/[ \t]{2,}/g, ' ')
    .replace(/[ \t]+(?=[.,;:!?])/g, '');
}
