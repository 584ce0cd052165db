// What a new student meets on the pages at 1280×800 and at the smallest
// window: the Pim page keeps its message box in the window after a long
// answer; note counts outside Brain follow notes written from outside; a
// deadline's due date typed on the keyboard is taken; "Tray only" without a
// tray host keeps Pim on the orb, reachable by a click; the popover's answers
// draw tables as the chat does. Set TESSEL_SHOTS to a folder to keep pictures
// of each view at both sizes, light and dark.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { invokeFromPage, invokeOk, windowState, xdotool, startTrayHost, keychainMissing, shot, switchToSurface, until, waitForMounted, workspaceApp } from './harness.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const SIZES = [
  [1280, 800],
  [1100, 700], // the smallest window the app allows
];

// Essay 1 of ABCD1234, as the Canvas client names it: one use of AI logged against it.
const LOGGED = '101:1001';

// A long answer: paragraphs, a list and a table, 24 lines in all; its last line is known.
const LAST_LINE = 'Check the unit outline before you lean on any of this.';
const LONG_ANSWER = [
  '## Prospect theory in one page',
  '',
  ...Array.from({ length: 8 }, (_, i) => `Point ${i + 1}: people judge outcomes as gains and losses from a reference point, not as final states of wealth.\n`),
  '- Losses loom larger than gains.',
  '- Small probabilities are overweighted.',
  '- Large probabilities are underweighted.',
  '',
  '| Idea | Who |',
  '| --- | --- |',
  '| Loss aversion | Kahneman |',
  '| Framing | Tversky |',
  '',
  LAST_LINE,
].join('\n');
const TABLE_ANSWER = ['Here is the comparison:', '', '| Idea | Who |', '| --- | --- |', '| Loss aversion | Kahneman |', '| Framing | Tversky |'].join('\n');

let claude;
let canvas;
let secretsStored = false;
let trayHost = null;

const run = workspaceApp({
  standins: async () => [(claude = await startClaudeStandin()), (canvas = await startCanvasStandin())],
  secrets: ['canvas_token', 'anthropic_api_key'],
  prepare: (home) => {
    const notes = join(home.home, 'Documents', 'Tessel');
    mkdirSync(notes, { recursive: true });
    writeFileSync(join(notes, 'Welcome.md'), '# Welcome\n');
    const log = join(home.appData, 'ai-use');
    mkdirSync(log, { recursive: true });
    const entry = { when: new Date(Date.now() - 3_600_000).toISOString(), tool: 'Claude', model: 'claude-sonnet-5', publisher: 'Anthropic', url: 'https://claude.ai', purpose: 'explain the marking criteria' };
    writeFileSync(join(log, `${LOGGED.replace(':', '_')}.json`), JSON.stringify({ v: 1, assessment: LOGGED, entries: [entry] }));
  },
  started: async ({ driver }) => {
    const key = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: claude.key });
    const token = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: canvas.token });
    secretsStored = !('err' in key) && !('err' in token);
    await resize(driver, 1280, 800);
  },
});

after(() => stopTrayHost());

/** The notes in a folder as the index counts them: Markdown files outside hidden folders. */
function notesIn(folder) {
  let n = 0;
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.name.startsWith('.')) continue;
    if (entry.isDirectory()) n += notesIn(join(folder, entry.name));
    else if (entry.isFile() && entry.name.endsWith('.md')) n += 1;
  }
  return n;
}

const go = (driver, path) => driver.executeScript('window.location.hash = arguments[0]', path);
const bodyText = (driver) => driver.executeScript('return document.body.innerText');
const visible = async (driver, css) => {
  for (const el of await driver.findElements(By.css(css))) if (await el.isDisplayed().catch(() => false)) return el;
  return null;
};

async function resize(driver, width, height) {
  await invokeOk(driver, 'plugin:e2e|resize', { label: 'main', width, height });
  await until(() => driver.executeScript('return window.innerWidth === arguments[0] && window.innerHeight === arguments[1]', width, height), `the window at ${width}×${height}`);
}

