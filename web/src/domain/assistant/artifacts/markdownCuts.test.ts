import { describe, expect, it } from 'vitest';
import type { SafeElement, SafeNode } from '@/ui/safeHtml';
import { markdownTree } from './markdown';
import { joinPieces, MARKDOWN_BLOCK_CHARS, MarkdownSplitter, pieceTree, topBlocks, type MarkdownPiece } from './markdownCuts';
import { answer, random, WORDS } from './longAnswers.fixture';

/** A tree's nodes as plain data, text next to text as one: pieces may hand one text over in two. */
function plain(nodes: readonly SafeNode[]): unknown[] {
  const out: unknown[] = [];
  for (const node of nodes) {
    if (typeof node !== 'string') out.push({ tag: node.tag, props: node.props, children: plain(node.children) });
    else if (typeof out[out.length - 1] === 'string') out[out.length - 1] += node;
    else out.push(node);
  }
  return out;
}

/** The blocks drawn from the pieces, joined as the view joins them. */
function drawn(pieces: readonly MarkdownPiece[]): SafeElement[] {
  return joinPieces(pieces.map((p) => ({ tree: pieceTree(p), joins: p.joins }))).flatMap((b) => ('blocks' in b ? b.blocks : [b.block]));
}

const asWhole = (markdown: string) => plain(topBlocks(markdownTree(markdown)));
const inPieces = (pieces: readonly MarkdownPiece[]) => plain(drawn(pieces));

const longList = Array.from({ length: 150 }, (_, i) => `${i + 1}. Step ${i + 1}: ${WORDS.slice(0, 6).join(' ')}\n    - a point under step ${i + 1}`).join('\n');
const longQuote = Array.from({ length: 200 }, (_, i) => (i === 120 ? '> - a list in the quote\n> - its second item' : `> line ${i} of a quoted passage that goes on`)).join('\n');
const htmlIntoHeading = `<div class="summary">\n${Array.from({ length: 300 }, (_, i) => `<p>point ${i}</p>`).join('\n')}\n## Next steps\n</div>\n\nAfter the block.`;
const referenceLink = `See [the unit guide][guide] first.\n\n${Array.from({ length: 300 }, (_, i) => `Paragraph ${i} of the answer, with words enough to fill a line.`).join('\n\n')}\n\n[guide]: https://example.org/unit-guide`;
const longTable = ['| Week | Reading |', '| --- | --- |', ...Array.from({ length: 300 }, (_, i) => `| ${i + 1} | chapter ${i + 1} and its notes |`)].join('\n');

