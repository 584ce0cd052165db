// A long answer read in pieces that draw exactly as the whole answer does.
// The cuts come from the Markdown reader's own blocks: the text is read into
// top-level blocks once (as it streams in, only from its last block on), and
// a piece ends only between blocks, between the items of a long list or the
// blocks of a long quote, or between the lines of a long HTML block, and only
// where the HTML read so far leaves nothing open (see HtmlBalance). Links to
// references are resolved against every reference in the text, and each
// block's inline text is read only when its piece is drawn.
import { Lexer, marked, Parser, Tokenizer, type Links, type MarkedOptions, type Token, type Tokens } from 'marked';
import { safeTree, type SafeElement, type SafeNode } from '@/ui/safeHtml';
import { HtmlBalance } from './htmlBalance';
import { boundLine, freshBound, copyBound, MARKDOWN_VIEW, normalizeBreaks, unmarkWrappers, type BoundState } from './markdown';

/** A piece ends at the first place it may past this many characters of source, so no single piece costs much to read and draw. */
export const MARKDOWN_BLOCK_CHARS = 4_000;

/** A piece of a long answer, and how it goes on from the piece before it. */
export interface MarkdownPiece {
  /** The source it reads, depth bounded. */
  text: string;
  /** 1 when it goes on inside the list or quote the piece before left open (see joinPieces), else 0. */
  joins: number;
  /** It starts the answer, so it is read as a document of its own is. */
  first: boolean;
  /** Its HTML, as the whole answer reads it; read once, on first use. */
  html(): string;
}

type Segment =
  | { kind: 'token'; token: Token }
  | { kind: 'items'; list: Tokens.List; from: number; to: number }
  | { kind: 'quote'; quote: Tokens.Blockquote; from: number; to: number }
  | { kind: 'html'; text: string };

const options = (): MarkedOptions => ({ ...marked.defaults, async: false, gfm: true });

/**
 * One reading of the text's inline parts: the references it resolves links
 * against, and the HTML of the blocks read so far. A reference that comes or
 * goes starts a new reading.
 */
class Reading {
  readonly links: Links;
  private readonly inline: Lexer;
  private readonly parser: Parser;
  private readonly made = new WeakMap<object, { html: string; inLink: boolean }>();

  constructor(links: Links) {
    this.links = links;
    this.inline = new Lexer(options());
    this.inline.tokens.links = links;
    this.parser = new Parser(options());
  }

  /** Reads the inline text of the blocks under `root` in order, from the link state given; returns the state after. */
  private readInline(root: object, inLink: boolean): boolean {
    const lexer = this.inline;
    lexer.state.inLink = inLink;
    walk(root, (node) => {
      const tokens = node.tokens as Token[] | undefined;
      const job = tokens ? inlineJobs.get(tokens) : undefined;
      if (!job) return [node.header, node.rows, node.items, node.tokens];
      // A list item copied loose shares its text's tokens with the item read before.
      if (!job.done) {
        lexer.state.inRawBlock = false;
        lexer.inlineTokens(job.src, tokens);
        job.done = true;
      }
      return null;
    });
    return lexer.state.inLink;
  }

  /** The HTML of a block or list item, read with the link state given when it is read now; and the link state after. */
  render(part: Token | Tokens.ListItem, inLink = false): { html: string; inLink: boolean } {
    let made = this.made.get(part);
    if (!made) {
      const after = this.readInline(part, inLink);
      made = { html: part.type === 'list_item' ? this.parser.renderer.listitem(part as Tokens.ListItem) : this.parser.parse([part as Token]), inLink: after };
      this.made.set(part, made);
    }
    return made;
  }

  html(segments: readonly Segment[]): string {
    let out = '';
    for (const s of segments) {
      if (s.kind === 'html') out += s.text;
      else if (s.kind === 'token') out += this.render(s.token).html;
      else if (s.kind === 'items') {
        const { list, from, to } = s;
        out += listOpen(list, from);
        for (let i = from; i < to; i += 1) out += this.render(list.items[i]).html;
        out += listClose(list, to);
      } else {
        const { quote, from, to } = s;
        out += from === 0 ? '<blockquote>\n' : '<blockquote>';
        for (let i = from; i < to; i += 1) out += this.render(quote.tokens[i]).html;
        out += to === quote.tokens.length ? '</blockquote>\n' : '</blockquote>';
      }
    }
    return out;
  }
}

