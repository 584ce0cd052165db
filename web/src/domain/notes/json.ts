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
