import { beforeEach, describe, expect, it } from 'vitest';
import { getIndex } from '@/domain/notes';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { buildGraph, graphInputOf, groupSizes, mostLinked, nodeRadius, shortTitle, type GraphInput } from './graphModel';

const notes = (...paths: string[]) => paths.map((path) => ({ path, title: path.replace(/^.*\//, '').replace(/\.md$/, '') }));

describe('graph model', () => {
  it('counts each linked pair once, ignores self links and links outside the notes', () => {
    const input: GraphInput = {
      notes: notes('a.md', 'b.md', 'c.md'),
      edges: [
        ['a.md', ['b.md', 'a.md', 'missing.md']],
        ['b.md', ['a.md']],
        ['c.md', ['c.md']],
      ],
    };
    const g = buildGraph(input, []);
    expect(g.links).toEqual([{ source: 'a.md', target: 'b.md' }]);
    expect(g.nodes.map((n) => [n.id, n.degree])).toEqual([
      ['a.md', 1],
      ['b.md', 1],
      ['c.md', 0],
    ]);
    expect(g.omitted).toBe(0);
  });

  it('groups by top folder, unit codes in capitals, the root as Notes, biggest group first', () => {
    const g = buildGraph({ notes: notes('abcd1234/w1.md', 'abcd1234/w2.md', 'Ideas/x.md', 'root.md', 'zz/y.md'), edges: [] }, ['ABCD1234']);
    expect(g.nodes.map((n) => n.group)).toEqual(['ABCD1234', 'ABCD1234', 'Ideas', 'Notes', 'zz']);
    expect(g.groups).toEqual(['ABCD1234', 'Ideas', 'Notes', 'zz']);
    expect(groupSizes(g)[0]).toEqual({ group: 'ABCD1234', size: 2 });
    expect(buildGraph({ notes: notes('abcd1234/w1.md'), edges: [] }, []).nodes[0].group).toBe('abcd1234');
  });

  it('with 900 notes keeps the 800 most linked and counts the rest', () => {
    const paths = Array.from({ length: 900 }, (_, i) => `n${i}.md`);
    // The last 800 each link to the hub; the first 100 link to nothing.
    const edges: GraphInput['edges'] = paths.slice(100).map((p) => [p, ['hub.md']]);
    const g = buildGraph({ notes: [...notes(...paths), ...notes('hub.md')], edges }, []);
    expect(g.omitted).toBe(101);
    expect(g.nodes).toHaveLength(800);
    expect(g.nodes.some((n) => n.id === 'hub.md')).toBe(true);
    expect(g.nodes.some((n) => n.id === 'n99.md')).toBe(false);
    expect(g.links.every((l) => l.target === 'hub.md')).toBe(true);
    expect(g.links).toHaveLength(799);
  });

  it('ties at the cut keep index order', () => {
    const g = buildGraph({ notes: notes('a.md', 'b.md', 'c.md'), edges: [] }, [], 2);
    expect(g.nodes.map((n) => n.id)).toEqual(['a.md', 'b.md']);
    expect(g.omitted).toBe(1);
  });

  it('most linked: degree above 0, ties by title, at most 14', () => {
    const paths = Array.from({ length: 20 }, (_, i) => `n${String(i).padStart(2, '0')}.md`);
    const g = buildGraph({ notes: notes(...paths, 'lonely.md'), edges: paths.map((p, i) => [p, [paths[(i + 1) % 20]]]) }, []);
    const top = mostLinked(g);
    expect(top).toHaveLength(14);
    expect(top[0].title).toBe('n00');
    expect(top.some((n) => n.id === 'lonely.md')).toBe(false);
  });

  it('node sizes and titles', () => {
    expect(nodeRadius(0)).toBe(3.2);
    expect(nodeRadius(100)).toBe(9);
    expect(shortTitle('x'.repeat(28))).toBe('x'.repeat(28));
    expect(shortTitle('x'.repeat(29))).toBe(`${'x'.repeat(27)}…`);
  });
});

describe('graph from the notes index', () => {
  let env: TestEnv;
  beforeEach(() => {
    env = installTestEnv();
  });

  it('reads links from the built index', async () => {
    env.files.put(`${ROOT}/BIOL1001/Cells.md`, '# Cells\nSee [[Osmosis]] and [[Osmosis|again]] and [[Nowhere]].');
    env.files.put(`${ROOT}/BIOL1001/Osmosis.md`, '# Osmosis\nBack to [[Cells]].');
    env.files.put(`${ROOT}/Ideas.md`, '# Ideas\n[[Ideas]]');
    const g = buildGraph(graphInputOf(await getIndex()), ['BIOL1001']);
    expect(g.links).toHaveLength(1);
    expect(new Set([g.links[0].source, g.links[0].target])).toEqual(new Set(['BIOL1001/Cells.md', 'BIOL1001/Osmosis.md']));
    expect(Object.fromEntries(g.nodes.map((n) => [n.id, [n.group, n.degree]]))).toEqual({
      'BIOL1001/Cells.md': ['BIOL1001', 1],
      'BIOL1001/Osmosis.md': ['BIOL1001', 1],
      'Ideas.md': ['Notes', 0],
    });
  });
});
