// Every writer of a file name, held to the table of names the native half is
// held to as well: the safety all writers share, and each writer's own rule.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it } from 'vitest';
import { checkName } from '@/features/brain/noteRules';
import { safeName as importName } from '@/features/units/notesImport';
import { cleanFileName } from '@/domain/ai/projects/folderFiles';
import { savedName } from '@/domain/assistant/attachments/attachments';
import { artifactFileName } from '@/domain/assistant/artifacts/artifactStore';
import { addFile, addedName, cleanDownloadName, createWorkspace } from '@/domain/assignments/workspace';
import { installTestEnv } from './testing';
import { cutWhole, dropDisguises, NAME_BYTES, utf8Length } from './names';
import { safeName } from './values';

interface Case {
  why: string;
  name: string;
  expect: string;
}
interface Particular {
  why: string;
  name: string;
  expect: Record<string, string | null>;
  /** What a second pass makes of the name, for a writer whose rule does not settle at once. */
  again?: Record<string, string>;
}
interface Long {
  why: string;
  repeat: string;
  times: number;
  ext: string;
}

const here = dirname(fileURLToPath(import.meta.url));
const table = JSON.parse(readFileSync(join(here, '../../../../tests/fixtures/names.json'), 'utf8')) as {
  safety: Case[];
  particular: Particular[];
  long: Long[];
};

/** A writer's name for a given name, or null when it refuses it with a sentence. */
type Writer = (name: string) => string | null | Promise<string | null>;

const refusing = (write: () => string): string | null => {
  try {
    return write();
  } catch (error) {
    // A refusal always says why.
    expect((error as Error).message.trim()).not.toBe('');
    return null;
  }
};

/**
 * Each writer under its id in the table, with the extensions it writes (when
 * it limits them) and the most characters it takes before refusing instead of
 * cutting.
 */
const writers: { id: string; write: Writer; exts?: string[]; refusesOver?: number; cutsExtension?: boolean }[] = [
  // A folder's name as much as a file's: cut at its length, extension and all.
  { id: 'notes', write: (n) => safeName(n), cutsExtension: true },
  { id: 'files', write: (n) => addedName(n) },
  { id: 'download', write: (n) => cleanDownloadName(n) },
  { id: 'attachment', write: (n) => savedName(n) },
  { id: 'import', write: (n) => refusing(() => importName(n)), exts: ['.md', '.txt', '.docx', '.pdf'] },
  {
    id: 'note',
    write: (n) => {
      const checked = checkName(n);
      if ('error' in checked) {
        expect(checked.error).not.toBe('');
        return null;
      }
      return `${checked.name}.md`;
    },
    exts: ['.md'],
    refusesOver: 100,
  },
  {
    id: 'project',
    write: (n) => {
      const { stem, ext } = cleanFileName(n);
      return ext ? `${stem}.${ext}` : stem;
    },
  },
  { id: 'artifact', write: (n) => artifactFileName(n.replace(/\.md$/, '')), exts: ['.md'] },
];

const WS = 'ABCD1234/Assignments/Essay';
const BYTES = new TextEncoder().encode('data');

beforeEach(async () => {
  installTestEnv();
  await createWorkspace('ABCD1234', 'Essay', {});
});

const extOf = (name: string) => name.slice(name.lastIndexOf('.'));
const wellFormed = (text: string) => !/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);

describe.each(writers)('$id', ({ id, write, exts, refusesOver, cutsExtension }) => {
  const shared = table.safety.filter((c) => !exts || exts.includes(extOf(c.expect)));
  it.each(shared)('$why', async (c) => {
    const got = await write(c.name);
    expect(got).toBe(c.expect);
    expect(await write(got!)).toBe(got);
  });

  const own = table.particular.filter((c) => id in c.expect);
  if (own.length) {
    it.each(own)('$why', async (c) => {
      const got = await write(c.name);
      expect(got).toBe(c.expect[id]);
      if (got !== null) expect(await write(got)).toBe(c.again?.[id] ?? got);
    });
  }

  const long = table.long.filter((c) => !exts || exts.includes(c.ext));
  it.each(long)('$why', async (c) => {
    const name = c.repeat.repeat(c.times) + c.ext;
    const got = await write(name);
    if (refusesOver !== undefined && Array.from(name.slice(0, -c.ext.length)).length > refusesOver) {
      expect(got).toBeNull();
      return;
    }
    expect(got).not.toBeNull();
    const written = got as string;
    expect(utf8Length(written)).toBeLessThanOrEqual(NAME_BYTES);
    expect(wellFormed(written)).toBe(true);
    expect(await write(written)).toBe(written);
    if (cutsExtension) {
      expect(written.split(c.repeat).every((part) => part === '')).toBe(true);
      return;
    }
    expect(written.endsWith(c.ext)).toBe(true);
    const stem = written.slice(0, -c.ext.length);
    expect(stem.length).toBeGreaterThan(0);
    expect(stem.split(c.repeat).every((part) => part === '')).toBe(true);
  });
});

