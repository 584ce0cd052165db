import { readFileSync } from 'node:fs';
import { dirname, join as joinPath } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setNotesEnv } from './env';
import { createOnly, INBOX_TEMPLATE, createOrSkip, firstSetup, newReport, sessionFolder, setFrontMatterKey, setNoteBody, unitHub, writeAtFreeName, keepVersion, chooseFolder, withFallback, isNotAvailable } from './layout';
import { safeName, unitFolder, week } from './values';
import { readFrontMatter } from './frontmatter';
import { getIndex } from './vaultIndex';
import { quickCapture } from './noteFiles';
import { installTestEnv, ROOT, type TestEnv } from './testing';

const GOLDEN = joinPath(dirname(fileURLToPath(import.meta.url)), '__golden__');
const golden = (name: string) => readFileSync(joinPath(GOLDEN, name), 'utf8');

let env: TestEnv;
beforeEach(() => {
  env = installTestEnv();
});
afterEach(() => setNotesEnv(null));

describe('value rules', () => {
  it('makes safe names', () => {
    const cases: Array<[unknown, string]> = [
      ['  My Note  ', 'My Note'],
      ['a'.repeat(100), 'a'.repeat(80)],
      ['con', '_con'],
      ['LPT9', '_LPT9'],
      ['a..b', 'a.b'],
      ['../x', '-x'],
      ['a/b\\c:d*e?f"g<h>i|j#k^l[m]n', 'a-b-c-d-e-f-g-h-i-j-k-l-m-n'],
      ['tab\there\nnew', 'tab here new'],
      ['...', 'Untitled'],
      ['. .', 'Untitled'],
      [null, 'Untitled'],
      [42, '42'],
      [`${'b'.repeat(79)}. tail`, 'b'.repeat(79)],
      // Invisible format characters would disguise the name ("aexe.PDF").
      ['a\u202eFDP.exe', 'aFDP.exe'],
      ['\u2066x\u2069y\u200b\ufeff', 'xy'],
      ['\u{e0001}\u200f', 'Untitled'],
    ];
    for (const [value, expected] of cases) expect(safeName(value), String(value)).toBe(expected);
    // Never "." or "..", whatever the fallback.
    expect(safeName('', '.')).toBe('Untitled');
    expect(safeName('..', '..')).toBe('Untitled');
    expect(safeName('', '')).toBe('');
  });

  it('names unit folders and weeks', () => {
    expect(unitFolder('  ABCD1234 ')).toBe('ABCD1234');
    expect(() => unitFolder('Memory')).toThrow('"Memory" is not a unit folder');
    expect(() => unitFolder('???')).toThrow('Unknown unit');
    expect(() => unitFolder('')).toThrow('Unknown unit');
    expect(week('7')).toEqual({ week: '07', folder: 'Week 07' });
    expect(week(0)).toEqual({ week: '00', folder: 'Week 00' });
    for (const bad of [7.5, -1, 100, '', '7.5', 'seven', null]) {
      expect(() => week(bad), String(bad)).toThrow('Week must be a number between 0 and 99');
    }
  });
});

