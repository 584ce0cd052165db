// Pim's notifications in the real application: a stand-in notification
// service takes the freedesktop name on the test session's bus, the workspace's
// nudge loop offers what is due, and the native half posts it once. The first
// list the installation ever sees is taken in without a notification; a
// deadline added later reaches the service with its title and body.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, startNotifyListener, NOTIFY_LISTENER, makeHome, switchToSurface, waitForMounted, until, lines, screenshot } from './harness.mjs';


let home;
let app;
let listener;
let record;


const pimState = () => {
  const file = join(home.appData, 'pim.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

// WebKit hands a local-storage write to its storage process on its own time:
// a page loaded at once may start from the value before it (1 start in 4 here
// when the machine was busy). Once a loaded page reads the value, the next
// load starts from it.
async function setDeadlines(driver, deadlines) {
  const value = JSON.stringify(deadlines);
  await driver.executeScript('localStorage.setItem("tessel-manual", arguments[0])', value);
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await until(async () => (await driver.executeScript('return localStorage.getItem("tessel-manual")')) === value, 'the deadlines stored');
  await driver.navigate().refresh();
  await waitForMounted(driver);
}

before(async () => {
  home = makeHome();
  record = join(home.home, 'notifications.jsonl');
  listener = await startNotifyListener(record);
  // Quiet hours that are never in force, whatever the hour of the run.
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimQuietFrom: '09:00', pimQuietTo: '09:00' }));
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  listener?.kill('SIGTERM');
  home?.dispose();
});

test('a deadline due within a day reaches the notification service once', { skip: !existsSync(NOTIFY_LISTENER) && 'no notification stand-in built' }, async () => {
  const { driver } = app;
  const due = (hours) => new Date(Date.now() + hours * 3_600_000).toISOString();
  const first = { id: 'manual:e2e1', unit: 'ABCD1234', name: 'Essay A', weight: 10, due: due(2) };
  await setDeadlines(driver, [first]);
  // The installation's first list is taken in, not announced.
  const seeded = await until(() => pimState()?.seeded && pimState(), 'the first list taken in');
  assert.deepEqual(seeded.notified, ['due:manual:e2e1']);

  const second = { id: 'manual:e2e2', unit: 'ABCD1234', name: 'Essay B', weight: 10, due: due(3) };
  await driver.executeScript('localStorage.setItem("tessel-manual", JSON.stringify(arguments[0])); location.reload()', [first, second]);
  // The orb plays its nudge when the notification is posted.
  const workspace = await driver.getWindowHandle();
  await switchToSurface(driver, 'orb');
  await until(() => driver.executeScript('return document.querySelector("[data-surface=orb]")?.dataset.state === "nudge"'), 'the orb nudging', 10_000);
  if (process.env.TESSEL_SHOTS) writeFileSync(join(process.env.TESSEL_SHOTS, 'orb-nudge.png'), Buffer.from(await screenshot(driver), 'base64'));
  await until(() => driver.executeScript('return document.querySelector("[data-surface=orb]")?.dataset.state === "breathing"'), 'the orb at rest again', 10_000);
  await driver.switchTo().window(workspace);
  await waitForMounted(driver);
  const shown = await until(() => lines(record).map((l) => JSON.parse(l)).find((n) => n.body === 'Essay B'), 'the notification');
  assert.equal(shown.app, 'Tessel');
  assert.match(shown.summary, /^ABCD1234 due (today|tomorrow)$/);
  assert.deepEqual(pimState().notified, ['due:manual:e2e1', 'due:manual:e2e2']);

  // Another window life offers both again: nothing is posted twice.
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await new Promise((r) => setTimeout(r, 1_500));
  assert.deepEqual(lines(record).map((l) => JSON.parse(l).body), ['Essay B']);
});
