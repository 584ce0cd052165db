// The graph of the notes folder's wiki links, taken from the index's own
// backlinks (no second pass over the notes), with notes grouped by their top
// folder and the least linked left out past a fixed size.
import type { VaultIndex } from '@/domain/notes';

export const MOST_NODES = 800;
export const ROOT_GROUP = 'Notes';

export interface GraphNode {
  id: string;
  title: string;
  group: string;
  degree: number;
}

export interface GraphLink {
  source: string;
  target: string;
}

export interface GraphData {
  nodes: GraphNode[];
  links: GraphLink[];
  groups: string[];
  omitted: number;
}

export interface GraphInput {
  /** Notes in index order. */
  notes: Iterable<{ path: string; title: string }>;
  /** Each source with its distinct resolved targets. */
  edges: Iterable<[source: string, targets: Iterable<string>]>;
}

export function groupOf(path: string, unitCodes: ReadonlySet<string>): string {
  const slash = path.indexOf('/');
  if (slash < 0) return ROOT_GROUP;
  const first = path.slice(0, slash);
  return unitCodes.has(first.toUpperCase()) ? first.toUpperCase() : first;
}

export function buildGraph(input: GraphInput, unitCodes: readonly string[], most = MOST_NODES): GraphData {
  const codes = new Set(unitCodes.map((c) => c.toUpperCase()));
  const order = new Map<string, number>();
  const all: GraphNode[] = [];
  for (const note of input.notes) {
    if (order.has(note.path)) continue;
    order.set(note.path, all.length);
    all.push({ id: note.path, title: note.title, group: groupOf(note.path, codes), degree: 0 });
  }
  // One edge per unordered pair, whichever side links.
  const pairs = new Map<string, GraphLink>();
  for (const [source, targets] of input.edges) {
    if (!order.has(source)) continue;
    for (const target of targets) {
      if (target === source || !order.has(target)) continue;
      const key = source < target ? `${source}\n${target}` : `${target}\n${source}`;
      if (!pairs.has(key)) pairs.set(key, { source, target });
    }
  }
  for (const link of pairs.values()) {
    all[order.get(link.source)!].degree += 1;
    all[order.get(link.target)!].degree += 1;
  }
  let nodes = all;
  let links = [...pairs.values()];
  let omitted = 0;
  if (all.length > most) {
    const kept = all
      .map((n, i) => ({ n, i }))
      .sort((a, b) => b.n.degree - a.n.degree || a.i - b.i)
      .slice(0, most)
      .sort((a, b) => a.i - b.i)
      .map((x) => x.n);
    const keep = new Set(kept.map((n) => n.id));
    omitted = all.length - kept.length;
    links = links.filter((l) => keep.has(l.source) && keep.has(l.target));
    // Degrees stay those of the whole folder: they say how linked a note is.
    nodes = kept;
  }
  const sizes = new Map<string, number>();
  for (const n of nodes) sizes.set(n.group, (sizes.get(n.group) ?? 0) + 1);
  const groups = [...sizes.keys()].sort((a, b) => sizes.get(b)! - sizes.get(a)! || (a < b ? -1 : a > b ? 1 : 0));
  return { nodes, links, groups, omitted };
}

/** The graph input of a built index: its notes and, from its backlinks, who links to whom. */
export function graphInputOf(index: VaultIndex): GraphInput {
  const bySource = new Map<string, string[]>();
  for (const [target, sources] of index.backlinks) {
    for (const source of sources.keys()) {
      let list = bySource.get(source);
      if (!list) bySource.set(source, (list = []));
      list.push(target);
    }
  }
  return { notes: index.notes.values(), edges: bySource };
}

export function groupSizes(data: GraphData): Array<{ group: string; size: number }> {
  const sizes = new Map<string, number>();
  for (const n of data.nodes) sizes.set(n.group, (sizes.get(n.group) ?? 0) + 1);
  return data.groups.map((group) => ({ group, size: sizes.get(group) ?? 0 }));
}

/** The most linked notes, for the list beside the graph. */
export function mostLinked(data: GraphData, count = 14): GraphNode[] {
  return data.nodes
    .filter((n) => n.degree > 0)
    .sort((a, b) => b.degree - a.degree || a.title.localeCompare(b.title))
    .slice(0, count);
}

export function nodeRadius(degree: number): number {
  return Math.min(9, 3.2 + 1.5 * Math.sqrt(degree));
}

export function shortTitle(title: string): string {
  const chars = Array.from(title);
  return chars.length > 28 ? `${chars.slice(0, 27).join('')}…` : title;
}
