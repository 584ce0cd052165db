// Where an HTML text read in order may be cut so that each side, parsed on
// its own, gives the nodes the whole gives. The browser's parser carries
// state from one part of a text to the next (open elements, formatting it
// will open again, a comment or a <script> not yet closed), so a cut is safe
// only where that state is back to what a fresh body starts with. This
// follows the parser only as far as it can be sure: once it meets markup
// whose effect it does not model (a tag closed out of order, <select>, <svg>,
// a <template>), it says no cut is safe from there on.

/** Elements with no content and no end tag. */
const VOID = new Set([
  'area', 'base', 'basefont', 'bgsound', 'br', 'col', 'embed', 'frame', 'hr', 'image', 'img', 'input', 'keygen', 'link', 'meta', 'param', 'source', 'track', 'wbr',
]);
/** Elements whose content is read as text up to their own end tag. */
const RAW_TEXT = new Set(['iframe', 'noembed', 'noframes', 'script', 'style', 'textarea', 'title', 'xmp']);
/** Start tags whose effect on the parser is not followed here. */
const UNMODELLED_START = new Set([
  'applet', 'body', 'form', 'frameset', 'head', 'html', 'marquee', 'math', 'nobr', 'noscript', 'object', 'plaintext', 'select', 'svg', 'template',
]);
/** End tags with no open element of their name that still change the parser's state. */
const UNMODELLED_STRAY_END = new Set(['body', 'form', 'html', 'template']);

const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\f' || c === '\r';
const isLetter = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');

/**
 * Where a tag that starts at `from` (just past its name) ends: the index past
 * its ">", or -1 when the text ends first. Attribute values in quotes may
 * hold ">", so the attribute states of the HTML tokenizer are followed.
 */
function tagEnd(s: string, from: number): number {
  type State = 'before' | 'name' | 'afterName' | 'beforeValue' | 'dq' | 'sq' | 'unquoted' | 'afterQuoted';
  let state: State = 'before';
  for (let i = from; i < s.length; i += 1) {
    const c = s[i];
    switch (state) {
      case 'before':
        if (c === '>') return i + 1;
        if (!isSpace(c) && c !== '/') state = 'name';
        break;
      case 'name':
        if (c === '>') return i + 1;
        if (isSpace(c)) state = 'afterName';
        else if (c === '/') state = 'before';
        else if (c === '=') state = 'beforeValue';
        break;
      case 'afterName':
        if (c === '>') return i + 1;
        if (c === '=') state = 'beforeValue';
        else if (c === '/') state = 'before';
        else if (!isSpace(c)) state = 'name';
        break;
      case 'beforeValue':
        if (c === '>') return i + 1;
        if (c === '"') state = 'dq';
        else if (c === "'") state = 'sq';
        else if (!isSpace(c)) state = 'unquoted';
        break;
      case 'dq':
        if (c === '"') state = 'afterQuoted';
        break;
      case 'sq':
        if (c === "'") state = 'afterQuoted';
        break;
      case 'unquoted':
        if (c === '>') return i + 1;
        if (isSpace(c)) state = 'before';
        break;
      case 'afterQuoted':
        if (c === '>') return i + 1;
        state = 'before';
        break;
    }
  }
  return -1;
}

/** The end of a tag name that starts at `from`. */
function nameEnd(s: string, from: number): number {
  let i = from;
  while (i < s.length && !isSpace(s[i]) && s[i] !== '/' && s[i] !== '>') i += 1;
  return i;
}

/** Where the end tag of a raw-text element named `name` starts, at or past `from`; -1 when not yet there. */
function rawTextEnd(s: string, lower: string, name: string, from: number): number {
  for (let at = lower.indexOf(`</${name}`, from); at >= 0; at = lower.indexOf(`</${name}`, at + 1)) {
    const after = s[at + 2 + name.length];
    if (after === undefined) return -1;
    if (isSpace(after) || after === '/' || after === '>') return at;
  }
  return -1;
}

/** Where a comment that opens at `at` ("<!--") ends, past its "-->"; -1 when the text ends first. */
function commentEnd(s: string, at: number): number {
  const body = at + 4;
  if (s[body] === '>') return body + 1;
  if (s.startsWith('->', body)) return body + 2;
  const a = s.indexOf('-->', body);
  const b = s.indexOf('--!>', body);
  if (a < 0 && b < 0) return -1;
  if (b < 0 || (a >= 0 && a < b)) return a + 3;
  return b + 4;
}

export class HtmlBalance {
  /** The elements this text opened and has not closed, outermost first. */
  private open: string[] = [];
  /** The start of a tag, comment or raw text the last chunk ended inside, read again with the next. */
  private pending = '';
  /** Markup was met whose effect is not followed: no cut is safe from here on. */
  private lost = false;
  /**
   * The document's body has taken text. Before that, the parser may still be
   * filling the head (a <style> or <title> at the top goes there), and a
   * <frameset> could still replace the body.
   */
  private bodyText = false;

