// Study sets in the notes folder feed the Revise badge;
// the review schedule lives in local storage and survives a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { openWorkspaceAt, storeAndReload, makeHome, until, invokeFromPage, keychainMissing, screenshot, cardKey } from './harness.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

const reviseLabel = (driver) =>
  driver.executeScript("return [...document.querySelectorAll('nav[aria-label=Main] a')].map((a) => a.getAttribute('aria-label')).find((l) => l?.startsWith('Revise'))");

test('cards due in the notes folder show on the Revise badge, and a graded card stays graded across a reload', async () => {
  const home = makeHome();
  const revise = join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Revise');
  mkdirSync(revise, { recursive: true });
  writeFileSync(
    join(revise, 'cells.md'),
    '---\ntags: [revise, alderplus, flashcards, biol1001]\nunit: BIOL1001\ncreated: 2025-03-01\n---\n\n# Cells\n\n## Cards\n\n### What is osmosis?\nWater moving.\n\n### Mitosis?\nDivision.\n\n### Ribosome?\nProteins.\n',
  );
  // An assistant-made set waits for approval: it is not counted.
  writeFileSync(join(revise, 'pim.md'), '---\nunit: BIOL1001\ngenerated_by: tessel-ai\n---\n# Pim\n## Cards\n### Unapproved?\nYes.\n');
  const app = await openWorkspaceAt(home, '#/today');
  try {
    const { driver } = app;
    await until(async () => (await reviseLabel(driver)) === 'Revise, 3 cards due', 'three cards due on the Revise badge');
    // Grading one card as the review run does: it is stored under its card key, due in a week.
    const graded = await driver.executeScript(
      `const key = arguments[0];
       const store = JSON.parse(localStorage.getItem('tessel-revise-sr') ?? '{}');
       const due = new Date(); due.setDate(due.getDate() + 6);
       const day = due.getFullYear() + '-' + String(due.getMonth() + 1).padStart(2, '0') + '-' + String(due.getDate()).padStart(2, '0');
       store[key] = { due: day, interval: 6, ease: 2.5, reps: 2, lapses: 0, lastGrade: 4 };
       return JSON.stringify(store);`,
      cardKey('BIOL1001', 'What is osmosis?'),
    );
    await storeAndReload(driver, { 'tessel-revise-sr': graded });
    await until(async () => (await reviseLabel(driver)) === 'Revise, 2 cards due', 'two cards due after the reload');
  } finally {
    await app.quit();
    home.dispose();
  }
});

// Screenshots go here when asked for (TESSEL_SHOTS=folder).
const SHOTS = process.env.TESSEL_SHOTS;
async function shoot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  await driver.executeAsyncScript('document.fonts.ready.then(() => setTimeout(arguments[0], 400))');
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await screenshot(driver), 'base64'));
}

const mainText = (driver) => driver.executeScript('return document.querySelector("main")?.innerText ?? ""');
const press = (driver, key) => driver.actions().sendKeys(key).perform();

