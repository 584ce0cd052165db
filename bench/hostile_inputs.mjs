#!/usr/bin/env node
// Large and hostile inputs in the running application: the longest task the
// page runs while it reads a timetable feed of 46,000 daily-repeating events
// (just under the 5 MB fetch cap), and while it reads and draws a 250 KB
// answer of <div> blocks and a 400-deep nested list, a few pieces a task as
// the chat does. Task lengths come from a PerformanceObserver for 'longtask'
// where WebKit has one, else from the gaps of a setTimeout(0) heartbeat,
// shown beside the same heartbeat over an idle page: on a busy machine the
// gaps up to that line are the machine's. "full" says whether every word of
// the answer was drawn. Prints the figures; asserts nothing.
//
//   node bench/hostile_inputs.mjs     (inside scripts/with-session.sh)
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted } from '../e2e/harness.mjs';

const EVENTS = Number(process.env.BENCH_EVENTS ?? 46_000);
// Each input is measured this many times, as one busy moment of a shared machine can make any single gap.
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 3);

function feed() {
  const lines = ['BEGIN:VCALENDAR', 'VERSION:2.0'];
  for (let i = 0; i < EVENTS; i += 1) {
    const day = String(1 + (i % 28)).padStart(2, '0');
    lines.push('BEGIN:VEVENT', `UID:c${i}`, `DTSTART:202603${day}T${String(8 + (i % 10)).padStart(2, '0')}0000`, 'RRULE:FREQ=DAILY', `SUMMARY:UNIT${1000 + (i % 400)} Class`, 'END:VEVENT');
  }
  lines.push('END:VCALENDAR');
  return lines.join('\r\n');
}

// Runs `work` (an async function's body given `m`, the module, and `arg`) in
// the page while a heartbeat records how long the page went without a turn.
const measure = (work) => `
  const [feature, arg, done] = arguments;
  const gaps = [];
  const longTasks = [];
  let observer = null;
  if (typeof PerformanceObserver !== 'undefined' && (PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
    observer = new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); });
    observer.observe({ type: 'longtask' });
  }
  let running = true;
  let last = performance.now();
  const beat = () => {
    const now = performance.now();
    gaps.push(now - last);
    last = now;
    if (running) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  const started = performance.now();
  window.__tesselFeatures[feature]()
    .then((m) => (async () => { ${work} })())
    .then((result) => {
      const total = performance.now() - started;
      setTimeout(() => {
        running = false;
        observer?.disconnect();
        done({ result, total, longest: Math.max(0, ...gaps), over200: gaps.filter((g) => g > 200).length, beats: gaps.length, longTasks });
      }, 50);
    }, (e) => { running = false; done({ error: String(e) }); });`;

const READ_FEED = `const t = await m.readTimetableFile(arg, 'bench'); return { events: t.events.length, dropped: t.dropped ?? 0 };`;
// As the chat does: the answer in pieces, two pieces read and drawn a task.
const DRAW_ANSWER = `
  const host = document.createElement('div');
  host.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;overflow:auto;z-index:99999;background:white';
  document.body.append(host);
  const pieces = m.markdownBlocks(arg);
  const walk = (tree) => {
    const root = document.createElement(tree.tag);
    const stack = [[tree, root]];
    while (stack.length) {
      const [node, el] = stack.pop();
      for (const child of node.children) {
        if (typeof child === 'string') el.append(child);
        else { const made = document.createElement(child.tag); el.append(made); stack.push([child, made]); }
      }
    }
    return root;
  };
  for (let i = 0; i < pieces.length; i += 2) {
    for (const piece of pieces.slice(i, i + 2)) host.append(walk(m.markdownTree(piece)));
    await new Promise((r) => setTimeout(r, 0));
  }
  // As read on screen: each piece a block of its own.
  const shown = host.innerText;
  host.remove();
  // Shown in full: every word the answer holds is drawn, in order.
  const words = String(arg).replace(/<[^>]*>/g, ' ').match(/[A-Za-z0-9]+/g) ?? [];
  const drawn = shown.match(/[A-Za-z0-9]+/g) ?? [];
  const full = words.length === drawn.length && words.every((w, i) => w === drawn[i]);
  return { pieces: pieces.length, chars: shown.length, full };`;

const divs = '<div>x</div>\n'.repeat(Math.floor(250_000 / 13));
let deepList = '';
for (let i = 0; i < 400; i += 1) deepList += `${'  '.repeat(i)}- item ${i}\n`;

const home = finishedSetup(makeHome());
const app = await startApp({ home });
try {
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  await app.driver.manage().setTimeouts({ script: 300_000 });
  const text = feed();
  const runs = [
    // The same heartbeat over a page doing nothing: on a busy machine the
    // gaps above it are the machine's, not the page's.
    ['idle page', 'markdown', `await new Promise((r) => setTimeout(r, 1500)); return {};`, '', '1.5 s'],
    ['timetable feed', 'calendar', READ_FEED, text, `${EVENTS} daily events, ${(text.length / 1e6).toFixed(2)} MB`],
    ['250 KB answer of <div>', 'markdown', DRAW_ANSWER, divs, `${(divs.length / 1000).toFixed(0)} KB`],
    ['400-deep list', 'markdown', DRAW_ANSWER, deepList, '400 levels'],
    ['5,000 nested quotes', 'markdown', DRAW_ANSWER, `${'>'.repeat(5000)} deep`, '5,000 levels'],
  ];
  for (const [name, feature, work, arg, what] of runs) {
    const rounds = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const r = await app.driver.executeAsyncScript(measure(work), feature, arg);
      if (r.error) {
        console.log(`${name} (${what}): failed: ${r.error}`);
        break;
      }
      rounds.push(r);
    }
    if (rounds.length < ROUNDS) continue;
    const longest = rounds.map((r) => r.longest);
    const median = [...longest].sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];
    const longTasks = rounds.flatMap((r) => r.longTasks);
    const observed = longTasks.length ? `, longtask entries: ${longTasks.length}, longest ${Math.max(...longTasks).toFixed(0)} ms` : ', longtask: not reported by this WebKit';
    console.log(
      `${name} (${what}): done in ${rounds.map((r) => r.total.toFixed(0)).join('/')} ms, longest page task ${longest.map((l) => l.toFixed(0)).join('/')} ms (median ${median.toFixed(0)}), ` +
        `tasks over 200 ms: ${rounds.map((r) => r.over200).join('/')}${observed}; ${JSON.stringify(rounds[0].result)}`,
    );
  }
} finally {
  await app.quit();
  home.dispose();
}
