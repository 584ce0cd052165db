// Front matter: the block between a first line "---" and the next "---".

export interface FrontMatterSplit {
  /** The whole block from the opening "---" to the closing "---" (no line end), or "". */
  block: string;
  /** The lines between the markers, or "". */
  inner: string;
  /** The rest, its leading line feeds removed; the whole text when there is no block. */
  body: string;
  /** The lines after the closing marker's line, as written; the whole text when there is no block. */
  after: string;
}

export function splitFrontMatter(text: string): FrontMatterSplit {
  if (!text.startsWith('---\n')) return { block: '', inner: '', body: text, after: text };
  const end = text.indexOf('\n---', 3);
  if (end < 0) return { block: '', inner: '', body: text, after: text };
  const lineEnd = text.indexOf('\n', end + 4);
  return {
    block: text.slice(0, end + 4),
    inner: text.slice(4, end),
    body: text.slice(end + 4).replace(/^\n+/, ''),
    after: lineEnd < 0 ? '' : text.slice(lineEnd + 1),
  };
}

/** The text after its front matter, line ends made "\n" first: what a reader of the body sees. */
export function withoutFrontMatter(text: string): string {
  return splitFrontMatter(text.replace(/\r\n?/g, '\n')).after;
}

/** A value written unquoted (numbers, booleans, anything already formatted). */
export interface Raw {
  raw: string;
}
export type FrontMatterValue = string | string[] | number | boolean | Raw;

/** A string value as written: one line, trimmed, backslashes and quotes escaped, in double quotes. */
export function quote(value: string): string {
  const line = value
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return `"${line.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

function formatValue(value: FrontMatterValue): string {
  if (typeof value === 'string') return quote(value);
  if (Array.isArray(value)) return `[${value.join(', ')}]`;
  if (typeof value === 'object') return value.raw;
  return String(value);
}

/** "---", one "key: value" line per entry in order, "---" and one empty line. */
export function writeFrontMatter(entries: Array<[string, FrontMatterValue]>): string {
  const lines = entries.map(([key, value]) => `${key}: ${formatValue(value)}`);
  return ['---', ...lines, '---', '', ''].join('\n');
}

/** Each "key: value" line of the block with its value trimmed but not unquoted; the first occurrence of a key wins. */
export function rawFrontMatter(text: string): Map<string, string> {
  const out = new Map<string, string>();
  const { inner, block } = splitFrontMatter(text);
  if (!block) return out;
  for (const line of inner.split('\n')) {
    const m = /^([A-Za-z_][A-Za-z0-9_-]*):[ \t]*(.*)$/.exec(line);
    if (m && !out.has(m[1])) out.set(m[1], m[2].trim());
  }
  return out;
}

/** The block's key-value pairs, one pair of outer quotes removed; the first occurrence of a key wins. */
export function readFrontMatter(text: string): Record<string, string> {
  const out: Record<string, string> = Object.create(null);
  for (const [key, raw] of rawFrontMatter(text)) {
    let value = raw;
    if (value.length >= 2 && value.startsWith('"') && value.endsWith('"')) {
      value = value.slice(1, -1).replace(/\\(["\\])/g, '$1');
    } else if (value.length >= 2 && value.startsWith("'") && value.endsWith("'")) {
      value = value.slice(1, -1);
    }
    out[key] = value;
  }
  return out;
}
