// A long or streaming Markdown text drawn in pieces: each piece is read and
// drawn once and kept, a list cut across pieces is drawn as the one list it
// is, and while the text grows only its open end is read and drawn again.
import { createElement, Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { joinPieces, markdownTree, MarkdownSplitter, type MarkdownPiece } from '@/domain/assistant/artifacts/markdown';
import { toElements, type SafeElement } from '@/ui/safeHtml';

/**
 * Pieces drawn in the first frame, and added in each task after it: a piece
 * is cut at a bounded size, so two of them bound the work of one task.
 */
const FIRST_PIECES = 2;
const PIECES_PER_TASK = 2;

/**
 * How many of `total` pieces to draw: a long text shown at once (a chat
 * reopened, a page revisited) is drawn a few pieces a task, so the page
 * keeps drawing and answering input while it fills in.
 */
function useRevealed(total: number): number {
  const [shown, setShown] = useState(FIRST_PIECES);
  useEffect(() => {
    if (shown >= total) return undefined;
    const timer = setTimeout(() => setShown((n) => n + PIECES_PER_TASK), 0);
    return () => clearTimeout(timer);
  }, [shown, total]);
  return Math.min(shown, total);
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

interface Read {
  splitter: MarkdownSplitter;
  toTree: (piece: string) => SafeElement;
  trees: Map<string, SafeElement>;
}

/**
 * The markdown's pieces with their trees. The splitter and the trees of the
 * pieces seen last are kept: a piece whose text did not change keeps its tree,
 * so its drawing is kept too. `toTree` reads a piece (a new function reads
 * every piece again).
 */
function usePieces(markdown: string, toTree: (piece: string) => SafeElement): Array<{ tree: SafeElement; joins: number }> {
  const read = useRef<Read | null>(null);
  if (!read.current || read.current.toTree !== toTree) read.current = { splitter: read.current?.splitter ?? new MarkdownSplitter(), toTree, trees: new Map() };
  const { splitter, trees } = read.current;
  const pieces: MarkdownPiece[] = splitter.split(markdown);
  const next = new Map<string, SafeElement>();
  const out = pieces.map(({ text, joins }) => {
    let tree = next.get(text) ?? trees.get(text);
    if (!tree) tree = toTree(text);
    next.set(text, tree);
    return { tree, joins };
  });
  read.current.trees = next;
  return out;
}

export function MarkdownPieces({ markdown, toTree = markdownTree, className }: { markdown: string; toTree?: (piece: string) => SafeElement; className?: string }) {
  const pieces = usePieces(markdown, toTree);
  const shown = useRevealed(pieces.length);
  return (
    <div className={className} aria-busy={shown < pieces.length || undefined}>
      {joinPieces(pieces.slice(0, shown)).map((b) => createElement(Fragment, { key: b.key }, 'blocks' in b ? runOf(b.blocks) : toElements(b.block, elements)))}
    </div>
  );
}