describe('a long answer read in pieces', () => {
  it.each([
    ['a 150-item list with 4-space sub-points', longList, true],
    ['a long quote whose later line starts a list', longQuote, false],
    ['an HTML block running into a heading', htmlIntoHeading, false],
    ['a reference link defined far below', referenceLink, true],
    ['a long table', longTable, false],
    ['a long run of <div> lines', '<div>x</div>\n'.repeat(3_000), true],
    ['markdown inside <details>', `<details>\n\n${longList}\n\n</details>\n\n${longList}`, true],
    ['bold left open in raw HTML', `A <b>bold start\n\n${longList}`, false],
    ['a long list made loose by one blank line far down', longList.replace('\n140. ', '\n\n140. '), true],
    ['a long task list made loose far down', longList.replaceAll('. Step', '. [ ] Step').replace('\n140. ', '\n\n140. '), true],
  ])('%s reads as the whole text does', (_label, markdown, cut) => {
    const pieces = new MarkdownSplitter().split(markdown);
    expect(inPieces(pieces)).toEqual(asWhole(markdown));
    // Long answers that can be cut are, where the HTML so far leaves nothing open.
    if (cut) expect(pieces.length).toBeGreaterThan(2);
  });

  it.each([
    ['a long list', longList],
    ['a long run of <div> lines', '<div>x</div>\n'.repeat(3_000)],
    ['paragraphs', referenceLink],
  ])('cuts %s into pieces of about the block size', (_label, markdown) => {
    const pieces = new MarkdownSplitter().split(markdown);
    for (const piece of pieces) expect(piece.text.length).toBeLessThan(MARKDOWN_BLOCK_CHARS * 1.2);
  });

  it('resolves a reference link against a definition in another piece', () => {
    const pieces = new MarkdownSplitter().split(referenceLink);
    expect(pieces.length).toBeGreaterThan(2);
    const links = drawn(pieces).flatMap((b) => JSON.stringify(b).match(/"href":"[^"]*"/g) ?? []);
    expect(links).toEqual(['"href":"https://example.org/unit-guide"']);
  });

  it('cuts a long list between its items and draws it as one list', () => {
    const pieces = new MarkdownSplitter().split(longList);
    expect(pieces.slice(1).every((p) => p.joins === 1)).toBe(true);
    const blocks = drawn(pieces);
    expect(blocks.map((b) => b.tag)).toEqual(['ol']);
    expect(blocks[0].children.filter((c) => typeof c !== 'string')).toHaveLength(150);
  });

  it('reads random long answers, half with raw HTML blocks, as the whole texts read', () => {
    let cut = 0;
    const answers = Number(process.env.LONG_ANSWERS ?? 100);
    for (let seed = 1; seed <= answers; seed += 1) {
      const markdown = answer(seed);
      const pieces = new MarkdownSplitter().split(markdown);
      if (pieces.length > 1) cut += 1;
      expect(inPieces(pieces), `answer ${seed}`).toEqual(asWhole(markdown));
    }
    // Most are long enough to be cut.
    expect(cut).toBeGreaterThan(answers / 2);
  }, 300_000);
});

describe('a long answer streamed in', () => {
  /** The text in chunks of the sizes given, in turn. */
  function* chunks(markdown: string, sizes: number[]) {
    for (let end = 0, i = 0; end < markdown.length; i += 1) {
      end = Math.min(markdown.length, end + sizes[i % sizes.length]);
      yield markdown.slice(0, end);
    }
  }

  it('is cut at every length as the text of that length is', () => {
    for (let seed = 1; seed <= 24; seed += 1) {
      const markdown = answer(seed);
      const rnd = random(seed);
      const splitter = new MarkdownSplitter();
      let pieces: MarkdownPiece[] = [];
      for (const text of chunks(markdown, [rnd.int(200, 3_000), rnd.int(1, 200)])) {
        pieces = splitter.split(text);
        expect(pieces.map((p) => p.text), `answer ${seed} at ${text.length}`).toEqual(new MarkdownSplitter().split(text).map((p) => p.text));
      }
      expect(inPieces(pieces), `answer ${seed}`).toEqual(asWhole(markdown));
    }
  }, 300_000);

  it('keeps the pieces before its last block, so their drawings are kept', () => {
    const markdown = Array.from({ length: 200 }, (_, i) => `Paragraph ${i} of the answer, with words enough to fill a line.`).join('\n\n');
    const splitter = new MarkdownSplitter();
    let before: MarkdownPiece[] = [];
    for (const text of chunks(markdown, [700, 31])) {
      const pieces = splitter.split(text);
      for (let i = 0; i < before.length - 1; i += 1) expect(pieces[i], `at ${text.length}`).toBe(before[i]);
      before = pieces;
    }
    expect(before.length).toBeGreaterThan(2);
  });

  it('cut a budget at a time, and streamed meanwhile, ends as the whole text is cut', () => {
    for (const seed of [2, 3, 8, 11]) {
      const markdown = answer(seed);
      const splitter = new MarkdownSplitter();
      let end = 3_000;
      let pieces = splitter.split(markdown.slice(0, end), 1_000);
      for (let calls = 0; splitter.more || end < markdown.length; calls += 1) {
        expect(calls).toBeLessThan(5_000);
        // The pieces given while it is unfinished are whole: the text of that length has them too.
        if (splitter.more) expect(pieces.map((p) => p.text)).toEqual(new MarkdownSplitter().split(markdown.slice(0, end)).slice(0, pieces.length).map((p) => p.text));
        if (calls % 3 === 0) end = Math.min(markdown.length, end + 2_500);
        pieces = splitter.split(markdown.slice(0, end), 1_000);
      }
      expect(pieces.map((p) => p.text)).toEqual(new MarkdownSplitter().split(markdown).map((p) => p.text));
      expect(inPieces(pieces)).toEqual(asWhole(markdown));
    }
  }, 120_000);

  it('reads a changed text afresh, and a reference that arrives late links the pieces before it', () => {
    const splitter = new MarkdownSplitter();
    splitter.split(longList);
    const changed = longList.replace('Step 100:', 'Changed step:');
    expect(inPieces(splitter.split(changed))).toEqual(asWhole(changed));
    const head = referenceLink.slice(0, referenceLink.lastIndexOf('[guide]:'));
    expect(inPieces(splitter.split(head))).toEqual(asWhole(head));
    expect(inPieces(splitter.split(referenceLink))).toEqual(asWhole(referenceLink));
  });
});
