// Every writer of a file name, held to the table of names the native half is
// held to as well.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';
import { checkName } from '@/features/brain/noteRules';
import { safeName as importName } from '@/features/units/notesImport';
import { cleanFileName } from '@/domain/ai/projects/folderFiles';
import { savedName } from '@/domain/assistant/attachments/attachments';
import { artifactFileName } from '@/domain/assistant/artifacts/artifactStore';
import { addFile, cleanDownloadName, createWorkspace } from '@/domain/assignments/workspace';
import { installTestEnv } from './testing';
import { cutWhole, dropDisguises, fileName } from './names';
import { safeName } from './values';

interface NameCase {
  why: string;
  name?: string;
  expect?: string;
  repeat?: string;
  times?: number;
  ext?: string;
}

const here = dirname(fileURLToPath(import.meta.url));
const table = JSON.parse(readFileSync(join(here, '../../../../tests/fixtures/names.json'), 'utf8')) as { cases: NameCase[] };

type Writer = (name: string) => string | Promise<string>;

/**
 * Each writer, with the stem it falls back on and the extensions it writes
 * (when it limits them); a writer that refuses a long name says so instead of
 * cutting it.
 */
const writers: { name: string; write: Writer; fallback: string; exts?: string[]; tooLong?: string }[] = [
  { name: 'the rule itself', write: (n) => fileName(n, 'file', 80), fallback: 'file' },
  { name: 'notes-folder names', write: (n) => safeName(n), fallback: 'Untitled' },
  { name: 'notes import', write: (n) => importName(n), fallback: 'Imported note', exts: ['.md', '.txt', '.docx', '.pdf'] },
  { name: 'workspace file drops', write: async (n) => (await addFile(WS, n, BYTES)).rel.slice('files/'.length), fallback: 'file' },
  { name: 'workspace Canvas downloads', write: (n) => cleanDownloadName(n), fallback: 'file' },
  { name: 'chat attachments', write: (n) => savedName(n), fallback: 'Attachment' },
  {
    name: 'project files',
    write: (n) => {
      const { stem, ext } = cleanFileName(n);
      return ext ? `${stem}.${ext}` : stem;
    },
    fallback: 'file',
  },
  {
    name: 'Brain new note and rename',
    write: (n) => {
      const checked = checkName(n);
      return 'error' in checked ? `(refused: ${checked.error})` : `${checked.name}.md`;
    },
    fallback: 'Untitled',
    exts: ['.md'],
    tooLong: '(refused: Keep the name under 100 characters.)',
  },
  { name: 'saved artifacts', write: (n) => artifactFileName(n.replace(/\.md$/, '')), fallback: 'Pim artifact', exts: ['.md'] },
];

const WS = 'ABCD1234/Assignments/Essay';
const BYTES = new TextEncoder().encode('data');

beforeEach(async () => {
  installTestEnv();
  await createWorkspace('ABCD1234', 'Essay', {});
});

const extOf = (name: string) => name.slice(name.lastIndexOf('.'));

describe.each(writers)('$name', ({ write, fallback, exts, tooLong }) => {
  const exact = table.cases.filter((c) => c.name !== undefined && (!exts || exts.includes(extOf(c.expect!))));
  it.each(exact)('$why', async (c) => {
    expect(await write(c.name!)).toBe(c.expect!.replace('{fallback}', fallback));
  });

  const long = table.cases.filter((c) => c.repeat !== undefined && (!exts || exts.includes(c.ext!)));
  it.each(long)('$why', async (c) => {
    const name = c.repeat!.repeat(c.times!) + c.ext!;
    const got = await write(name);
    if (tooLong) {
      expect(got).toBe(tooLong);
      return;
    }
    expect(got.endsWith(c.ext!)).toBe(true);
    const stem = got.slice(0, -c.ext!.length);
    expect(stem.length).toBeGreaterThan(0);
    expect(stem.length).toBeLessThan(name.length - c.ext!.length);
    expect(stem.split(c.repeat!).every((part) => part === '')).toBe(true);
  });
});

describe('the rule', () => {
  it('cuts no character a reader sees as one', () => {
    expect(cutWhole('e\u0301e\u0301', 3)).toBe('e\u0301');
    expect(cutWhole('a👩‍💻', 3)).toBe('a');
    expect(cutWhole('🇦🇺🇳🇿', 3)).toBe('🇦🇺');
    expect(cutWhole('short', 80)).toBe('short');
  });

  it('never leaves a lone surrogate, so the name can cross to the native half', () => {
    const name = fileName(`${'a'.repeat(79)}📚📚.pdf`, 'file', 80);
    expect(name).toBe(`${'a'.repeat(76)}.pdf`);
    expect(name).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
  });

  it('keeps joiners only where they join', () => {
    expect(dropDisguises('\u200c👩\u200d💻\u200d')).toBe('👩\u200d💻');
  });
});
