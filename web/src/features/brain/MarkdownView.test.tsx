import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { MarkdownView, parseBlocks } from './MarkdownView';

describe('markdown blocks', () => {
  it('reads the block kinds line by line after the front matter', () => {
    const text = [
      '---',
      'title: x',
      '---',
      '# One',
      '```',
      '# not a heading',
      '```',
      '***',
      '| a | b |',
      '|:--|--:|',
      '| 1 | 2 |',
      '> [!note]+ Mind this',
      '> inside',
      '  - [x] done',
      '\t- child',
      '2) second',
      'para one',
      'para two',
      '',
      'after',
    ].join('\n');
    expect(parseBlocks(text)).toEqual([
      { kind: 'heading', level: 1, text: 'One' },
      { kind: 'code', text: '# not a heading' },
      { kind: 'rule' },
      { kind: 'table', header: ['a', 'b'], rows: [['1', '2']] },
      { kind: 'quote', callout: 'Mind this', lines: ['inside'] },
      {
        kind: 'list',
        items: [
          { depth: 1, marker: '•', task: 'done', text: 'done' },
          { depth: 1, marker: '•', task: null, text: 'child' },
          { depth: 0, marker: '2)', task: null, text: 'second' },
        ],
      },
      { kind: 'paragraph', lines: ['para one', 'para two'] },
      { kind: 'paragraph', lines: ['after'] },
    ]);
    expect(parseBlocks('> [!tip]\n> x')[0]).toEqual({ kind: 'quote', callout: 'tip', lines: ['x'] });
    expect(parseBlocks('| just | pipes |\nnext')[0].kind).toBe('paragraph');
  });
});

describe('inline', () => {
  it('renders links, emphasis and tags by their rules, never raw HTML', () => {
    const onOpen = vi.fn();
    render(
      <MarkdownView
        markdown={'See [[Cells#Walls]], ![[img.png]], [[Gone|later]] and [web](https://example.org) <b>raw</b>\n**bold** `code` *it* a*b*c 2*3*4 #tag and a#not &#no #9'}
        links={{ 'Cells#Walls': 'Biology/Cells.md', 'img.png': null, 'Gone|later': null }}
        onOpen={onOpen}
      />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Cells' }));
    expect(onOpen).toHaveBeenCalledWith('Biology/Cells.md');
    expect(screen.getByText('↳ img.png').getAttribute('title')).toBe('Not in your notes yet');
    expect(screen.getByText('later').getAttribute('title')).toBe('Not in your notes yet');
    expect(screen.getByRole('link', { name: 'web' }).getAttribute('href')).toBe('https://example.org');
    const view = screen.getByTestId('markdown-view');
    expect(view.querySelector('b')).toBeNull();
    expect(view.textContent).toContain('<b>raw</b>');
    expect(view.querySelector('strong')?.textContent).toBe('bold');
    expect(view.querySelector('code')?.textContent).toBe('code');
    expect([...view.querySelectorAll('em')].map((e) => e.textContent)).toEqual(['it']);
    expect(screen.getByText('#tag')).toBeTruthy();
    expect(view.textContent).toContain('a#not &#no #9');
  });
});
