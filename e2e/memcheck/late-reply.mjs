// A call answered after the pages have been quiet longer than WebKit keeps its
// script-message engine context, with the application under valgrind: the
// late answer, the calls after it, a further quiet spell (when WebKit tears
// its engine contexts down) and page changes must not touch freed memory.
// Slow (minutes), so it runs through `make memcheck`, not `make test`.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { APP, startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until } from '../harness.mjs';

const QUIET_MS = 12_000;
const SUPPRESSIONS = join(dirname(fileURLToPath(import.meta.url)), 'valgrind.supp');
let home;
let app;

after(async () => {
  await app?.quit();
  home?.dispose();
});

/** The memory errors valgrind reported, one summary line each. */
export function memoryErrors(log) {
  const kinds = /^==\d+== (Invalid (read|write|free\(\) \/ delete \/ delete\[\] \/ realloc\(\))|Mismatched free|Process terminating with default action of signal (11|6|7))/;
  return log.split('\n').filter((line) => kinds.test(line));
}

test('a reply held past WebKit\'s idle limit leaves the engine\'s memory sound', { timeout: 15 * 60_000 }, async () => {
  home = finishedSetup(makeHome());
  const wrapper = join(home.home, 'tessel-under-valgrind');
  const logPattern = join(home.home, 'valgrind.%p.log');
  writeFileSync(
    wrapper,
    `#!/bin/sh\nexec valgrind --tool=memcheck --error-limit=no --num-callers=30 --track-origins=no --read-var-info=no ` +
      `--suppressions='${SUPPRESSIONS}' ` +
      `--log-file='${logPattern}' '${APP}' "$@"\n`,
  );
  chmodSync(wrapper, 0o755);
  // Malloc=1 makes WebKit's allocator hand every allocation to the system
  // one, where valgrind sees it; one GSlice the same way.
  app = await startApp({ home, app: wrapper, env: { Malloc: '1', G_SLICE: 'always-malloc' }, sessionLimitMs: 10 * 60_000 });
  const { driver } = app;
  await driver.manage().setTimeouts({ script: 5 * 60_000 });
  await switchToSurface(driver, 'workspace');
  await waitForMounted(driver, 5 * 60_000);

  // Held until no page has spoken for longer than WebKit's idle limit.
  const late = await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: QUIET_MS, limitMs: 4 * 60_000, value: 'held' });
  assert.deepEqual(late, { ok: { quiet: true, value: 'held' } });
  // Ordinary calls after it, then quiet again, so WebKit drops whatever
  // context the late answer left behind.
  for (let i = 0; i < 5; i += 1) assert.deepEqual((await invokeFromPage(driver, 'plugin:e2e|json', { i })).ok.echo, { i });
  assert.equal((await invokeFromPage(driver, 'plugin:e2e|bytes', {})).bytes.length, 6);
  await new Promise((r) => setTimeout(r, QUIET_MS + 3_000));
  // Page changes, one of them a new document, with calls on each.
  for (const path of ['/calendar', '/deadlines', '/settings/general', '/today']) {
    await driver.executeScript('location.hash = arguments[0]', `#${path}`);
    assert.ok((await invokeFromPage(driver, 'plugin:e2e|json', { path })).ok);
  }
  await driver.navigate().refresh();
  await waitForMounted(driver, 5 * 60_000);
  // A second late answer, now to the reloaded page.
  const again = await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: QUIET_MS, limitMs: 4 * 60_000, value: 'again' });
  assert.deepEqual(again, { ok: { quiet: true, value: 'again' } });
  await new Promise((r) => setTimeout(r, QUIET_MS + 3_000));
  assert.ok((await invokeFromPage(driver, 'plugin:e2e|json', { last: true })).ok);

  await app.quit();
  app = null;
  const logs = await until(() => {
    const found = readdirSync(home.home).filter((f) => /^valgrind\.\d+\.log$/.test(f));
    return found.length > 0 && found;
  }, 'the valgrind log');
  const text = logs.map((f) => readFileSync(join(home.home, f), 'utf8')).join('\n');
  assert.match(text, /Memcheck, a memory error detector/, 'the app ran under valgrind');
  const errors = memoryErrors(text);
  if (errors.length > 0) {
    // The whole report, with its stacks, is what someone fixing this needs.
    console.error(text);
  }
  assert.deepEqual(errors, []);
});
