// JSON read from files: nesting is measured by one linear scan before the
// parser sees the text, so a hostile file cannot drive it into deep recursion.

export const JSON_DEPTH_LIMIT = 32;

export class JsonShapeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'JsonShapeError';
  }
}

/** The deepest nesting of arrays and objects in the text (strings skipped). */
export function jsonDepth(text: string): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i += 1; // backslash: the next character is escaped
      else if (c === 34) inString = false;
    } else if (c === 34) {
      inString = true;
    } else if (c === 91 || c === 123) {
      depth += 1;
      if (depth > deepest) deepest = depth;
    } else if (c === 93 || c === 125) {
      depth -= 1;
    }
  }
  return deepest;
}

/** Parses JSON whose nesting stays within the limit; throws otherwise. */
export function parseJson(text: string, limit = JSON_DEPTH_LIMIT): unknown {
  if (jsonDepth(text) > limit) throw new JsonShapeError('That file nests deeper than Tessel reads');
  return JSON.parse(text) as unknown;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A stored JSON object's entries; text that is missing, unreadable or not an object gives none. */
export function storedEntries(raw: string | null): Array<[string, unknown]> {
  if (raw === null) return [];
  let parsed: unknown;
  try {
    parsed = parseJson(raw);
  } catch {
    return [];
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return [];
  return Object.entries(parsed);
}

/**
 * The index just past the container that opens at `start`, or the end of the
 * text when it never closes. Strings are skipped, so a bracket inside one
 * does not count.
 */
function closeOf(text: string, start: number): number {
  let depth = 0;
  let inString = false;
  for (let i = start; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i += 1;
      else if (c === 34) inString = false;
    } else if (c === 34) {
      inString = true;
    } else if (c === 91 || c === 123) {
      depth += 1;
    } else if (c === 93 || c === 125) {
      depth -= 1;
      if (depth === 0) return i + 1;
    }
  }
  return text.length;
}

/**
 * The text with every array or object nested deeper than `limit` written as
 * null, in one pass; `pruned` says whether any was. The parser then never
 * meets more nesting than the limit, and one deep value costs only itself.
 */
export function pruneDeep(text: string, limit: number): { text: string; pruned: boolean } {
  const parts: string[] = [];
  let from = 0;
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i += 1;
      else if (c === 34) inString = false;
    } else if (c === 34) {
      inString = true;
    } else if (c === 91 || c === 123) {
      if (depth < limit) {
        depth += 1;
        continue;
      }
      const end = closeOf(text, i);
      parts.push(text.slice(from, i), 'null');
      from = end;
      i = end - 1;
    } else if (c === 93 || c === 125) {
      depth -= 1;
    }
  }
  if (parts.length === 0) return { text, pruned: false };
  parts.push(text.slice(from));
  return { text: parts.join(''), pruned: true };
}

/**
 * The members of the outermost array or object as texts (an object's as
 * "key": value), split at its own commas; a member the text ends inside is
 * left out. Null when the text holds no array or object.
 */
function topMembers(text: string): { open: '[' | '{'; members: string[] } | null {
  const first = text.search(/\S/);
  const open = first < 0 ? '' : text[first];
  if (open !== '[' && open !== '{') return null;
  const members: string[] = [];
  let depth = 0;
  let inString = false;
  let from = first + 1;
  for (let i = first; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i += 1;
      else if (c === 34) inString = false;
    } else if (c === 34) {
      inString = true;
    } else if (c === 91 || c === 123) {
      depth += 1;
    } else if (c === 93 || c === 125) {
      depth -= 1;
      if (depth === 0) {
        members.push(text.slice(from, i));
        return { open, members };
      }
    } else if (c === 44 && depth === 1) {
      members.push(text.slice(from, i));
      from = i + 1;
    }
  }
  return { open, members };
}

/**
 * Stored JSON read as far as it can be: values nested deeper than `limit`
 * read as null, and when the whole does not parse (cut short, or damaged in
 * one place) the outermost array or object keeps the members that parse on
 * their own. `whole` is true only when nothing was left out. Null when
 * nothing could be read.
 */
export function readStoredJson(text: string, limit: number): { value: unknown; whole: boolean } | null {
  const { text: pruned, pruned: deep } = pruneDeep(text, limit);
  try {
    return { value: JSON.parse(pruned) as unknown, whole: !deep };
  } catch {
    // Read member by member below.
  }
  const top = topMembers(pruned);
  if (!top) return null;
  const parsed = (member: string): unknown => {
    try {
      return top.open === '[' ? (JSON.parse(`[${member}]`) as unknown[])[0] : JSON.parse(`{${member}}`);
    } catch {
      return undefined;
    }
  };
  if (top.open === '[') {
    const items: unknown[] = [];
    for (const member of top.members) {
      const value = parsed(member);
      if (value !== undefined) items.push(value);
    }
    return { value: items, whole: false };
  }
  const entries: Array<[string, unknown]> = [];
  for (const member of top.members) {
    const value = parsed(member);
    if (isRecord(value)) entries.push(...Object.entries(value));
  }
  return { value: Object.fromEntries(entries), whole: false };
}