describe('layout writers', () => {
  it('writes the unit hub templates and skips them the second time', async () => {
    const made = await unitHub(' ABCD1234 ', { title: 'Data "Structures" \\ Algorithms', canvasId: 5521, term: '2025 S1' });
    expect(made).toEqual({
      unit: 'ABCD1234',
      dir: 'ABCD1234',
      created: ['ABCD1234', 'ABCD1234/Lectures', 'ABCD1234/Tutorials', 'ABCD1234/Assignments', 'ABCD1234/Exam', 'ABCD1234/_unit.md'],
      skipped: [],
    });
    expect(env.files.text(`${ROOT}/ABCD1234/_unit.md`)).toBe(golden('unit-hub.md'));
    const before = env.files.tree(ROOT);
    const again = await unitHub('ABCD1234', { title: 'Other' });
    expect(again.created).toEqual([]);
    expect(again.skipped).toEqual(['ABCD1234/_unit.md']);
    expect(env.files.tree(ROOT)).toEqual(before);
    expect(env.files.text(`${ROOT}/ABCD1234/_unit.md`)).toBe(golden('unit-hub.md'));

    await unitHub('ABCD1234', {});
    env.files.put(`${ROOT}/X/_unit.md`, '  \n');
    await unitHub('X');
    await unitHub('ABCD1234 ');
    env.files.put(`${ROOT}/ABCD1234/_unit.md`, '');
    await unitHub('ABCD1234');
    expect(env.files.text(`${ROOT}/ABCD1234/_unit.md`)).toBe(golden('unit-hub-plain.md'));
  });

  it('writes the session folders from their templates and leaves edits alone', async () => {
    const lecture = await sessionFolder('ABCD1234', 'lecture', '7');
    expect(lecture).toMatchObject({ unit: 'ABCD1234', kind: 'lecture', week: '07', dir: 'ABCD1234/Lectures/Week 07', path: 'ABCD1234/Lectures/Week 07' });
    expect(lecture.created.slice(-3)).toEqual(['ABCD1234/Lectures/Week 07', 'ABCD1234/Lectures/Week 07/notes.md', 'ABCD1234/Lectures/Week 07/transcript.md']);
    expect(env.files.text(`${ROOT}/ABCD1234/Lectures/Week 07/notes.md`)).toBe(golden('lecture-notes.md'));
    expect(env.files.text(`${ROOT}/ABCD1234/Lectures/Week 07/transcript.md`)).toBe(golden('lecture-transcript.md'));

    await sessionFolder('ABCD1234', 'tutorial', 7);
    for (const f of ['attempt', 'solution', 'review']) {
      expect(env.files.text(`${ROOT}/ABCD1234/Tutorials/Week 07/${f}.md`), f).toBe(golden(`tutorial-${f}.md`));
    }

    env.files.put(`${ROOT}/ABCD1234/Lectures/Week 07/notes.md`, 'my own notes');
    env.files.put(`${ROOT}/ABCD1234/Lectures/Week 07/transcript.md`, ' \n ');
    const before = env.files.text(`${ROOT}/ABCD1234/Lectures/Week 07/notes.md`);
    const again = await sessionFolder('ABCD1234', 'lecture', 7);
    expect(again.created).toEqual(['ABCD1234/Lectures/Week 07/transcript.md']);
    expect(again.skipped).toEqual(['ABCD1234/_unit.md', 'ABCD1234/Lectures/Week 07/notes.md']);
    expect(env.files.text(`${ROOT}/ABCD1234/Lectures/Week 07/notes.md`)).toBe(before);
    await expect(sessionFolder('ABCD1234', 'seminar', 7)).rejects.toThrow('A session is either a lecture or a tutorial');
  });

  it('refuses a file where a folder belongs', async () => {
    env.files.put(`${ROOT}/ABCD1234`, 'a file');
    await expect(unitHub('ABCD1234')).rejects.toThrow('A file is already at ABCD1234');
    env.files.dir(`${ROOT}/EFGH/_unit.md`);
    await expect(unitHub('EFGH')).rejects.toThrow('A folder is already at EFGH/_unit.md');
  });

  it('marks the index stale after writing', async () => {
    const first = await getIndex();
    await unitHub('ABCD1234');
    const second = await getIndex();
    expect(second).not.toBe(first);
    expect(second.notes.has('ABCD1234/_unit.md')).toBe(true);
    await unitHub('ABCD1234');
    expect(await getIndex()).toBe(second);
  });

  it('sets up a fresh notes folder once', async () => {
    env.files.nodes.delete(ROOT);
    const setup = await firstSetup();
    expect(setup).toEqual({
      root: ROOT,
      created: [ROOT, `${ROOT}/_tessel`, `${ROOT}/Chats`, `${ROOT}/Memory`, `${ROOT}/Tessel Inbox.md`],
    });
    expect(env.files.text(`${ROOT}/Tessel Inbox.md`)).toBe(golden('inbox.md'));
    expect(await firstSetup()).toEqual({ root: ROOT, created: [] });
    env.settingDefaults = async () => ({});
    env.documentDir = async () => '';
    await expect(firstSetup()).rejects.toThrow('No notes folder yet. Choose one in Settings');
  });

  it('stores the chosen folder', async () => {
    let asked: unknown;
    env.pickFolder = async (options) => {
      asked = options;
      return '/picked';
    };
    expect(await chooseFolder()).toBe('/picked');
    expect(asked).toEqual({ title: 'Choose a folder for your notes', defaultPath: ROOT });
    expect(env.settings.vaultPath).toBe('/picked');
    env.pickFolder = async () => null;
    expect(await chooseFolder()).toBeNull();
    expect(env.settings.vaultPath).toBe('/picked');
  });

  it('keeps a concurrent writer from overwriting another', async () => {
    // Both see the file missing, both create it: exactly one text lands, the other reports skipped.
    const [a, b] = [newReport(), newReport()];
    const results = await Promise.all([createOrSkip(ROOT, 'race.md', 'first\n', a), createOrSkip(ROOT, 'race.md', 'second\n', b)]);
    expect(results.filter(Boolean)).toHaveLength(1);
    expect(['first\n', 'second\n']).toContain(env.files.text(`${ROOT}/race.md`));
    expect([...a.skipped, ...b.skipped]).toEqual(['race.md']);

    const names = await Promise.all(['one', 'two', 'three'].map((t) => writeAtFreeName((n) => `${ROOT}/v-${n}.md`, t)));
    expect(new Set(names).size).toBe(3);
    expect(names.map((p) => env.files.text(p)).sort()).toEqual(['one', 'three', 'two']);
  });

  it('keeps every line of concurrent first captures and lets one create-only writer win', async () => {
    const lines = ['alpha', 'beta', 'gamma', 'delta', 'epsilon'];
    await Promise.all(lines.map((l) => quickCapture(l)));
    const inbox = env.files.text(`${ROOT}/Tessel Inbox.md`)!;
    expect(inbox.startsWith(INBOX_TEMPLATE)).toBe(true);
    expect(inbox.split('# Tessel Inbox').length).toBe(2);
    for (const l of lines) expect(inbox).toContain(` ${l}\n`);

    const made = await Promise.allSettled(['a', 'b', 'c'].map((t) => createOnly(ROOT, 'only.md', t)));
    expect(made.filter((r) => r.status === 'fulfilled')).toHaveLength(1);
    for (const r of made.filter((r) => r.status === 'rejected')) {
      expect(String((r as PromiseRejectedResult).reason.message)).toBe('only.md already exists');
    }
  });

  it('keeps versions under the day in the university time zone', async () => {
    env.files.put(`${ROOT}/s/summary.md`, 'v1');
    expect(await keepVersion(`${ROOT}/s/summary.md`)).toBe(`${ROOT}/s/versions/summary-2025-03-04.md`);
    expect(await keepVersion(`${ROOT}/s/summary.md`)).toBe(`${ROOT}/s/versions/summary-2025-03-04-2.md`);
    env.files.put(`${ROOT}/s/blank.md`, '  ');
    expect(await keepVersion(`${ROOT}/s/blank.md`)).toBeNull();
  });
});

