#!/usr/bin/env node
// Extraction benchmark: a 200-page text PDF and a 100-slide deck read by the
// front end's extraction client (in this thread, as its fallback reads), cold
// and from its caches, with pdftotext (poppler-utils) on the same PDF run in
// turn as the reference, so the ratio holds on a busy machine.
// Run: node bench/extraction.mjs   (from the repository root)
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync, readdirSync, renameSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { performance } from 'node:perf_hooks';
import { median } from './frontEnd.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const web = join(here, '..', 'web');
const RUNS = 5;

async function bundle(out) {
  mkdirSync(out, { recursive: true });
  const entry = join(out, 'entry.ts');
  writeFileSync(
    entry,
    [
      "export { extractFile, setExtractionRuntime } from '@/domain/documents/extractClient';",
      "export { answer } from '@/domain/documents/extract.worker';",
      "export { makePdf, makePptx, PNG_1X1 } from '@/domain/documents/testing';",
      "export { setNotesEnv } from '@/domain/notes/env';",
    ].join('\n'),
  );
  const require = createRequire(join(web, 'package.json'));
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  await build({
    root: web,
    configFile: false,
    logLevel: 'silent',
    resolve: { alias: { '@': join(web, 'src') } },
    build: {
      outDir: join(out, 'dist'),
      emptyOutDir: true,
      minify: false,
      ssr: true,
      rollupOptions: { input: entry, output: { format: 'es', entryFileNames: 'extraction.mjs' } },
    },
    ssr: { noExternal: true, external: ['pdfjs-dist', 'mammoth', '@e965/xlsx', 'fflate', '@napi-rs/canvas'] },
  });
  // The bundle imports the reader packages by name: resolve them from web/.
  const file = join(out, 'dist', 'extraction.mjs');
  const text = readFileSync(file, 'utf8').replace(/from ["'](pdfjs-dist|mammoth|@e965\/xlsx|fflate)([^"']*)["']/g, (_, pkg, rest) =>
    `from ${JSON.stringify(pathToFileURL(require.resolve(pkg + rest)).href)}`,
  ).replace(/import\(["'](pdfjs-dist|mammoth|@e965\/xlsx|fflate)([^"']*)["']\)/g, (_, pkg, rest) =>
    `import(${JSON.stringify(pathToFileURL(require.resolve(pkg + rest)).href)})`,
  );
  writeFileSync(file, text);
  return import(pathToFileURL(file).href);
}

const ms = (x) => `${x.toFixed(1)} ms`;

async function timed(fn) {
  const t = performance.now();
  const value = await fn();
  return [performance.now() - t, value];
}

