// A save killed halfway leaves "{note}.tmp-{pid}-{n}" beside the note. The next
// run's notes index, walking the folder as it always does, clears such files
// once their process is gone, and leaves the notes alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { appProcessOf, finishedSetup, invokeFromPage, keychainMissing, openWorkspaceAt, makeHome, until } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

test('the notes index clears temporary files of a killed save', async () => {
  const home = makeHome();
  const notes = join(home.home, 'Documents', 'Tessel');
  const week = join(notes, 'BIOL1001', 'Lectures', 'Week 03');
  mkdirSync(week, { recursive: true });
  // The id of a process that has ended, as a killed app's would be.
  const dead = spawnSync('true').pid;
  writeFileSync(join(notes, 'Week 3.md'), '# Week 3\n\nCells are small.\n');
  writeFileSync(join(week, 'Lecture.md'), '# Lecture\n');
  const left = [join(notes, `Week 3.md.tmp-${dead}-0`), join(week, `Lecture.md.tmp-${dead}-4`)];
  for (const path of left) writeFileSync(path, Buffer.alloc(256 * 1024, 'x'));

  const app = await openWorkspaceAt(home, '#/brain');
  try {
    await until(() => left.every((path) => !existsSync(path)), 'the temporary files were still in the notes folder', 30_000);
    assert.ok(existsSync(join(notes, 'Week 3.md')));
    assert.ok(existsSync(join(week, 'Lecture.md')));
  } finally {
    await app.quit();
  }
});

// A download streams into a hidden temporary file beside where it will land.
// The app killed halfway leaves that file; the next run clears it as it
// clears any temporary file of a process that has gone.
test('a download cut short by a crash leaves nothing behind after the restart', async (t) => {
  const standin = await startCanvasStandin({ fileHost: null });
  const home = finishedSetup(makeHome());
  const lectures = join(home.home, 'Documents', 'Tessel', 'ABCD1234', 'Lectures');
  mkdirSync(lectures, { recursive: true });
  const env = standin.appEnv();
  const hidden = () => readdirSync(lectures).filter((name) => name.startsWith('.'));
  let app;
  try {
    app = await openWorkspaceAt(home, null, { env });
    const stored = await invokeFromPage(app.driver, 'secret_set', { key: 'canvas_token', value: standin.token });
    if ('err' in stored) return keychainMissing(t, stored.err);
    standin.stalls.add('201');
    // Not waited for: the app is killed while the bytes stream in.
    invokeFromPage(app.driver, 'canvas_download', { fileId: 201, destDir: lectures }).catch(() => {});
    const [part] = await until(() => {
      const names = hidden();
      return names.length === 1 && statSync(join(lectures, names[0])).size > 0 && names;
    }, 'the download writing its temporary file', 30_000);
    const pids = appProcessOf(home);
    assert.equal(pids.length, 1, `one app process for this home: ${JSON.stringify(pids)}`);
    process.kill(pids[0], 'SIGKILL');
    await until(() => appProcessOf(home).length === 0, 'the killed app gone');
    await app.quit();
    assert.deepEqual(hidden(), [part]);

    app = await openWorkspaceAt(home, '#/brain', { env });
    await until(() => hidden().length === 0, 'the cut download\'s temporary file to be cleared', 30_000);
    assert.deepEqual(readdirSync(lectures), []);
    await invokeFromPage(app.driver, 'secret_delete', { key: 'canvas_token' });
  } finally {
    await app?.quit();
    home.dispose();
    await standin.close();
  }
});