/** The inline text each block waits to have read, by the token list it fills (as the Markdown reader queues it). */
const inlineJobs = new WeakMap<Token[], { src: string; done?: boolean }>();

/** A list longer than this is read a window of about this size at a time (see windowedList). */
const LIST_WINDOW = 8_000;

/**
 * A long list at the top of the text, read as the reader reads it but a
 * window at a time: the reader's list reading slows with the list's length
 * (in the web view, more than in proportion), and as an answer streams in,
 * the windows before the last are read once and kept. Each window starts at
 * an item; its last item, which the window may have cut, is read again at
 * the start of the next. An item ends at the next item's mark, which its
 * window holds, so the items kept are the reader's own. The list is loose
 * when any window is: the reader sees a blank line between two items, or
 * inside one, in the window that holds both. Undefined where this cannot
 * hold (a task item read tight in a list loose as a whole): the caller
 * reads the list whole.
 */
function windowedList(src: string, read: (window: string) => Tokens.List | undefined): Tokens.List | undefined {
  const parts: Array<{ list: Tokens.List; items: Tokens.ListItem[] }> = [];
  let at = 0;
  for (let size = LIST_WINDOW; ; ) {
    let end = at + size >= src.length ? src.length : src.indexOf('\n', at + size);
    end = end < 0 ? src.length : Math.min(src.length, end + 1);
    const window = src.slice(at, end);
    const list = read(window);
    if (!list) return undefined;
    // The list ended inside the window when something other than white space
    // follows it there, with the lines the reader may look at to end it.
    const whole = end === src.length || (window.slice(list.raw.length).trim() !== '' && wholeLines(window, list.raw.length, LOOKAHEAD_LINES + 1));
    if (whole) {
      parts.push({ list, items: list.items });
      break;
    }
    if (list.items.length < 2) {
      size *= 2;
      continue;
    }
    const items = list.items.slice(0, -1);
    parts.push({ list, items });
    for (const item of items) at += item.raw.length;
  }
  const loose = parts.some((p) => p.list.loose);
  const items: Tokens.ListItem[] = [];
  for (const part of parts) {
    if (part.list.loose === loose) items.push(...part.items);
    else {
      if (part.items.some((item) => item.task)) return undefined;
      // As the reader makes a list loose: its items' text becomes paragraphs.
      for (const item of part.items) items.push({ ...item, loose: true, tokens: item.tokens.map((t) => (t.type === 'text' ? ({ ...t, type: 'paragraph' } as Token) : t)) });
    }
  }
  const first = parts[0].list;
  const last = parts[parts.length - 1].list;
  return { type: 'list', raw: src.slice(0, at) + last.raw, ordered: first.ordered, start: first.start, loose, items };
}

/**
 * The reader's own tokenizer, but a long list at the top of the text is
 * read in windows (see windowedList); the windows read are kept in `seen`
 * by their text and the block before them, for the next reading.
 */
class PieceTokenizer extends Tokenizer {
  constructor(
    opts: MarkedOptions,
    private readonly seen: Map<string, Tokens.List | undefined>,
    private readonly used: Set<string>,
  ) {
    super(opts);
  }

  override list(src: string): Tokens.List | undefined {
    const { state } = this.lexer;
    if (!state.top || state.inBlockquote || src.length <= LIST_WINDOW) return super.list(src);
    const before = state.lastToken?.type ?? '';
    const read = (window: string) => {
      const key = `${before}\u0000${window}`;
      this.used.add(key);
      if (!this.seen.has(key)) this.seen.set(key, super.list(window));
      return this.seen.get(key);
    };
    return windowedList(src, read) ?? super.list(src);
  }
}

const listTag = (list: Tokens.List) => (list.ordered ? 'ol' : 'ul');
/** A list's start tag as the reader writes it; a part that goes on from another only reopens the list. */
const listOpen = (list: Tokens.List, from: number) => (from === 0 ? `<${listTag(list)}${list.ordered && list.start !== 1 ? ` start="${list.start}"` : ''}>\n` : `<${listTag(list)}>`);
const listClose = (list: Tokens.List, to: number) => (to === list.items.length ? `</${listTag(list)}>\n` : `</${listTag(list)}>`);

