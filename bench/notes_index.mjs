#!/usr/bin/env node
// Notes folder index benchmark: generates 10,000 Markdown notes (about 20 MB,
// with links and tags) in a temporary folder, builds the front end's index over
// them through a Node file adapter, and runs searches cold and warm. The
// index's first build, a rebuild with nothing changed and a rebuild with 10
// changed notes are each timed in turn with a plain walk, so the ratios hold
// on a busy machine. Then searches at 10,000 and 40,000 notes: scanning every
// note and through the term index, first and warm, with the term index's own
// build time and memory.
// Run: node bench/notes_index.mjs [notes] [search sizes, comma-separated]   (from the repository root)
import { appendFile, mkdtemp, mkdir, rename, rm, stat, utimes, writeFile } from 'node:fs/promises';
import { existsSync, lstatSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { bundleModule, median } from './frontEnd.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const COUNT = Number(process.argv[2] ?? 10_000);
const SEARCH_SIZES = (process.argv[3] ?? '10000,40000').split(',').map(Number);
const RUNS = Number(process.env.RUNS ?? 5);
setFlagsFromString('--expose-gc');
const collect = runInNewContext('gc');
const heap = () => {
  collect();
  collect();
  return process.memoryUsage().heapUsed;
};

// ------------------------------------------------------------ the notes folder
let seed = 12345;
const rand = () => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) / 0x7fffffff);
const pick = (list) => list[Math.floor(rand() * list.length)];
const WORDS = ('lecture theorem proof matrix vector gradient entropy protein enzyme market demand supply ' +
  'contract tort statute algorithm graph tree heap queue stack memory cache thread network packet ' +
  'revision summary example question answer definition lemma corollary function integral derivative')
  .split(' ');
const TAGS = ['exam', 'week-3/revision', 'todo', 'important', 'lab', 'reading', 'formula'];

const old = new Date(Date.now() - 3_600_000);
async function generate(root, from = 0, to = COUNT) {
  const paths = [];
  for (let i = from; i < to; i += 1) {
    const unit = `UNIT${String(i % 40).padStart(4, '0')}`;
    const week = `Week ${String((i % 13) + 1).padStart(2, '0')}`;
    paths.push(i % 10 === 0 ? `Notes/note-${i}.md` : `${unit}/Lectures/${week}/topic-${i}.md`);
  }
  let bytes = 0;
  const folders = new Set(paths.map((p) => dirname(join(root, p))));
  for (const f of folders) await mkdir(f, { recursive: true });
  for (let i = from; i < to; i += 1) {
    const lines = ['---', `tags: [${pick(TAGS)}, ${pick(TAGS)}]`, `title: "Topic ${i}"`, '---', '', `# Topic ${i}`, ''];
    for (let p = 0; p < 6; p += 1) {
      const words = Array.from({ length: 40 }, () => pick(WORDS));
      words.push(`[[topic-${Math.floor(rand() * to)}]]`, `#${pick(TAGS)}`);
      lines.push(words.join(' '), '');
    }
    const text = lines.join('\n');
    bytes += Buffer.byteLength(text);
    await writeFile(join(root, paths[i - from]), text);
    // A notes folder's notes were mostly written long before the app starts.
    await utimes(join(root, paths[i - from]), old, old);
  }
  return { bytes, paths };
}

// ------------------------------------------------------------ the index code, bundled for Node
const bundle = (out) => bundleModule('src/domain/notes/index.ts', out, 'notes.mjs');

// Reads and listings use the synchronous calls, as the plain walk does: the
// figures then compare the index's own work, not two ways of calling the disk.
// A listing looks up every entry, as the shell's does (its answer carries each
// entry's kind, size and time).
const info = (s) => ({ isFile: s.isFile(), isDirectory: s.isDirectory(), isSymlink: s.isSymbolicLink(), size: s.size, mtime: Math.floor(s.mtimeMs) });

