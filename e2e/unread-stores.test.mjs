// Kept values that cannot be read whole are never written over: an AI
// policy or a references list cut short, with a field of the wrong type or
// with one field nested 12 deep still shows what can be read (No-AI mode On,
// the other references), the student's next change keeps the stored text as
// it was under a key of its own and says so once, and the change itself
// lands beside it. A kept reference whose note holds half a character
// (a lone surrogate) stops neither the panel's list nor the sheet.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { finishedSetup, invokeFromPage, makeHome, openWorkspaceAt, shot, storeAndReload, until } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

const POLICY = 'tessel-ai-policy';
const REFERENCES = 'tessel-pim-references';
const UNIT = 'BIOL1001';
const POLICY_SET_ASIDE = 'Some of your AI settings could not be read, so Tessel set them aside as they were.';
const REFERENCES_SET_ASIDE = 'Some of your kept references could not be read, so Tessel set them aside as they were.';

const deep = (n) => `${'['.repeat(n)}1${']'.repeat(n)}`;
const stored = (driver, key) => driver.executeScript('return localStorage.getItem(arguments[0])', key);

/** Records every toast the page shows from now on, so a short one is not missed between looks. */
const recordToasts = (driver) =>
  driver.executeScript(`
    window.__toasts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-material=toast]')) {
        const text = el.textContent.trim();
        if (text && window.__toasts.at(-1) !== text) window.__toasts.push(text);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });`);
const toasts = (driver) => driver.executeScript('return window.__toasts');

// ---------------------------------------------------------------- the AI policy

const RULE = { rule: 'not-allowed', source: 'student', at: '2026-03-01T00:00:00.000Z' };
const POLICY_CASES = [
  ['one field nested 12 deep', `{"v":1,"noAi":true,"unitsOff":[],"rules":{"a1":${JSON.stringify(RULE)}},"later":${deep(11)}}`],
  ['a record cut short', `{"v":1,"noAi":true,"unitsOff":[],"rules":{"a1":${JSON.stringify(RULE)}},"later":{"seen":["today",`],
  ['a field of the wrong type', `{"v":1,"noAi":true,"unitsOff":"none","rules":{"a1":${JSON.stringify(RULE)}}}`],
];

/** "On" or "Off": the pressed half of a switch on the AI page. */
const shown = (driver, label) =>
  until(
    () => driver.executeScript(`return document.querySelector("[role=group][aria-label='${label}'] button[aria-pressed=true]")?.textContent.trim() ?? null`),
    `the ${label} switch`,
    30_000,
  );

async function press(driver, label, half) {
  const button = await until(
    async () => (await driver.findElements(By.xpath(`//div[@role='group' and @aria-label='${label}']/button[normalize-space()='${half}' and not(@disabled)]`)))[0],
    `${half} of ${label}`,
    30_000,
  );
  await driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', button);
  await button.click();
  await until(async () => (await shown(driver, label)) === half, `${label} to read ${half}`);
}

for (const [what, raw] of POLICY_CASES) {
  test(`an AI policy with ${what} keeps No-AI mode and the rule, and the next changes set it aside whole`, async () => {
    const home = finishedSetup(makeHome());
    let app;
    try {
      app = await openWorkspaceAt(home, '#/settings/ai');
      let { driver } = app;
      const due = new Date(Date.now() + 21 * 86_400_000).toISOString();
      await storeAndReload(driver, { [POLICY]: raw, 'tessel-manual': JSON.stringify([{ id: 'manual:a1', unit: UNIT, name: 'Essay', weight: 40, due }]) });
      await driver.executeScript('window.location.hash = "#/settings/ai"');
      try {
        assert.equal(await shown(driver, 'No-AI mode'), 'On', 'No-AI mode as stored');
        // Untouched, the stored text stays as it is.
        assert.equal(await stored(driver, POLICY), raw);
        await recordToasts(driver);
        await press(driver, 'No-AI mode', 'Off');
        await press(driver, `AI for ${UNIT}`, 'Off');
        await until(async () => ((await toasts(driver)) ?? []).includes(POLICY_SET_ASIDE), 'the toast');
        assert.equal((await toasts(driver)).filter((t) => t === POLICY_SET_ASIDE).length, 1, 'said once');
        await shot(driver, `unread-policy-${POLICY_CASES.findIndex(([w]) => w === what)}`);
      } catch (error) {
        await shot(driver, `unread-policy-failed-${POLICY_CASES.findIndex(([w]) => w === what)}`);
        throw error;
      }
      assert.equal(await stored(driver, `${POLICY}.unread`), raw, 'the unread record, byte for byte');
      const now = JSON.parse(await stored(driver, POLICY));
      assert.deepEqual([now.noAi, now.unitsOff, now.rules.a1], [false, [UNIT], RULE]);
      await app.quit();

      app = await openWorkspaceAt(home, '#/settings/ai');
      driver = app.driver;
      assert.equal(await shown(driver, `AI for ${UNIT}`), 'Off', 'the unit after a restart');
      assert.equal(await shown(driver, 'No-AI mode'), 'Off', 'No-AI mode after a restart');
      assert.equal(await stored(driver, `${POLICY}.unread`), raw, 'the unread record after a restart');
    } finally {
      await app?.quit();
      home.dispose();
    }
  });
}

