import { describe, expect, it } from 'vitest';
import type { SafeElement, SafeNode } from '@/ui/safeHtml';
import { boundDepth, joinPieces, MARKDOWN_BLOCK_CHARS, MarkdownSplitter, MAX_MARKDOWN_DEPTH, markdownBlocks, markdownTree, savedTurnTree } from './markdown';

/** The deepest run of nested elements with one of the tags, found with an explicit stack. */
function deepest(tree: SafeElement, tags: string[]): number {
  let most = 0;
  const stack: Array<[SafeNode, number]> = [[tree, 0]];
  while (stack.length) {
    const [node, depth] = stack.pop() as [SafeNode, number];
    if (typeof node === 'string') continue;
    const here = depth + (tags.includes(node.tag) ? 1 : 0);
    most = Math.max(most, here);
    for (const child of node.children) stack.push([child, here]);
  }
  return most;
}

const text = (tree: SafeElement) => {
  let out = '';
  const stack: SafeNode[] = [tree];
  while (stack.length) {
    const node = stack.pop() as SafeNode;
    if (typeof node === 'string') out += node;
    else for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i]);
  }
  return out;
};

describe('Markdown view bounds', () => {
  const nestedList = (depth: number, indent: string, mark: string) => Array.from({ length: depth }, (_, i) => `${indent.repeat(i)}${mark} item ${i}`).join('\n');
  const cases: Array<[string, string, string[], string]> = [
    ['5,000 quote marks', `${'>'.repeat(5000)} deepest words`, ['blockquote'], 'deepest words'],
    ['5,000 spaced quote marks', `${'> '.repeat(5000)}deepest words`, ['blockquote'], 'deepest words'],
    ['a 400-deep bullet list', nestedList(400, '  ', '-'), ['ul'], 'item 399'],
    ['a 400-deep numbered list', nestedList(400, '   ', '1.'), ['ol'], 'item 399'],
    ['quotes and lists on one line', `${'> - '.repeat(3000)}deepest words`, ['blockquote', 'ul'], 'deepest words'],
    ['tab-indented list', nestedList(300, '\t', '*'), ['ul'], 'item 299'],
  ];
  it.each(cases)('%s is flattened at the depth cap and keeps its words', (_label, markdown, tags, words) => {
    const tree = markdownTree(markdown);
    const depth = deepest(tree, tags);
    expect(depth).toBeGreaterThan(1);
    expect(depth).toBeLessThanOrEqual(MAX_MARKDOWN_DEPTH + 1);
    expect(text(tree)).toContain(words);
  });

  it('leaves shallow nesting and fenced code as they are', () => {
    const shallow = '> quote\n> > inner\n\n- a\n  - b\n    - c\n\n```\n' + `${' '.repeat(80)}>>>>>>>>>>>> code\n` + '```';
    expect(boundDepth(shallow)).toBe(shallow);
    const list = nestedList(MAX_MARKDOWN_DEPTH, '  ', '-');
    expect(boundDepth(list)).toBe(list);
  });
});

