import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setNotesEnv } from './env';
import { plainText, search, snippet } from './search';
import { deleteNote, importExists, importFile, noteExists, quickCapture, writeNote } from './noteFiles';
import { readNoteTool, searchNotesTool } from './tools';
import { getIndex } from './vaultIndex';
import { installTestEnv, ROOT, type TestEnv } from './testing';

let env: TestEnv;
const put = (rel: string, text: string, mtime?: number) => env.files.put(`${ROOT}/${rel}`, text, mtime);

beforeEach(() => {
  env = installTestEnv();
});
afterEach(() => setNotesEnv(null));

describe('search', () => {
  beforeEach(() => {
    put('both.md', '# AB-CD\n\nnothing else.', 1000);
    put('many.md', `# Many\n\n${'ab cd '.repeat(10)}`, 2000);
    put('many-newer.md', `# Many newer\n\n${'ab cd '.repeat(10)}`, 3000);
    put('fifty.md', `# Fifty\n\n${'xy '.repeat(50)}`);
    put('zz/path-only.md', '# Nothing here\n\nplain words');
  });

  it('ranks by score, then newest', async () => {
    const cases: Array<[string, Array<[string, number]>]> = [
      ['ab cd', [['both.md', 22], ['many-newer.md', 20], ['many.md', 20]]],
      ['  AB  ', [['both.md', 11], ['many-newer.md', 10], ['many.md', 10]]],
      ['xy', [['fifty.md', 10]]],
      ['zz', [['zz/path-only.md', 4]]],
      ['ab xy', []],
      ['a', []],
      ['', []],
    ];
    for (const [query, expected] of cases) {
      const hits = await search(query);
      expect(hits.map((h) => [h.path, h.score]), query).toEqual(expected);
    }
    expect(await search('ab', 2)).toHaveLength(2);
    const [first] = await search('ab cd');
    expect(first).toEqual({ path: 'both.md', title: 'AB-CD', snippet: 'nothing else.', score: 22, mtime: 1 });
  });

  it('needs the desktop shell', async () => {
    env.desktop = false;
    await expect(search('ab')).rejects.toThrow('Your notes are only available in the Tessel desktop app');
  });
});

describe('plain text and snippets', () => {
  it('strips Markdown to readable text', () => {
    const text = [
      '---',
      'title: "T"',
      '---',
      '---',
      'more: front',
      '---',
      '# My Title',
      '',
      '> quoted **bold** and `code`',
      '- [ ] a task with [[Target|label]] and [[Bare]]',
      '1. see [the site](https://x) ![img](a.png)',
      '| a | b |',
      '|---|:-:|',
      '| c | d |',
      '***',
      'some *emphasis* and _under_ snake_case_name <!-- hidden -->',
      '',
    ].join('\n');
    expect(plainText(text, 'my title')).toBe('quoted bold and code a task with label and Bare see the site img a b c d some emphasis and under snake_case_name');
  });

  it('cuts snippets at word boundaries around the first match', () => {
    const words = Array.from({ length: 80 }, (_, i) => `w${i}`).join(' ');
    expect(snippet('ab cd early match', ['match'])).toBe('ab cd early match');
    const s = snippet(words, ['w40']);
    expect(s.startsWith('…w')).toBe(true);
    expect(s.endsWith('…')).toBe(true);
    const inner = s.slice(1, -1);
    expect(words.includes(inner)).toBe(true);
    expect(words.indexOf('w40') - words.indexOf(inner)).toBeLessThanOrEqual(60);
    expect(inner.length).toBeLessThanOrEqual(200);
    expect(inner.startsWith('w')).toBe(true);
    expect(snippet(words, ['nothing']).startsWith('w0 ')).toBe(true);
    expect(snippet('', ['x'])).toBe('');
  });
});

describe('quick capture', () => {
  it('creates the inbox from its template, then appends one line', async () => {
    expect(await quickCapture('first\tthought\n\nacross  lines')).toEqual({ path: 'Tessel Inbox.md' });
    expect(env.files.text(`${ROOT}/Tessel Inbox.md`)).toBe(
      '---\ntags: [inbox, alderplus]\n---\n\n# Tessel Inbox\n\nQuick captures from Tessel. File them into the right note when you review.\n\n- 2025-03-04 09:05 first thought across lines\n',
    );
    await quickCapture('second');
    expect(env.files.text(`${ROOT}/Tessel Inbox.md`)!.endsWith('lines\n- 2025-03-04 09:05 second\n')).toBe(true);
  });

  it('refuses empty and over-long text and writes nothing', async () => {
    await expect(quickCapture(' \n\t')).rejects.toThrow('Nothing to capture');
    await expect(quickCapture('x'.repeat(4001))).rejects.toThrow('That capture is too long');
    expect(env.files.tree(ROOT)).toEqual([]);
    await quickCapture('x'.repeat(4000));
    env.settings.vaultPath = '/nowhere';
    await expect(quickCapture('y')).rejects.toThrow('No notes folder yet. Choose one in Settings');
  });

  it('makes the next index read see the capture', async () => {
    await getIndex();
    await quickCapture('findable zebra');
    expect((await search('zebra')).map((h) => h.path)).toEqual(['Tessel Inbox.md']);
  });
});

