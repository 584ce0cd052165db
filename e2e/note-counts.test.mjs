// The note count outside Brain in the real application: Today's Notes tiles,
// Settings' notes card and Pim's empty chat count what Brain lists (never a
// dangling link, a link to a folder, to a file over 1 MiB or outside the notes
// folder), and follow notes another program writes into the folder.
// TESSEL_SHOTS=folder keeps a screenshot of each page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readlinkSync, renameSync, rmSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { appProcessOf, openWorkspaceAt, makeHome, finishedSetup, until, shot, reloadPage } from './harness.mjs';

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

/** How many inotify instances the process holds. */
function inotifyInstances(pid) {
  let n = 0;
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) === 'anon_inode:inotify') n += 1;
    } catch {
      // closed meanwhile
    }
  }
  return n;
}

/** Counts the page's calls to the native half by name, from now on (again after every load). */
const COUNT_CALLS = `
  if (!window.__countedCalls) {
    const h = (window.__countingHandler = window.webkit.messageHandlers.tessel);
    const post = h.postMessage.bind(h);
    h.postMessage = (message) => {
      try {
        const call = JSON.parse(message);
        window.__countedCalls[call.name] = (window.__countedCalls[call.name] ?? 0) + 1;
        if (call.name === 'plugin:fs|read_dir') window.__listed.push(JSON.parse(call.args).path);
        if (call.name === 'plugin:fs|stat') window.__looked.push(JSON.parse(call.args).path);
      } catch {}
      return post(message);
    };
  }
  window.__countedCalls = {};
  window.__listed = [];
  window.__looked = [];`;
const calls = async (driver, name) => (await driver.executeScript('return window.__countedCalls'))[name] ?? 0;

/** Today's Notes tiles all at n (figures may carry a thousands separator). */
const tilesAt = async (driver, n) => {
  const tiles = await todayTiles(driver);
  return tiles.length > 0 && tiles.every((v) => v.replace(/[^0-9]/g, '') === String(n));
};

test('with 3,001 notes, Today follows the folder through its moves, and reloads leave no journal behind', async () => {
  const home = finishedSetup(makeHome());
  const notes = join(home.home, 'Documents', 'Tessel');
  const away = join(home.home, 'Documents', 'Tessel (syncing)');
  const old = new Date(Date.now() - 3_600_000);
  // Lecture notes of some length, so Brain's build takes a while to read them.
  const body = 'A paragraph of lecture notes, written out at some length. '.repeat(150);
  for (let i = 0; i < 3_001; i += 1) {
    const file = join(notes, `UNIT${i % 20}`, `Week ${(i % 13) + 1}`, `topic ${i}.md`);
    mkdirSync(dirname(file), { recursive: true });
    writeFileSync(file, `# Topic ${i}\n\nSee [[topic ${(i * 7) % 3_001}]].\n\n${body}\n`);
    utimesSync(file, old, old);
  }
  let n = 3_001;
  const app = await openWorkspaceAt(home, '#/today');
  try {
    const { driver } = app;
    const [pid] = appProcessOf(home);
    assert.ok(pid, 'no app process for this home');
    await until(() => tilesAt(driver, n), `Today's Notes tiles at ${n}`, 60_000);
    await driver.executeScript(COUNT_CALLS);
    /** A note from another program; Today shows it within 15 s of the write. */
    const writeAndSee = async (name) => {
      writeFileSync(join(notes, 'UNIT1', `${name}.md`), `# ${name}\n`);
      const written = Date.now();
      n += 1;
      await show(driver, '#/today', 'Today');
      await until(() => tilesAt(driver, n), `Today's Notes tiles at ${n} after ${name}`, written + 15_000 - Date.now());
    };
    /** The page has looked for the notes folder since the counter was reset. */
    const looked = async () => (await driver.executeScript('return window.__looked')).includes(notes);

    // Brain builds its index while a sync tool drops notes in, one every 50 ms, until the build has read every note.
    await driver.executeScript(COUNT_CALLS);
    let dropped = 0;
    const dropping = setInterval(() => {
      dropped += 1;
      writeFileSync(join(notes, 'UNIT2', `synced ${dropped}.md`), `# Synced ${dropped}\n`);
    }, 50);
    try {
      await show(driver, '#/brain', 'Brain');
      await until(async () => (await calls(driver, 'plugin:fs|read_text_file')) >= 3_001, "Brain's build reading every note", 60_000);
    } finally {
      clearInterval(dropping);
    }
    const lastDropped = Date.now();
    n += dropped;
    await show(driver, '#/today', 'Today');
    await until(() => tilesAt(driver, n), `Today's Notes tiles at ${n} after ${dropped} notes synced during the build`, lastDropped + 15_000 - Date.now());
    await writeAndSee('written after the build');

    // A sync tool moves the folder away for 5 s and back.
    await driver.executeScript(COUNT_CALLS);
    renameSync(notes, away);
    const moved = Date.now();
    await until(async () => Date.now() - moved >= 5_000 && (await looked()), 'the page to look for the folder while it is away', 30_000);
    renameSync(away, notes);
    await writeAndSee('written after the move back');

    // Back on a journal: 40 s idle on Today lists no folder (an observation window, not a wait for a sign).
    await driver.executeScript('window.__countedCalls = {}; window.__listed = []');
    const idleFrom = Date.now();
    await until(() => Date.now() - idleFrom >= 40_000, '40 s on Today', 60_000);
    assert.deepEqual(await driver.executeScript('return window.__listed'), [], 'folders listed over 40 s idle');

    // Five reloads: the old pages' journals end with them.
    const instances = inotifyInstances(pid);
    for (let i = 0; i < 5; i += 1) {
      await reloadPage(driver);
      await until(() => tilesAt(driver, n), `Today's Notes tiles at ${n} after reload ${i + 1}`, 60_000);
    }
    await until(() => inotifyInstances(pid) === instances, `the app's ${instances} inotify instances after five reloads`, 10_000);

    // Deleted and made again (a restore from a backup, say).
    await driver.executeScript(COUNT_CALLS);
    rmSync(notes, { recursive: true });
    // A look while the files were still going found the folder: only one after counts.
    await driver.executeScript('window.__looked = []');
    await until(looked, 'the page to look for the folder while it is gone', 30_000);
    mkdirSync(join(notes, 'UNIT1'), { recursive: true });
    n = 0;
    await writeAndSee('written in the new folder');
    await shot(driver, 'note-counts-moves');
  } finally {
    await app.quit();
    home.dispose();
  }
});