/** The references defined under the blocks, in order, added to `into` (the first of a name holds). */
function addLinks(into: Links, tokens: readonly Token[]): void {
  walk(tokens, (node) => {
    if (node.type === 'def') {
      const def = node as unknown as Tokens.Def;
      if (!Object.hasOwn(into, def.tag)) into[def.tag] = { href: def.href, title: def.title };
    }
    // Inline tokens hold no references: only quotes, lists and their items are gone into.
    return node.type === 'blockquote' || node.type === 'list_item' ? [node.tokens] : node.type === 'list' ? [node.items] : null;
  });
}

/**
 * Visits the token objects under `root` in the order the reader wrote them,
 * without recursion; `visit` gives the lists of children to go into, in order
 * (entries that are not lists are passed over), or null.
 */
function walk(root: unknown, visit: (node: Record<string, unknown>) => readonly unknown[] | null): void {
  const stack: unknown[] = [root];
  while (stack.length) {
    const node = stack.pop();
    if (Array.isArray(node)) {
      for (let i = node.length - 1; i >= 0; i -= 1) stack.push(node[i]);
    } else if (node && typeof node === 'object') {
      const next = visit(node as Record<string, unknown>);
      if (next) for (let i = next.length - 1; i >= 0; i -= 1) if (Array.isArray(next[i])) stack.push(next[i]);
    }
  }
}

function sameLinks(a: Links, b: Links): boolean {
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.hasOwn(b, k) && a[k].href === b[k].href && a[k].title === b[k].title);
}

/** What the cutting carries from block to block. */
interface Cutting {
  /** Pieces finished. */
  pieces: MarkdownPiece[];
  /** The open piece: its parts, how it goes on, its size. */
  segments: Segment[];
  joins: number;
  size: number;
  /** The HTML read so far, where it must be followed (see eager). */
  balance: HtmlBalance;
  /** A link opened by raw HTML is still open: the next blocks' inline text reads differently. */
  inLink: boolean;
}

const freshCutting = (): Cutting => ({ pieces: [], segments: [], joins: 0, size: 0, balance: new HtmlBalance(), inLink: false });
const copyCutting = (c: Cutting): Cutting => ({ ...c, pieces: c.pieces.slice(), segments: c.segments.slice(), balance: c.balance.copy() });

/**
 * Cuts markdown, nesting bounded as boundDepth does, into pieces whose HTML,
 * each parsed on its own and joined (see joinPieces), gives the nodes of the
 * whole text's HTML. The splitter keeps what it read: given the same text
 * with more at its end, as an answer streams in, it reads again only from
 * the last block that more text could change, and the pieces before keep
 * their objects.
 */
export class MarkdownSplitter {
  private source = '';
  /** The source read into bounded lines so far (whole lines), their bounded text and the bound's state after them. */
  private boundTo = 0;
  private bounded = '';
  private bound: BoundState = freshBound();
  /** How much of the bounded text the blocks more text cannot change cover. */
  private stableEnd = 0;
  private stableLinks: Links = Object.create(null) as Links;
  /** The cutting after the stable blocks. */
  private cutting = freshCutting();
  private reading = new Reading(Object.create(null) as Links);
  /** Windows of long lists read, kept for the next call (see PieceTokenizer). */
  private windows = new Map<string, Tokens.List | undefined>();
  /** How far the last call read, with a budget. */
  private reach = 0;
  private paused = false;
  private pieces: MarkdownPiece[] = [];

  /** Whether the last call stopped short of the end of its text: its pieces are the finished ones so far. */
  get more(): boolean {
    return this.paused;
  }

  private reset(): void {
    this.source = '';
    this.boundTo = 0;
    this.bounded = '';
    this.bound = freshBound();
    this.restartReading(Object.create(null) as Links);
  }

  /** Reads the bounded text again from its start, resolving links against `links`. */
  private restartReading(links: Links): void {
    this.stableEnd = 0;
    this.stableLinks = Object.create(null) as Links;
    this.cutting = freshCutting();
    this.reading = new Reading(links);
    this.windows = new Map();
    this.reach = 0;
  }