async function setTheme(driver, mode) {
  await driver.executeScript("document.documentElement.setAttribute('data-theme', arguments[0]); document.documentElement.style.colorScheme = arguments[0]", mode);
  await driver.executeAsyncScript('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))');
}

/** Pictures of the view at both window sizes, light and dark; `check` runs at each size. */
async function shotsAt(driver, name, check) {
  for (const [width, height] of SIZES) {
    await resize(driver, width, height);
    await check?.(width, height);
    for (const mode of ['light', 'dark']) {
      await setTheme(driver, mode);
      await shot(driver, `${name}-${width}x${height}-${mode}`);
    }
    await setTheme(driver, 'light');
  }
  await resize(driver, 1280, 800);
}

/** The whole screen, the persona's own windows included, when pictures are asked for. */
function screenShot(name) {
  const folder = process.env.TESSEL_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  execFileSync('import', ['-window', 'root', join(folder, `${name}.png`)]);
}

/** Presses Send on the confirmation dialog when one is asked for. */
async function sendIfAsked(driver) {
  const dialog = await visible(driver, '[role=dialog][aria-modal=true]');
  if (!dialog) return false;
  for (const b of await dialog.findElements(By.css('button'))) if ((await b.getText()) === 'Send') await b.click();
  return true;
}

// Where the message box and the answer's last line stand against the window and the log.
const MEASURE = `
  const box = document.querySelector('main textarea[aria-label="Message Pim"]');
  const log = document.querySelector('main [role=log]');
  const answers = document.querySelectorAll('main article[aria-label="Pim\\'s answer"] .prose-tessel');
  const answer = answers[answers.length - 1];
  if (!box || !log || !answer) return null;
  let last = answer;
  while (last.lastElementChild) last = last.lastElementChild;
  const b = box.getBoundingClientRect();
  const l = last.getBoundingClientRect();
  const scroller = log.closest('.overflow-y-auto');
  const s = scroller.getBoundingClientRect();
  return {
    box: [b.top, b.bottom], line: [l.top, l.bottom], log: [s.top, s.bottom], lastText: last.textContent,
    height: window.innerHeight, pageScrolls: document.scrollingElement.scrollHeight > window.innerHeight,
    boxInWindow: b.top >= 0 && b.bottom <= window.innerHeight,
    lineInView: l.top >= s.top - 1 && l.bottom <= s.bottom + 1 && l.bottom <= window.innerHeight,
  };`;

