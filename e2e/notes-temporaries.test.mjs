// A save killed halfway leaves "{note}.tmp-{pid}-{n}" beside the note. The next
// run's notes index, walking the folder as it always does, clears such files
// once their process is gone, and leaves the notes alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspaceAt, makeHome, until } from './harness.mjs';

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
