// What a page leaves behind is given back: the web process's module collects
// its heap when asked, and the shell asks once the student has left a page
// and the app has been still for a moment.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until } from './harness.mjs';

const IDLE_LINE = "shell: collected the web process's heap when idle";

let home;
let app;
const idleCollections = () => app.driverLog().split('\n').filter((l) => l.includes(IDLE_LINE)).length;

before(async () => {
  home = finishedSetup(makeHome());
  // TESSEL_LOG puts the app's records on standard error, which the driver passes on.
  app = await startApp({ home, env: { TESSEL_LOG: '1' } });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
  // The first page's load counts as a page left: its collection comes first,
  // and no other comes until the page changes.
  await until(() => idleCollections() >= 1, 'the collection after start-up', 30_000);
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

// Something only a weak reference leads to: garbage the next full collection frees.
const dropSomething = (driver) => driver.executeScript('window.__dropped = new WeakRef({ rows: Array.from({ length: 50000 }, (_, i) => ({ i })) })');
const stillThere = (driver) => driver.executeScript('return window.__dropped.deref() !== undefined');

test('a collection asked of the web process frees what no page holds and reports the live heap', async () => {
  const { driver } = app;
  await dropSomething(driver);
  assert.equal(await stillThere(driver), true);
  const answer = await invokeFromPage(driver, 'plugin:e2e|collect', { label: 'main' });
  assert.ok(answer.ok, `the collection failed: ${answer.err}`);
  assert.equal(await stillThere(driver), false);
  assert.ok(answer.ok.after.size > 0 && answer.ok.after.objects > 0, JSON.stringify(answer.ok));
  assert.ok(answer.ok.before.capacity > 0, JSON.stringify(answer.ok));
  const missing = await invokeFromPage(driver, 'plugin:e2e|collect', { label: 'no-such-window' });
  assert.equal(missing.err, 'There is no window "no-such-window" to collect memory in.');
});

test('leaving a page and staying still collects what it left', async () => {
  const { driver } = app;
  const before = idleCollections();
  await dropSomething(driver);
  const to = (await driver.executeScript('return location.hash')) === '#/calendar' ? '/today' : '/calendar';
  await driver.executeScript('location.hash = arguments[0]', `#${to}`);
  await until(() => idleCollections() > before, 'a collection after the page was left', 30_000);
  assert.equal(await stillThere(driver), false);
});
