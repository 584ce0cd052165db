#!/usr/bin/env node
// Streamed answers as the student sees them: the Claude stand-in streams each
// answer in 2 KB pieces, as a model does, into the chat of the Ask Pim panel
// and then of the Pim page, and the page draws it piece by piece. Printed per
// answer: the longest task on the page's thread from the question until the
// answer stands finished (a PerformanceObserver for 'longtask' where WebKit
// has one, else the gaps of a setTimeout(0) heartbeat), how many tasks ran
// over 200 ms, and whether the answer's every word is on the page in order
// once it is done. A small ordinary answer, streamed the same way in the same
// run, is the control; each line gives its ratio to it. Asserts nothing.
//
//   scripts/with-session.sh node bench/streamed_answers.mjs
import { createRequire } from 'node:module';
import { startWithClaudeKey, invokeFromPage, until } from '../e2e/harness.mjs';
import { startClaudeStandin, text, turn } from '../e2e/standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const CHUNK = 2_000;
// Each answer is streamed this many times: one busy moment of a shared machine can make any single gap.
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

const divs = '<div>x</div>\n'.repeat(Math.floor(250_000 / 13));
let deepList = '';
for (let i = 0; i < 400; i += 1) deepList += `${'  '.repeat(i)}- item ${i}\n`;
const quotes = `${'>'.repeat(5000)} deep`;
// A long numbered list whose items hold points indented four spaces, as models write plans.
const steps = Array.from({ length: 600 }, (_, i) => `${i + 1}. Step ${i + 1}: read the brief and note what it asks for\n    - a point under step ${i + 1}, with words enough to wrap`).join('\n');
const control = 'The essay is due on **Friday 14 March** at 5 pm.\n\n- Submit it through Canvas\n- Keep it under 2,000 words\n\nAsk your tutor if you need more time.';

const ANSWERS = [
  ['small answer (control)', control],
  ['250 KB answer of <div>', divs],
  ['400-deep list', deepList],
  ['5,000 nested quotes', quotes],
  ['600-item list with sub-points', steps],
];

/** The words a student should read, in order: markup and marks taken out. */
const words = (s) => s.replace(/<[^>]*>/g, ' ').match(/[A-Za-z0-9]+/g) ?? [];

// Starts the page's own watch: long tasks where reported, and a heartbeat.
const START_WATCH = `
  const w = { gaps: [], longTasks: [], running: true, last: performance.now() };
  if (typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    w.observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) w.longTasks.push(e.duration); });
    w.observer.observe({ type: 'longtask' });
  }
  const beat = () => {
    const now = performance.now();
    w.gaps.push(now - w.last);
    w.last = now;
    if (w.running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  window.__benchWatch = w;`;

// Stops the watch once the page has had a turn after the answer finished.
const STOP_WATCH = `
  const done = arguments[arguments.length - 1];
  const w = window.__benchWatch;
  setTimeout(() => {
    w.running = false;
    w.observer?.disconnect();
    done({ longest: Math.max(0, ...w.gaps), over200: w.gaps.filter((g) => g > 200).length, beats: w.gaps.length, longTasks: w.longTasks });
  }, 50);`;

// The number of answers and whether the last has finished streaming; with
// `withText`, its text as read on screen (read only after the watch, as it
// lays the whole answer out).
const LAST_ANSWER = `
  const [where, withText] = arguments;
  const root = document.querySelector(where);
  const answers = root ? root.querySelectorAll('article[aria-label="Pim\\'s answer"]') : [];
  const article = answers[answers.length - 1];
  if (!article) return { count: 0, done: false };
  // Finished: no longer streaming, and every piece drawn.
  const done = [...article.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Remember this') && !article.querySelector('[aria-busy=true]');
  const body = withText ? article.querySelector('.prose-tessel') : null;
  return { done, count: answers.length, text: body ? body.innerText : '' };`;