// ---------------------------------------------------------------- the references desk

const ref = (id, extra = {}) => ({ id, url: `https://example.org/${id}`, title: `Page ${id}`, site: 'Example', author: '', published: '2024', at: 1_765_000_000_000, unit: UNIT, session: null, note: '', ...extra });
const A = JSON.stringify(ref('r:a'));
const C = JSON.stringify(ref('r:c'));
const REFERENCE_CASES = [
  ['one record with a field nested 12 deep', `[${A},{"id":"r:b","url":"https://example.org/r:b","unit":"${UNIT}","note":${deep(10)}},${C}]`, ['r:a', 'r:b', 'r:c']],
  ['a list cut short', `[${A},${C},{"id":"r:d","url":"https://exa`, ['r:a', 'r:c']],
  ['one record with a field of the wrong type', `[${A},{"id":"r:b","url":"https://example.org/r:b","unit":"${UNIT}","at":"yesterday"},${C}]`, ['r:a', 'r:b', 'r:c']],
];

const emitIntent = (driver, intent) => invokeFromPage(driver, 'plugin:event|emit', { event: 'pim://intent', payload: intent });
const deskListening = (driver) => until(async () => (await driver.executeScript('return window.__tessel?.deskListening === true')) || null, 'the references desk listening');

/** Keeps the last desk the workspace mirrors to the panel, as every window receives it. */
const followDesk = (driver) =>
  driver.executeScript(`
    const receive = window.__tessel.receive;
    window.__tessel.receive = (message) => {
      if (message.kind === 'event' && message.event === 'pim://desk') window.__desk = message.payload;
      return receive(message);
    };`);
const mirroredIds = (driver) => driver.executeScript('return window.__desk?.refs.map((r) => r.id) ?? null');

test('a references list that cannot be read whole keeps its readable records and sets the stored list aside at the next add', async () => {
  const home = finishedSetup(makeHome());
  let app;
  try {
    app = await openWorkspaceAt(home, `#/units/${UNIT}/weeks`);
    const { driver } = app;
    for (const [n, [what, raw, readable]] of REFERENCE_CASES.entries()) {
      await storeAndReload(driver, { [REFERENCES]: raw });
      await driver.executeScript('window.location.hash = arguments[0]', `#/units/${UNIT}/weeks`);
      await deskListening(driver);
      await recordToasts(driver);
      await emitIntent(driver, { kind: 'ref-add', page: { url: 'https://example.org/new', title: 'New page', site: 'Example', author: '', published: '' } });
      const list = await until(async () => {
        const now = JSON.parse((await stored(driver, REFERENCES)) ?? '[]');
        return now.some?.((r) => r.url === 'https://example.org/new') ? now : null;
      }, `the added reference (${what})`);
      assert.deepEqual(list.slice(0, -1).map((r) => r.id), readable, what);
      // Each unread list keeps a key of its own: a later one never replaces an earlier one.
      assert.equal(await stored(driver, n === 0 ? `${REFERENCES}.unread` : `${REFERENCES}.unread.${n + 1}`), raw, `the unread list, byte for byte (${what})`);
      await until(async () => ((await toasts(driver)) ?? []).includes(REFERENCES_SET_ASIDE), `the toast (${what})`);
    }
  } finally {
    await app?.quit();
    home.dispose();
  }
});

test('a kept note with half a character stops neither the panel list nor the sheet', async () => {
  const home = finishedSetup(makeHome());
  const notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(notes, { recursive: true });
  let app;
  try {
    app = await openWorkspaceAt(home, `#/units/${UNIT}/weeks`);
    const { driver } = app;
    // JSON.stringify writes the lone half as the escape \ud83d, as the page once stored it.
    await storeAndReload(driver, { [REFERENCES]: JSON.stringify([ref('r:half', { note: 'See the chart \ud83d on p. 4' })]) });
    await driver.executeScript('window.location.hash = arguments[0]', `#/units/${UNIT}/weeks`);
    await deskListening(driver);
    await followDesk(driver);
    await emitIntent(driver, { kind: 'ref-add', page: { url: 'https://example.org/next', title: 'Next page', site: 'Example', author: '', published: '' } });
    const ids = await until(async () => ((await mirroredIds(driver))?.length === 2 ? mirroredIds(driver) : null), 'the panel list with both references');
    assert.equal(ids[0], 'r:half');
    assert.equal(await driver.executeScript('return window.__desk.refs[0].note'), 'See the chart \ufffd on p. 4');

    await emitIntent(driver, { kind: 'ref-sheet' });
    const sheet = join(notes, UNIT, 'References.md');
    await until(() => existsSync(sheet), 'References.md in the unit folder');
    assert.ok(readFileSync(sheet, 'utf8').includes('  - See the chart \ufffd on p. 4\n'));
  } finally {
    await app?.quit();
    home.dispose();
  }
});
