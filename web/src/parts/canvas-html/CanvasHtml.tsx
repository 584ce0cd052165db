// Canvas HTML as the pages show it; what it may hold is the domain's
// allow-list, which the tests hold without rendering.
import { canvasHtmlTree } from '@/domain/ai/projects/htmlAllowList';
import { toElements } from '@/ui/safeHtml';

export function CanvasHtml({ html, className }: { html: string; className?: string }) {
  return <div className={className}>{toElements(canvasHtmlTree(html))}</div>;
}
