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

/**
 * The deepest nesting of quotes and lists the view keeps. The Markdown reader
 * recurses once per level (thousands of ">" overflow the stack) and re-reads a
 * nested list's lines at every level, so deeper containers are flattened into
 * the one at this depth before it sees them.
 */
export const MAX_MARKDOWN_DEPTH = 12;
/** Indentation kept at the start of a line: enough for the depth above with room for code in an item. */
const MAX_INDENT = MAX_MARKDOWN_DEPTH * 4 + 4;
/** A block is split at a line start past this size, so no single piece costs much to read and draw. */
export const MARKDOWN_BLOCK_CHARS = 8_000;

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
/** A fence inside quotes or list items. */
const NESTED_FENCE = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])[ \t]+)*(`{3,}|~{3,})/;

/** Width of the line's leading white space (a tab to the next multiple of four) and where it ends. */
function indentOf(line: string): { width: number; end: number } {
  let width = 0;
  let end = 0;
  for (; end < line.length; end += 1) {
    if (line[end] === ' ') width += 1;
    else if (line[end] === '\t') width += 4 - (width % 4);
    else break;
  }
  return { width, end };
}

/** The container marks (">", "-", "*", "+", "1." or "1)") a line starts with, past the cap, taken out. */
function capMarks(line: string): string {
  let at = 0;
  let depth = 0;
  let cut = -1;
  for (;;) {
    let i = at;
    while (i < line.length && (line[i] === ' ' || line[i] === '\t')) i += 1;
    let next = -1;
    if (line[i] === '>') next = i + 1;
    else if ((line[i] === '-' || line[i] === '*' || line[i] === '+') && (line[i + 1] === ' ' || line[i + 1] === '\t')) next = i + 1;
    else {
      let j = i;
      while (j < line.length && j - i < 9 && line[j] >= '0' && line[j] <= '9') j += 1;
      if (j > i && (line[j] === '.' || line[j] === ')') && (line[j + 1] === ' ' || line[j + 1] === '\t')) next = j + 1;
    }
    if (next < 0) break;
    depth += 1;
    if (depth === MAX_MARKDOWN_DEPTH) cut = next;
    at = next;
  }
  if (cut < 0 || depth <= MAX_MARKDOWN_DEPTH) return line;
  return `${line.slice(0, cut)} ${line.slice(at).trimStart()}`;
}

const LIST_MARK = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]+|$)/;
/** A line that can start no container, fence or indentation. */
const PLAIN_START = /^[^\s>*+\-0-9`~]/;

/**
 * The markdown with quotes and lists deeper than MAX_MARKDOWN_DEPTH flattened
 * into that depth, in one pass over its lines. Open list items are kept as a
 * stack of the columns their text starts at, in the input and in the output:
 * an item as deep as the cap or deeper is written as a sibling at the cap.
 * Fenced code is left as it is.
 */
export function boundDepth(markdown: string): string {
  const lines = String(markdown ?? '').split('\n');
  const open: Array<{ from: number; to: number }> = [];
  let fence: string | null = null;
  for (let n = 0; n < lines.length; n += 1) {
    let line = lines[n];
    // Most lines start with a word: at the margin, they close every open item and open nothing.
    if (!fence && PLAIN_START.test(line)) {
      open.length = 0;
      continue;
    }
    const opening = NESTED_FENCE.exec(line);
    if (fence) {
      if (opening && opening[1][0] === fence[0] && opening[1].length >= fence.length) fence = null;
      continue;
    }
    if (opening) {
      fence = opening[1];
      continue;
    }
    const { width, end } = indentOf(line);
    const rest = line.slice(end);
    if (rest !== '') {
      while (open.length && width < open[open.length - 1].from) open.pop();
      const mark = LIST_MARK.exec(rest);
      if (mark) {
        const marker = indentOf(mark[0].replace(/^\S+/, (m) => ' '.repeat(m.length))).width;
        if (open.length < MAX_MARKDOWN_DEPTH) {
          const at = open.length ? open[open.length - 1].to + Math.max(0, width - open[open.length - 1].from) : width;
          const to = Math.min(at, MAX_INDENT);
          open.push({ from: width + marker, to: to + marker });
          line = ' '.repeat(to) + rest;
        } else {
          // Deeper than the cap: a sibling of the deepest item kept.
          line = ' '.repeat(open[MAX_MARKDOWN_DEPTH - 2]?.to ?? 0) + rest;
        }
      } else if (open.length) {
        const top = open[open.length - 1];
        line = ' '.repeat(Math.min(top.to + Math.max(0, width - top.from), MAX_INDENT)) + rest;
      } else if (width > MAX_INDENT) {
        line = ' '.repeat(MAX_INDENT) + rest;
      }
    }
    lines[n] = capMarks(line);
  }
  return lines.join('\n');
}

