// Markdown from the model or a note, shown through the safe-HTML walk:
// images become their alt text, so nothing the text holds loads anything;
// links keep only an https address and open outside the app.
import { markdownTree } from '@/domain/assistant/artifacts/markdown';
import { toElements } from '@/ui/safeHtml';

export function SafeMarkdown({ text, className }: { text: string; className?: string }) {
  return <div className={className}>{toElements(markdownTree(text))}</div>;
}
