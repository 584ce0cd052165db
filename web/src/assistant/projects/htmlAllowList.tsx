// The HTML allow-list: Canvas HTML (assignment briefs) turned into a few safe
// display elements and into plain text. The input is hostile: it is parsed
// into an inert document, walked with an explicit stack under a node budget,
// and only listed elements survive, with no attribute but a checked link.
import { createElement, Fragment, type ReactNode } from 'react';
import { marked } from 'marked';

export const NODE_BUDGET = 4000;

const HTML_TAGS = /<\s*\/?\s*(?:p|div|br|ul|ol|li|h[1-6]|table|strong|em|a|span|img|blockquote|pre)(?=[\s/>])/i;
const DROPPED = new Set(['script', 'style', 'iframe', 'object', 'embed', 'svg', 'math', 'form', 'input', 'button', 'template', 'noscript', 'link', 'meta', 'head']);
const KEPT = new Set(['p', 'br', 'hr', 'strong', 'em', 'u', 's', 'ul', 'ol', 'li', 'blockquote', 'pre', 'code', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a']);
const RENAMED: Record<string, string> = { b: 'strong', i: 'em', h1: 'h3', h2: 'h3', h3: 'h3', h4: 'h4', h5: 'h4', h6: 'h4' };
const VOID = new Set(['br', 'hr']);
const NOT_HTTPS = ' (not an https link, so it does not open)';

export interface SafeElement {
  tag: string;
  props: Record<string, string>;
  children: SafeNode[];
}
export type SafeNode = string | SafeElement;

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

function safeHref(href: string | null): string | null {
  if (!href) return null;
  const value = href.trim();
  return /^https:[^\s]+$/i.test(value) ? value : null;
}

/** The allowed tree of an HTML text, built without recursion. */
export function allowedTree(html: string): SafeElement {
  const doc = parse(html);
  const root: SafeElement = { tag: 'div', props: {}, children: [] };
  let budget = NODE_BUDGET;
  // Each frame is a DOM node and the list its output goes into; a trailing
  // text (the not-https note) is pushed as its own frame after the children.
  type Frame = { node: Node; into: SafeNode[] } | { text: string; into: SafeNode[] };
  const stack: Frame[] = [];
  const pushChildren = (parent: Node, into: SafeNode[]) => {
    for (let c = parent.lastChild; c; c = c.previousSibling) stack.push({ node: c, into });
  };
  pushChildren(doc.body, root.children);
  while (stack.length) {
    const frame = stack.pop() as Frame;
    if ('text' in frame) {
      frame.into.push(frame.text);
      continue;
    }
    if (budget <= 0) continue;
    budget -= 1;
    const { node, into } = frame;
    if (node.nodeType === 3) {
      const text = node.nodeValue ?? '';
      if (text) into.push(text);
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    const name = el.localName.toLowerCase();
    if (DROPPED.has(name) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') continue;
    if (name === 'img') {
      const alt = (el.getAttribute('alt') ?? '').replace(/\s+/g, ' ').trim();
      into.push(alt ? `Image: ${alt}` : 'Image in the Canvas brief');
      continue;
    }
    if (name === 'a') {
      const href = safeHref(el.getAttribute('href'));
      if (href) {
        const out: SafeElement = { tag: 'a', props: { href, target: '_blank', rel: 'noreferrer noopener' }, children: [] };
        into.push(out);
        pushChildren(el, out.children);
      } else {
        if (/^\s*http:/i.test(el.getAttribute('href') ?? '')) stack.push({ text: NOT_HTTPS, into });
        pushChildren(el, into);
      }
      continue;
    }
    const tag = RENAMED[name] ?? (KEPT.has(name) ? name : null);
    if (!tag) {
      pushChildren(el, into);
      continue;
    }
    const out: SafeElement = { tag, props: {}, children: [] };
    into.push(out);
    if (!VOID.has(tag)) pushChildren(el, out.children);
  }
  return root;
}

/** React elements of a safe tree, made bottom-up with an explicit stack. */
export function toElements(tree: SafeElement): ReactNode {
  const made = new Map<SafeElement, ReactNode>();
  const stack: Array<{ el: SafeElement; expanded: boolean }> = [{ el: tree, expanded: false }];
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (!top.expanded) {
      top.expanded = true;
      for (const child of top.el.children) if (typeof child !== 'string') stack.push({ el: child, expanded: false });
      continue;
    }
    stack.pop();
    const children = top.el.children.map((c, i) => (typeof c === 'string' ? c : createElement(Fragment, { key: i }, made.get(c))));
    made.set(top.el, createElement(top.el.tag, top.el.props, ...(VOID.has(top.el.tag) ? [] : children)));
    for (const c of top.el.children) if (typeof c !== 'string') made.delete(c);
  }
  return made.get(tree) ?? null;
}

/** Canvas HTML, or plain text read as markdown, as safe display elements. */
export function renderCanvasHtml(input: string): ReactNode {
  const text = String(input ?? '');
  // Markdown may carry raw HTML of its own, so its output goes through the same walk.
  const html = HTML_TAGS.test(text) ? text : (marked.parse(text, { async: false, gfm: true }) as string);
  return toElements(allowedTree(html));
}

export function CanvasHtml({ html, className }: { html: string; className?: string }) {
  return <div className={className}>{renderCanvasHtml(html)}</div>;
}

/** The text of Canvas HTML without the dropped elements. */
export function canvasHtmlToText(input: string): string {
  const doc = parse(String(input ?? ''));
  for (const el of [...doc.querySelectorAll([...DROPPED].join(','))]) el.remove();
  const text = doc.documentElement?.textContent ?? '';
  // Lines holding only spaces count as empty, so indented markup leaves no tall gaps.
  return text.replace(/\r\n?/g, '\n').replace(/\n[ \t]*(?:\n[ \t]*){2,}/g, '\n\n').trim();
}
