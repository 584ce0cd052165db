// The safe-HTML walk behind both safe views (Canvas pages and the model's
// Markdown). The input is hostile: it is parsed into an inert document, walked
// with an explicit stack under a node budget, and only elements of the one
// allow list below survive, with no attribute but a checked https link and
// the number a numbered list starts at.
// Images become words, so nothing shown loads anything.
import { createElement, Fragment, type ReactNode } from 'react';

export interface SafeElement {
  tag: string;
  props: Record<string, string>;
  children: SafeNode[];
}
export type SafeNode = string | SafeElement;

/** Elements dropped with everything inside them: they run, load, style or take input. */
export const DROPPED: ReadonlySet<string> = new Set([
  'script', 'style', 'iframe', 'object', 'embed', 'svg', 'math', 'form', 'input', 'button', 'textarea', 'select',
  'template', 'noscript', 'link', 'meta', 'head', 'video', 'audio',
]);
/** Elements kept, bare; any other element gives way to its children. */
const KEPT = new Set([
  'p', 'br', 'hr', 'strong', 'em', 'u', 's', 'del', 'sup', 'sub', 'code', 'pre', 'blockquote', 'ul', 'ol', 'li',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
]);
const RENAMED: Record<string, string> = { b: 'strong', i: 'em', strike: 's' };
const VOID = new Set(['br', 'hr']);
/** Parts of a table, where text between rows and cells is only the source's line breaks. */
const TABLE_PARTS = new Set(['table', 'thead', 'tbody', 'tfoot', 'tr']);
const HTML_NAMESPACE = 'http://www.w3.org/1999/xhtml';

/** How a view shows what the walk keeps: the one list above, worded its own way. */
export interface SafeView {
  /** Nodes read at most; the rest of the input is left out. */
  budget: number;
  /** The words standing for an image, from its alt text ("" when it has none). */
  image(alt: string): string;
  /** Heading levels as the view shows them, when it shifts them. */
  headings?: Readonly<Record<string, string>>;
  /** Said after the text of a link whose address is http, which does not open. */
  httpNote?: string;
}

/** The address of a link when it is https and one unbroken word; else null. */
export function safeHref(href: string | null): string | null {
  if (!href) return null;
  const value = href.trim();
  return /^https:[^\s]+$/i.test(value) ? value : null;
}

/** The allowed tree of an HTML text, built without recursion. */
export function safeTree(html: string, view: SafeView): SafeElement {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const root: SafeElement = { tag: 'div', props: {}, children: [] };
  let budget = view.budget;
  // Each frame is a DOM node and the list its output goes into; a trailing
  // text (the http note) is pushed as its own frame after the children.
  type Frame = { node: Node; into: SafeNode[] } | { text: string; into: SafeNode[] };
  const stack: Frame[] = [];
  // Text next to text is joined: markup the walk drops (a run of <div>s) would
  // otherwise leave thousands of text nodes side by side for the page to lay out.
  const pushText = (into: SafeNode[], value: string) => {
    const last = into.length - 1;
    if (last >= 0 && typeof into[last] === 'string') into[last] += value;
    else into.push(value);
  };
  const pushChildren = (parent: Node, into: SafeNode[]) => {
    for (let c = parent.lastChild; c; c = c.previousSibling) stack.push({ node: c, into });
  };
  pushChildren(doc.body, root.children);
  while (stack.length) {
    const frame = stack.pop() as Frame;
    if ('text' in frame) {
      pushText(frame.into, frame.text);
      continue;
    }
    if (budget <= 0) continue;
    budget -= 1;
    const { node, into } = frame;
    if (node.nodeType === 3) {
      if (node.nodeValue) pushText(into, node.nodeValue);
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    const name = el.localName.toLowerCase();
    if (DROPPED.has(name) || el.namespaceURI !== HTML_NAMESPACE) continue;
    if (name === 'img') {
      pushText(into, view.image((el.getAttribute('alt') ?? '').replace(/\s+/g, ' ').trim()));
      continue;
    }
    if (name === 'a') {
      const href = safeHref(el.getAttribute('href'));
      if (href) {
        const out: SafeElement = { tag: 'a', props: { href, target: '_blank', rel: 'noreferrer noopener' }, children: [] };
        into.push(out);
        pushChildren(el, out.children);
      } else {
        if (view.httpNote && /^\s*http:/i.test(el.getAttribute('href') ?? '')) stack.push({ text: view.httpNote, into });
        pushChildren(el, into);
      }
      continue;
    }
    const tag = view.headings?.[name] ?? RENAMED[name] ?? (KEPT.has(name) ? name : null);
    if (!tag) {
      pushChildren(el, into);
      continue;
    }
    const out: SafeElement = { tag, props: {}, children: [] };
    // A list that goes on from an earlier one (a step list broken by a paragraph) keeps its numbers.
    const start = tag === 'ol' ? /^\s*(\d{1,9})\s*$/.exec(el.getAttribute('start') ?? '') : null;
    if (start && Number(start[1]) !== 1) out.props.start = String(Number(start[1]));
    into.push(out);
    if (!VOID.has(tag)) pushChildren(el, out.children);
  }
  return root;
}

/**
 * React elements of a safe tree, made bottom-up with an explicit stack. With
 * a cache, an element made before for the same node is used again, its
 * subtree not walked: a view that keeps its nodes draws only what is new.
 */
export function toElements(tree: SafeElement, cache?: WeakMap<SafeElement, ReactNode>): ReactNode {
  const known = cache?.get(tree);
  if (known !== undefined) return known;
  const made = new Map<SafeElement, ReactNode>();
  const stack: Array<{ el: SafeElement; expanded: boolean }> = [{ el: tree, expanded: false }];
  while (stack.length) {
    const top = stack[stack.length - 1];
    if (!top.expanded) {
      top.expanded = true;
      for (const child of top.el.children) if (typeof child !== 'string' && !cache?.has(child)) stack.push({ el: child, expanded: false });
      continue;
    }
    stack.pop();
    const kept = TABLE_PARTS.has(top.el.tag) ? top.el.children.filter((c) => typeof c !== 'string' || c.trim() !== '') : top.el.children;
    const children = kept.map((c, i) => (typeof c === 'string' ? c : createElement(Fragment, { key: i }, made.get(c) ?? cache?.get(c))));
    const element = createElement(top.el.tag, top.el.props, ...(VOID.has(top.el.tag) ? [] : children));
    made.set(top.el, element);
    cache?.set(top.el, element);
    for (const c of top.el.children) if (typeof c !== 'string') made.delete(c);
  }
  return made.get(tree) ?? null;
}
