import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { notesSearch } from '@/domain/notes/folderAccess';
import { TermIndex } from './termIndex';
import { setNotesEnv } from './env';
import { MOST_READ_AT_ONCE, scanIndex, searchIndex, termIndexOf, termIndexSettled } from './search';
import { searchNotesTool } from './tools';
import { getIndex, type VaultIndex } from './vaultIndex';
import { installTestEnv, ROOT, type TestEnv } from './testing';

let env: TestEnv;
const put = (rel: string, text: string, mtime?: number) => env.files.put(`${ROOT}/${rel}`, text, mtime);

let seed = 1;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const pick = <T,>(list: readonly T[]): T => list[Math.floor(rand() * list.length)];

// Words with case, accents, letters whose lower case is longer (İ), joined
// and split by punctuation, link and tag syntax, and runs of repeats whose
// matches overlap ("aaaa" against "aa").
const WORDS = [
  'Theorem', 'theorem,', 'proof.', 'Café', 'cafe', 'CAFÉ', 'naïve', 'İstanbul', 'straße', 'STRASSE', 'résumé',
  'x-y', 'a.b', 'e=mc²', '(lemma)', 'aaaa', 'aa', 'abab', 'ababab', 'Σίσυφος', 'ΣΊΣΥΦΟΣ', '日本語', 'self-test',
  '[[topic-1]]', '[[Topic 2|alias]]', '#exam', '#week-3/revision', 'C++', 'don’t', "it's", '42', '4242', 'v2.0',
];
const SPACES = [' ', ' ', ' ', '  ', '\t', '\n', '\u00a0', '\u2003', '\u3000'];

function noteText(i: number): string {
  const parts: string[] = [];
  if (rand() < 0.4) parts.push(`---\ntitle: "${pick(WORDS)} ${i}"\ntags: [${pick(WORDS)}]\n---\n`);
  if (rand() < 0.6) parts.push(`# ${pick(WORDS)} ${pick(WORDS)}\n\n`);
  const length = Math.floor(rand() * 60);
  for (let w = 0; w < length; w += 1) parts.push(pick(WORDS), pick(SPACES));
  // A word many times over: counts past the score's cap of 10.
  if (rand() < 0.2) parts.push(`${pick(WORDS)} `.repeat(Math.floor(rand() * 30)));
  if (rand() < 0.2) parts.push('\n- item **bold** and `code`\n| a | b |\n|---|---|\n');
  return parts.join('');
}

function folder(count: number): string[] {
  const paths: string[] = [];
  for (let i = 0; i < count; i += 1) {
    const dir = pick(['', 'Unit Café/', 'ABCD1234/Lectures/Week 01/', 'İdeas/', 'x-y/']);
    const path = `${dir}${pick(['note', 'Theorem', 'aa', 'Straße'])}-${i}.md`;
    paths.push(path);
    put(path, noteText(i), 1_600_000_000_000 + Math.floor(rand() * 10) * 1000);
  }
  return paths;
}

function queries(count: number): string[] {
  const out: string[] = ['a', 'aa', 'aaa', ' aa ', 'ab', 'zzz', 'e', '.', '[[', ']]', '#', '-', '  ', 'the orem', 'İ', 'i̇', 'ss', 'ß'];
  while (out.length < count) {
    const word = pick(WORDS);
    const kind = rand();
    if (kind < 0.3) out.push(word);
    else if (kind < 0.55) {
      const from = Math.floor(rand() * word.length);
      out.push(word.slice(from, from + 1 + Math.floor(rand() * 4)));
    } else if (kind < 0.7) out.push(`${pick(WORDS)} ${pick(WORDS)}`);
    else if (kind < 0.8) out.push(`${pick(WORDS).toUpperCase()}${pick(SPACES)}${pick(WORDS).slice(1, 3)}`);
    else if (kind < 0.9) out.push(`${word.slice(-2)}${pick(WORDS).slice(0, 2)}`);
    else out.push(`${pick(['note', 'week 01', 'café/', 'ideas', '-1', '.md'])}${rand() < 0.5 ? ` ${pick(WORDS).slice(0, 3)}` : ''}`);
  }
  return out;
}