/** How many quote marks open the line: its text sits that many quotes deep. */
function quoteMarks(line: string): number {
  let marks = 0;
  for (let i = 0; i < line.length && marks < MAX_MARKDOWN_DEPTH; i += 1) {
    if (line[i] === '>') marks += 1;
    else if (line[i] !== ' ' && line[i] !== '\t') break;
  }
  return marks;
}

/**
 * The markdown, nesting bounded as boundDepth does, cut into pieces that read
 * the same apart as together: at a blank line followed by a line at the
 * margin that neither continues a list nor sits in fenced code, and, in a
 * piece past MARKDOWN_BLOCK_CHARS, at the next line at the margin or list
 * item outside code. The Markdown reader reads a nested line once more for
 * every list or quote around it, so a line counts that many times over. A
 * piece cut inside a list starts with its open items again, empty, so its
 * items keep their places in the nesting (the list's own items are not
 * repeated, and an empty item shows nothing). One pass; a piece that does not
 * change keeps its text, so a streamed answer re-reads only its last piece.
 */
export function markdownBlocks(markdown: string): string[] {
  const lines = boundDepth(markdown).split('\n');
  const out: string[] = [];
  let from = 0;
  let size = 0;
  let fence: string | null = null;
  let blankBefore = false;
  // Open list items: the column their text starts at and their marker, indented.
  const open: Array<{ content: number; marker: string }> = [];
  // A fence inside a list item, with the column it opened at: the item ending ends it.
  let itemFence: { mark: string; at: number } | null = null;
  let lead: string[] = [];
  const flush = (to: number, next: string[]) => {
    if (to > from) out.push([...lead, ...lines.slice(from, to)].join('\n'));
    from = to;
    size = 0;
    lead = next;
  };
  for (let n = 0; n < lines.length; n += 1) {
    const line = lines[n];
    const opening = FENCE.exec(line);
    const atMargin = line !== '' && line[0] !== ' ' && line[0] !== '\t';
    const { width, end } = indentOf(line);
    const rest = line.slice(end);
    if (!fence && rest !== '') {
      if (itemFence && width < itemFence.at) itemFence = null;
      while (open.length && width < open[open.length - 1].content) open.pop();
    }
    const item: RegExpExecArray | null = !fence && !itemFence && rest !== '' ? LIST_MARK.exec(rest) : null;
    const isMarginList = atMargin && item !== null;
    if (!fence && !itemFence && n > from) {
      if (atMargin && !isMarginList && (blankBefore || size > MARKDOWN_BLOCK_CHARS)) flush(n, []);
      else if (item && size > MARKDOWN_BLOCK_CHARS) flush(n, open.map((o) => o.marker));
    }
    if (fence) {
      if (opening && opening[1][0] === fence[0] && opening[1].length >= fence.length) fence = null;
    } else if (opening) {
      fence = opening[1];
      open.length = 0;
    } else if (itemFence) {
      const close = NESTED_FENCE.exec(line);
      if (close && close[1][0] === itemFence.mark[0] && close[1].length >= itemFence.mark.length) itemFence = null;
    } else if (rest !== '') {
      if (atMargin && !item) open.length = 0;
      if (item) open.push({ content: width + item[0].length, marker: ' '.repeat(width) + item[0].trimEnd() });
      const nested = open.length ? NESTED_FENCE.exec(line) : null;
      if (nested) itemFence = { mark: nested[1], at: item ? width + item[0].length : width };
    }
    blankBefore = line.trim() === '';
    size += (line.length + 1) * (1 + Math.min(open.length + quoteMarks(line), MAX_MARKDOWN_DEPTH));
  }
  flush(lines.length, []);
  return out;
}

/** The kept tree of the markdown's HTML, built without recursion. */
export function markdownTree(markdown: string): SafeElement {
  return unmarkWrappers(safeTree(marked.parse(boundDepth(String(markdown ?? '')), { async: false, gfm: true }) as string, MARKDOWN_VIEW));
}

/**
 * An item that holds only a list (as the items a piece reopens around a cut
 * list do) shows no mark of its own: the list inside carries the marks.
 */
function unmarkWrappers(tree: SafeElement): SafeElement {
  const stack = [tree];
  while (stack.length) {
    const el = stack.pop() as SafeElement;
    if (el.tag === 'li') {
      const first = el.children.find((c) => typeof c !== 'string' || c.trim() !== '');
      if (first && typeof first !== 'string' && (first.tag === 'ul' || first.tag === 'ol')) el.props = { ...el.props, className: 'list-none' };
    }
    for (const c of el.children) if (typeof c !== 'string') stack.push(c);
  }
  return tree;
}

export function SafeMarkdown({ text, className }: { text: string; className?: string }) {
  return <div className={className}>{toElements(markdownTree(text))}</div>;
}
