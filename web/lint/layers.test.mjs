// @vitest-environment node
// The layer rule through the real lint configuration: each case lints a file
// that need not exist (ESLint reads the text and takes the path on trust), so
// the tree is never touched while other tests walk it.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ESLint } from 'eslint';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { breach, strays } from './layers.mjs';

const web = join(import.meta.dirname, '..');
// Import circles need the whole graph parsed and are not what is checked here.
const eslint = new ESLint({ cwd: web, overrideConfig: { rules: { 'import/no-cycle': 'off' } } });

async function layerErrors(path, code) {
  const [result] = await eslint.lintText(code, { filePath: join(web, path) });
  return result.messages.filter((m) => m.ruleId === 'tessel/layers' || m.fatal).map((m) => m.message);
}

describe('the layer rule in lint', () => {
  // Loading the configuration and its parsers is the slow part, and happens once.
  beforeAll(() => eslint.lintText('', { filePath: join(web, 'src/ui/warm.ts') }), 120_000);

  it.each([
    ['a seventh top-level folder, even one importing a feature', 'src/lib/x.ts', "import '@/features/today/TodayPage';", /src\/lib\/ is not a layer/],
    ['a loose file in src/', 'src/main.tsx', "export const x = 1;", /src\/main\.tsx lies outside the layers/],
    ['a file beside the domain modules', 'src/domain/x.ts', "export const x = 1;", /holds modules in folders/],
    ['a domain module missing from the order', 'src/domain/newthing/x.ts', "export const x = 1;", /no place in DOMAIN_ORDER/],
    ['the UI kit importing a folder outside the layers', 'src/ui/y.ts', "import { x } from '@/lib/x';\nexport const y = x;", /no layer holds: src\/lib\/ is not a layer/],
    ['the UI kit importing the domain', 'src/ui/y.ts', "export { ROOT } from '../domain/notes/env';", /ui\/ imports domain\//],
    ['the platform importing the UI kit', 'src/platform/y.ts', "import { cn } from '@/ui/cn';\nexport const y = cn;", /platform\/ imports ui\//],
    ['a part importing a feature', 'src/parts/composer/y.ts', "export const y = () => import('@/features/today/TodayPage');", /parts\/ imports features\//],
    ['a feature importing another', 'src/features/today/y.ts', "import '@/features/brain/BrainPage';", /never imports another feature/],
    ['a domain module importing a later one', 'src/domain/notes/y.ts', "import type { X } from '@/domain/assistant/x';\nexport type Y = X;", /later in the domain order/],
    ['production code importing a test helper', 'src/features/today/y.ts', "import { ROOT } from '@/domain/notes/testing';\nexport const y = ROOT;", /testing\.ts helps tests only/],
    ['production code importing the test setup', 'src/app/y.ts', "import '@/test/setup';", /never imports a test/],
    ['a test helper breaking its layer', 'src/domain/notes/testing.ts', "import '@/features/today/TodayPage';", /domain\/ imports features\//],
    ['a test helper outside the layers', 'src/lib/testing.ts', "export const x = 1;", /src\/lib\/ is not a layer/],
    ['production code reaching out of src/', 'src/domain/notes/y.ts', "import '../../../../e2e/standins/claude.mjs';", /only from web\/src/],
  ])('reports %s', async (_, path, code, expected) => {
    const errors = await layerErrors(path, code);
    expect(errors).toEqual([expect.stringMatching(expected)]);
  });

  it.each([
    ['the app importing a feature', 'src/app/router/y.ts', "import '@/features/today/TodayPage';"],
    ['a feature importing its own files, a part and the domain', 'src/features/today/y.ts', "import './TodayPage';\nimport '@/parts/composer/Composer';\nimport '@/domain/notes/env';"],
    ['a domain module importing an earlier one and the UI kit', 'src/domain/assistant/y.ts', "import '@/domain/notes/env';\nimport '../ai/problems';\nimport '@/ui';"],
    ['a test importing across layers and a helper', 'src/ui/y.test.ts', "import '@/features/today/TodayPage';\nimport '@/domain/notes/testing';"],
    ['a test helper importing another helper and the test stand-ins', 'src/domain/canvas/testing.ts', "import '@/domain/notes/testing';\nimport '../../../../e2e/standins/canvas.mjs';"],
    ['a worker imported with a query', 'src/domain/documents/y.ts', "import url from './extract.worker.ts?worker&url';\nexport const y = url;"],
  ])('allows %s', async (_, path, code) => {
    expect(await layerErrors(path, code)).toEqual([]);
  });
});

describe('what src/ may hold', () => {
  const dir = mkdtempSync(join(tmpdir(), 'layers-'));
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('names every folder and file no layer claims, and domain modules out of the order', () => {
    for (const d of ['app', 'ui', 'test', 'lib', 'domain/notes', 'domain/extra']) mkdirSync(join(dir, d), { recursive: true });
    writeFileSync(join(dir, 'index.css'), '');
    expect(strays(dir).sort()).toEqual([
      expect.stringMatching(/^domain\/extra has no place in DOMAIN_ORDER/),
      expect.stringMatching(/^src\/index\.css is not a layer/),
      expect.stringMatching(/^src\/lib\/ is not a layer/),
    ]);
  });

  it('finds nothing to place in the real tree', () => {
    expect(strays()).toEqual([]);
  });
});

describe('the shared judgement', () => {
  it.each([
    ['features/today/a.ts', 'features/today/b', null],
    ['ui/a.ts', 'platform/shell/core', null],
    ['ui/a.ts', 'ui/cn', null],
    ['domain/ai/a.ts', 'domain/ai/claude/x', null],
    ['parts/composer/a.tsx', 'parts/deadlines/b', null],
    ['app/a.ts', 'lib/x', 'Imports lib/x'],
    ['domain/semester/a.ts', 'domain/notes/x', 'later in the domain order'],
    ['features/today/a.ts', 'app/router/registry', 'features/ imports app/'],
  ])('%s importing %s', (from, to, expected) => {
    const why = breach(from, to);
    if (expected === null) expect(why).toBeNull();
    else expect(why).toContain(expected);
  });
});
