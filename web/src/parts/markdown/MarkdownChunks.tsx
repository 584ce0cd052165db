// A long or streaming Markdown text drawn in pieces that read as the whole
// text does: each piece is read and drawn once and kept, a list or quote cut
// across pieces is drawn as the one it is, and while the text grows only its
// open end is read and drawn again.
import { createElement, Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { joinPieces, MARKDOWN_BLOCK_CHARS, MarkdownSplitter, pieceTree, type MarkdownPiece } from '@/domain/assistant/artifacts/markdownCuts';
import { toElements, type SafeElement } from '@/ui/safeHtml';

/**
 * The work of one task: about this many characters of text are read into
 * the Markdown reader's blocks (the reader takes about 4 ms a KB of a long
 * list in the web view), and pieces are drawn until about this many
 * characters are drawn (at least one piece).
 */
const CUT_PER_TASK = 12_000;
const DRAWN_PER_TASK = MARKDOWN_BLOCK_CHARS;

/** How many of the pieces to draw, from how many were drawn, adding about a task's worth. */
function nextShown(pieces: readonly MarkdownPiece[], from: number): number {
  let n = from;
  let size = 0;
  while (n < pieces.length && (n === from || size + pieces[n].text.length <= DRAWN_PER_TASK)) size += pieces[n++].text.length;
  return n;
}

/**
 * How many of the pieces to draw: a long text shown at once (a chat
 * reopened, a page revisited, an answer that arrived faster than it is
 * drawn) is cut and drawn a task's worth at a time, so the page keeps
 * drawing and answering input while it fills in. `more` says the cutting
 * has not reached the end yet.
 */
function useRevealed(pieces: readonly MarkdownPiece[], more: boolean): number {
  const [shown, setShown] = useState(() => nextShown(pieces, 0));
  const [, setTurn] = useState(0);
  const waiting = shown < pieces.length || more;
  useEffect(() => {
    if (!waiting) return undefined;
    const timer = setTimeout(() => {
      setShown((n) => nextShown(pieces, n));
      setTurn((t) => t + 1);
    }, 0);
    return () => clearTimeout(timer);
  }, [waiting, shown, pieces]);
  return Math.min(shown, pieces.length);
}

// React elements made for tree nodes and for the runs of blocks between joins, kept while the nodes live.
const elements = new WeakMap<SafeElement, ReactNode>();
const runs = new WeakMap<readonly SafeElement[], ReactNode>();

function runOf(blocks: readonly SafeElement[]): ReactNode {
  let made = runs.get(blocks);
  if (made === undefined) {
    made = createElement(Fragment, null, ...blocks.map((block, i) => createElement(Fragment, { key: i }, toElements(block, elements))));
    runs.set(blocks, made);
  }
  return made;
}

/** A piece's tree as the view shows it: citation marks, say, put in. */
type Mark = (tree: SafeElement) => SafeElement;
const asRead: Mark = (tree) => tree;

interface Read {
  splitter: MarkdownSplitter;
  mark: Mark;
  trees: Map<string, SafeElement>;
}

/**
 * Keeps the splitter and the trees of the pieces drawn last: a piece whose
 * HTML did not change keeps its tree, so its drawing is kept too. A new
 * `mark` marks every piece again.
 */
function useRead(mark: Mark): Read {
  const read = useRef<Read | null>(null);
  if (!read.current || read.current.mark !== mark) read.current = { splitter: read.current?.splitter ?? new MarkdownSplitter(), mark, trees: new Map() };
  return read.current;
}

/** The trees of the pieces to draw, read only now that they are drawn. */
function treesOf(read: Read, pieces: readonly MarkdownPiece[]): Array<{ tree: SafeElement; joins: number }> {
  const next = new Map<string, SafeElement>();
  const out = pieces.map((piece) => {
    const key = `${piece.first ? 'F' : 'N'}${piece.html()}`;
    const tree = next.get(key) ?? read.trees.get(key) ?? read.mark(pieceTree(piece));
    next.set(key, tree);
    return { tree, joins: piece.joins };
  });
  read.trees = next;
  return out;
}

export function MarkdownChunks({ markdown, mark = asRead, className }: { markdown: string; mark?: Mark; className?: string }) {
  const read = useRead(mark);
  // A task's worth of text is cut, and only the pieces drawn are read.
  const pieces = read.splitter.split(markdown, CUT_PER_TASK);
  const more = read.splitter.more;
  const shown = useRevealed(pieces, more);
  const trees = treesOf(read, pieces.slice(0, shown));
  return (
    <div className={className} aria-busy={shown < pieces.length || more || undefined}>
      {joinPieces(trees).map((b) => createElement(Fragment, { key: b.key }, 'blocks' in b ? runOf(b.blocks) : toElements(b.block, elements)))}
    </div>
  );
}
