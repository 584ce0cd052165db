// Pim's notifications in the real application: a stand-in notification
// service takes the freedesktop name on the test session's bus, the workspace's
// nudge loop offers what is due, and the native half posts it once. The first
// list the installation ever sees is taken in without a notification; a
// deadline added later reaches the service with its title and body.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { openWorkspaceAt, storeAndReload, startNotifyListener, NOTIFY_LISTENER, makeHome, switchToSurface, waitForMounted, until, lines, screenshot } from './harness.mjs';


let home;
let app;
let listener;
let record;


const pimState = () => {
  const file = join(home.appData, 'pim.json');
  return existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null;
};

// The first list must be there when the page starts, so that it is taken in
// rather than announced.
const setDeadlines = (driver, deadlines) => storeAndReload(driver, { 'tessel-manual': JSON.stringify(deadlines) });

/** Adds a deadline through the deadlines page's dialog, as a student would. */
async function addDeadline(driver, { unit, name, weight, hoursAhead }) {
  await until(
    () => driver.executeScript('const b = [...document.querySelectorAll("main button")].find((x) => x.textContent.trim() === "Add a deadline"); b?.click(); return !!b'),
    'the Add a deadline button',
    30_000,
  );
  const filled = await until(
    () =>
      driver.executeScript(
        `const [fields, hoursAhead] = arguments;
         const dialog = document.querySelector('[role=dialog]');
         if (!dialog) return null;
         const at = new Date(Date.now() + hoursAhead * 3_600_000);
         const two = (n) => String(n).padStart(2, '0');
         fields.Due = at.getFullYear() + '-' + two(at.getMonth() + 1) + '-' + two(at.getDate()) + 'T' + two(at.getHours()) + ':' + two(at.getMinutes());
         const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
         for (const [label, value] of Object.entries(fields)) {
           const id = [...dialog.querySelectorAll('label')].find((l) => l.textContent.trim() === label)?.htmlFor;
           const input = id && document.getElementById(id);
           if (!input) return null;
           // Through the element's own setter, so React sees a change as from typing.
           setValue.call(input, value);
           input.dispatchEvent(new Event('input', { bubbles: true }));
         }
         return true;`,
        { Unit: unit, Name: name, Weight: String(weight) },
        hoursAhead,
      ),
    'the dialog fields',
  );
  assert.ok(filled);
  await driver.executeScript('[...document.querySelectorAll("[role=dialog] button[type=submit]")].find((b) => b.textContent.trim() === "Save").click()');
  await until(async () => (await driver.executeScript('return document.body.innerText')).includes(`${unit} ${name}: added`), 'the deadline added');
  const stored = JSON.parse(await driver.executeScript('return localStorage.getItem("tessel-manual")'));
  return stored.find((d) => d.name === name).id;
}

// The orb's nudge lasts a moment: its page notes one, so a busy run that looks late still sees it.
const NOTE_NUDGE = `
  window.__sawNudge = false;
  const look = () => {
    if (document.querySelector('[data-surface=orb]')?.dataset.state === 'nudge') window.__sawNudge = true;
  };
  new MutationObserver(look).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-state'] });
  look();`;

before(async () => {
  home = makeHome();
  record = join(home.home, 'notifications.jsonl');
  listener = await startNotifyListener(record);
  // Quiet hours that are never in force, whatever the hour of the run.
  mkdirSync(home.appData, { recursive: true });
  writeFileSync(join(home.appData, 'settings.json'), JSON.stringify({ pimQuietFrom: '09:00', pimQuietTo: '09:00' }));
  app = await openWorkspaceAt(home, '#/deadlines');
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

  // The orb plays its nudge when the notification is posted.
  const workspace = await driver.getWindowHandle();
  await switchToSurface(driver, 'orb');
  await until(() => driver.executeScript('return !!document.querySelector("[data-surface=orb]")'), 'the orb');
  await driver.executeScript(NOTE_NUDGE);
  await driver.switchTo().window(workspace);
  // A deadline added in the running page reaches the nudge loop without a reload.
  const second = await addDeadline(driver, { unit: 'ABCD1234', name: 'Essay B', weight: 10, hoursAhead: 3 });
  await switchToSurface(driver, 'orb');
  await until(() => driver.executeScript('return window.__sawNudge'), 'the orb nudging', 10_000);
  const nudging = await driver.executeScript('return document.querySelector("[data-surface=orb]")?.dataset.state === "nudge"');
  if (process.env.TESSEL_SHOTS && nudging) writeFileSync(join(process.env.TESSEL_SHOTS, 'orb-nudge.png'), Buffer.from(await screenshot(driver), 'base64'));
  await until(() => driver.executeScript('return document.querySelector("[data-surface=orb]")?.dataset.state === "breathing"'), 'the orb at rest again', 10_000);
  await driver.switchTo().window(workspace);
  const shown = await until(() => lines(record).map((l) => JSON.parse(l)).find((n) => n.body === 'Essay B'), 'the notification');
  assert.equal(shown.app, 'Tessel');
  assert.match(shown.summary, /^ABCD1234 due (today|tomorrow)$/);
  assert.deepEqual(pimState().notified, ['due:manual:e2e1', `due:${second}`]);

  // Another window life offers both again: nothing is posted twice. A third
  // deadline added after the reload is offered with them, so once it has been
  // posted the two before it have had their chance to be posted again.
  await driver.navigate().refresh();
  await waitForMounted(driver);
  const third = await addDeadline(driver, { unit: 'ABCD1234', name: 'Essay C', weight: 10, hoursAhead: 4 });
  await until(() => lines(record).some((l) => JSON.parse(l).body === 'Essay C'), 'the third notification');
  assert.deepEqual(lines(record).map((l) => JSON.parse(l).body), ['Essay B', 'Essay C']);
  assert.deepEqual(pimState().notified, ['due:manual:e2e1', `due:${second}`, `due:${third}`]);
});