test('asked on the Pim page, the message box stays in the window and the answer ends in view', async (t) => {
  if (!secretsStored) return keychainMissing(t, 'the secrets could not be stored');
  const { driver } = run.app;
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await go(driver, '/pim');
  const box = await until(() => visible(driver, 'main textarea[aria-label="Message Pim"]'), 'the Pim page composer', 30_000);
  await until(() => driver.executeScript("return !document.querySelector('main').textContent.includes('Pim is not set up yet')"), 'the page to see the key');
  claude.enqueue(turn(text(LONG_ANSWER), { delayMs: 5 }));
  await box.sendKeys('Explain prospect theory for my exam', Key.ENTER);
  await until(async () => (await sendIfAsked(driver)) || (await driver.executeScript("return (document.querySelector('main [role=log]') || {}).textContent?.includes(arguments[0])", LAST_LINE)), 'the question to go');
  await until(() => driver.executeScript("return (document.querySelector('main [role=log]') || {}).textContent?.includes(arguments[0])", LAST_LINE), 'the whole answer', 30_000);
  await until(() => driver.executeScript("return !document.querySelector('main [aria-busy=true]')"), 'the answer drawn in full');

  const measured = async (width, height) => {
    let seen = null;
    await until(async () => {
      seen = await driver.executeScript(MEASURE);
      return seen?.boxInWindow && seen.lineInView ? seen : null;
    }, `the box and the last line in view at ${width}×${height}`).catch(() => {});
    assert.ok(seen?.boxInWindow, `${width}×${height}: the message box at ${JSON.stringify(seen)}`);
    assert.ok(seen.lineInView, `${width}×${height}: the last line at ${JSON.stringify(seen)}`);
    assert.equal(seen.lastText, LAST_LINE);
    assert.equal(seen.pageScrolls, false, 'the page itself does not scroll');
  };
  await measured(1280, 800);
  await shotsAt(driver, 'pim-page-long-answer', measured);

  // Scrolled up while the next answer streams, the log stays where the student put it.
  claude.enqueue(turn(text(`Again: ${LONG_ANSWER.replace(LAST_LINE, 'The second answer ends here.')}`), { delayMs: 40 }));
  await (await visible(driver, 'main textarea[aria-label="Message Pim"]')).sendKeys('Once more, please', Key.ENTER);
  await until(async () => (await sendIfAsked(driver)) || (await driver.executeScript("return document.querySelector('main [role=log]').textContent.includes('Again:')")), 'the second answer to start');
  await until(() => driver.executeScript("return document.querySelector('main [role=log]').textContent.includes('Again:')"), 'the second answer to start');
  await driver.executeScript(`const log = document.querySelector('main [role=log]').closest('.overflow-y-auto');
    log.dispatchEvent(new WheelEvent('wheel', { deltaY: -400, bubbles: true }));
    log.scrollTop = 0;`);
  await until(() => driver.executeScript("return document.querySelector('main [role=log]').textContent.includes('The second answer ends here.')"), 'the second answer in full', 30_000);
  await until(() => driver.executeScript("return !document.querySelector('main [aria-busy=true]')"), 'the second answer drawn in full');
  assert.equal(await driver.executeScript("return document.querySelector('main [role=log]').closest('.overflow-y-auto').scrollTop"), 0, 'the log stayed where the student scrolled it');
});

test('note counts in Settings and in Pim\'s empty chat follow notes written from outside, Brain unopened', async (t) => {
  if (!secretsStored) return keychainMissing(t, 'the secrets could not be stored');
  const { driver } = run.app;
  const folder = join(run.home.home, 'Documents', 'Tessel');
  await go(driver, '/settings/connections');
  // The chats of the tests before may be kept as notes too: count from what the card shows first.
  const counted = () =>
    driver.executeScript(`for (const p of document.querySelectorAll('section[data-card] p')) {
      const m = /^(?:.* · )?(\\d+) notes?(?: · .*)?$/.exec(p.textContent.trim());
      if (m) return Number(m[1]);
    }
    return null;`);
  await until(counted, "the notes card's count", 30_000).catch(async (error) => {
    const shown = await driver.executeScript("return location.hash + ' | ' + [...document.querySelectorAll('section[data-card] p')].map((p) => p.textContent).join(' / ')");
    throw new Error(`${error.message}: ${shown.slice(0, 600)}`);
  });
  // Pim's own chats are kept as notes too, and may land at any time: a count
  // follows the folder when it equals what the folder holds now.
  const follows = (read, least, what) =>
    until(async () => {
      const shown = await read();
      return shown !== null && shown >= least && shown === notesIn(folder);
    }, what, 40_000);
  for (let i = 1; i <= 8; i += 1) writeFileSync(join(folder, `Dumped ${i}.md`), `# Dumped ${i}\n`);
  const first = notesIn(folder);
  await follows(counted, first, `Settings counting the notes written from outside (${first})`);

  await go(driver, '/pim');
  const rail = await until(() => visible(driver, 'nav[aria-label="Chats and projects"]'), 'the rail');
  await driver.executeScript(`[...arguments[0].querySelectorAll('button')].find((b) => b.textContent.trim() === 'New chat').click()`, rail);
  const inChat = async () => {
    const m = /(\d+) notes? in your folder/.exec(await bodyText(driver));
    return m ? Number(m[1]) : null;
  };
  await follows(inChat, first, "the empty chat's count");
  for (let i = 9; i <= 10; i += 1) writeFileSync(join(folder, `Dumped ${i}.md`), `# Dumped ${i}\n`);
  await follows(inChat, first + 2, 'the empty chat following the folder');
  assert.equal(await driver.executeScript('return location.hash.startsWith("#/brain")'), false);
});

