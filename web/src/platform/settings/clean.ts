// The value rule shared with the native settings reader. JavaScript's own
// trim() disagrees with it (it strips U+FEFF and keeps U+0085), so both sides
// use the Unicode White_Space list instead.

const WHITE_SPACE = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
]);

export function isWhiteSpace(codePoint: number): boolean {
  return WHITE_SPACE.has(codePoint) || (codePoint >= 0x2000 && codePoint <= 0x200a);
}

/** Trims Unicode white space from both ends. */
export function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  // Every white-space character lies in the Basic Multilingual Plane, so
  // looking at single UTF-16 units is exact here.
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start += 1;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end -= 1;
  return text.slice(start, end);
}

/**
 * The stored value as it counts: trimmed, one pair of matching quotes removed,
 * trimmed again; undefined for anything that is not a string or ends up empty.
 */
export function cleanSettingValue(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  let text = trimWhiteSpace(value);
  if (text.length >= 2) {
    const first = text[0];
    if ((first === '"' || first === "'") && text[text.length - 1] === first) {
      text = trimWhiteSpace(text.slice(1, -1));
    }
  }
  return text === '' ? undefined : text;
}