// The change journal is the shell's own native one (bench_notes_journal, built
// with the benchmarks), spoken to over a pipe: its watcher runs on a thread of
// its own as in the app, and every take is a round trip.
const journalTool = join(here, '..', process.env.BUILD ?? 'build', 'bench', 'bench_notes_journal');
let journal = null;
function journalCall(line) {
  if (!journal) {
    const child = spawn(journalTool, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const waiting = [];
    createInterface({ input: child.stdout }).on('line', (answer) => waiting.shift()(JSON.parse(answer)));
    journal = { child, waiting };
  }
  return new Promise((resolve, reject) => {
    journal.waiting.push((answer) => (answer.err ? reject(new Error(answer.err)) : resolve(answer)));
    journal.child.stdin.write(`${line}\n`);
  });
}
/** Waits until the journal has answered everything asked of it so far. */
const settleJournal = () => (journal ? journalCall('settle').catch(() => undefined) : Promise.resolve());
const useJournal = existsSync(journalTool) && process.env.NO_JOURNAL === undefined;
/** The page's own reading of the journal's compact listings, bundled with the index code below. */
let journalListings = null;

const nodeFiles = {
  exists: async (p) => stat(p).then(() => true, () => false),
  stat: async (p) => {
    const s = statSync(p);
    return { isFile: s.isFile(), isDirectory: s.isDirectory(), size: s.size, mtime: Math.floor(s.mtimeMs) };
  },
  readDir: async (p) => readdirSync(p).map((name) => ({ name, ...info(lstatSync(join(p, name))) })),
  readText: async (p) => readFileSync(p, 'utf8'),
  readBytes: async (p) => new Uint8Array(readFileSync(p)),
  writeText: (p, t, o = {}) => writeFile(p, t, { flag: o.createNew ? 'wx' : o.append ? 'a' : 'w' }),
  writeBytes: (p, d, o = {}) => writeFile(p, d, { flag: o.createNew ? 'wx' : 'w' }),
  mkdir: (p, o = {}) => mkdir(p, o).then(() => undefined),
  remove: (p) => rm(p),
  ...(useJournal && {
    // As the shell's: the journal's start hands over the tree's listings,
    // turned into entries the way the page's file access turns them.
    watchChanges: async (folder, options = {}) => {
      const { id, listings } = await journalCall(`start ${[folder, ...(options.unlisted ?? [])].join('\t')}`);
      const feed = { take: () => journalCall(`take ${id}`), stop: () => journalCall(`stop ${id}`).then(() => undefined) };
      if (listings && process.env.NO_LISTINGS === undefined) feed.listings = journalListings(listings);
      return feed;
    },
  }),
  rename: (from, to) => rename(from, to),
};

// The anchor: a plain walk that reads every note and pulls out its links.
async function plainWalk(root) {
  let notes = 0;
  let links = 0;
  async function visit(dir) {
    for (const d of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, d.name);
      if (d.isDirectory()) await visit(p);
      else if (d.name.endsWith('.md')) {
        const text = readFileSync(p, 'utf8');
        notes += 1;
        links += (text.match(/\[\[[^\]\n]+\]\]/g) ?? []).length;
      }
    }
  }
  await visit(root);
  return { notes, links };
}

// What any index over the adapter pays before parsing: the walk (whose
// listings give each note's size and time, which the size limit and the
// modification time need) and the read, with the texts kept. The anchor reads
// without a look-up and keeps nothing.
async function ioFloor(root) {
  const kept = [];
  async function visit(dir) {
    for (const d of await nodeFiles.readDir(dir)) {
      const p = join(dir, d.name);
      if (d.isDirectory) await visit(p);
      else if (d.name.endsWith('.md')) {
        kept.push({ size: d.size, mtime: d.mtime, text: await nodeFiles.readText(p) });
      }
    }
  }
  await visit(root);
  return kept.length;
}

async function time(fn) {
  const t = performance.now();
  const value = await fn();
  return { ms: performance.now() - t, value };
}
const fmt = (ms) => `${ms.toFixed(1)} ms`;