  /**
   * The pieces of the text. With a budget, a call reads about that many
   * characters past what it read before and stops there, returning the
   * pieces finished so far (see `more`); the next call goes on.
   */
  split(markdown: string, budget = Infinity): MarkdownPiece[] {
    const text = normalizeBreaks(String(markdown ?? ''));
    if (text === this.source && !this.paused && this.pieces.length) return this.pieces;
    if (!text.startsWith(this.source)) this.reset();
    this.source = text;
    const full = this.boundText(text);
    let limit = full.length;
    if (budget < Infinity) {
      const want = Math.max(this.stableEnd, this.reach) + budget;
      const nl = want < full.length ? full.indexOf('\n', want) : -1;
      if (nl >= 0) limit = nl + 1;
    }
    // A reference that came or went since the last call: read again from the start, resolving against the new ones.
    const pieces = this.read(full, limit, true) ?? (this.read(full, limit, false) as MarkdownPiece[]);
    this.reach = limit;
    this.paused = limit < full.length;
    this.pieces = pieces;
    return pieces;
  }

  /** The bounded text: whole lines bounded once and kept, the last line (still growing) bounded afresh. */
  private boundText(text: string): string {
    const last = text.lastIndexOf('\n');
    if (last >= this.boundTo) {
      const lines = text.slice(this.boundTo, last).split('\n');
      let out = '';
      for (const line of lines) out += `${boundLine(line, this.bound)}\n`;
      this.bounded += out;
      this.boundTo = last + 1;
    }
    return this.bounded + boundLine(text.slice(this.boundTo), copyBound(this.bound));
  }

  /**
   * Reads the bounded text up to `limit` from the stable blocks on, moves
   * the blocks more text cannot change into the stable ones, and cuts. When
   * the references changed and `mayRestart`, starts a new reading and gives
   * null: the caller reads again, from the start.
   */
  private read(full: string, limit: number, mayRestart: boolean): MarkdownPiece[] | null {
    const src = full.slice(this.stableEnd, limit);
    const used = new Set<string>();
    const opts = options();
    opts.tokenizer = new PieceTokenizer(opts, this.windows, used);
    const lexer = new Lexer(opts);
    const tail = lexer.blockTokens(src, []);
    for (const job of lexer.inlineQueue) if (!inlineJobs.has(job.tokens)) inlineJobs.set(job.tokens, job);
    for (const key of this.windows.keys()) if (!used.has(key)) this.windows.delete(key);
    const links = Object.assign(Object.create(null) as Links, this.stableLinks);
    addLinks(links, tail);
    if (mayRestart && !sameLinks(links, this.reading.links)) {
      this.restartReading(links);
      return null;
    }
    // A block ends where the reader sees the next block begin, and it looks
    // at most two lines into that one (a line that would start a table with
    // the next, say): blocks before the last one with three whole lines from
    // its start can no longer change. Where the reader's blocks do not add
    // up to the text, nothing is kept and the text is read again next time.
    let keep = 0;
    let total = 0;
    for (const t of tail) total += t.raw.length;
    if (total === src.length) {
      for (let i = 0, at = 0; i < tail.length; at += tail[i].raw.length, i += 1) {
        if (tail[i].type !== 'space' && wholeLines(src, at, LOOKAHEAD_LINES)) keep = i;
      }
    }
    for (let i = 0; i < keep; i += 1) {
      this.stableEnd += tail[i].raw.length;
      this.add(this.cutting, tail[i]);
    }
    addLinks(this.stableLinks, tail.slice(0, keep));
    if (limit < full.length) return this.cutting.pieces.slice();
    const cutting = copyCutting(this.cutting);
    for (let i = keep; i < tail.length; i += 1) this.add(cutting, tail[i]);
    this.close(cutting);
    return cutting.pieces;
  }

  private piece(c: Cutting): void {
    const segments = c.segments;
    const reading = this.reading;
    let html: string | null = null;
    c.pieces.push({
      text: segments.map(sourceOf).join(''),
      joins: c.joins,
      first: c.pieces.length === 0,
      html: () => (html ??= reading.html(segments)),
    });
    c.segments = [];
    c.size = 0;
    c.joins = 0;
  }

  private close(c: Cutting): void {
    if (c.segments.length) this.piece(c);
  }

  /** Ends the open piece here when it is full and the HTML so far leaves only `open` open. */
  private due(c: Cutting, open: readonly string[]): boolean {
    return c.size >= MARKDOWN_BLOCK_CHARS && c.balance.at(open);
  }

  /**
   * Reads a block's HTML into the balance where it can change what is open:
   * a block whose source holds a "<", one read while a raw link is open, and
   * the blocks before the body has text. Other blocks are HTML the reader
   * writes itself, closed as it opens it, and wait until they are drawn.
   */
  private follow(c: Cutting, part: Token | Tokens.ListItem): void {
    if (!part.raw.includes('<') && !c.inLink && c.balance.started) return;
    const { html, inLink } = this.reading.render(part, c.inLink);
    c.inLink = inLink;
    c.balance.read(html);
  }

