import { ageLabel as chatListAge } from '@/domain/assistant/conversation/chatList';
import { beforeEach, describe, expect, it } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { listNotes, markStale, readNote } from '@/domain/notes';
import {
  REASON_INBOX,
  REASON_INCOGNITO,
  REASON_OWN,
  REASON_STORES,
  REASON_UNIT,
  REASON_UNIT_NOTES,
  ageLabel,
  buildTree,
  recentNotes,
  checkName,
  foldersAbove,
  protectedReason,
  retitle,
  writtenTitle,
} from './noteRules';
import { NAME_TAKEN, createNote, renameNote } from './noteOps';

describe('which notes the browser may change', () => {
  it.each([
    ['Memory/cells.md', false, REASON_STORES],
    ['chats/2025-03-04-a1b2.md', false, REASON_STORES],
    ['_Tessel/materials.md', false, REASON_OWN],
    ['tessel inbox.md', false, REASON_INBOX],
    ['ABCD1234/Notes/Loose idea.md', false, REASON_UNIT_NOTES],
    ['ABCD1234/Lectures/Week 03/Week 3.md', false, REASON_UNIT],
    ['Week 3.md', false, null],
    ['abcd1234/Lectures/Week 3.md', false, null],
    ['Projects/Tessel Inbox.md', false, null],
    ['Week 3.md', true, REASON_INCOGNITO],
    ['Memory/cells.md', true, REASON_STORES],
  ])('%s (incognito %s)', (path, incognito, reason) => {
    expect(protectedReason(path, incognito)).toBe(reason);
  });
});

describe('note names', () => {
  it.each([
    ['  Reading   list.MD ', { name: 'Reading list' }],
    ['', { error: 'Give the note a name.' }],
    ['.md', { error: 'Give the note a name.' }],
    ['a/b', { error: 'A note name can\'t hold / \\ : * ? " < > or |.' }],
    ['what?', { error: 'A note name can\'t hold / \\ : * ? " < > or |.' }],
    ['tab\u0007bell', { error: 'A note name can\'t hold / \\ : * ? " < > or |.' }],
    ['.hidden', { error: "A note name can't start with a full stop." }],
    ['x'.repeat(101), { error: 'Keep the name under 100 characters.' }],
    ['x'.repeat(100), { name: 'x'.repeat(100) }],
  ])('%j', (raw, expected) => {
    expect(checkName(raw)).toEqual(expected);
  });
});

describe('title places follow a rename', () => {
  it.each([
    ['heading only', '# Week 3\n\nText', 'Week three', '# Week three\n\nText'],
    ['plain front matter and heading', '---\ntitle: Week 3\n---\n# Week 3\n', 'Week three', '---\ntitle: Week three\n---\n# Week three\n'],
    ['single quotes stay single', "---\ntitle: 'Week 3'\n---\nx", "Bob's week", "---\ntitle: 'Bob''s week'\n---\nx"],
    ['double quotes stay double', '---\ntitle: "Week 3"\n---\nx', 'A "b" \\ c', '---\ntitle: "A \\"b\\" \\\\ c"\n---\nx'],
    ['plain value gains quotes it needs', '---\ntitle: Week 3\n---\nx', 'Q: why', '---\ntitle: "Q: why"\n---\nx'],
    ['plain value starting with a hyphen', '---\ntitle: Week 3\n---\nx', '- list', '---\ntitle: "- list"\n---\nx'],
    ['a heading that differs stays', '---\ntitle: Week 3\n---\n# Cells and tissues\n', 'Week three', '---\ntitle: Week three\n---\n# Cells and tissues\n'],
  ])('%s', (_name, text, name, expected) => {
    expect(retitle(text, 'Week 3', name)).toBe(expected);
  });

  it('leaves a note whose titles differ from its name alone', () => {
    expect(retitle('# Cells\n\n# Week 3', 'Week 3', 'Week three')).toBeNull();
    expect(writtenTitle('---\ntags: [a]\n---\n\n# Cells\n')).toBe('Cells');
  });
});