test('a review run on the Revise page is driven from the keyboard and updates the schedule', async () => {
  const home = makeHome();
  const revise = join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Revise');
  mkdirSync(revise, { recursive: true });
  writeFileSync(
    join(revise, 'cells.md'),
    '---\nunit: BIOL1001\ncreated: 2025-03-01\n---\n\n# Cells\n\n## Cards\n\n### What is osmosis?\nWater moving.\n\n### Mitosis?\nDivision.\n',
  );
  writeFileSync(join(revise, 'pim.md'), '---\nunit: BIOL1001\ngenerated_by: tessel-ai\n---\n# Pim deck\n## Cards\n### Ribosome?\nProteins.\n');
  const lectures = join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Lectures', 'Week 01');
  mkdirSync(lectures, { recursive: true });
  writeFileSync(join(lectures, 'notes.md'), `# Week 1\n## Cell membranes\n${'cell '.repeat(150)}\n`);
  const app = await openWorkspaceAt(home, '#/revise');
  try {
    const { driver } = app;
    const exam = new Date(Date.now() + 20 * 86_400_000);
    exam.setHours(9, 0, 0, 0);
    await storeAndReload(driver, {
      'tessel-manual': JSON.stringify([
        { id: 'manual:1', unit: 'BIOL1001', name: 'Final exam', weight: 50, due: exam.toISOString(), kind: 'exam' },
        { id: 'manual:2', unit: 'CHEM2002', name: 'Lab report', weight: 10, due: exam.toISOString() },
      ]),
    });
    await until(async () => /2\s+cards due today/.test(await mainText(driver)), 'two cards due on the Cards tab');
    assert.match(await mainText(driver), /Cards to approve/);
    await shoot(driver, 'revise-cards-light');

    // Approve the card Claude wrote: it joins today's queue.
    await driver.executeScript('document.querySelector("main button[aria-label=\'Approve Ribosome?\']").click()');
    await until(async () => /3\s+cards due today/.test(await mainText(driver)), 'three cards due after approving');

    await driver.executeScript('[...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Start review").click()');
    await until(async () => /Card 1 of 3/.test(await mainText(driver)), 'the first card of the run');
    await shoot(driver, 'revise-review-light');
    await press(driver, Key.SPACE);
    await until(() => driver.executeScript('return document.querySelector("[role=group][aria-label=\'How well did you know it?\']") !== null'), 'the answer shown');
    await shoot(driver, 'revise-answer-light');
    await press(driver, '3');
    await until(async () => /Card 2 of 3/.test(await mainText(driver)), 'the second card');
    await press(driver, Key.ENTER);
    await press(driver, '1');
    await until(async () => /Card 3 of 3/.test(await mainText(driver)), 'the third card');
    await press(driver, Key.SPACE);
    await press(driver, '4');
    await until(async () => /3 reviewed\. That is everything due today\./.test(await mainText(driver)), 'the end of the run');
    const store = await driver.executeScript("return JSON.parse(localStorage.getItem('tessel-revise-sr') ?? '{}')");
    const graded = Object.values(store).filter((s) => s.lastGrade !== undefined).map((s) => s.lastGrade).sort();
    assert.deepEqual(graded, [1, 4, 5], JSON.stringify(store));
    assert.ok(store[cardKey('BIOL1001', 'Ribosome?')], 'the approved card is stored under its card key');

    await press(driver, Key.ESCAPE);
    await until(async () => /Nothing due today/.test(await mainText(driver)), 'back on the Cards tab with nothing due');

    await driver.executeScript("window.location.hash = '#/revise?tab=coverage&unit=BIOL1001'");
    await storeAndReload(driver, { 'tessel-theme': 'dark' });
    await until(async () => /Week by week/.test(await mainText(driver)), 'the coverage of one unit');
    await shoot(driver, 'revise-coverage-dark');
    await driver.executeScript("window.location.hash = '#/revise?tab=plan'");
    await until(async () => /Plan for BIOL1001 Final exam/.test(await driver.executeScript('return [...document.querySelectorAll("main input[type=checkbox]")].map((b) => b.getAttribute("aria-label")).join(";")')), 'the exam plan');
    await driver.executeScript('document.querySelector("main input[aria-label=\'Plan for BIOL1001 Final exam\']").click()');
    await until(async () => /blocks, .* around your classes/.test(await mainText(driver)), 'the plan preview');
    assert.equal(await driver.executeScript("return localStorage.getItem('tessel-study-blocks')"), null, 'a preview writes nothing');
    await shoot(driver, 'revise-plan-dark');
    await driver.executeScript("window.location.hash = '#/revise?tab=practice&unit=BIOL1001'");
    await until(async () => /Practice exam/.test(await mainText(driver)), 'the practice tab');
    await until(() => driver.executeScript('return document.querySelector("main button[aria-label^=\'Week 1, notes\']") !== null'), 'week 1 with notes');
    await driver.executeScript('document.querySelector("main button[aria-label^=\'Week 1, notes\']").click()');
    await driver.executeScript('document.querySelector("main button[aria-label^=\'Week 1, notes\']").click()');
    await driver.executeScript('[...document.querySelectorAll("main button")].find((b) => b.textContent.trim() === "Make questions").click()');
    await until(async () => /1 to try|\d+ to try/.test(await mainText(driver)), 'a paper from the note headings');
    await shoot(driver, 'revise-practice-dark');
    await driver.executeScript("window.location.hash = '#/revise'");
    await until(async () => /Study sets/.test(await mainText(driver)), 'the cards tab in dark');
    await shoot(driver, 'revise-cards-dark');
    await driver.executeScript("localStorage.setItem('tessel-theme', 'light')");
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a study set drafted by Claude from two weeks of notes is filed with the cards kept, then reviewed from the keyboard', async (t) => {
  const standin = await startClaudeStandin();
  const home = makeHome();
  const unit = join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Lectures');
  mkdirSync(join(unit, 'Week 01'), { recursive: true });
  mkdirSync(join(unit, 'Week 02'), { recursive: true });
  writeFileSync(join(unit, 'Week 01', 'notes.md'), `# Cells\nThe membrane bounds the cell. ${'membrane '.repeat(120)}\n`);
  writeFileSync(join(unit, 'Week 02', 'notes.md'), '# Osmosis\nWater moves across a membrane from low to high solute.\n');
  const app = await openWorkspaceAt(home, '#/revise?unit=BIOL1001', { env: standin.appEnv() });
  try {
    const { driver } = app;
    const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
    if ('err' in stored) return keychainMissing(t, stored.err);
    await storeAndReload(driver, {
      'tessel-manual': JSON.stringify([{ id: 'manual:1', unit: 'BIOL1001', name: 'Essay', weight: 20, due: new Date(Date.now() + 10 * 86_400_000).toISOString() }]),
    });
    const click = (selector) => driver.executeScript('document.querySelector(arguments[0]).click()', selector);
    const clickText = (label) =>
      until(
        () => driver.executeScript('const b = [...document.querySelectorAll("button")].find((x) => x.textContent.trim() === arguments[0] && !x.disabled); if (b) { b.click(); return true; } return null', label),
        `the button ${label}`,
      );
    await until(() => driver.executeScript('return document.querySelector("button[aria-label^=\'Week 1, notes\']") !== null'), 'the week picker with week 1 written');
    await click("button[aria-label^='Week 1, notes']");
    await click("button[aria-label^='Week 2, thin notes']");
    await until(async () => /2 notes, [\d,]+ words of your own/.test(await mainText(driver)), 'two notes picked');
    standin.enqueue(
      turn(text('## Summary\n\nCells and water.\n\n## Cards\n\n### What bounds a cell?\nThe membrane.\n\n### Which way does water move in osmosis?\nTowards more solute.\n\n### Not this one?\nDropped.\n')),
    );
    await clickText('Write cards from my notes');
    await clickText('Send');
    await until(async () => /Draft, not filed/.test(await mainText(driver)), 'the draft');
    const sent = JSON.stringify(standin.requests.at(-1)?.body ?? {});
    assert.match(sent, /MATERIAL Week 01 lecture notes/);
    assert.match(sent, /MATERIAL Week 02 lecture notes/);
    await shoot(driver, 'revise-maker-draft-light');
    await click("input[aria-label='Keeping card 3']");
    await clickText('Add 2 cards to Revise');
    await until(async () => /Study set/.test(await driver.executeScript('return document.querySelector("[role=dialog]")?.getAttribute("aria-label") ?? ""')), 'the filed set opened');
    const filed = readFileSync(join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Revise', 'biol1001-weeks-01-to-02.md'), 'utf8');
    assert.match(filed, /### What bounds a cell\?/);
    assert.doesNotMatch(filed, /Not this one/);
    await shoot(driver, 'revise-set-sheet-light');
    await press(driver, Key.ESCAPE);
    await until(async () => /2\s+cards due today/.test(await mainText(driver)), 'the two kept cards due at once');

    await clickText('Start review');
    await until(async () => /Card 1 of 2/.test(await mainText(driver)), 'the run');
    await press(driver, Key.SPACE);
    await press(driver, '3');
    await until(async () => /Card 2 of 2/.test(await mainText(driver)), 'the second card');
    await press(driver, Key.SPACE);
    await press(driver, '3');
    await until(async () => /2 reviewed/.test(await mainText(driver)), 'the end of the run');
    const store = await driver.executeScript("return JSON.parse(localStorage.getItem('tessel-revise-sr') ?? '{}')");
    for (const front of ['What bounds a cell?', 'Which way does water move in osmosis?']) {
      assert.equal(store[cardKey('BIOL1001', front)]?.interval, 1, JSON.stringify(store));
    }
  } finally {
    await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
    await app.quit();
    home.dispose();
    await standin.close();
  }
});

test('a set with a section of the student\'s own saves from the set sheet, and only the edited card moves', async () => {
  const home = makeHome();
  const revise = join(home.home, 'Documents', 'Tessel', 'BIOL1001', 'Revise');
  mkdirSync(revise, { recursive: true });
  const original = [
    '---',
    'tags:',
    '  - biology',
    '---',
    '# Mine',
    'A line of my own under the title.',
    '',
    '## My notes',
    'Keep this exactly.',
    '',
    '## Cards',
    '',
    '### 1. **What is osmosis?**',
    'Water moving.',
    '',
    '### 2. **Mitosis?**',
    'Division.',
    '',
  ].join('\r\n');
  const file = join(revise, 'mine.md');
  writeFileSync(file, original);
  const app = await openWorkspaceAt(home, '#/revise');
  try {
    const { driver } = app;
    const clickIn = (scope, name) =>
      driver.executeScript(
        `const [scope, name] = arguments;
         const root = document.querySelector(scope);
         const b = root && [...root.querySelectorAll('button')].find((x) => x.getAttribute('aria-label') === name || x.textContent.trim() === name);
         if (b) b.click();
         return !!b;`,
        scope,
        name,
      );
    await until(() => clickIn('[role=region][aria-label="Study sets"]', 'Mine'), 'the set in the table', 30_000);
    const sheet = '[role=dialog][aria-label="Study set"]';
    await until(() => clickIn(sheet, 'Edit card 1'), 'the sheet with its cards');
    const answer = await until(
      async () => (await driver.findElements(By.xpath("//*[@role='dialog'][@aria-label='Study set']//label[contains(., 'Card 1 answer')]//textarea")))[0] ?? null,
      'the answer field',
    );
    await answer.sendKeys(Key.END, ' Across a membrane.');
    await until(() => clickIn(sheet, 'Done'), 'Done');
    await until(() => clickIn(sheet, 'Save'), 'Save');
    await until(async () => /Study set saved/.test(await driver.executeScript('return document.body.innerText')), 'the saved toast');
    assert.equal(readFileSync(file, 'utf8'), original.replace('Water moving.\r\n', 'Water moving. Across a membrane.\r\n'));
  } finally {
    await app.quit();
    home.dispose();
  }
});
