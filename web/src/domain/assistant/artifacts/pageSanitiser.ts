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

/**
 * The page's own markup can name properties of its document and of its forms:
 * `<img name="createElement">` replaces `doc.createElement`, and an input named
 * "attributes" replaces a form's attributes. So every DOM call here goes
 * through the interfaces' prototypes, which no markup can shadow, captured once
 * before any page is read.
 */
function getter<T>(proto: object, name: string): (node: unknown) => T {
  const found = Object.getOwnPropertyDescriptor(proto, name)?.get;
  if (!found) throw new Error(`${name} is missing from the DOM`);
  return (node) => Reflect.apply(found, node, []) as T;
}

function method<A extends unknown[], R>(proto: object, name: string): (node: unknown, ...args: A) => R {
  const found = Reflect.get(proto, name) as ((...args: A) => R) | undefined;
  if (typeof found !== 'function') throw new Error(`${name} is missing from the DOM`);
  return (node, ...args) => Reflect.apply(found, node, args);
}

function dom() {
  const nodeProto = Node.prototype;
  const elementProto = Element.prototype;
  const docProto = Document.prototype;
  const textContent = Object.getOwnPropertyDescriptor(nodeProto, 'textContent');
  const setText = textContent?.set;
  if (!setText) throw new Error('textContent is missing from the DOM');
  const attrProto = Attr.prototype;
  const mapProto = NamedNodeMap.prototype;
  const listProto = HTMLCollection.prototype;
  // outerHTML sits on Element in current engines and on HTMLElement in some older ones.
  const outerHtmlProto = Object.getOwnPropertyDescriptor(elementProto, 'outerHTML') ? elementProto : HTMLElement.prototype;
  return {
    createElement: method<[string], Element>(docProto, 'createElement'),
    byTagName: method<[string], HTMLCollection>(docProto, 'getElementsByTagName'),
    documentElement: getter<Element | null>(docProto, 'documentElement'),
    head: getter<HTMLHeadElement | null>(docProto, 'head'),
    body: getter<HTMLElement | null>(docProto, 'body'),
    collectionLength: getter<number>(listProto, 'length'),
    collectionItem: method<[number], Element | null>(listProto, 'item'),
    attributes: getter<NamedNodeMap>(elementProto, 'attributes'),
    mapLength: getter<number>(mapProto, 'length'),
    mapItem: method<[number], Attr | null>(mapProto, 'item'),
    attrName: getter<string>(attrProto, 'name'),
    attrValue: getter<string>(attrProto, 'value'),
    localName: getter<string>(elementProto, 'localName'),
    namespaceURI: getter<string | null>(elementProto, 'namespaceURI'),
    setAttribute: method<[string, string], void>(elementProto, 'setAttribute'),
    removeAttribute: method<[string], void>(elementProto, 'removeAttribute'),
    closest: method<[string], Element | null>(elementProto, 'closest'),
    remove: method<[], void>(elementProto, 'remove'),
    outerHTML: getter<string>(outerHtmlProto, 'outerHTML'),
    isConnected: getter<boolean>(nodeProto, 'isConnected'),
    parentElement: getter<Element | null>(nodeProto, 'parentElement'),
    firstChild: getter<Node | null>(nodeProto, 'firstChild'),
    insertBefore: method<[Node, Node | null], Node>(nodeProto, 'insertBefore'),
    textContent: getter<string | null>(nodeProto, 'textContent'),
    setTextContent: (node: unknown, text: string) => Reflect.apply(setText, node, [text]),
  };
}

let captured: ReturnType<typeof dom> | null = null;
/** Captured on first use, so that a module loaded where there is no DOM (a worker) does not fail. */
const D = () => (captured ??= dom());

/** A live collection copied out, read through the prototype. */
function elementsOf(doc: Document): Element[] {
  const d = D();
  const list = d.byTagName(doc, '*');
  const out: Element[] = [];
  for (let i = 0, n = d.collectionLength(list); i < n; i += 1) {
    const el = d.collectionItem(list, i);
    if (el) out.push(el);
  }
  return out;
}

function attributesOf(el: Element): Array<{ name: string; value: string }> {
  const d = D();
  const map = d.attributes(el);
  const out: Array<{ name: string; value: string }> = [];
  for (let i = 0, n = d.mapLength(map); i < n; i += 1) {
    const attr = d.mapItem(map, i);
    if (attr) out.push({ name: d.attrName(attr), value: d.attrValue(attr) });
  }
  return out;
}

/** Cleans the element's attributes; true when it took anything out or changed a value. */
function cleanAttributes(el: Element): boolean {
  const d = D();
  let changed = false;
  const drop = (name: string) => {
    d.removeAttribute(el, name);
    changed = true;
  };
  for (const attr of attributesOf(el)) {
    const name = attr.name.toLowerCase();
    const value = attr.value;
    if (name.startsWith('on') || DROPPED_ATTRIBUTES.has(name) || name === 'target') {
      drop(attr.name);
      continue;
    }
    if (name === 'style') {
      const clean = cleanCss(value);
      if (clean !== value) {
        d.setAttribute(el, attr.name, clean);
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
  const d = D();
  const name = d.localName(el).toLowerCase();
  if (name === 'mglyph' || name === 'malignmark') return true;
  if (name === 'style' && d.namespaceURI(el) !== HTML_NS) return true;
  if (name !== 'table' || d.namespaceURI(el) !== HTML_NS) return false;
  const parent = d.parentElement(el);
  return parent != null && d.closest(parent, 'math, svg') != null;
}

/** One cleaning pass over a parsed page; true when it changed anything. */
function cleanTree(doc: Document): boolean {
  const d = D();
  let changed = false;
  for (const el of elementsOf(doc)) {
    if (!d.isConnected(el)) continue;
    if (REMOVED.has(d.localName(el).toLowerCase()) || confusesNamespaces(el)) {
      d.remove(el);
      changed = true;
    }
  }
  for (const el of elementsOf(doc)) {
    if (cleanAttributes(el)) changed = true;
    if (d.localName(el).toLowerCase() === 'style') {
      const text = d.textContent(el) ?? '';
      const clean = cleanCss(text);
      if (clean !== text) {
        d.setTextContent(el, clean);
        changed = true;
      }
    }
  }
  return changed;
}

const parse = (html: string) => new DOMParser().parseFromString(html, 'text/html');
/** The root element: a parsed HTML document always has one, whatever the page names. */
const root = (doc: Document) => D().documentElement(doc) as Element;
const serialise = (doc: Document) => `<!doctype html>${D().outerHTML(root(doc))}`;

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
  const d = D();
  let doc = parse(String(html ?? ''));
  let text = '';
  for (let pass = 0; ; pass += 1) {
    const changed = cleanTree(doc);
    const next = serialise(doc);
    if (!changed && next === text) break;
    if (pass === MAX_PASSES) {
      const plain = parse('');
      const body = d.body(doc);
      d.setTextContent(d.body(plain), (body && d.textContent(body)) ?? '');
      doc = plain;
      break;
    }
    text = next;
    doc = parse(text);
  }
  const top = root(doc);
  const head = d.head(doc) ?? d.insertBefore(top, d.createElement(doc, 'head'), d.firstChild(top));
  const charset = d.createElement(doc, 'meta');
  d.setAttribute(charset, 'charset', 'utf-8');
  const policy = d.createElement(doc, 'meta');
  d.setAttribute(policy, 'http-equiv', 'Content-Security-Policy');
  d.setAttribute(policy, 'content', PAGE_POLICY);
  d.insertBefore(head, policy, d.firstChild(head));
  d.insertBefore(head, charset, policy);
  return serialise(doc);
}