  private add(c: Cutting, token: Token): void {
    const long = token.raw.length > MARKDOWN_BLOCK_CHARS;
    if (long && token.type === 'list') return this.addItems(c, token as Tokens.List);
    if (long && token.type === 'blockquote') return this.addQuote(c, token as Tokens.Blockquote);
    if (long && token.type === 'html') return this.addHtml(c, token as Tokens.HTML);
    if (this.due(c, [])) this.piece(c);
    c.segments.push({ kind: 'token', token });
    c.size += token.raw.length;
    this.follow(c, token);
  }

  /** A long list, cut between its items; a piece that goes on inside it joins the list before. */
  private addItems(c: Cutting, list: Tokens.List): void {
    const n = list.items.length;
    this.addParts(c, listTag(list), listOpen(list, 0), listClose(list, n), list.items, (from, to) => ({ kind: 'items', list, from, to }));
  }

  /** A long quote, cut between its blocks. */
  private addQuote(c: Cutting, quote: Tokens.Blockquote): void {
    this.addParts(c, 'blockquote', '<blockquote>\n', '</blockquote>\n', quote.tokens, (from, to) => ({ kind: 'quote', quote, from, to }));
  }

  /** The parts of a container (`tag`, written as `open` and `close`), cut between them where a piece is due. */
  private addParts(c: Cutting, tag: string, open: string, close: string, parts: ReadonlyArray<Token | Tokens.ListItem>, segment: (from: number, to: number) => Segment): void {
    if (this.due(c, [])) this.piece(c);
    c.balance.read(open);
    let from = 0;
    parts.forEach((part, i) => {
      if (i > from && this.due(c, [tag])) {
        c.segments.push(segment(from, i));
        this.piece(c);
        c.joins = 1;
        from = i;
      }
      c.size += part.raw.length;
      this.follow(c, part);
    });
    c.segments.push(segment(from, parts.length));
    c.balance.read(close);
  }

  /** A long HTML block, which the reader passes on as it is: cut between its lines. */
  private addHtml(c: Cutting, block: Tokens.HTML): void {
    if (this.due(c, [])) this.piece(c);
    const text = block.text;
    let from = 0;
    for (let at = 0; at < text.length; ) {
      if (at > from && this.due(c, [])) {
        c.segments.push({ kind: 'html', text: text.slice(from, at) });
        this.piece(c);
        from = at;
      }
      const nl = text.indexOf('\n', at);
      const end = nl < 0 ? text.length : nl + 1;
      c.balance.read(text.slice(at, end));
      c.size += end - at;
      at = end;
    }
    if (from < text.length) c.segments.push({ kind: 'html', text: text.slice(from) });
  }
}

/** Lines past a block's start the reader may look at to end the block before it. */
const LOOKAHEAD_LINES = 3;

/** Whether `lines` whole lines (each ended by a line break) follow `from`. */
function wholeLines(text: string, from: number, lines: number): boolean {
  let at = from;
  for (let n = 0; n < lines; n += 1) {
    const nl = text.indexOf('\n', at);
    if (nl < 0) return false;
    at = nl + 1;
  }
  return true;
}

function sourceOf(s: Segment): string {
  if (s.kind === 'html') return s.text;
  if (s.kind === 'token') return s.token.raw;
  if (s.kind === 'items') return s.list.items.slice(s.from, s.to).map((item) => item.raw).join('');
  return s.quote.tokens.slice(s.from, s.to).map((t) => t.raw).join('');
}

/** The pieces of markdown (see MarkdownSplitter), as texts. */
export function markdownBlocks(markdown: string): string[] {
  return new MarkdownSplitter().split(markdown).map((p) => p.text);
}

/**
 * The kept tree of a piece. A piece after the first is read as going on in
 * a body that has begun, as it does in the whole text: a <style> or <title>
 * at its top stays in the body rather than moving to a head.
 */
export function pieceTree(piece: MarkdownPiece): SafeElement {
  return unmarkWrappers(safeTree(piece.first ? piece.html() : `<body>${piece.html()}`, MARKDOWN_VIEW));
}

