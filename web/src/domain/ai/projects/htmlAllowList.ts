// Canvas HTML (assignment briefs) shown through the safe-HTML walk and turned
// into plain text. Headings sit under the page's own, so they shift down.
import { marked } from 'marked';
import { DROPPED, safeTree, type SafeElement, type SafeView } from '@/ui/safeHtml';

export const NODE_BUDGET = 4000;

const HTML_TAGS = /<\s*\/?\s*(?:p|div|br|ul|ol|li|h[1-6]|table|strong|em|a|span|img|blockquote|pre)(?=[\s/>])/i;

export const CANVAS_VIEW: SafeView = {
  budget: NODE_BUDGET,
  image: (alt) => (alt ? `Image: ${alt}` : 'Image in the Canvas brief'),
  headings: { h1: 'h3', h2: 'h3', h3: 'h3', h4: 'h4', h5: 'h4', h6: 'h4' },
  httpNote: ' (not an https link, so it does not open)',
};

/** The allowed tree of an HTML text, as the Canvas view shows it. */
export function allowedTree(html: string): SafeElement {
  return safeTree(html, CANVAS_VIEW);
}

/** The allowed tree of Canvas HTML, or of plain text read as markdown. */
export function canvasHtmlTree(input: string): SafeElement {
  const text = String(input ?? '');
  // Markdown may carry raw HTML of its own, so its output goes through the same walk.
  const html = HTML_TAGS.test(text) ? text : (marked.parse(text, { async: false, gfm: true }) as string);
  return allowedTree(html);
}

/** The text of Canvas HTML without the dropped elements. */
export function canvasHtmlToText(input: string): string {
  const doc = new DOMParser().parseFromString(String(input ?? ''), 'text/html');
  for (const el of [...doc.querySelectorAll([...DROPPED].join(','))]) el.remove();
  const text = doc.documentElement?.textContent ?? '';
  // Lines holding only spaces count as empty, so indented markup leaves no tall gaps.
  return text.replace(/\r\n?/g, '\n').replace(/\n[ \t]*(?:\n[ \t]*){2,}/g, '\n\n').trim();
}
