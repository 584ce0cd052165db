// Small text helpers shared by the extraction worker and its client. No
// reader library is imported here: the client re-caps cached text with these.

/**
 * The text cut to at most `maxChars` UTF-16 code units plus "…" when it is
 * longer. A cut never splits a surrogate pair: the high half goes too.
 */
export function capText(text: string, maxChars: number): { text: string; truncated: boolean } {
  const limit = Math.max(1, Math.floor(maxChars));
  if (text.length <= limit) return { text, truncated: false };
  let cut = limit;
  const last = text.charCodeAt(cut - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut -= 1;
  return { text: text.slice(0, cut) + '…', truncated: true };
}

/** UTF-8 with bad bytes replaced, no byte-order mark, and LF line ends only. */
export function decodeText(bytes: Uint8Array): string {
  const text = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true }).decode(bytes);
  return (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text).replace(/\r\n?/g, '\n');
}

/** Three or more line feeds become two; spaces and tabs before a line feed go; the ends are trimmed. */
export function tidy(text: string): string {
  return text
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

const BASE64_DIGITS = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const latin1 = new TextDecoder('latin1');

/** Standard Base64 with "=" padding. Written into bytes and decoded once: deck pictures run to megabytes. */
export function base64(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = BASE64_DIGITS[n >> 18];
    out[o++] = BASE64_DIGITS[(n >> 12) & 63];
    out[o++] = BASE64_DIGITS[(n >> 6) & 63];
    out[o++] = BASE64_DIGITS[n & 63];
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const n = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
    out[o++] = BASE64_DIGITS[n >> 18];
    out[o++] = BASE64_DIGITS[(n >> 12) & 63];
    out[o++] = rest === 2 ? BASE64_DIGITS[(n >> 6) & 63] : 61;
    out[o++] = 61;
  }
  return latin1.decode(out);
}

const NAMED: Record<string, string> = { lt: '<', gt: '>', quot: '"', apos: "'" };

/** Character references first, then the four named entities, "&amp;" last so "&amp;lt;" stays "&lt;". */
export function unescapeXml(text: string): string {
  if (!text.includes('&')) return text;
  return text
    .replace(/&#x([0-9a-fA-F]{1,6});/g, (whole, hex: string) => fromCodePoint(parseInt(hex, 16), whole))
    .replace(/&#([0-9]{1,7});/g, (whole, dec: string) => fromCodePoint(parseInt(dec, 10), whole))
    .replace(/&(lt|gt|quot|apos);/g, (_, name: string) => NAMED[name])
    .replace(/&amp;/g, '&');
}

function fromCodePoint(code: number, whole: string): string {
  // A reference to a lone surrogate or past Unicode's end is left as written.
  if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return whole;
  return String.fromCodePoint(code);
}

/** True when the text holds any Unicode letter or digit. */
export function hasWords(text: string): boolean {
  return /[\p{L}\p{N}]/u.test(text);
}
