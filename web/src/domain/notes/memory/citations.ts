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

/** Replaces every match; an offset inside a match goes to the start of its replacement. */
function pass(text: string, pattern: RegExp, replacement: string): Pass {
  const map = new Int32Array(text.length + 1);
  let out = '';
  let at = 0;
  for (const m of text.matchAll(pattern)) {
    const start = m.index ?? 0;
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

export function withoutCitations(input: string): CleanedText {
  const text = String(input ?? '');
  const first = pass(text, CITATION, '');
  const second = pass(first.text, /[ \t]{2,}/g, ' ');
  const third = pass(second.text, /[ \t]+(?=[.,;:!?])/g, '');
  return {
    text: third.text,
    position(offset: number) {
      const i = Math.max(0, Math.min(text.length, Math.trunc(offset)));
      return third.map[second.map[first.map[i]]];
    },
  };
}