describe('note files', () => {
  it('applies the path rule', async () => {
    expect(await writeNote('Week 1/../notes.md', '# N')).toEqual({ path: 'notes.md' });
    expect(env.files.text(`${ROOT}/notes.md`)).toBe('# N');
    expect(await writeNote('./a/b/x.MD', 'deep')).toEqual({ path: 'a/b/x.MD' });
    for (const bad of ['../x.md', '/x.md', 'a/../../x.md', '.', '']) {
      await expect(writeNote(bad, 'x'), bad).rejects.toThrow('That note path is not inside your notes folder');
    }
    await expect(writeNote('x.txt', 'x')).rejects.toThrow('A note has to be a .md file');
    expect(await importFile('papers/paper.PDF', new Uint8Array([1, 2]))).toEqual({ path: 'papers/paper.PDF' });
    await expect(importFile('image.png', new Uint8Array())).rejects.toThrow('Tessel files md, txt, docx and pdf');
    expect(await importExists('papers/paper.PDF')).toBe(true);
    expect(await noteExists('notes.md')).toBe(true);
    await deleteNote('notes.md');
    expect(await noteExists('notes.md')).toBe(false);
    await deleteNote('notes.md');
    env.settings.vaultPath = '/nowhere';
    expect(await noteExists('notes.md')).toBe(false);
  });

  it('keeps a replaced generated note in versions', async () => {
    put('s/summary.md', '---\ngenerated_by: "tessel-ai"\n---\nold');
    await writeNote('s/summary.md', 'new');
    expect(env.files.text(`${ROOT}/s/versions/summary-2025-03-04.md`)).toBe('---\ngenerated_by: "tessel-ai"\n---\nold');
    put('s/mine.md', 'my own');
    await writeNote('s/mine.md', 'replaced');
    expect(env.files.tree(`${ROOT}/s`)).toEqual(['mine.md', 'summary.md', 'versions/', 'versions/summary-2025-03-04.md']);
  });
});

describe('assistant note tools', () => {
  it('searches with a label and the folder warning', async () => {
    put('one.md', '# One\n\nalpha beta');
    expect(await searchNotesTool({ query: 'alpha' })).toEqual({
      content: JSON.stringify([{ path: 'one.md', title: 'One', snippet: 'alpha beta' }]),
      label: '1 notes',
    });
    expect((await searchNotesTool({ query: 7 })).label).toBe('0 notes');
    env.settings.vaultInclude = 'Nope';
    const filtered = await searchNotesTool({ query: 'alpha' });
    expect(filtered.label).toBe('0 notes, folder filter matches nothing');
    expect(filtered.content).toBe('[]\n\nvault_filter: Folders to index: "Nope" is not a folder in your notes folder, so none of your own notes are indexed. Fix or clear that setting.');
  });

  it('reads a note with its distinct links, cut at the limit', async () => {
    const links = Array.from({ length: 40 }, (_, i) => `[[n${i}]]`).join(' ');
    for (let i = 0; i < 40; i += 1) put(`n${i}.md`, `# N${i}`);
    put('big.md', `# Big\n\n[[n1]] [[n1]] [[missing]] ${links}\n${'z'.repeat(13_000)}`);
    const out = await readNoteTool({ path: 'big.md' });
    const parsed = JSON.parse(out.content);
    expect(out.label).toBe('Big');
    expect(parsed.path).toBe('big.md');
    expect(parsed.content).toHaveLength(12_001);
    expect(parsed.content.endsWith('…')).toBe(true);
    expect(parsed.links_to).toHaveLength(30);
    expect(parsed.links_to.slice(0, 3)).toEqual(['n1.md', 'n0.md', 'n2.md']);
    await expect(readNoteTool({ path: 3 })).rejects.toThrow("That note isn't in your notes");
  });
});
