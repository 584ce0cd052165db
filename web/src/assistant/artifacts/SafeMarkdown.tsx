// Markdown from the model as safe display elements: parsed into an inert
// document, walked under a node budget, and only plain text elements kept.
// Images become their alt text, so nothing the model wrote loads anything;
// links keep only an https address and open outside the app.
import { marked } from 'marked';
import { toElements, type SafeElement, type SafeNode } from '../projects/htmlAllowList';

export const MARKDOWN_NODE_BUDGET = 20_000;

const DROPPED = new Set(['script', 'style', 'iframe', 'object', 'embed', 'svg', 'math', 'form', 'input', 'button', 'template', 'noscript', 'link', 'meta', 'head', 'textarea', 'select', 'video', 'audio']);
const KEPT = new Set(['p', 'br', 'hr', 'strong', 'em', 'del', 's', 'u', 'code', 'pre', 'ul', 'ol', 'li', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'sup', 'sub']);
const RENAMED: Record<string, string> = { b: 'strong', i: 'em', strike: 's' };
const VOID = new Set(['br', 'hr']);

/** The kept tree of the markdown's HTML, built without recursion. */
export function markdownTree(markdown: string): SafeElement {
  const html = marked.parse(String(markdown ?? ''), { async: false, gfm: true }) as string;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const root: SafeElement = { tag: 'div', props: {}, children: [] };
  let budget = MARKDOWN_NODE_BUDGET;
  const stack: Array<{ node: Node; into: SafeNode[] }> = [];
  const pushChildren = (parent: Node, into: SafeNode[]) => {
    for (let c = parent.lastChild; c; c = c.previousSibling) stack.push({ node: c, into });
  };
  pushChildren(doc.body, root.children);
  while (stack.length) {
    const { node, into } = stack.pop() as { node: Node; into: SafeNode[] };
    if (budget <= 0) break;
    budget -= 1;
    if (node.nodeType === 3) {
      if (node.nodeValue) into.push(node.nodeValue);
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    const name = el.localName.toLowerCase();
    if (DROPPED.has(name) || el.namespaceURI !== 'http://www.w3.org/1999/xhtml') continue;
    if (name === 'img') {
      const alt = (el.getAttribute('alt') ?? '').replace(/\s+/g, ' ').trim();
      into.push(alt ? `[Image: ${alt}]` : '[Image]');
      continue;
    }
    if (name === 'a') {
      const href = (el.getAttribute('href') ?? '').trim();
      if (/^https:[^\s]+$/i.test(href)) {
        const out: SafeElement = { tag: 'a', props: { href, target: '_blank', rel: 'noreferrer noopener' }, children: [] };
        into.push(out);
        pushChildren(el, out.children);
      } else {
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

export function SafeMarkdown({ text, className }: { text: string; className?: string }) {
  return <div className={className}>{toElements(markdownTree(text))}</div>;
}