const tmp = mkdtempSync(join(tmpdir(), 'tessel-extract-bench-'));
try {
  const lib = await bundle(join(tmp, 'build'));
  const root = join(tmp, 'Tessel');
  const unit = join(root, 'PHYS1002', 'files');
  mkdirSync(unit, { recursive: true });

  const words = 'heat entropy energy system closed open work temperature pressure volume gas ideal cycle engine efficiency'.split(' ');
  let seed = 7;
  const word = () => words[(seed = (seed * 1103515245 + 12345) & 0x7fffffff) % words.length];
  const pages = Array.from({ length: 200 }, (_, p) =>
    Array.from({ length: 10 }, (_, l) => `${p + 1}.${l + 1} ` + Array.from({ length: 12 }, word).join(' ')),
  );
  const pdfPath = join(unit, 'thermo.pdf');
  writeFileSync(pdfPath, lib.makePdf(pages));
  const deckPath = join(unit, 'lectures.pptx');
  const slides = Array.from({ length: 100 }, (_, i) => ({
    n: i + 1,
    paragraphs: [`Slide ${i + 1}`, ...Array.from({ length: 8 }, () => Array.from({ length: 10 }, word).join(' '))],
    pictures: i % 5 === 0 ? [{ id: 'rId1', target: '../media/dot.png' }] : [],
  }));
  writeFileSync(deckPath, lib.makePptx(slides, { 'ppt/media/dot.png': lib.PNG_1X1 }));

  lib.setNotesEnv({
    files: {
      exists: async (p) => statSync(p, { throwIfNoEntry: false }) !== undefined,
      stat: async (p) => {
        const s = statSync(p);
        return { isFile: s.isFile(), isDirectory: s.isDirectory(), size: s.size, mtime: Math.floor(s.mtimeMs) };
      },
      readDir: async (p) => readdirSync(p, { withFileTypes: true }).map((d) => ({ name: d.name, isFile: d.isFile(), isDirectory: d.isDirectory(), isSymlink: d.isSymbolicLink() })),
      readText: async (p) => readFileSync(p, 'utf8'),
      readBytes: async (p) => new Uint8Array(readFileSync(p)),
      writeText: async (p, t) => writeFileSync(p, t),
      writeBytes: async (p, d) => writeFileSync(p, d),
      mkdir: async (p, o = {}) => void mkdirSync(p, o),
      remove: async (p) => rmSync(p),
      rename: async (a, b) => renameSync(a, b),
    },
    isDesktop: () => true,
    storedSetting: async (key) => (key === 'vaultPath' ? root : undefined),
    settingDefaults: async () => ({ vaultPath: root }),
    documentDir: async () => tmp,
    pickFolder: async () => null,
    storeSetting: async () => {},
    now: () => Date.now(),
  });
  const fresh = () => lib.setExtractionRuntime({ makeWorker: () => null, loadInline: async () => ({ answer: lib.answer }), timeoutMs: 600_000 });

  const hasPdftotext = spawnSync('pdftotext', ['-v']).status === 0;
  const pdftotext = () => execFileSync('pdftotext', ['-q', pdfPath, '-'], { maxBuffer: 64 << 20 }).toString();

  // The first read also loads the reader libraries into the thread.
  fresh();
  const [firstMs, firstPdf] = await timed(() => lib.extractFile(pdfPath, { cache: false }));
  if (firstPdf.truncated) throw new Error('the PDF should be read whole, as pdftotext reads it');
  console.log(`PDF: ${firstPdf.pages} pages, ${firstPdf.chars} characters, read whole`);
  console.log(`  first read, libraries loading included: ${ms(firstMs)}`);

  const cold = [];
  const reference = [];
  const memoryHit = [];
  const diskHit = [];
  for (let i = 0; i < RUNS; i += 1) {
    if (hasPdftotext) reference.push((await timed(async () => pdftotext()))[0]);
    fresh();
    rmSync(join(root, 'PHYS1002', '_extracted'), { recursive: true, force: true });
    cold.push((await timed(() => lib.extractFile(pdfPath)))[0]);
    memoryHit.push((await timed(() => lib.extractFile(pdfPath)))[0]);
    fresh();
    const [t, hit] = await timed(() => lib.extractFile(pdfPath));
    if (hit.source !== 'cache') throw new Error('the disk cache did not answer');
    diskHit.push(t);
  }
  console.log(`  cold (median of ${RUNS}): ${ms(median(cold))}`);
  if (hasPdftotext) {
    console.log(`  pdftotext on the same file: ${ms(median(reference))}`);
    console.log(`  ratio cold / pdftotext: ${(median(cold) / median(reference)).toFixed(2)}x (aim: within 3x)`);
  } else {
    console.log('  pdftotext not found (install poppler-utils): no reference figure');
  }
  console.log(`  from the memory cache: ${ms(median(memoryHit))}; from "_extracted" after a restart: ${ms(median(diskHit))} (aim: under 20 ms)`);

  const deckCold = [];
  const deckHit = [];
  let deck;
  for (let i = 0; i < RUNS; i += 1) {
    fresh();
    const [t, d] = await timed(() => lib.extractFile(deckPath));
    deck = d;
    deckCold.push(t);
    deckHit.push((await timed(() => lib.extractFile(deckPath)))[0]);
  }
  console.log(`Deck: ${deck.pages} slides, ${deck.chars} characters, ${deck.slides.reduce((n, s) => n + s.images.length, 0)} pictures`);
  console.log(`  cold (median of ${RUNS}): ${ms(median(deckCold))}; from the memory cache: ${ms(median(deckHit))} (decks are not written to disk)`);
} finally {
  rmSync(tmp, { recursive: true, force: true });
}
