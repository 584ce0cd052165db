// The page sanitiser: a page the model wrote is shown in a frame with an
// empty sandbox, and before that everything that could run code, submit,
// navigate or load anything is taken out of it. The frame's own policy
// (written into the page) refuses every load but inline styles and data
// images and fonts, so what this misses still cannot reach the network.

const REMOVED = new Set([
  'script', 'noscript', 'template', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal', 'form', 'input', 'button',
  'select', 'option', 'textarea', 'link', 'meta', 'base', 'audio', 'video', 'source', 'track', 'foreignobject', 'animate', 'set',
  'animatemotion', 'animatetransform', 'use',
]);

const URL_ATTRIBUTES = new Set([
  'href', 'src', 'xlink:href', 'action', 'formaction', 'srcset', 'background', 'poster', 'ping', 'lowsrc', 'dynsrc', 'cite', 'longdesc',
  'usemap', 'manifest', 'codebase', 'archive',
]);

const DROPPED_ATTRIBUTES = new Set(['srcdoc', 'formaction', 'http-equiv']);
const PLAIN_ATTRIBUTES = new Set(['alt', 'title', 'lang', 'dir', 'class', 'id', 'role']);

export const PAGE_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";

const IMAGE_DATA_URL = /^data:image\/(?:png|jpeg|gif|webp)[;,]/i;
const FORBIDDEN_IN_VALUE = /https?:|file:|javascript:|vbscript:|\/\//i;
const LOADING_CALL = /(?:url|image-set|image|cross-fade|src)\(\s*(['"]?)\s*([^'")\s]*)/gi;

/** Control characters and white space that URL parsers skip, removed before a value is judged. */
const squeeze = (value: string) => value.replace(/[\u0000-\u0020\u007f-\u009f\u00ad\u200b-\u200f\u2028\u2029\ufeff]/g, '');

function isImageDataUrl(value: string): boolean {
  return IMAGE_DATA_URL.test(squeeze(value));
}

/** Every data URL in the value is one of the allowed images. */
function dataUrlsAreImages(value: string): boolean {
  const squeezed = squeeze(value).toLowerCase();
  for (let at = squeezed.indexOf('data:'); at >= 0; at = squeezed.indexOf('data:', at + 5)) {
    if (!IMAGE_DATA_URL.test(squeezed.slice(at))) return false;
  }
  return true;
}

function hexEscape(cp: number): string {
  return `\\${cp.toString(16)} `;
}

const KEPT_ESCAPED = (cp: number) => cp <= 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp === 0x3c || cp === 0x3e || cp === 0x22 || cp === 0x27 || cp === 0x5c || cp === 0x60;

/** CSS escapes resolved; what could end a string, a rule or the style element stays escaped. */
export function unescapeCss(css: string): string {
  let out = '';
  for (let i = 0; i < css.length; i += 1) {
    const c = css[i];
    if (c !== '\\') {
      out += c;
      continue;
    }
    const hex = /^[0-9a-fA-F]{1,6}/.exec(css.slice(i + 1, i + 7));
    if (hex) {
      let cp = parseInt(hex[0], 16);
      i += hex[0].length;
      if (css[i + 1] === '\r' && css[i + 2] === '\n') i += 2;
      else if (/[ \t\n\r\f]/.test(css[i + 1] ?? '')) i += 1;
      if (cp === 0 || (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff) cp = 0xfffd;
      out += KEPT_ESCAPED(cp) ? hexEscape(cp) : String.fromCodePoint(cp);
      continue;
    }
    const next = css.codePointAt(i + 1);
    if (next === undefined) {
      out += hexEscape(0xfffd);
      continue;
    }
    const width = next > 0xffff ? 2 : 1;
    i += width;
    if (next === 0x0a || next === 0x0c || next === 0x0d) continue; // an escaped line end is a line continuation
    out += KEPT_ESCAPED(next) ? hexEscape(next) : String.fromCodePoint(next);
  }
  return out;
}

/** A style sheet or style attribute with imports, bindings, expressions and every outside load taken out. */
export function cleanCss(css: string): string {
  let text = unescapeCss(String(css ?? '')).replace(/\/\*[\s\S]*?(?:\*\/|$)/g, '');
  text = text.replace(/@import\b[^;{}]*(?:;|$)/gi, '');
  text = text.replace(/@import/gi, '');
  text = text.replace(/expression\s*\(/gi, 'x(');
  text = text.replace(/-moz-binding/gi, 'x');
  text = text.replace(/behavior\s*:/gi, 'x:');
  text = text.replace(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^)]*))\s*\)/gi, (whole, dq: string | undefined, sq: string | undefined, bare: string | undefined) => {
    const value = (dq ?? sq ?? bare ?? '').trim();
    return value.startsWith('#') || isImageDataUrl(value) ? whole : 'none';
  });
  text = text.replace(/(?:image-set|cross-fade|image|src)\s*\(/gi, 'x(');
  // Whatever url( is left (an unclosed one) loads nothing.
  text = text.replace(/url\s*\((?!\s*(?:["']\s*)?(?:#|data:image\/(?:png|jpeg|gif|webp)[;,]))/gi, 'x(');
  return text;
}

function callsLoader(value: string): boolean {
  const unescaped = unescapeCss(value);
  for (const text of [value, unescaped]) {
    LOADING_CALL.lastIndex = 0;
    for (let m = LOADING_CALL.exec(text); m; m = LOADING_CALL.exec(text)) {
      const target = m[2];
      if (!(target.startsWith('#') || isImageDataUrl(target))) return true;
    }
  }
  return false;
}

function plainAttribute(name: string): boolean {
  return PLAIN_ATTRIBUTES.has(name) || name.startsWith('aria-') || name.startsWith('data-');
}

/** Cleans the element's attributes; true when it took anything out or changed a value. */
function cleanAttributes(el: Element): boolean {
  let changed = false;
  const drop = (name: string) => {
    el.removeAttribute(name);
    changed = true;
  };
  for (const attr of Array.from(el.attributes)) {
    const name = attr.name.toLowerCase();
    const value = attr.value;
    if (name.startsWith('on') || DROPPED_ATTRIBUTES.has(name) || name === 'target') {
      drop(attr.name);
      continue;
    }
    if (name === 'style') {
      const clean = cleanCss(value);
      if (clean !== value) {
        el.setAttribute(attr.name, clean);
        changed = true;
      }
      continue;
    }
    if (URL_ATTRIBUTES.has(name)) {
      const keep = (name === 'src' && isImageDataUrl(value)) || (name === 'href' && value.trim().startsWith('#'));
      if (!keep) drop(attr.name);
      continue;
    }
    const unescaped = unescapeCss(value);
    const holdsOutside = [value, unescaped, squeeze(value), squeeze(unescaped)].some((v) => FORBIDDEN_IN_VALUE.test(v)) || !dataUrlsAreImages(value) || !dataUrlsAreImages(unescaped);
    if (holdsOutside || (!plainAttribute(name) && callsLoader(value))) drop(attr.name);
  }
  return changed;
}

const HTML_NS = 'http://www.w3.org/1999/xhtml';

/**
 * Elements whose meaning changes between one parse and the next: MathML's
 * mglyph and malignmark, a style element outside HTML (its text is markup
 * there, but raw text once it lands in HTML), and an HTML table inside math or
 * SVG, which the parser moves out again. Together they are how a serialised
 * tree re-parses into something else ("namespace confusion").
 */
function confusesNamespaces(el: Element): boolean {
  const name = el.localName.toLowerCase();
  if (name === 'mglyph' || name === 'malignmark') return true;
  if (name === 'style' && el.namespaceURI !== HTML_NS) return true;
  return name === 'table' && el.namespaceURI === HTML_NS && el.parentElement?.closest('math, svg') != null;
}

/** One cleaning pass over a parsed page; true when it changed anything. */
function cleanTree(doc: Document): boolean {
  let changed = false;
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    if (!el.isConnected) continue;
    if (REMOVED.has(el.localName.toLowerCase()) || confusesNamespaces(el)) {
      el.remove();
      changed = true;
    }
  }
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    if (cleanAttributes(el)) changed = true;
    if (el.localName.toLowerCase() === 'style') {
      const text = el.textContent ?? '';
      const clean = cleanCss(text);
      if (clean !== text) {
        el.textContent = clean;
        changed = true;
      }
    }
  }
  return changed;
}

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
const serialise = (doc: Document) => `<!doctype html>${doc.documentElement.outerHTML}`;

/** Passes after which a page that still changes when re-read is given up on. */
const MAX_PASSES = 4;

/**
 * The page as a complete document that can neither run code nor load anything.
 * The frame parses our output again, and a serialised tree does not always
 * parse back to itself; so the result is cleaned until reading it again gives
 * the same text and nothing to take out. That way the tree the frame builds is
 * the one that was checked. A page that never settles is shown as plain text.
 */
export function sanitisePage(html: string): string {
  let doc = parse(String(html ?? ''));
  let text = '';
  for (let pass = 0; ; pass += 1) {
    const changed = cleanTree(doc);
    const next = serialise(doc);
    if (!changed && next === text) break;
    if (pass === MAX_PASSES) {
      const plain = parse('');
      plain.body.textContent = doc.body?.textContent ?? '';
      doc = plain;
      break;
    }
    text = next;
    doc = parse(text);
  }
  const head = doc.head ?? doc.documentElement.insertBefore(doc.createElement('head'), doc.documentElement.firstChild);
  const charset = doc.createElement('meta');
  charset.setAttribute('charset', 'utf-8');
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', PAGE_POLICY);
  head.insertBefore(policy, head.firstChild);
  head.insertBefore(charset, policy);
  return serialise(doc);
}
