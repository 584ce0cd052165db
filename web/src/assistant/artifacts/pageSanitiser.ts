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

function cleanAttributes(el: Element): void {
  for (const attr of Array.from(el.attributes)) {
    const name = attr.name.toLowerCase();
    const value = attr.value;
    if (name.startsWith('on') || DROPPED_ATTRIBUTES.has(name) || name === 'target') {
      el.removeAttribute(attr.name);
      continue;
    }
    if (name === 'style') {
      el.setAttribute(attr.name, cleanCss(value));
      continue;
    }
    if (URL_ATTRIBUTES.has(name)) {
      const keep = (name === 'src' && isImageDataUrl(value)) || (name === 'href' && value.trim().startsWith('#'));
      if (!keep) el.removeAttribute(attr.name);
      continue;
    }
    const unescaped = unescapeCss(value);
    const holdsOutside = [value, unescaped, squeeze(value), squeeze(unescaped)].some((v) => FORBIDDEN_IN_VALUE.test(v)) || !dataUrlsAreImages(value) || !dataUrlsAreImages(unescaped);
    if (holdsOutside || (!plainAttribute(name) && callsLoader(value))) el.removeAttribute(attr.name);
  }
}

/** The page as a complete document that can neither run code nor load anything. */
export function sanitisePage(html: string): string {
  const doc = new DOMParser().parseFromString(String(html ?? ''), 'text/html');
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    if (REMOVED.has(el.localName.toLowerCase())) el.remove();
  }
  for (const el of Array.from(doc.getElementsByTagName('*'))) {
    cleanAttributes(el);
    if (el.localName.toLowerCase() === 'style') el.textContent = cleanCss(el.textContent ?? '');
  }
  const head = doc.head ?? doc.documentElement.insertBefore(doc.createElement('head'), doc.documentElement.firstChild);
  const charset = doc.createElement('meta');
  charset.setAttribute('charset', 'utf-8');
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', PAGE_POLICY);
  head.insertBefore(policy, head.firstChild);
  head.insertBefore(charset, policy);
  return `<!doctype html>${doc.documentElement.outerHTML}`;
}
