// Reading Markdown from the model (or a note) safely: its nesting bounded
// without recursion, a long text cut into pieces that read the same apart as
// together and joined again where a list runs across them, and each piece's
// kept tree from the safe-HTML walk: images become their alt text, so
// nothing the model wrote loads anything; links keep only an https address
// and open outside the app. The views that draw it are in parts/markdown.
import { marked } from 'marked';
import { safeTree, type SafeElement, type SafeNode, type SafeView } from '@/ui/safeHtml';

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
/** A piece is cut at a line start past this size (where it may be), so no single piece costs much to read and draw. */
export const MARKDOWN_BLOCK_CHARS = 4_000;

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

/** What the depth bound carries from line to line: the open list items and an open fence. */
interface BoundState {
  open: Array<{ from: number; to: number }>;
  fence: string | null;
}

function copyBound(state: BoundState): BoundState {
  return { open: state.open.map((o) => ({ ...o })), fence: state.fence };
}

/**
 * One line of the markdown with quotes and lists deeper than
 * MAX_MARKDOWN_DEPTH flattened into that depth. Open list items are kept as a
 * stack of the columns their text starts at, in the input and in the output:
 * an item as deep as the cap or deeper is written as a sibling at the cap.
 * Fenced code is left as it is.
 */
function boundLine(input: string, state: BoundState): string {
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

/** The markdown with quotes and lists deeper than MAX_MARKDOWN_DEPTH flattened into that depth, in one pass over its lines. */
export function boundDepth(markdown: string): string {
  const state: BoundState = { open: [], fence: null };
  return String(markdown ?? '')
    .split('\n')
    .map((line) => boundLine(line, state))
    .join('\n');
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

/** A piece of a long answer, and how it goes on from the piece before it. */
export interface MarkdownPiece {
  text: string;
  /**
   * 0 when the piece starts afresh. Else the piece was cut inside a list, and
   * this counts the list and item levels its first block shares with the
   * last block of the piece before, from the outermost list in: odd when the
   * same list goes on, even when a new list opens inside the item left open
   * (see joinBlocks).
   */
  joins: number;
}

interface OpenItem {
  /** The column the item's text starts at. */
  content: number;
  /** Its mark, indented as it was ("  3."), written again at the top of a piece cut inside it. */
  marker: string;
  /** "-", "*" or "+" for a bullet, "." or ")" for a number: a change of kind starts another list. */
  kind: string;
}

interface SplitState {
  bound: BoundState;
  fence: string | null;
  open: OpenItem[];
  /** A fence inside a list item, with the column it opened at: the item ending ends it. */
  itemFence: { mark: string; at: number } | null;
  /** The end mark of an HTML block that runs past blank lines (a comment, pre, script). */
  htmlEnd: string | null;
  blankBefore: boolean;
  /** The line before may run on into a plain next line: a paragraph, a table, an HTML block. */
  leafOpen: boolean;
  size: number;
}

interface Checkpoint {
  /** Where the piece's first line starts, and where that line ends: the cut was decided on text up to there. */
  offset: number;
  through: number;
  /** Pieces finished before it, and the state as its first line found it. */
  pieces: number;
  state: SplitState;
  lead: string[];
  joins: number;
}

const freshState = (): SplitState => ({ bound: { open: [], fence: null }, fence: null, open: [], itemFence: null, htmlEnd: null, blankBefore: false, leafOpen: false, size: 0 });

function copyState(state: SplitState): SplitState {
  return { ...state, bound: copyBound(state.bound), open: state.open.map((o) => ({ ...o })), itemFence: state.itemFence && { ...state.itemFence } };
}

/** A line that starts a block of its own even straight after a paragraph line. */
const INTERRUPTS =
  /^ {0,3}(?:#{1,6}(?:[ \t]|$)|`{3,}|~{3,}|(?:\*[ \t]*){3,}$|(?:_[ \t]*){3,}$|<(?:!--|\?|![A-Za-z]|!\[CDATA\[|(?:script|pre|style|textarea)(?:[ \t>]|$)|\/?(?:address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|fieldset|figcaption|figure|footer|form|frame|frameset|h[1-6]|head|header|hr|html|iframe|legend|li|link|main|menu|menuitem|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|thead|title|tr|track|ul)(?:[ \t]|\/?>|$)))/i;
/** Text after which a plain line starts afresh: nothing, a heading line, a rule or a heading's underline. */
const CLOSED = /^(?:#{1,6}(?:[ \t].*)?|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,}|(?:-[ \t]*){3,}|=+)?$/;
/** Quote marks and list marks that open a line, and its white space. */
const CONTAINER_MARKS = /^[ \t>]*(?:(?:[-*+]|\d{1,9}[.)])(?:[ \t]+|$)[ \t>]*)*/;
/** HTML blocks that blank lines do not end, and the marks that do. */
const HTML_RUNS: Array<[RegExp, string]> = [
  [/^ {0,3}<script(?:[ \t>]|$)/i, '</script>'],
  [/^ {0,3}<pre(?:[ \t>]|$)/i, '</pre>'],
  [/^ {0,3}<style(?:[ \t>]|$)/i, '</style>'],
  [/^ {0,3}<textarea(?:[ \t>]|$)/i, '</textarea>'],
  [/^ {0,3}<!--/, '-->'],
  [/^ {0,3}<\?/, '?>'],
  [/^ {0,3}<!\[CDATA\[/, ']]>'],
  [/^ {0,3}<![A-Za-z]/, '>'],
];

/** The end mark of the HTML block the line opens and does not close, or null. */
function htmlRun(line: string): string | null {
  for (const [start, end] of HTML_RUNS) {
    const m = start.exec(line);
    if (m) return line.toLowerCase().includes(end, m[0].length) ? null : end;
  }
  return null;
}

const kindOf = (mark: string): string => (/^[-*+]/.test(mark) ? mark[0] : mark.trimEnd().slice(-1));

/**
 * Takes one line (depth already bounded) into the state, and says whether a
 * piece may end before it, with the marks the next piece opens with. Cuts
 * come at a blank line followed by a line at the margin that neither
 * continues a list nor sits in code, and, in a piece past
 * MARKDOWN_BLOCK_CHARS, at a list item or at a line at the margin that
 * cannot run on from the line before: a paragraph or a table is never cut
 * (a plain line after one of their lines belongs to them).
 */
function splitStep(state: SplitState, line: string, mayCut: boolean): { lead: string[]; joins: number } | null {
  // Most lines are words: each question below is asked only of a line whose first character could make it so.
  const { width, end } = indentOf(line);
  const rest = end ? line.slice(end) : line;
  const blank = rest.trim() === '';
  if (state.htmlEnd && !state.fence) {
    if (line.toLowerCase().includes(state.htmlEnd)) state.htmlEnd = null;
    state.blankBefore = blank;
    state.leafOpen = true;
    state.size += line.length + 1;
    return null;
  }
  const first = rest[0];
  const opening = first === '`' || first === '~' ? FENCE.exec(line) : null;
  const atMargin = !blank && end === 0;
  const listLike = first === '-' || first === '*' || first === '+' || (first >= '0' && first <= '9');
  const mark = listLike ? LIST_MARK.exec(rest) : null;
  // Quote marks taken off: what the line says.
  const quoted = line[0] === '>';
  let starts: boolean | null = null;
  const startsBlock = (): boolean => {
    if (starts !== null) return starts;
    const content = quoted ? line.replace(/^(?:[ \t]*>)+[ \t]?/, '') : line;
    const lead = content.trimStart()[0];
    starts =
      (lead !== undefined && '#`~*_<'.includes(lead) && INTERRUPTS.test(content)) ||
      (quoted && lead !== undefined && '-*+0123456789'.includes(lead) && LIST_MARK.test(content.trimStart()) && content.trim().length > 1);
    return starts;
  };
  // A plain line straight after a paragraph line runs on into it, wherever it is indented.
  const lazy = !state.fence && !blank && state.leafOpen && state.open.length > 0 && !mark && !startsBlock();
  let popped: OpenItem | null = null;
  if (!state.fence && !blank) {
    if (state.itemFence && width < state.itemFence.at) state.itemFence = null;
    if (!lazy) while (state.open.length && width < state.open[state.open.length - 1].content) popped = state.open.pop() as OpenItem;
  }
  const item = !state.fence && !state.itemFence && !blank ? mark : null;
  let cut: { lead: string[]; joins: number } | null = null;
  if (mayCut && !state.fence && !state.itemFence) {
    if (atMargin && !item && !lazy) {
      if (state.blankBefore || (state.size > MARKDOWN_BLOCK_CHARS && (!state.leafOpen || startsBlock()))) cut = { lead: [], joins: 0 };
    } else if (item && state.size > MARKDOWN_BLOCK_CHARS) {
      const kind = kindOf(item[0]);
      const sibling = popped !== null && popped.kind === kind;
      // A list can break into a paragraph only with a bullet or a "1." that says something.
      const interrupts = rest.length > item[0].length && (kind === '-' || kind === '*' || kind === '+' || /^0*1[.)]/.test(item[0]));
      if (state.blankBefore || sibling || !state.leafOpen || interrupts) {
        const lead = state.open.map((o) => o.marker);
        cut = { lead, joins: lead.length * 2 + (sibling ? 1 : 0) };
      }
    }
  }
  if (cut) state.size = 0;
  if (state.fence) {
    if (opening && opening[1][0] === state.fence[0] && opening[1].length >= state.fence.length) state.fence = null;
  } else if (opening) {
    state.fence = opening[1];
    state.open.length = 0;
  } else if (state.itemFence) {
    const close = NESTED_FENCE.exec(line);
    if (close && close[1][0] === state.itemFence.mark[0] && close[1].length >= state.itemFence.mark.length) state.itemFence = null;
  } else if (!blank) {
    if (atMargin && !item && !lazy) state.open.length = 0;
    if (item) state.open.push({ content: width + item[0].length, marker: ' '.repeat(width) + item[0].trimEnd(), kind: kindOf(item[0]) });
    const nested = state.open.length && (listLike || first === '>' || first === '`' || first === '~') ? NESTED_FENCE.exec(line) : null;
    if (nested) state.itemFence = { mark: nested[1], at: item ? width + item[0].length : width };
    else if (!lazy && atMargin && first === '<') state.htmlEnd = htmlRun(line);
  }
  state.blankBefore = blank;
  state.leafOpen = !state.fence && !state.itemFence && !opening && !closesLeaf(line, rest, listLike || quoted);
  state.size += (line.length + 1) * (1 + Math.min(state.open.length + (first === '>' ? quoteMarks(line) : 0), MAX_MARKDOWN_DEPTH));
  return cut;
}

/** Whether a plain line after this one starts afresh (see CLOSED); `marked` when quote or list marks open it. */
function closesLeaf(line: string, rest: string, marked: boolean): boolean {
  const text = (marked ? line.replace(CONTAINER_MARKS, '') : rest).trim();
  return text === '' || ('#*_-='.includes(text[0]) && CLOSED.test(text));
}

/**
 * Cuts markdown, nesting bounded as boundDepth does, into pieces that read
 * the same apart as together (see splitStep). A piece cut inside a list
 * starts with its open items again, empty and numbered as they were, so its
 * items keep their places and numbers; its `joins` says how it goes on from
 * the piece before. The splitter keeps where it cut: given the same text
 * with more at its end, as an answer streams in, it reads again only from
 * the start of its last piece, and the pieces before keep their texts.
 */
export class MarkdownSplitter {
  private text = '';
  private pieces: MarkdownPiece[] = [];
  private checkpoints: Checkpoint[] = [];
  /** Where a call that ran out of budget stopped (at a line start), with what it held. */
  private paused: { at: number; state: SplitState; lines: string[]; lead: string[]; joins: number; pieces: MarkdownPiece[] } | null = null;

  /** Whether the last call stopped short of the end of its text: its pieces are the finished ones so far. */
  get more(): boolean {
    return this.paused !== null;
  }

  /**
   * The pieces of the text. With a budget, a call reads about that many
   * characters of new lines and then stops, returning the pieces finished so
   * far (see `more`); the next call goes on from there.
   */
  split(markdown: string, budget = Infinity): MarkdownPiece[] {
    const text = String(markdown ?? '');
    if (text === this.text && this.pieces.length && !this.paused) return this.pieces;
    const grows = text.startsWith(this.text);
    let state: SplitState;
    let pieces: MarkdownPiece[];
    let lead: string[];
    let joins: number;
    let lines: string[];
    let at: number;
    const paused = grows ? this.paused : null;
    this.paused = null;
    if (paused) {
      ({ state, lines, lead, joins, pieces, at } = paused);
    } else {
      let from: Checkpoint | null = null;
      for (let i = this.checkpoints.length - 1; i >= 0 && !from; i -= 1) {
        const c = this.checkpoints[i];
        if (grows || (c.through <= text.length && text.slice(0, c.through) === this.text.slice(0, c.through))) from = c;
        else this.checkpoints.length = i;
      }
      if (!from) this.checkpoints = [];
      state = from ? copyState(from.state) : freshState();
      pieces = from ? this.pieces.slice(0, from.pieces) : [];
      lead = from ? from.lead : [];
      joins = from ? from.joins : 0;
      lines = [];
      at = from ? from.offset : 0;
    }
    const stop = at + budget;
    this.text = text;
    for (;;) {
      const nl = text.indexOf('\n', at);
      // Out of budget at a whole line: keep everything as it stands, for the next call.
      if (at > stop && nl >= 0) {
        this.paused = { at, state, lines, lead, joins, pieces };
        this.pieces = pieces.slice();
        return this.pieces;
      }
      const raw = nl < 0 ? text.slice(at) : text.slice(at, nl);
      // A cut needs a blank line or a full piece: only then is the state kept for a later call.
      const before = lines.length && !state.fence && (state.blankBefore || state.size > MARKDOWN_BLOCK_CHARS) ? copyState(state) : null;
      const line = boundLine(raw, state.bound);
      const cut = splitStep(state, line, lines.length > 0);
      if (cut) {
        pieces.push({ text: [...lead, ...lines].join('\n'), joins });
        lines = [];
        lead = cut.lead;
        joins = cut.joins;
        // Only a cut decided on a whole line holds when more text comes.
        if (nl >= 0 && before) this.checkpoints.push({ offset: at, through: nl + 1, pieces: pieces.length, state: { ...before, size: 0 }, lead, joins });
      }
      lines.push(line);
      if (nl < 0) break;
      at = nl + 1;
    }
    pieces.push({ text: [...lead, ...lines].join('\n'), joins });
    this.pieces = pieces;
    return pieces;
  }
}

/** The pieces of markdown (see MarkdownSplitter), as texts. */
export function markdownBlocks(markdown: string): string[] {
  return new MarkdownSplitter().split(markdown).map((p) => p.text);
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

const BLOCKS = new Set(['p', 'ul', 'ol', 'pre', 'blockquote', 'table', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'div']);
const topOf = new WeakMap<SafeElement, SafeElement[]>();

/**
 * The blocks at the top of a tree: white space between them left out, and
 * each run of loose text and inline markup (what dropped HTML leaves) held
 * in a block of its own, so that pieces drawn one after another never run
 * into each other.
 */
export function topBlocks(tree: SafeElement): SafeElement[] {
  const known = topOf.get(tree);
  if (known) return known;
  const out: SafeElement[] = [];
  let run: SafeNode[] | null = null;
  for (const child of tree.children) {
    if (typeof child !== 'string' && BLOCKS.has(child.tag)) {
      run = null;
      out.push(child);
    } else if (run || typeof child !== 'string' || child.trim() !== '') {
      if (!run) {
        run = [];
        out.push({ tag: 'div', props: {}, children: run });
      }
      run.push(child);
    }
  }
  topOf.set(tree, out);
  return out;
}

const joined = new WeakMap<SafeElement, { next: SafeElement; steps: number; out: SafeElement | null }>();

/**
 * The block `next` (the first of a piece) joined on to `last` (the last of
 * the piece before) along the piece's `joins` steps: each step goes into the
 * last child element of one and the first of the other, a list, then an
 * item, then a list in it, and so on; at the last step the two hand over
 * their children as one. Null when the two do not match in shape. Unchanged
 * blocks keep their objects, and the last join of each block is remembered,
 * so a streamed answer rebuilds only the path to its open end.
 */
export function joinBlocks(last: SafeElement, next: SafeElement, steps: number): SafeElement | null {
  const hit = joined.get(last);
  if (hit && hit.next === next && hit.steps === steps) return hit.out;
  const out = joinAt(last, next, steps);
  joined.set(last, { next, steps, out });
  return out;
}

function joinAt(last: SafeElement, next: SafeElement, steps: number): SafeElement | null {
  if (last.tag !== next.tag || steps < 1) return null;
  if (steps === 1) return { tag: last.tag, props: last.props, children: [...last.children, ...next.children] };
  let a = last.children.length - 1;
  while (a >= 0 && typeof last.children[a] === 'string') a -= 1;
  let b = 0;
  while (b < next.children.length && typeof next.children[b] === 'string') b += 1;
  if (a < 0 || b >= next.children.length) return null;
  const inner = joinAt(last.children[a] as SafeElement, next.children[b] as SafeElement, steps - 1);
  if (!inner) return null;
  return { tag: last.tag, props: last.props, children: [...last.children.slice(0, a), inner, ...next.children.slice(b + 1)] };
}

/** What a drawn run of pieces shows, in order: blocks that stand as they are, and blocks joined across pieces. */
export type JoinedBlock = { key: string; blocks: readonly SafeElement[] } | { key: string; block: SafeElement };

const middles = new WeakMap<SafeElement, SafeElement[][]>();

/** The blocks of a piece between its first (when that went into the block before) and its last. */
function middleOf(tree: SafeElement, from: number): SafeElement[] {
  let known = middles.get(tree);
  if (!known) middles.set(tree, (known = []));
  return (known[from] ??= topBlocks(tree).slice(from, -1));
}

/**
 * The blocks of pieces drawn one after another, a list cut across pieces
 * joined back into one list. Each piece's last block is kept apart (keyed by
 * the piece it starts in) so that the next piece can join it; the blocks
 * between keep one array per piece, so a view can draw them once.
 */
export function joinPieces(pieces: ReadonlyArray<{ tree: SafeElement; joins: number }>): JoinedBlock[] {
  const out: JoinedBlock[] = [];
  let open: { key: string; block: SafeElement } | null = null;
  pieces.forEach(({ tree, joins }, i) => {
    const blocks = topBlocks(tree);
    let from = 0;
    if (open && joins > 0 && blocks.length) {
      const both = joinBlocks(open.block, blocks[0], joins);
      if (both) {
        open = { key: open.key, block: both };
        from = 1;
      }
    }
    if (from >= blocks.length) return;
    if (open) out.push(open);
    const middle = middleOf(tree, from);
    if (middle.length) out.push({ key: `p${i}`, blocks: middle });
    open = { key: `n${i}`, block: blocks[blocks.length - 1] };
  });
  if (open) out.push(open);
  return out;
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