describe('tree, ages', () => {
  it('builds sorted folders with counts and notes by title', () => {
    const mk = (path: string, title: string) => ({ path, title, tags: [], mtime: 0 });
    const tree = buildTree([mk('b/z.md', 'Zed'), mk('b/a.md', 'Alpha'), mk('a/c/d.md', 'D'), mk('root.md', 'Root')]);
    expect(tree.count).toBe(4);
    expect(tree.folders.map((f) => [f.name, f.count])).toEqual([
      ['a', 1],
      ['b', 2],
    ]);
    expect(tree.folders[1].notes.map((n) => n.title)).toEqual(['Alpha', 'Zed']);
    expect(tree.notes.map((n) => n.path)).toEqual(['root.md']);
    expect(foldersAbove('a/c/d.md')).toEqual(['a/', 'a/c/']);
  });

  it('orders names as a person reads them: case aside, numbers by value', () => {
    const mk = (path: string) => ({ path, title: path.split('/').pop()!, tags: [], mtime: 0 });
    const tree = buildTree([mk('Week 10/x.md'), mk('week 2/x.md'), mk('Week 1/x.md'), mk('b.md'), mk('A.md')]);
    expect(tree.folders.map((f) => f.name)).toEqual(['Week 1', 'week 2', 'Week 10']);
    expect(tree.notes.map((n) => n.title)).toEqual(['A.md', 'b.md']);
  });

  it('keeps the six latest-edited notes, newest first, ties in list order, as a full sort would', () => {
    const notes = Array.from({ length: 200 }, (_, i) => ({ path: `n${i}.md`, title: `n${i}`, tags: [], mtime: (i * 7919) % 37 }));
    const sorted = [...notes].sort((a, b) => b.mtime - a.mtime);
    for (const count of [0, 1, 6, 199, 200, 250]) expect(recentNotes(notes, count)).toEqual(sorted.slice(0, count));
    expect(recentNotes([], 6)).toEqual([]);
  });

  it.each([
    [30_000, 'just now'],
    [5 * 60_000, '5 min ago'],
    [3 * 3_600_000, '3 h ago'],
    [2 * 86_400_000, '2 d ago'],
    [10 * 86_400_000, '22 Feb'],
  ])('%i ms ago reads %s', (ago, label) => {
    expect(ageLabel).toBe(chatListAge);
    const now = new Date(2025, 2, 4, 12, 0).getTime();
    expect(ageLabel(new Date(now - ago).toISOString(), now)).toBe(label);
  });
});

describe('creating and renaming notes on the folder', () => {
  let env: TestEnv;
  beforeEach(() => {
    env = installTestEnv();
  });

  it('creates a note at the root with its heading, and never over another', async () => {
    const path = await createNote('Reading list');
    expect(path).toBe('Reading list.md');
    expect(env.files.text(`${ROOT}/Reading list.md`)).toBe('# Reading list\n\n');
    await expect(createNote('Reading list')).rejects.toThrow(NAME_TAKEN);
  });

  it('moves the file in its folder, carrying a title that read as the old name', async () => {
    env.files.put(`${ROOT}/Lectures/Week 3.md`, '---\ntitle: "Week 3"\n---\n# Week 3\n\nCells.');
    env.files.put(`${ROOT}/Lectures/Other.md`, 'x');
    const done = await renameNote('Lectures/Week 3.md', 'Week three');
    expect(done).toEqual({ path: 'Lectures/Week three.md', titleKept: true });
    expect(env.files.nodes.has(`${ROOT}/Lectures/Week 3.md`)).toBe(false);
    expect(env.files.text(`${ROOT}/Lectures/Week three.md`)).toBe('---\ntitle: "Week three"\n---\n# Week three\n\nCells.');
    await expect(renameNote('Lectures/Week three.md', 'Other')).rejects.toThrow(NAME_TAKEN);
    expect(env.files.text(`${ROOT}/Lectures/Other.md`)).toBe('x');
    expect(await renameNote('Lectures/Other.md', 'Other')).toBeNull();
    markStale();
    expect((await listNotes()).notes.map((n) => n.path)).toEqual(['Lectures/Other.md', 'Lectures/Week three.md']);
  });

  it('a change of letter case alone is not refused, but never replaces a different note of that exact name', async () => {
    env.files.put(`${ROOT}/notes.md`, '# notes');
    expect(await renameNote('notes.md', 'Notes')).toEqual({ path: 'Notes.md', titleKept: true });
    expect(env.files.text(`${ROOT}/Notes.md`)).toBe('# Notes');
    // A case-sensitive disk can hold both names; the move would wipe the other.
    env.files.put(`${ROOT}/plan.md`, 'mine');
    env.files.put(`${ROOT}/Plan.md`, 'theirs');
    await expect(renameNote('plan.md', 'Plan')).rejects.toThrow(NAME_TAKEN);
    expect(env.files.text(`${ROOT}/Plan.md`)).toBe('theirs');
  });

  it('keeps the rename when the new title cannot be written', async () => {
    env.files.put(`${ROOT}/Week 3.md`, '# Week 3\n');
    const write = env.files.writeText.bind(env.files);
    env.files.writeText = async (path, text, options) => {
      if (path.endsWith('Week 4.md')) throw new Error('disk full');
      return write(path, text, options);
    };
    expect(await renameNote('Week 3.md', 'Week 4')).toEqual({ path: 'Week 4.md', titleKept: false });
    expect(env.files.text(`${ROOT}/Week 4.md`)).toBe('# Week 3\n');
    markStale();
    expect((await readNote('Week 4.md')).title).toBe('Week 3');
  });
});