const work = await mkdtemp(join(tmpdir(), 'tessel-notes-bench-'));
try {
  const root = join(work, 'Tessel');
  const { bytes, paths } = await generate(root);
  console.log(`notes folder: ${COUNT} notes, ${(bytes / 1e6).toFixed(1)} MB in ${root}`);
  const notes = await bundle(join(work, 'bundle'));
  ({ journalListings } = await bundleModule('src/platform/shell/fs.ts', join(work, 'fs-bundle'), 'fs.mjs'));
  notes.setNotesEnv({
    files: nodeFiles,
    isDesktop: () => true,
    storedSetting: async (key) => (key === 'vaultPath' ? root : undefined),
    settingDefaults: async () => ({}),
    documentDir: async () => work,
    pickFolder: async () => null,
    storeSetting: async () => {},
    now: () => Date.now(),
  });

  const floor = [];
  console.log(useJournal ? `change journal: the shell's own (${journalTool})` : 'change journal: none (every rebuild looks at every listing)');
  const cold = await time(() => notes.getIndex(true));
  console.log(`index build, first in process: ${fmt(cold.ms)} (${cold.value.notes.size} notes)`);

  const plain = [];
  const first = [];
  const deferred = [];
  const unchanged = [];
  const changed = [];
  let edit = 0;
  for (let i = 0; i < RUNS; i += 1) {
    plain.push((await time(() => plainWalk(root))).ms);
    floor.push((await time(() => ioFloor(root))).ms);
    notes.resetIndexCache();
    // A first build in a new process has no earlier feed to stop: let the
    // one just dropped finish stopping before the clock starts.
    await settleJournal();
    const built = await time(() => notes.getIndex(true));
    first.push(built.ms);
    // What a first build leaves for its first readers: every title and tag, and the backlinks.
    deferred.push((await time(() => {
      let n = 0;
      for (const note of built.value.notes.values()) n += note.title.length + note.tags.length;
      return n + built.value.backlinks.size;
    })).ms);
    plain.push((await time(() => plainWalk(root))).ms);
    unchanged.push((await time(() => notes.getIndex(true))).ms);
    for (let k = 0; k < 10; k += 1) {
      edit += 1;
      await appendFile(join(root, paths[(edit * 997) % paths.length]), `\nEdited ${edit} [[topic-${edit}]] #edited\n`);
    }
    plain.push((await time(() => plainWalk(root))).ms);
    changed.push((await time(() => notes.getIndex(true))).ms);
  }
  const anchor = median(plain);
  const vs = (ms) => `${fmt(ms)} (${(ms / anchor).toFixed(2)}x the plain walk)`;
  console.log(`plain walk-and-parse, median of ${plain.length} interleaved: ${fmt(anchor)}`);
  console.log(`walk (entries looked up) and read through the adapter, texts kept, median of ${RUNS}: ${vs(median(floor))}`);
  console.log(`index first build, median of ${RUNS}: ${vs(median(first))}`);
  console.log(`  then every title, tag and the backlinks read once, median of ${RUNS}: ${fmt(median(deferred))}`);
  console.log(`index rebuild, nothing changed, median of ${RUNS}: ${vs(median(unchanged))}`);
  console.log(`index rebuild, 10 notes changed, median of ${RUNS}: ${vs(median(changed))}`);
  console.log(`cached get within the window: ${fmt((await time(() => notes.getIndex())).ms)}`);

  // Today's count of cards due needs only the study sets and cards.md files:
  // read alone (the folder listed, those files read) against the whole index.
  for (let u = 0; u < 40; u += 1) {
    const unit = `UNIT${String(u).padStart(4, '0')}`;
    await mkdir(join(root, unit, 'Revise'), { recursive: true });
    await mkdir(join(root, unit, 'Lectures', 'Week 01'), { recursive: true });
    await writeFile(join(root, unit, 'Revise', 'set.md'), `# Set ${u}\n## Cards\n### Q${u}\nA${u}\n`);
    await writeFile(join(root, unit, 'Lectures', 'Week 01', 'cards.md'), `## Old ${u}\nBack\n`);
  }
  const deckFile = (path) => /(?:^|\/)revise\/[^/]+\.md$/i.test(path) || /\/cards\.md$/i.test(path);
  const alone = [];
  const whole = [];
  let deckNotes = 0;
  for (let i = 0; i < RUNS; i += 1) {
    notes.resetIndexCache();
    await settleJournal();
    const read = await time(() => notes.notesWhere(deckFile));
    alone.push(read.ms);
    deckNotes = read.value.length;
    notes.resetIndexCache();
    await settleJournal();
    whole.push((await time(async () => [...(await notes.getIndex(true)).notes.values()].filter((n) => deckFile(n.path)))).ms);
  }
  notes.resetIndexCache();
  await settleJournal();
  console.log(`cards-due notes (${deckNotes} of ${COUNT + 80}), median of ${RUNS}: read alone ${fmt(median(alone))}, through a first index build ${fmt(median(whole))}`);


  // ---------------------------------------------------------------- search
  const queries = ['theorem', 'gradient proof', 'topic 42', 'zzz nothing', 'week revision exam', 'orem', 'ma', 'the', '[[topic-12', '#exam lemma', 'Week 03/topic'];
  let have = COUNT;
  for (const size of SEARCH_SIZES) {
    if (size > have) {
      await generate(root, have, size);
      have = size;
    }
    if (size < have) continue;
    console.log(`-- search over ${size} notes`);
    notes.resetIndexCache();
    notes.resetTermIndex();
    let index = await notes.getIndex(true);
    for (const note of index.notes.values()) note.title; // parsed once, as any reader would
    const scanFirst = await time(() => notes.scanIndex(index, queries[0]));
    const before = heap();
    // Far behind, the first search scans (lower-casing each note for this
    // search only) and the term index takes the notes in slices after it.
    const fastFirst = await time(() => notes.searchIndex(index, queries[0]));
    const catchUp = await time(() => notes.termIndexSettled());
    const termBytes = heap() - before;
    const { words, postings } = notes.termIndexOf(index).size();
    const rebuilt = await time(() => {
      notes.resetTermIndex();
      return notes.termIndexOf(index);
    });
    console.log(`first search "${queries[0]}": scan ${fmt(scanFirst.ms)} (lower-cases every note once, keeping it); term index ${fmt(fastFirst.ms)} (scans, keeping nothing)`);
    console.log(`term index: ${fmt(catchUp.ms)} in the background after that first search (${fmt(rebuilt.ms)} built at once), ${(termBytes / 1e6).toFixed(1)} MB of heap (${words} distinct words, ${postings} word-note entries)`);
    let slowest = 0;
    for (const q of queries) {
      const scan = [];
      const fast = [];
      let hits = 0;
      for (let i = 0; i < RUNS; i += 1) {
        scan.push((await time(() => notes.scanIndex(index, q))).ms);
        const r = await time(() => notes.searchIndex(index, q));
        fast.push(r.ms);
        hits = r.value.length;
      }
      slowest = Math.max(slowest, median(fast));
      console.log(`search "${q}", warm median: scan ${fmt(median(scan))}, term index ${fmt(median(fast))} (${hits} hits)`);
    }
    console.log(`slowest warm search through the term index: ${fmt(slowest)}${size >= 40_000 ? (slowest < 50 ? ' (under 50 ms)' : ' (NOT under 50 ms)') : ''}`);
    for (let k = 0; k < 10; k += 1) {
      edit += 1;
      await appendFile(join(root, paths[(edit * 997) % paths.length]), `\nEdited ${edit} [[topic-${edit}]] #edited\n`);
    }
    index = await notes.getIndex(true);
    const update = await time(() => notes.termIndexOf(index));
    console.log(`term index brought up to date after 10 notes changed: ${fmt(update.ms)}`);
  }
} finally {
  journal?.child.stdin.end();
  await rm(work, { recursive: true, force: true });
}