  /** Whether the body has taken text (see bodyText). */
  get started(): boolean {
    return this.bodyText;
  }

  copy(): HtmlBalance {
    const out = new HtmlBalance();
    out.open = this.open.slice();
    out.pending = this.pending;
    out.lost = this.lost;
    out.bodyText = this.bodyText;
    return out;
  }

  /**
   * Whether the parser, after all that was read, stands as it does in a
   * fresh body inside just the given elements (none: at the top), with
   * nothing it would open again: a cut here, at a line's start or a tag's
   * (never inside a character reference), reads the same on both sides.
   */
  at(open: readonly string[] = []): boolean {
    return !this.lost && this.bodyText && this.pending === '' && this.open.length === open.length && this.open.every((name, i) => name === open[i]);
  }

  /** Reads the next chunk of the text. */
  read(chunk: string): void {
    if (this.lost) return;
    const s = this.pending + chunk;
    this.pending = '';
    let lower: string | null = null;
    let i = 0;
    for (;;) {
      const lt = s.indexOf('<', i);
      this.text(s, i, lt < 0 ? s.length : lt);
      if (lt < 0) return;
      const c = s[lt + 1];
      if (c === undefined) return this.wait(s, lt);
      if (isLetter(c)) {
        const name = s.slice(lt + 1, nameEnd(s, lt + 1)).toLowerCase();
        const end = tagEnd(s, lt + 1 + name.length);
        if (end < 0) return this.wait(s, lt);
        if (RAW_TEXT.has(name)) {
          lower ??= s.toLowerCase();
          const close = rawTextEnd(s, lower, name, end);
          if (close < 0) return this.wait(s, lt);
          // Inside a script a comment opens escaped states that can hide its end tag.
          if (name === 'script' && s.slice(end, close).includes('<!--')) return this.lose();
          const closeEnd = tagEnd(s, close + 2 + name.length);
          if (closeEnd < 0) return this.wait(s, lt);
          i = closeEnd;
          continue;
        }
        if (!this.start(name)) return this.lose();
        i = end;
        continue;
      }
      if (c === '/') {
        const d = s[lt + 2];
        if (d === undefined) return this.wait(s, lt);
        if (isLetter(d)) {
          const name = s.slice(lt + 2, nameEnd(s, lt + 2)).toLowerCase();
          const end = tagEnd(s, lt + 2 + name.length);
          if (end < 0) return this.wait(s, lt);
          if (!this.end(name)) return this.lose();
          i = end;
          continue;
        }
        // "</>" is dropped; "</" and anything else is a comment up to ">".
        const end = s.indexOf('>', lt + 2);
        if (end < 0) return this.wait(s, lt);
        i = end + 1;
        continue;
      }
      if (c === '!') {
        if (s.length - lt < 4 && '<!--'.startsWith(s.slice(lt))) return this.wait(s, lt);
        if (s.startsWith('<!--', lt)) {
          const end = commentEnd(s, lt);
          if (end < 0) return this.wait(s, lt);
          i = end;
          continue;
        }
        // A doctype before the body sets the document's mode, which a piece on its own would not have.
        if (!this.bodyText && /^<!doctype/i.test(s.slice(lt, lt + 9))) return this.lose();
        const end = s.indexOf('>', lt + 2);
        if (end < 0) return this.wait(s, lt);
        i = end + 1;
        continue;
      }
      if (c === '?') {
        const end = s.indexOf('>', lt + 2);
        if (end < 0) return this.wait(s, lt);
        i = end + 1;
        continue;
      }
      // A "<" that opens nothing is text.
      this.bodyText = true;
      i = lt + 1;
    }
  }

  private text(s: string, from: number, to: number): void {
    if (this.bodyText) return;
    for (let k = from; k < to; k += 1) {
      if (!isSpace(s[k])) {
        this.bodyText = true;
        return;
      }
    }
  }

  private wait(s: string, from: number): void {
    this.pending = s.slice(from);
  }

  private lose(): void {
    this.lost = true;
    this.pending = '';
    this.open = [];
  }

  private start(name: string): boolean {
    if (UNMODELLED_START.has(name)) return false;
    if (!VOID.has(name)) this.open.push(name);
    return true;
  }

  /**
   * An end tag closes the element open last of its name. One that closes an
   * element out of order may leave formatting the parser opens again later,
   * so that is not followed; one with no element of its name open only ever
   * closes more than is counted here (or opens and closes an empty <p>).
   */
  private end(name: string): boolean {
    const top = this.open.length - 1;
    if (top >= 0 && this.open[top] === name) {
      this.open.pop();
      return true;
    }
    if (this.open.includes(name)) return false;
    return !UNMODELLED_STRAY_END.has(name);
  }
}