describe('Markdown pieces', () => {
  it('cut only where the pieces read the same apart', () => {
    const cases: Array<[string, string[]]> = [
      ['# Title\n\nFirst para.\n\nSecond para.', ['# Title\n', 'First para.\n', 'Second para.']],
      ['- a\n\n- b\n\n  more of b\n\nAfter.', ['- a\n\n- b\n\n  more of b\n', 'After.']],
      ['```\ncode\n\nstill code\n```\n\nText.', ['```\ncode\n\nstill code\n```\n', 'Text.']],
      ['1. one\n\n2. two', ['1. one\n\n2. two']],
      ['line one\nline two', ['line one\nline two']],
      ['Text.\n\n<!-- a note\n\nstill the note -->\n\nAfter.', ['Text.\n', '<!-- a note\n\nstill the note -->\n', 'After.']],
    ];
    for (const [input, want] of cases) {
      expect(markdownBlocks(input), input).toEqual(want);
      expect(markdownBlocks(input).join('\n'), input).toBe(input);
    }
  });

  it('cuts a long block without blank lines at lines on the margin, outside code', () => {
    const divs = '<div>x</div>\n'.repeat(20_000);
    const pieces = markdownBlocks(divs);
    expect(pieces.join('\n')).toBe(divs);
    expect(pieces.length).toBeGreaterThan(20);
    for (const piece of pieces) expect(piece.length).toBeLessThanOrEqual(MARKDOWN_BLOCK_CHARS + 20);
    const code = '```\n' + 'x\n'.repeat(10_000) + '```';
    expect(markdownBlocks(code)).toEqual([code]);
  });

  /** Each list item's own words with its depth in lists, in order; items with no words of their own are left out. */
  const items = (trees: SafeElement[]) => {
    const out: string[] = [];
    for (const tree of trees) {
      const stack: Array<[SafeNode, number]> = [[tree, 0]];
      while (stack.length) {
        const [node, depth] = stack.pop() as [SafeNode, number];
        if (typeof node === 'string') continue;
        const here = depth + (node.tag === 'ul' || node.tag === 'ol' ? 1 : 0);
        if (node.tag === 'li') {
          const own = node.children.map((c) => (typeof c === 'string' ? c : c.tag === 'p' ? text(c) : '')).join('').trim();
          if (own) out.push(`${here}:${own}`);
        }
        for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push([node.children[i], here]);
      }
    }
    return out;
  };

  const deepList = Array.from({ length: 400 }, (_, i) => `${'  '.repeat(i)}- item ${i}`).join('\n');
  const longList = Array.from({ length: 3_000 }, (_, i) => `${i + 1}. step ${i + 1}`).join('\n');
  const mixed = Array.from({ length: 600 }, (_, i) => `- part ${i}\n  1. point ${i}\n     - detail ${i} ${'word '.repeat(5)}`).join('\n');
  const quoted = Array.from({ length: 2_000 }, (_, i) => `> - quoted ${i}`).join('\n');
  it.each([
    ['a 400-deep list', deepList],
    ['3,000 numbered steps', longList],
    ['lists inside lists', mixed],
    ['a list inside a quote', quoted],
  ])('%s is cut at its items into small pieces that keep every item at its depth', (_label, markdown) => {
    const pieces = markdownBlocks(markdown);
    expect(pieces.length).toBeGreaterThan(2);
    // A piece holds at most the size limit of nested text, and one line more.
    for (const piece of pieces) expect(piece.length).toBeLessThanOrEqual(MARKDOWN_BLOCK_CHARS + 400);
    expect(items(pieces.map(markdownTree))).toEqual(items([markdownTree(markdown)]));
  });

  it('marks only the items that hold nothing but a list', () => {
    const marks: string[] = [];
    const stack: SafeNode[] = [markdownTree('- \n  - inner\n- Outer\n  - nested\n- Last')];
    while (stack.length) {
      const node = stack.pop() as SafeNode;
      if (typeof node === 'string') continue;
      if (node.tag === 'li') marks.push(`${node.children.find((c) => typeof c === 'string' && c.trim()) ?? '(list)'}`.trim() + `=${node.props.className ?? 'marked'}`);
      for (let i = node.children.length - 1; i >= 0; i -= 1) stack.push(node.children[i]);
    }
    expect(marks).toEqual(['(list)=list-none', 'inner=marked', 'Outer=marked', 'nested=marked', 'Last=marked']);
  });

  it('never cuts a list inside its fenced code', () => {
    const code = '- a list item with code\n\n  ```\n' + '  - not an item\n'.repeat(3_000) + '  ```\n- next item';
    const pieces = markdownBlocks(code);
    expect(pieces[0]).toContain('  - not an item\n  ```');
    expect(pieces.slice(1).join('\n')).not.toContain('not an item');
  });

  // Blocks that must stay whole however long they grow, and lists that must keep their numbers.
  const paragraph = Array.from({ length: 400 }, (_, i) => `sentence ${i} of one long paragraph that wraps its lines`).join('\n');
  const table = ['| Step | What to do |', '| --- | --- |', ...Array.from({ length: 150 }, (_, i) => `| ${i + 1} | ${'read the brief and write it down '.repeat(3)}|`)].join('\n');
  const steps = Array.from({ length: 400 }, (_, i) => `${i + 1}. Step ${i + 1}: ${'do the next thing '.repeat(2)}`).join('\n');
  const nested = Array.from({ length: 200 }, (_, i) => `${i + 1}. Part ${i + 1}\n${' '.repeat(String(i + 1).length + 2)}- point ${i + 1} ${'word '.repeat(12)}`).join('\n');
  const quotedParagraph = Array.from({ length: 600 }, (_, i) => `> line ${i} of a quoted paragraph ${'word '.repeat(4)}`).join('\n');

  it.each([
    ['a long paragraph', paragraph],
    ['a 150-row table', table],
    ['a long quoted paragraph', quotedParagraph],
  ])('never cuts %s, however long', (_label, markdown) => {
    expect(markdown.length).toBeGreaterThan(MARKDOWN_BLOCK_CHARS * 1.5);
    expect(markdownBlocks(`Before.\n\n${markdown}\n\nAfter.`)).toEqual(['Before.\n', `${markdown}\n`, 'After.']);
  });

  it('cuts a numbered list at its items, each piece going on with the numbers where the last stopped', () => {
    const pieces = new MarkdownSplitter().split(steps);
    expect(pieces.length).toBeGreaterThan(2);
    expect(pieces[0].joins).toBe(0);
    for (const piece of pieces.slice(1)) {
      expect(piece.joins).toBe(1);
      const first = Number(/^(\d+)\./.exec(piece.text)?.[1]);
      expect(markdownTree(piece.text).children.find((c) => typeof c !== 'string')).toMatchObject({ tag: 'ol', props: { start: String(first) } });
    }
  });

  /** Each list's number of items and where it starts, and each item's own words, as drawn from the joined blocks. */
  const shape = (markdown: string, pieces: Array<{ text: string; joins: number }>) => {
    const blocks = joinPieces(pieces.map((p) => ({ tree: markdownTree(p.text), joins: p.joins }))).flatMap((b) => ('blocks' in b ? b.blocks : [b.block]));
    return { lists: blocks.filter((b) => b.tag === 'ol' || b.tag === 'ul').length, items: items(blocks), whole: items([markdownTree(markdown)]) };
  };

  it.each([
    ['400 numbered steps', steps],
    ['a numbered list with bullets inside its items', nested],
    ['a 400-deep list', deepList],
  ])('joins %s cut into pieces back into one list', (_label, markdown) => {
    const pieces = new MarkdownSplitter().split(markdown);
    expect(pieces.length).toBeGreaterThan(2);
    const { lists, items: drawn, whole } = shape(markdown, pieces);
    expect(lists).toBe(1);
    expect(drawn).toEqual(whole);
  });

  const streamed = [
    ['a 250 KB answer of <div>', '<div>x</div>\n'.repeat(2_000)],
    ['numbered steps', steps],
    ['lists inside lists', mixed],
    ['a 400-deep list', deepList],
    ['a table and paragraphs between headings', `# Plan\n\n${paragraph}\n\n## Steps\n\n${table}\n\n${steps}\n\nDone.`],
    ['fenced code in a list', '- a list item with code\n\n  ```\n' + '  - not an item\n'.repeat(1_000) + '  ```\n- next item\n\n' + steps],
    ['a comment over blank lines', `${steps}\n\n<!-- a note\n\n${paragraph}\n-->\n\n${quotedParagraph}\n\n${quoted}`],
  ];
  it.each(streamed)('%s streamed in pieces of any size is cut as the whole text is', (_label, markdown) => {
    for (const size of [2_000, 777]) {
      const splitter = new MarkdownSplitter();
      let before: string[] = [];
      for (let end = size; end < markdown.length + size; end += size) {
        const text = markdown.slice(0, end);
        const pieces = splitter.split(text);
        expect(pieces).toEqual(new MarkdownSplitter().split(text));
        // The pieces before the open one keep their texts as more streams in.
        const now = pieces.map((p) => p.text);
        expect(now.slice(0, Math.max(0, before.length - 1))).toEqual(before.slice(0, Math.max(0, before.length - 1)));
        before = now;
      }
    }
  });

  it.each(streamed)('%s cut a budget at a time, and streamed meanwhile, is cut as the whole text is', (_label, markdown) => {
    const splitter = new MarkdownSplitter();
    let end = 3_000;
    let pieces = splitter.split(markdown.slice(0, end), 1_000);
    for (let calls = 0; splitter.more || end < markdown.length; calls += 1) {
      expect(calls).toBeLessThan(5_000);
      // The pieces given so far are whole: each is one the whole text has too.
      const whole = new MarkdownSplitter().split(markdown.slice(0, end));
      expect(pieces.slice(0, -1)).toEqual(whole.slice(0, Math.max(0, pieces.length - 1)));
      if (calls % 3 === 0) end = Math.min(markdown.length, end + 2_500);
      pieces = splitter.split(markdown.slice(0, end), 1_000);
    }
    expect(pieces).toEqual(new MarkdownSplitter().split(markdown));
  });

  it('reads a changed text afresh from where it changed', () => {
    const splitter = new MarkdownSplitter();
    splitter.split(steps);
    const changed = steps.replace('200. Step 200', '200. Changed step');
    expect(splitter.split(changed)).toEqual(new MarkdownSplitter().split(changed));
    expect(splitter.split('# Other\n\nText.')).toEqual(new MarkdownSplitter().split('# Other\n\nText.'));
  });
});

describe('a turn of a reopened chat', () => {
  it('reads as text with its inline marks, however its line begins', () => {
    const tree = savedTurnTree('# Plan for week 3 **Read** the brief, then - draft - check | a | b |');
    expect(tree.children).toHaveLength(1);
    const p = tree.children[0] as SafeElement;
    expect(p.tag).toBe('p');
    expect(text(tree)).toBe('# Plan for week 3 Read the brief, then - draft - check | a | b |');
    expect(p.children.some((c) => typeof c !== 'string' && c.tag === 'strong')).toBe(true);
  });
});