describe('editors', () => {
  it('sets and removes front-matter keys', async () => {
    const file = `${ROOT}/W/review.md`;
    env.files.put(file, '---\ntags: [a]\n---\n\n# R\n');
    await setFrontMatterKey('W', 'review.md', 'revise', 'true');
    expect(env.files.text(file)).toBe('---\ntags: [a]\nrevise: true\n---\n\n# R\n');
    await setFrontMatterKey('W', 'review.md', 'revise', 'false');
    expect(env.files.text(file)).toBe('---\ntags: [a]\nrevise: false\n---\n\n# R\n');
    await setFrontMatterKey('W', 'review.md', 'revise', null);
    await setFrontMatterKey('W', 'review.md', 'tags', null);
    expect(env.files.text(file)).toBe('# R\n');
    await setFrontMatterKey('W', 'review.md', 'revise', 'true');
    expect(env.files.text(file)).toBe('---\nrevise: true\n---\n\n# R\n');
    expect(readFrontMatter(env.files.text(file)!)).toEqual({ revise: 'true' });
    await expect(setFrontMatterKey('W', 'review.md', '1bad', 'x')).rejects.toThrow('That is not a frontmatter key');
  });

  it('replaces a note body under its front matter and heading', async () => {
    env.files.put(`${ROOT}/W/notes.md`, '---\nk: 1\n---\n\n# Title\n\nold body\nmore\n');
    expect(await setNoteBody('W', 'notes.md', '  new body  ')).toEqual({ path: 'W/notes.md' });
    expect(env.files.text(`${ROOT}/W/notes.md`)).toBe('---\nk: 1\n---\n\n# Title\n\nnew body\n');
    await setNoteBody('W', 'notes.md', ' ', 'Nothing yet.');
    expect(env.files.text(`${ROOT}/W/notes.md`)).toBe('---\nk: 1\n---\n\n# Title\n\nNothing yet.\n');
    env.files.put(`${ROOT}/W/plain.md`, 'just text');
    await setNoteBody('W', 'plain.md', 'body');
    expect(env.files.text(`${ROOT}/W/plain.md`)).toBe('\n\nbody\n');
    await expect(setNoteBody('W', 'plain.md', 5)).rejects.toThrow('Nothing to save');
  });

  it('falls back while not set up', async () => {
    env.settings.vaultPath = '/nowhere';
    expect(await withFallback(() => getIndex().then(() => 1), 0)).toBe(0);
    expect(isNotAvailable(new Error('Add your Canvas token in Settings'))).toBe(true);
    await expect(withFallback(() => Promise.reject(new Error('disk full')), 0)).rejects.toThrow('disk full');
    env.desktop = false;
    expect(await withFallback(() => Promise.reject(new Error('never run')), 'x')).toBe('x');
  });
});