test('a due date typed on the keyboard is saved with that date', async (t) => {
  if (!secretsStored) return keychainMissing(t, 'the secrets could not be stored');
  const { driver } = run.app;
  await go(driver, '/deadlines');
  const add = await until(() => driver.findElements(By.xpath("//button[normalize-space()='Add a deadline']")).then((f) => f[0] ?? null), 'Add a deadline', 30_000);
  await add.click();
  const dialog = await until(() => visible(driver, '[role=dialog]:has(input[placeholder*="yyyy"])'), 'the Add a deadline dialog');
  const field = (label) => dialog.findElement(By.xpath(`.//label[normalize-space()='${label}']/following::input[1]`));
  await (await field('Unit')).sendKeys('ABCD1234');
  await (await field('Name')).sendKeys('Field trip report');
  const due = await field('Due');
  assert.equal(await due.getAttribute('value'), '', 'an empty due field holds nothing');
  const pattern = await due.getAttribute('placeholder');
  assert.doesNotMatch(pattern, /\d/, 'the empty field names its pattern in words');
  await shotsAt(driver, 'add-deadline-empty');

  // The date in the order the field asks for, typed as real key presses.
  const parts = { dd: '20', mm: '12', yyyy: '2026' };
  const typed = `${pattern.split(' ')[0].replace(/dd|mm|yyyy/g, (p) => parts[p])} 17:30`;
  const { xid } = await windowState(driver, 'main');
  const rect = await driver.executeScript('const r = arguments[0].getBoundingClientRect(); return [Math.round(r.left + 12), Math.round(r.top + r.height / 2)]', due);
  xdotool('mousemove', '--window', xid, rect[0], rect[1]);
  xdotool('click', 1);
  await until(() => driver.executeScript('return document.activeElement === arguments[0]', due), 'the due field focused by the click');
  xdotool('type', '--delay', 40, typed);
  await until(async () => (await due.getAttribute('value')) === typed, `the typed date in the field (${typed})`);
  await shotsAt(driver, 'add-deadline-typed');
  await (await dialog.findElement(By.xpath(".//button[normalize-space()='Save']"))).click();
  const saved = await until(
    () => driver.executeScript("return (JSON.parse(localStorage.getItem('tessel-manual') || '[]').find((d) => d.name === 'Field trip report') || null)"),
    'the saved deadline',
  );
  const expected = await driver.executeScript('return new Date(2026, 11, 20, 17, 30).toISOString()');
  assert.equal(saved.due, expected);
  assert.equal(await driver.executeScript("return !!document.querySelector('[role=dialog] input[placeholder*=yyyy]')"), false, 'the dialog closed on saving');
});

test('side sheets keep the window scroll bar off their edge', async (t) => {
  if (!secretsStored) return keychainMissing(t, 'the secrets could not be stored');
  const { driver } = run.app;
  // The Canvas data the sheets show is read when the page starts, with the token in place.
  await driver.navigate().refresh();
  await waitForMounted(driver);
  const sheets = [
    ['announcements', async () => go(driver, '/today?read=all'), '[role=dialog][aria-labelledby=announcements-title]'],
    [
      'ai-use-log',
      async () => {
        await go(driver, '/settings/ai');
        const row = await until(() => visible(driver, 'table[aria-label="AI use by deadline"] tbody td'), 'the AI-use log row', 30_000);
        await row.click();
      },
      '[role=dialog][aria-label="AI use on this assessment"]',
    ],
  ];
  for (const [name, open, css] of sheets) {
    await open();
    await until(() => visible(driver, `${css} button[aria-label=Close]`), `the ${name} sheet`, 30_000);
    assert.equal(await driver.executeScript('return document.documentElement.hasAttribute("data-side-sheet")'), true, `${name}: the window bar is hidden`);
    await shotsAt(driver, `sheet-${name}`);
    await (await visible(driver, `${css} button[aria-label=Close]`)).click();
    await until(() => driver.executeScript('return !document.documentElement.hasAttribute("data-side-sheet")'), `${name}: the window bar back`);
  }
});

