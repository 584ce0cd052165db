// Markdown from the model shown through the safe-HTML walk: images become
// their alt text, so nothing the model wrote loads anything; links keep only
// an https address and open outside the app.
import { marked } from 'marked';
import { safeTree, toElements, type SafeElement, type SafeView } from '@/ui/safeHtml';

export const MARKDOWN_NODE_BUDGET = 20_000;

export const MARKDOWN_VIEW: SafeView = {
  budget: MARKDOWN_NODE_BUDGET,
  image: (alt) => (alt ? `[Image: ${alt}]` : '[Image]'),
};

/** The kept tree of the markdown's HTML, built without recursion. */
export function markdownTree(markdown: string): SafeElement {
  return safeTree(marked.parse(String(markdown ?? ''), { async: false, gfm: true }) as string, MARKDOWN_VIEW);
}

export function SafeMarkdown({ text, className }: { text: string; className?: string }) {
  return <div className={className}>{toElements(markdownTree(text))}</div>;
}
