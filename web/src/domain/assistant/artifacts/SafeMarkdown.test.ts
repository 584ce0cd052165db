import { describe, expect, it } from 'vitest';
import type { SafeElement, SafeNode } from '@/ui/safeHtml';
import { boundDepth, MARKDOWN_BLOCK_CHARS, MAX_MARKDOWN_DEPTH, markdownBlocks, markdownTree } from './SafeMarkdown';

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
});
