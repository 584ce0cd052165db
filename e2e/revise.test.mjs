// Study sets in the notes folder feed the Revise badge;
// the review schedule lives in local storage and survives a reload.
import { test } from 'node:test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, until } from './harness.mjs';

/** The card key the app gives a unit's question: FNV-1a then djb2 over the UTF-16 text. */
function cardKey(unit, front) {
  const text = `${unit.toUpperCase()}\n${front.replace(/\s+/g, ' ').trim().toLowerCase()}`;
  let fnv = 2166136261;
  let djb = 5381;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    fnv = Math.imul(fnv ^ c, 16777619) >>> 0;
    djb = (Math.imul(djb, 33) + c) >>> 0;
  }
  return `c:${fnv.toString(16).padStart(8, '0')}${djb.toString(16).padStart(8, '0')}`;
}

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
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    await driver.executeScript("window.location.hash = '#/today'");
    await until(async () => (await reviseLabel(driver)) === 'Revise, 3 cards due', 'three cards due on the Revise badge');
    // Grading one card as the review run does: it is stored under its card key, due in a week.
    await driver.executeScript(
      `const key = arguments[0];
       const store = JSON.parse(localStorage.getItem('tessel-revise-sr') ?? '{}');
       const due = new Date(); due.setDate(due.getDate() + 6);
       const day = due.getFullYear() + '-' + String(due.getMonth() + 1).padStart(2, '0') + '-' + String(due.getDate()).padStart(2, '0');
       store[key] = { due: day, interval: 6, ease: 2.5, reps: 2, lapses: 0, lastGrade: 4 };
       localStorage.setItem('tessel-revise-sr', JSON.stringify(store));`,
      cardKey('BIOL1001', 'What is osmosis?'),
    );
    await driver.navigate().refresh();
    await waitForMounted(driver);
    await until(async () => (await reviseLabel(driver)) === 'Revise, 2 cards due', 'two cards due after the reload');
  } finally {
    await app.quit();
    home.dispose();
  }
});
