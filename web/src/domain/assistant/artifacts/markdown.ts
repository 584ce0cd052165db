// Reading Markdown from the model (or a note) safely: its nesting bounded
// without recursion, and its kept tree from the safe-HTML walk: images
// become their alt text, so nothing the model wrote loads anything; links
// keep only an https address and open outside the app. A long text is read
// in pieces by markdownCuts; the views that draw it are in parts/markdown.
import { marked } from 'marked';
import { safeTree, type SafeElement, type SafeView } from '@/ui/safeHtml';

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

/** What the depth bound carries from line to line: the open list items and an open fence. */
export interface BoundState {
  open: Array<{ from: number; to: number }>;
  fence: string | null;
}

export const freshBound = (): BoundState => ({ open: [], fence: null });

export function copyBound(state: BoundState): BoundState {
  return { open: state.open.map((o) => ({ ...o })), fence: state.fence };
}

/**
 * One line of the markdown with quotes and lists deeper than
 * MAX_MARKDOWN_DEPTH flattened into that depth. Open list items are kept as a
 * stack of the columns their text starts at, in the input and in the output:
 * an item as deep as the cap or deeper is written as a sibling at the cap.
 * Fenced code is left as it is.
 */
export function boundLine(input: string, state: BoundState): string {
  const { open } = state;
  // Most lines start with a word: at the margin, they close every open item and open nothing.
  if (!state.fence && PLAIN_START.test(input)) {
    open.length = 0;
    return input;
  }
  const opening = NESTED_FENCE.exec(input);
  if (state.fence) {
    if (opening && opening[1][0] === state.fence[0] && opening[1].length >= state.fence.length) state.fence = null;
    return input;
  }
  if (opening) {
    state.fence = opening[1];
    return input;
  }
  let line = input;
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
  return capMarks(line);
}

/** Line breaks as the Markdown reader counts them: "\r\n" and a lone "\r" are one "\n". */
export const normalizeBreaks = (text: string): string => (text.includes('\r') ? text.replace(/\r\n?/g, '\n') : text);

/** The markdown with quotes and lists deeper than MAX_MARKDOWN_DEPTH flattened into that depth, in one pass over its lines. */
export function boundDepth(markdown: string): string {
  const state = freshBound();
  return normalizeBreaks(String(markdown ?? ''))
    .split('\n')
    .map((line) => boundLine(line, state))
    .join('\n');
}

/** The kept tree of the markdown's HTML, built without recursion. */
export function markdownTree(markdown: string): SafeElement {
  return unmarkWrappers(safeTree(marked.parse(boundDepth(String(markdown ?? '')), { async: false, gfm: true }) as string, MARKDOWN_VIEW));
}

/**
 * An item that holds only a list (an empty item with a list under it) shows
 * no mark of its own: the list inside carries the marks.
 */
export function unmarkWrappers(tree: SafeElement): SafeElement {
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

/**
 * A turn of a reopened chat. A saved chat keeps each turn on one line, its
 * line breaks gone, so the turn cannot be read again as blocks: it is shown
 * as text, with its inline marks (bold, code, links), a paragraph a line.
 */
export function savedTurnTree(text: string): SafeElement {
  const html = String(text ?? '')
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => `<p>${marked.parseInline(line, { async: false, gfm: true }) as string}</p>`)
    .join('');
  return safeTree(html, MARKDOWN_VIEW);
}
