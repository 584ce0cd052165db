// The real application against what an earlier crash and a hung desktop
// leave behind: temporary files of a save that was cut short are gone once it
// has started, and a notification service that takes a call and never answers
// holds no window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, startNotifyListener, NOTIFY_LISTENER, makeHome, switchToSurface, waitForMounted, until } from './harness.mjs';

const GAVE_UP = 'the desktop did not show a notification';

let home;
let app;
let listener;
let record;
let stale;
let kept;


before(async () => {
  home = makeHome();
  mkdirSync(join(home.appData, 'plugins'), { recursive: true });
  // Quiet hours that are never in force, whatever the hour of the run.
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimQuietFrom: '09:00', pimQuietTo: '09:00' }));
  // A process that has ended: what its saves left is stale.
  const ended = spawnSync('true').pid;
  stale = [join(home.appData, `rel.json.tmp-${ended}-13`), join(home.appData, 'plugins', `grants.json.tmp-${ended}-0`)];
  kept = [join(home.appData, 'rel.json'), join(home.appData, `rel.json.tmp-${ended}-13.mine`)];
  for (const file of [...stale, ...kept]) writeFileSync(file, '{"half":');
  if (existsSync(NOTIFY_LISTENER)) {
    record = join(home.home, 'notifications.jsonl');
    listener = await startNotifyListener(record, { silent: true });
  }
  app = await startApp({ home, env: { TESSEL_LOG: '1' } });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  listener?.kill('SIGTERM');
  home?.dispose();
});

test('temporary files that an earlier run left are gone once Tessel has started', () => {
  for (const file of stale) assert.equal(existsSync(file), false, file);
  for (const file of kept) assert.equal(existsSync(file), true, file);
});

test('a notification service that never answers holds no window', { skip: !existsSync(NOTIFY_LISTENER) && 'no notification stand-in built' }, async () => {
  const { driver } = app;
  // Two main-thread commands in a row: the post and whatever comes next answer
  // while the service still holds the call, before the post gives up on it.
  const answers = await driver.executeAsyncScript(
    `const done = arguments[0];
     const invoke = window.__tessel.invoke;
     (async () => {
       const posted = await invoke('pim_notify', { id: 'due:silent1', title: 'MNOP3456 due today', body: 'Essay', now: 600 });
       const next = await invoke('pim_notify', { id: 'due:silent2', title: 'MNOP3456 due tomorrow', body: 'Quiz', now: 600 });
       done({ posted, next });
     })().catch((e) => done({ err: String(e) }));`,
  );
  const logSoFar = app.driverLog();
  assert.deepEqual(answers, { posted: true, next: true });
  assert.equal(logSoFar.includes(GAVE_UP), false, 'the windows waited for the silent service');

  // Each post gives up at its own limit.
  await until(() => app.driverLog().split(GAVE_UP).length - 1 === 2, 'both posts giving up', 20_000);
  // The windows still answer.
  const defaults = await driver.executeAsyncScript(
    `window.__tessel.invoke('settings_defaults').then((v) => arguments[0](typeof v), (e) => arguments[0](String(e)));`,
  );
  assert.equal(defaults, 'object');
});
