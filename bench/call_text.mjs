#!/usr/bin/env node
// What making a call's text well formed adds to a call, and what reading a
// stored list as far as it can be read costs beside a plain parse. A call's
// arguments are stringified as they always were; the figures set the added
// pass beside that stringify for a 20 MB note in three shapes: plain prose,
// prose full of backslashes (LaTeX, Windows paths: the slower path), and
// prose with a lone surrogate every kilobyte, and runs of backslashes each
// ending in one (a hostile shape). Then a references list of
// 5,000 records read whole, with one record nested too deep, and cut short,
// beside JSON.parse of the same text. Medians of several runs, in Node's
// engine, not WebKit's; prints the figures and asserts nothing.
// Run: node bench/call_text.mjs   (from the repository root)
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { bundleModule, median } from './frontEnd.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
const MB = 20;

const time = (fn) => {
  const runs = [];
  for (let i = 0; i < RUNS; i += 1) {
    const start = performance.now();
    fn();
    runs.push(performance.now() - start);
  }
  return median(runs);
};
const ms = (value) => `${value.toFixed(1)} ms`;

const work = await mkdtemp(join(tmpdir(), 'tessel-bench-call-'));
try {
  const { wellFormedJson } = await bundleModule('src/platform/shell/core.ts', join(work, 'core'), 'core.mjs');
  const { readStoredJson } = await bundleModule('src/domain/notes/json.ts', join(work, 'json'), 'json.mjs');

  const prose = 'The marginal cost curve cuts average cost at its lowest point, so firms enter. ';
  const fill = (piece) => piece.repeat(Math.ceil((MB << 20) / piece.length)).slice(0, MB << 20);
  const notes = [
    ['plain prose', fill(prose)],
    ['prose with backslashes', fill('\\usepackage{amsmath} C:\\Users\\kim\\notes ' + prose)],
    ['a lone surrogate each kilobyte', fill(prose.repeat(13) + '\ud83d ')],
    ['backslashes, each run ending in a half', fill(`${'\\'.repeat(4096)}\ud83d`)],
  ];
  console.log(`call text of a ${MB} MB note (median of ${RUNS})`);
  for (const [what, text] of notes) {
    const args = { path: 'ECON1101/Week 03.md', contents: text };
    const stringify = time(() => JSON.stringify(args));
    const json = JSON.stringify(args);
    const made = time(() => wellFormedJson(json));
    console.log(`  ${what.padEnd(40)} stringify ${ms(stringify).padStart(9)}   well formed +${ms(made).padStart(9)}`);
  }

  const record = (i) => ({ id: `r:${i}`, url: `https://example.org/${i}`, title: `Page ${i}`, site: 'Example', author: 'Kim Lee', published: '2024-03-05', at: 1_765_000_000_000 + i, unit: 'ECON1101', session: null, note: 'Read for week 3' });
  const list = Array.from({ length: 5_000 }, (_, i) => record(i));
  const whole = JSON.stringify(list);
  const lists = [
    ['read whole', whole],
    ['one record nested 12 deep', JSON.stringify([...list.slice(0, 2_500), [[[[[[[[[[[[1]]]]]]]]]]]], ...list.slice(2_500)])],
    ['cut short', whole.slice(0, -40)],
  ];
  console.log(`a stored list of 5,000 references, ${(whole.length / 1024).toFixed(0)} KB (median of ${RUNS})`);
  for (const [what, text] of lists) {
    const parse = time(() => {
      try {
        JSON.parse(text);
      } catch {
        // a cut list does not parse
      }
    });
    const read = time(() => readStoredJson(text, 8));
    console.log(`  ${what.padEnd(40)} JSON.parse ${ms(parse).padStart(9)}   as far as it reads ${ms(read).padStart(9)}`);
  }
} finally {
  await rm(work, { recursive: true, force: true });
}