async function sendAndWatch(driver, standin, where, answer) {
  const box = await until(() => driver.findElements(By.css(`${where} textarea[aria-label="Message Pim"]`)).then((f) => f[0] ?? null), 'the composer');
  const before = (await driver.executeScript(LAST_ANSWER, where, false)).count;
  standin.enqueue(turn(text(answer), { chunk: CHUNK }));
  await driver.executeScript(START_WATCH);
  const started = Date.now();
  await box.sendKeys('Tell me everything.', Key.ENTER);
  await until(
    async () => {
      for (const b of await driver.findElements(By.css('[role=dialog][aria-modal=true] button'))) if ((await b.getText()) === 'Send') await b.click();
      const last = await driver.executeScript(LAST_ANSWER, where, false);
      return last.count > before && last.done;
    },
    'the answer to finish',
    300_000,
  );
  const took = Date.now() - started;
  const watch = await driver.executeAsyncScript(STOP_WATCH);
  const shown = await driver.executeScript(LAST_ANSWER, where, true);
  const want = words(answer);
  const got = words(shown.text);
  const whole = want.length === got.length && want.every((w, i) => w === got[i]);
  return { ...watch, took, whole, wanted: want.length, drawn: got.length };
}

async function newChat(driver, where) {
  // A fresh chat for each answer, so one answer's page does not weigh on the next.
  await driver.executeScript(
    `const root = document.querySelector(arguments[0]) || document;
     const b = [...document.querySelectorAll('button')].find((x) => ['New conversation', 'New chat'].includes(x.getAttribute('aria-label') || x.textContent.trim()) && !x.disabled);
     if (b) b.click();`,
    where,
  );
  await until(async () => (await driver.executeScript(LAST_ANSWER, where, false)).count === 0, 'an empty chat');
}

const standin = await startClaudeStandin();
const { app, home, stored } = await startWithClaudeKey(standin);
const { driver } = app;
try {
  if ('err' in stored) throw new Error(`no keychain in this session: ${stored.err}`);
  await driver.manage().setTimeouts({ script: 300_000 });

  const surfaces = [
    [
      'Ask Pim panel',
      '#agent-panel',
      async () => {
        await (await until(() => driver.findElements(By.css('button[aria-label="Ask Pim"]')).then((f) => f[0] ?? null), 'the Ask Pim button')).click();
        await until(() => driver.executeScript("const p = document.querySelector('#agent-panel'); return !!p && !p.textContent.includes('Pim is not set up yet')"), 'the panel to see the key');
      },
    ],
    [
      'Pim page',
      'main',
      async () => {
        await driver.executeScript("document.querySelector('#agent-panel button[aria-label=\"Close Pim\"]')?.click(); window.location.hash = '#/pim'");
        await until(() => driver.executeScript("return location.hash.startsWith('#/pim') && !!document.querySelector('main textarea[aria-label=\"Message Pim\"]')"), 'the Pim page');
      },
    ],
  ];
  for (const [surface, where, open] of surfaces) {
    await open();
    console.log(`-- ${surface}, answers streamed in ${CHUNK / 1000} KB pieces`);
    let controlLongest = null;
    for (const [name, answer] of ANSWERS) {
      const rounds = [];
      for (let round = 0; round < ROUNDS; round += 1) {
        await newChat(driver, where);
        rounds.push(await sendAndWatch(driver, standin, where, answer));
      }
      const longest = rounds.map((r) => (r.longTasks.length ? Math.max(r.longest, ...r.longTasks) : r.longest));
      const median = [...longest].sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];
      if (controlLongest === null) controlLongest = median;
      const observed = rounds.some((r) => r.longTasks.length) ? `longtask entries ${rounds.map((r) => r.longTasks.length).join('/')}` : 'longtask: not reported by this WebKit, heartbeat gaps';
      console.log(
        `${name} (${(answer.length / 1000).toFixed(1)} KB): longest page task ${longest.map((l) => l.toFixed(0)).join('/')} ms (median ${median.toFixed(0)}, ${(median / Math.max(controlLongest, 1)).toFixed(1)}x the control), ` +
          `tasks over 200 ms: ${rounds.map((r) => r.over200).join('/')}, streamed and drawn in ${rounds.map((r) => r.took).join('/')} ms; ${observed}; ` +
          `shown whole: ${rounds.every((r) => r.whole) ? 'yes' : `no (${rounds.map((r) => `${r.drawn} of ${r.wanted} words`).join(', ')})`}`,
      );
    }
  }
} finally {
  await invokeFromPage(driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app.quit();
  home.dispose();
  await standin.close();
}
