#!/usr/bin/env node
// Whether a semester of lecture sessions fits the web view's local storage.
// The week session store keeps every lecture's notes and transcript under one
// local-storage key, and the engine limits the page's whole local storage.
// This measures that limit in the running application (the longest value one
// key takes, in plain English text and in text with one typographic quote in
// it, which the engine may count at two bytes a character), then builds the
// store's text for a semester and tries to keep it, in three sizes of lecture.
// Prints figures; asserts nothing.
//
//   node bench/session_quota.mjs     (inside scripts/with-session.sh)
import { makeHome, finishedSetup, openWorkspaceAt } from '../e2e/harness.mjs';

const UNITS = Number(process.env.BENCH_UNITS ?? 4);
const WEEKS = Number(process.env.BENCH_WEEKS ?? 12);
const NOTES_WORDS = Number(process.env.BENCH_NOTES_WORDS ?? 1_500);
// Spoken English in a lecture, as on-device dictation writes it down.
const WORDS_A_MINUTE = 140;
const SEGMENT_WORDS = 14;

const VOCABULARY = (
  'the of and to a in is that for it as was with be by on not this are or from at which but have an they more one ' +
  'cell membrane protein transport gradient energy enzyme reaction equilibrium concentration diffusion osmosis ' +
  'structure function example question important remember because therefore however particular process system'
).split(' ');

function words(n, seed) {
  const out = [];
  let x = seed;
  for (let i = 0; i < n; i += 1) {
    x = (x * 1103515245 + 12345) & 0x7fffffff;
    out.push(VOCABULARY[x % VOCABULARY.length]);
  }
  return out;
}

/** A lecture transcript: one stamped line per finished segment, as the page appends them. */
function transcript(minutes, seed) {
  const all = words(minutes * WORDS_A_MINUTE, seed);
  const lines = [];
  for (let i = 0; i < all.length; i += SEGMENT_WORDS) lines.push(`[Slide ${1 + Math.floor(i / 300)}] ${all.slice(i, i + SEGMENT_WORDS).join(' ')}`);
  return lines.join('\n');
}

/** Notes in paragraphs of about 60 words, each stamped with its slide. */
function notes(n, seed) {
  const all = words(n, seed);
  const paragraphs = [];
  for (let i = 0; i < all.length; i += 60) paragraphs.push(`${all.slice(i, i + 60).join(' ')} [Slide ${1 + i / 60}]`);
  return paragraphs.join('\n\n');
}

function semester(minutes) {
  const map = {};
  for (let u = 0; u < UNITS; u += 1) {
    const unit = `UNIT${1000 + u}`;
    for (let week = 1; week <= WEEKS; week += 1) {
      map[`${unit}|lecture|${week}`] = {
        unit, week, kind: 'lecture', sessionPath: null, updatedAt: Date.now(),
        notes: notes(NOTES_WORDS, u * 100 + week), transcript: transcript(minutes, u * 1000 + week), slides: null, generated: {},
      };
    }
  }
  return JSON.stringify(map);
}

// The longest value the page's local storage takes under one key, found by halving.
const PROBE = `
  const [fill] = arguments;
  localStorage.clear();
  let low = 0, high = 64 << 20;
  while (high - low > 1024) {
    const mid = Math.floor((low + high) / 2);
    try {
      localStorage.setItem('probe', fill.repeat(Math.ceil(mid / fill.length)).slice(0, mid));
      low = mid;
    } catch {
      high = mid;
    }
    localStorage.removeItem('probe');
  }
  return low;`;

const KEEP = `
  const [text] = arguments;
  localStorage.clear();
  try {
    localStorage.setItem('tessel-notes', text);
    return localStorage.getItem('tessel-notes') === text ? 'kept' : 'read back differs';
  } catch (error) {
    return String(error && error.name);
  } finally {
    localStorage.clear();
  }`;

const home = finishedSetup(makeHome());
const app = await openWorkspaceAt(home, null);
try {
  const { driver } = app;
  const ascii = await driver.executeScript(PROBE, 'abcdefghij');
  const wide = await driver.executeScript(PROBE, 'abcdefghi\u2019');
  const mib = (n) => (n / (1 << 20)).toFixed(2);
  console.log(`local storage limit, plain text:           ${ascii} characters (${mib(ascii)} Mi)`);
  console.log(`local storage limit, with a curly quote:    ${wide} characters (${mib(wide)} Mi)`);
  console.log(`a semester: ${UNITS} units, ${WEEKS} weeks, one lecture a week, ${NOTES_WORDS} words of notes each`);
  for (const minutes of [50, 90, 120]) {
    const text = semester(minutes);
    const quoted = text.replace('the', 'the\u2019');
    const outcome = await driver.executeScript(KEEP, text);
    const outcomeQuoted = await driver.executeScript(KEEP, quoted);
    console.log(
      `  ${String(minutes).padStart(3)}-minute lectures: store text ${text.length} characters (${mib(text.length)} Mi, ` +
        `${(text.length / ascii).toFixed(2)} of the plain limit): ${outcome}; with one curly quote: ${outcomeQuoted}`,
    );
  }
} finally {
  await app.quit();
  home.dispose();
}
