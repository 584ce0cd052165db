import { describe, expect, it } from 'vitest';
import type { SafeElement, SafeNode } from '@/ui/safeHtml';
import { boundDepth, MAX_MARKDOWN_DEPTH, markdownTree, savedTurnTree } from './markdown';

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

  it('leaves shallow nesting and fenced code as they are', () => {
    const shallow = '> quote\n> > inner\n\n- a\n  - b\n    - c\n\n```\n' + `${' '.repeat(80)}>>>>>>>>>>>> code\n` + '```';
    expect(boundDepth(shallow)).toBe(shallow);
    const list = nestedList(MAX_MARKDOWN_DEPTH, '  ', '-');
    expect(boundDepth(list)).toBe(list);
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