const BLOCKS = new Set(['p', 'ul', 'ol', 'pre', 'blockquote', 'table', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'div']);
const isBlock = (node: SafeNode): node is SafeElement => typeof node !== 'string' && BLOCKS.has(node.tag);
const isBlank = (node: SafeNode) => typeof node === 'string' && node.trim() === '';

/**
 * The blocks at the top of a tree: white space between them left out, and
 * each run of loose text and inline markup (what dropped HTML leaves) held
 * in a block of its own, so that pieces drawn one after another never run
 * into each other.
 */
export function topBlocks(tree: SafeElement): SafeElement[] {
  return blocksOf(tree.children);
}

function blocksOf(nodes: readonly SafeNode[]): SafeElement[] {
  const out: SafeElement[] = [];
  let run: SafeNode[] | null = null;
  for (const child of nodes) {
    if (isBlock(child)) {
      run = null;
      out.push(child);
    } else if (run || !isBlank(child)) {
      if (!run) {
        run = [];
        out.push({ tag: 'div', props: {}, children: run });
      }
      run.push(child);
    }
  }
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

/**
 * A piece's top as joining sees it: the loose nodes before its first block
 * (all of them when it has none), its first and last blocks, the blocks
 * between (one array, so a view can draw them once), and the loose nodes
 * after its last block.
 */
interface Shape {
  lead: readonly SafeNode[];
  first: SafeElement | null;
  middle: SafeElement[];
  last: SafeElement | null;
  tail: readonly SafeNode[];
}

const shapes = new WeakMap<SafeElement, Shape>();

function shapeOf(tree: SafeElement): Shape {
  let shape = shapes.get(tree);
  if (!shape) {
    const nodes = tree.children;
    const f = nodes.findIndex(isBlock);
    if (f < 0) shape = { lead: nodes, first: null, middle: [], last: null, tail: [] };
    else {
      let l = nodes.length - 1;
      while (!isBlock(nodes[l])) l -= 1;
      shape = { lead: nodes.slice(0, f), first: nodes[f] as SafeElement, middle: f === l ? [] : blocksOf(nodes.slice(f + 1, l)), last: nodes[l] as SafeElement, tail: nodes.slice(l + 1) };
    }
    shapes.set(tree, shape);
  }
  return shape;
}

/**
 * The blocks of pieces drawn one after another, as the whole text's tree
 * has them: loose text that runs across pieces is one block, and a list or
 * quote a piece goes on inside (its `joins`) is joined back into one. Each
 * piece's last block is kept apart so that the next piece can join it; the
 * blocks between keep one array per piece, so a view can draw them once.
 */
export function joinPieces(pieces: ReadonlyArray<{ tree: SafeElement; joins: number }>): JoinedBlock[] {
  const out: JoinedBlock[] = [];
  // The last block met and the loose nodes after it, not yet given out: the next piece may go on with either.
  let open: { key: string; block: SafeElement } | null = null;
  let run: { key: string; nodes: SafeNode[] } | null = null;
  // White space met before any run: the whole tree holds it in one text with the text that follows, if text follows.
  let blank: string[] = [];
  const flush = () => {
    if (open) out.push(open);
    if (run) out.push({ key: run.key, block: { tag: 'div', props: {}, children: run.nodes } });
    open = null;
    run = null;
    blank = [];
  };
  const loose = (nodes: readonly SafeNode[], key: string) => {
    for (const node of nodes) {
      if (!run) {
        if (isBlank(node)) {
          blank.push(node as string);
          continue;
        }
        run = { key, nodes: typeof node === 'string' ? blank : [] };
        blank = [];
      }
      run.nodes.push(node);
    }
  };
  pieces.forEach(({ tree, joins }, i) => {
    const shape = shapeOf(tree);
    let first = shape.first;
    if (joins > 0 && open && !run && first && shape.lead.every(isBlank)) {
      const both = joinBlocks(open.block, first, joins);
      if (both) {
        open = { key: open.key, block: both };
        first = null;
      }
    }
    if (first) {
      loose(shape.lead, `r${i}`);
      flush();
      open = { key: `f${i}`, block: first };
    }
    if (!shape.first) {
      loose(shape.lead, `r${i}`);
      return;
    }
    if (shape.last !== shape.first) {
      flush();
      if (shape.middle.length) out.push({ key: `p${i}`, blocks: shape.middle });
      open = { key: `n${i}`, block: shape.last as SafeElement };
    }
    loose(shape.tail, `t${i}`);
  });
  flush();
  return out;
}
