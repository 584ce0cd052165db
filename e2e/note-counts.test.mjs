// The note count outside Brain in the real application: Today's Notes tiles,
// Settings' notes card and Pim's empty chat count what Brain lists (never a
// dangling link, a link to a folder, to a file over 1 MiB or outside the notes
// folder), and follow notes another program writes into the folder.
// TESSEL_SHOTS=folder keeps a screenshot of each page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspaceAt, makeHome, finishedSetup, until, shot } from './harness.mjs';

const bodyText = (driver) => driver.executeScript('return document.body.innerText');

/** The values of every Notes tile on Today (the semester card's and the glance's). */
const todayTiles = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('a[href="#/brain"]')]
       .filter((a) => a.children[1]?.textContent === 'Notes')
       .map((a) => a.children[0].textContent)`,
  );

async function show(driver, hash, what) {
  await driver.executeScript('window.location.hash = arguments[0]', hash);
  await until(async () => (await driver.executeScript('return location.hash')) === hash, what);
}

async function expectEverywhere(driver, n, limitMs) {
  await show(driver, '#/today', 'Today');
  await until(async () => {
    const tiles = await todayTiles(driver);
    return tiles.length > 0 && tiles.every((v) => v === String(n));
  }, `Today's Notes tiles at ${n}`, limitMs);
  await shot(driver, `note-counts-today-${n}`);
  await show(driver, '#/settings/connections', 'Settings');
  await until(async () => (await bodyText(driver)).includes(`${n} notes`), `Settings' notes card at ${n}`, limitMs);
  await show(driver, '#/pim', 'Pim');
  await until(async () => (await bodyText(driver)).includes(`${n} notes in your folder`), `Pim's empty chat at ${n}`, limitMs);
  await show(driver, '#/brain', 'Brain');
  await until(async () => (await bodyText(driver)).includes(`Tessel · ${n} notes`), `Brain at ${n}`, limitMs);
}

test('counts outside Brain agree with Brain, and follow notes written from outside', async () => {
  const home = finishedSetup(makeHome());
  const notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(join(notes, 'Sub'), { recursive: true });
  mkdirSync(join(home.home, 'elsewhere'), { recursive: true });
  writeFileSync(join(notes, 'A.md'), '# A\n');
  writeFileSync(join(notes, 'Sub', 'real.md'), '# Real\n');
  writeFileSync(join(notes, 'Sub', 'huge.txt'), Buffer.alloc(1_048_577, 97));
  writeFileSync(join(home.home, 'elsewhere', 'x.md'), '# Outside\n');
  symlinkSync(join(notes, 'gone.md'), join(notes, 'broken.md'));
  symlinkSync(join(notes, 'Sub'), join(notes, 'folder.md'));
  symlinkSync(join(notes, 'Sub', 'huge.txt'), join(notes, 'big-link.md'));
  symlinkSync(join(home.home, 'elsewhere', 'x.md'), join(notes, 'outside.md'));
  symlinkSync(join(notes, 'Sub', 'real.md'), join(notes, 'inside.md'));
  const app = await openWorkspaceAt(home, '#/today');
  try {
    const { driver } = app;
    // A.md, Sub/real.md and the link to it: the first page loads its code on demand.
    await expectEverywhere(driver, 3, 30_000);

    // Another program writes three notes; Today, shown, follows within the index's freshness.
    await show(driver, '#/today', 'Today');
    for (const name of ['x', 'y', 'z']) writeFileSync(join(notes, `${name}.md`), `# ${name}\n`);
    await until(async () => (await todayTiles(driver)).every((v) => v === '6'), "Today's Notes tiles at 6", 40_000);
    await expectEverywhere(driver, 6, 40_000);
  } finally {
    await app.quit();
    home.dispose();
  }
});