describe('adding a file to a workspace', () => {
  it.each([
    ['📚'.repeat(70) + '.pdf', '.pdf'],
    ['线'.repeat(99) + '.md', '.md'],
  ])('writes %s within the bytes a name may take', async (name, ext) => {
    const { rel } = await addFile(WS, name, BYTES);
    const written = rel.slice('files/'.length);
    expect(utf8Length(written)).toBeLessThanOrEqual(NAME_BYTES);
    expect(written.endsWith(ext)).toBe(true);
    // Its numbered names fit too.
    const second = (await addFile(WS, name, BYTES)).rel.slice('files/'.length);
    expect(second).toBe(written.replace(ext, `-2${ext}`));
    expect(utf8Length(second)).toBeLessThanOrEqual(NAME_BYTES);
  });
});

// A small seeded generator, so a failure names the seed that shows it.
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The pieces random names are made of: what the rules treat differently. */
const PIECES = [
  'a', 'Z', '7', ' ', '  ', '.', '..', '-', '_', ':', '/', '\\', '#', '\t', '\u0001', 'con', 'LPT1',
  'é', 'e\u0301', '线', 'ب', 'क्', '\u200d', '\u200c', '\u200b', '\u202e', '\ufeff', '\u00ad',
  '📚', '👩\u200d💻', '👍🏽', '🇦🇺', '🏴\udb40\udc67\udb40\udc62\udb40\udc73\udb40\udc63\udb40\udc74\udb40\udc7f',
  '.pdf', '.md', '.txt', '.docx', '.tar.gz', ' .pdf', '.thisisnotanext', '!!!',
];

function randomName(next: () => number): string {
  const count = Math.floor(next() * 120);
  let name = '';
  for (let i = 0; i < count; i += 1) name += PIECES[Math.floor(next() * PIECES.length)];
  return name;
}

describe('each rule applied to its own output changes nothing', () => {
  it.each(writers.map((w) => [w.id, w.write] as const))('%s', async (_, write) => {
    for (let seed = 1; seed <= 400; seed += 1) {
      const name = randomName(random(seed));
      const once = await write(name);
      if (once === null) continue;
      expect(utf8Length(once), `seed ${seed}`).toBeLessThanOrEqual(NAME_BYTES);
      expect(wellFormed(once), `seed ${seed}`).toBe(true);
      expect(await write(once), `seed ${seed}: ${JSON.stringify(name)}`).toBe(once);
    }
  });
});

describe('the shared safety', () => {
  it('cuts no character a reader sees as one, by characters and by bytes', () => {
    expect(cutWhole('e\u0301e\u0301', 3)).toBe('e\u0301');
    expect(cutWhole('a👩‍💻', 3)).toBe('a');
    expect(cutWhole('🇦🇺🇳🇿', 3)).toBe('🇦🇺');
    expect(cutWhole('short', 80)).toBe('short');
    expect(cutWhole('线线线', 80, 7)).toBe('线线');
    expect(cutWhole('a📚', 80, 4)).toBe('a');
    expect(cutWhole('📚'.repeat(99), 99)).toBe('📚'.repeat(63));
  });

  it('keeps joiners only where a script or an emoji needs them', () => {
    expect(dropDisguises('\u200c👩\u200d💻\u200d')).toBe('👩\u200d💻');
    expect(dropDisguises('re\u200dport')).toBe('report');
    expect(dropDisguises('ب\u200cه')).toBe('ب\u200cه');
    expect(dropDisguises('a\u200d💻')).toBe('a💻');
  });
});