function sameAsScan(index: VaultIndex, list: string[], limits = [25, 200]): number {
  let hits = 0;
  for (const query of list) {
    for (const limit of limits) {
      const fast = searchIndex(index, query, limit);
      expect(fast, `${JSON.stringify(query)} limit ${limit}`).toEqual(scanIndex(index, query, limit));
      hits += fast.length;
    }
  }
  return hits;
}

beforeEach(() => {
  env = installTestEnv();
  seed = 20260312;
});
afterEach(() => setNotesEnv(null));

// Many searches each way: generous limits, as the machine may be busy.
describe('search through the term index', { timeout: 120_000 }, () => {
  it('returns what scanning every note returns, in the same order with the same snippets', async () => {
    folder(300);
    const list = queries(400);
    // Most queries find something, so the comparison is not of empty lists.
    expect(sameAsScan(await getIndex(), list)).toBeGreaterThan(list.length * 10);
  });

  it('stays the same as the scan as notes change, appear, move and go', async () => {
    const paths = folder(150);
    const list = queries(100);
    sameAsScan(await getIndex(), list, [25]);
    for (let round = 0; round < 4; round += 1) {
      for (let k = 0; k < 15; k += 1) {
        const path = pick(paths);
        const action = rand();
        if (action < 0.5) put(path, noteText(1000 + round * 100 + k), 1_600_000_100_000 + round * 1000 + k);
        else if (action < 0.7) env.files.remove(`${ROOT}/${path}`).catch(() => undefined);
        else put(`New ${round}-${k}/${pick(['aa', 'Café'])}.md`, noteText(k), 1_600_000_200_000);
      }
      env.time += 60_000;
      const index = await getIndex(true);
      sameAsScan(index, list, [25]);
      expect(termIndexOf(index).size().notes).toBe(index.notes.size);
    }
  });

  it('stays the same as the scan once entries of changed notes are dropped in bulk', async () => {
    const paths = folder(300);
    const list = queries(40);
    for (let round = 0; round < 5; round += 1) {
      for (const [k, path] of paths.entries()) put(path, noteText(2000 + round * 300 + k), 1_600_000_300_000 + round * 1000);
      env.time += 60_000;
      sameAsScan(await getIndex(true), list, [25]);
    }
  });

  it('reads again only the notes whose text changed', async () => {
    const paths = folder(50);
    const before = await getIndex();
    searchIndex(before, 'theorem');
    const words = termIndexOf(before).size();
    put(paths[0], 'brand-new-word only here', 1_600_000_500_000);
    env.time += 60_000;
    const after = await getIndex(true);
    expect(searchIndex(after, 'brand-new').map((h) => h.path)).toEqual([paths[0]]);
    expect(termIndexOf(after).size().words).toBe(words.words + 3);
    expect(searchIndex(before, 'brand-new')).toEqual([]);
  });
});

describe('a first search over a large folder', () => {
  it('scans at once and leaves the term index to catch up in the background', async () => {
    for (let i = 0; i < MOST_READ_AT_ONCE + 100; i += 1) put(`bulk/n${i}.md`, `# N${i}\n\nword${i % 7} shared ${i % 3 === 0 ? 'Café' : 'cafe'}`, 1_600_000_000_000 + (i % 5) * 1000);
    const index = await getIndex();
    const list = ['word3', 'café shared', 'n12', 'zzz'];
    for (const q of list) expect(searchIndex(index, q), q).toEqual(scanIndex(index, q));
    await termIndexSettled();
    for (const q of list) expect(searchIndex(index, q), q).toEqual(scanIndex(index, q));
  });
});

describe('the Find palette and the assistant', () => {
  it('search notes through the term index', async () => {
    folder(40);
    const top = vi.spyOn(TermIndex.prototype, 'top');
    // The desktop shell's message handler, as the palette's seam checks for it.
    vi.stubGlobal('window', { webkit: { messageHandlers: { tessel: { postMessage: () => undefined } } } });
    try {
      const hits = await notesSearch('theorem', 8);
      expect(hits).toEqual(scanIndex(await getIndex(), 'theorem', 8));
      expect(hits.length).toBeGreaterThan(0);
      expect(top).toHaveBeenCalledTimes(1);
      await searchNotesTool({ query: 'café' });
      expect(top).toHaveBeenCalledTimes(2);
    } finally {
      vi.unstubAllGlobals();
      top.mockRestore();
    }
  });
});