function stopTrayHost() {
  const host = trayHost;
  trayHost = null;
  return host ? host.stop() : Promise.resolve();
}

const homeNote = (driver) =>
  driver.executeScript(`const g = document.querySelector('[role=group][aria-label="Where Pim lives"]');
    return g ? { options: [...g.querySelectorAll('button')].map((b) => b.textContent.trim()), note: g.parentElement.parentElement.querySelector(':scope > p')?.textContent ?? '' } : null;`);

test('"Tray only" without a tray host keeps Pim on the orb, and a click on the orb opens Pim', async (t) => {
  if (!secretsStored) return keychainMissing(t, 'the secrets could not be stored');
  const { driver } = run.app;
  await go(driver, '/settings/pim');
  // No tray host on this bus: "Tray only" is not offered, and the orb is on screen.
  const before = await until(async () => {
    const seen = await homeNote(driver);
    return seen && seen.options.length > 0 ? seen : null;
  }, 'the home choice');
  assert.deepEqual(before.options, ['Pill', 'Floating orb']);
  assert.equal((await windowState(driver, 'pim-orb')).visible, true);
  await shotsAt(driver, 'settings-pim-no-tray-host');
  screenShot('screen-no-tray-host');

  // A tray host arrives: "Tray only" is offered; chosen, the orb goes to the tray.
  trayHost = await startTrayHost();
  await until(async () => (await homeNote(driver))?.options.includes('Tray only'), '"Tray only" offered with a tray host');
  await (await driver.findElement(By.xpath("//div[@aria-label='Where Pim lives']/button[normalize-space()='Tray only']"))).click();
  await until(async () => !(await windowState(driver, 'pim-orb')).visible, 'the orb gone to the tray');
  assert.match((await homeNote(driver)).note, /^Pim is only in the tray/);
  await shotsAt(driver, 'settings-pim-tray-host');
  screenShot('screen-tray-only-with-tray-host');

  // The tray host goes away: the orb comes back and the note says so.
  await stopTrayHost();
  await until(async () => (await windowState(driver, 'pim-orb')).visible, 'the orb back without a tray host');
  await until(async () => /^This desktop shows no tray right now/.test((await homeNote(driver))?.note ?? ''), 'the note without a tray host');
  await shotsAt(driver, 'settings-pim-tray-host-gone');
  screenShot('screen-tray-only-tray-host-gone');

  // A real click on the orb opens Pim.
  const orb = await windowState(driver, 'pim-orb');
  assert.equal((await windowState(driver, 'pim-popover')).visible, false);
  xdotool('mousemove', '--window', orb.xid, Math.round(orb.width / 2), Math.round(orb.height / 2));
  xdotool('click', 1);
  await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover opened by a click on the orb');
  screenShot('screen-popover-from-the-orb');

  // The popover's answers draw a table as the chat does: ruled and padded.
  await switchToSurface(driver, 'popover');
  await waitForMounted(driver);
  const ask = await until(() => visible(driver, 'textarea[aria-label="Ask Pim"]'), 'the popover composer', 30_000);
  claude.enqueue(turn(text(TABLE_ANSWER)));
  await ask.sendKeys('Who said what?', Key.RETURN);
  await switchToSurface(driver, 'workspace');
  await until(() => sendIfAsked(driver), 'the confirmation in the workspace', 30_000).catch(() => {});
  await switchToSurface(driver, 'popover');
  const cell = await until(() => visible(driver, '.prose-tessel td'), 'the table in the popover answer', 30_000);
  const style = await driver.executeScript('const s = getComputedStyle(arguments[0]); return { pad: parseFloat(s.paddingLeft), border: parseFloat(s.borderLeftWidth) }', cell);
  assert.ok(style.pad >= 2 && style.border >= 1, `the cells are padded and ruled: ${JSON.stringify(style)}`);
  for (const mode of ['light', 'dark']) {
    await setTheme(driver, mode);
    await shot(driver, `popover-table-${mode}`);
  }
  await setTheme(driver, 'light');
  await switchToSurface(driver, 'workspace');
});
