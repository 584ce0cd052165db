// The draft editor's arithmetic: a line diff of a snapshot against the draft,
// folded to the changes with two lines of context, and the words written under
// each heading set against the outline's targets.
import type { OutlineItem } from '@/domain/assignments/workspaceState';
import { withoutFrontMatter } from '@/domain/notes/frontmatter';

/** Above this many lines on either side the diff gives up on matching: LCS is quadratic. */
export const DIFF_LINE_LIMIT = 1200;
export const CONTEXT_LINES = 2;

export type DiffLine = { kind: 'same' | 'add' | 'remove'; text: string };
export type DiffRow = DiffLine | { kind: 'fold'; count: number };

export function lineDiff(oldText: string, newText: string): DiffLine[] {
  const a = oldText.replace(/\r\n?/g, '\n').split('\n');
  const b = newText.replace(/\r\n?/g, '\n').split('\n');
  if (a.length > DIFF_LINE_LIMIT || b.length > DIFF_LINE_LIMIT) {
    return [...a.map((text) => ({ kind: 'remove' as const, text })), ...b.map((text) => ({ kind: 'add' as const, text }))];
  }
  const n = a.length;
  const m = b.length;
  // Lengths of the longest common subsequence of the suffixes, one flat table.
  const table = new Uint16Array((n + 1) * (m + 1));
  for (let i = n - 1; i >= 0; i -= 1) {
    for (let j = m - 1; j >= 0; j -= 1) {
      table[i * (m + 1) + j] = a[i] === b[j] ? table[(i + 1) * (m + 1) + j + 1] + 1 : Math.max(table[(i + 1) * (m + 1) + j], table[i * (m + 1) + j + 1]);
    }
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i] });
      i += 1;
      j += 1;
    } else if (table[(i + 1) * (m + 1) + j] >= table[i * (m + 1) + j + 1]) {
      out.push({ kind: 'remove', text: a[i] });
      i += 1;
    } else {
      out.push({ kind: 'add', text: b[j] });
      j += 1;
    }
  }
  for (; i < n; i += 1) out.push({ kind: 'remove', text: a[i] });
  for (; j < m; j += 1) out.push({ kind: 'add', text: b[j] });
  return out;
}

/** Unchanged runs away from any change fold into one row. */
export function foldDiff(lines: DiffLine[], context = CONTEXT_LINES): DiffRow[] {
  const near = new Uint8Array(lines.length);
  lines.forEach((l, k) => {
    if (l.kind === 'same') return;
    for (let d = Math.max(0, k - context); d <= Math.min(lines.length - 1, k + context); d += 1) near[d] = 1;
  });
  const out: DiffRow[] = [];
  let folded = 0;
  lines.forEach((l, k) => {
    if (l.kind === 'same' && !near[k]) {
      folded += 1;
      return;
    }
    if (folded) out.push({ kind: 'fold', count: folded });
    folded = 0;
    out.push(l);
  });
  if (folded) out.push({ kind: 'fold', count: folded });
  return out;
}

export function diffCounts(lines: DiffLine[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const l of lines) {
    if (l.kind === 'add') added += 1;
    else if (l.kind === 'remove') removed += 1;
  }
  return { added, removed };
}

export const foldText = (count: number) => `${count} unchanged ${count === 1 ? 'line' : 'lines'}`;

export const countWords = (text: string) => text.split(/\s+/).filter(Boolean).length;

export interface SectionWords {
  title: string;
  words: number;
  target: number | null;
  /** An outline section no heading of the draft stands for. */
  notStarted?: boolean;
}

const titleKey = (s: string) => s.trim().replace(/[:\s]+$/, '').replace(/\s+/g, ' ').toLowerCase();

/** Body of the draft without its front matter. */
export function draftBodyOf(text: string): string {
  return withoutFrontMatter(text);
}

export function wordsByHeading(draft: string, outline: readonly OutlineItem[]): SectionWords[] {
  const sections: Array<{ title: string; text: string[] }> = [{ title: 'Opening', text: [] }];
  for (const line of draftBodyOf(draft).split('\n')) {
    const h = /^#{1,6}\s+(.*)$/.exec(line);
    if (h) sections.push({ title: h[1].trim(), text: [] });
    else sections[sections.length - 1].text.push(line);
  }
  const used = new Set<number>();
  const out: SectionWords[] = [];
  sections.forEach((s, k) => {
    const words = countWords(s.text.join('\n'));
    if (k === 0 && words === 0) return;
    let target: number | null = null;
    if (k > 0) {
      const idx = outline.findIndex((o, n) => !used.has(n) && titleKey(o.title) === titleKey(s.title));
      if (idx >= 0) {
        used.add(idx);
        target = outline[idx].target;
      }
    }
    out.push({ title: s.title, words, target });
  });
  outline.forEach((o, n) => {
    if (!used.has(n)) out.push({ title: o.title, words: 0, target: o.target || null, notStarted: true });
  });
  return out;
}
