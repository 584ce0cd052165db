// The persona's popover in the running app: the shortcut opens it, it shows
// today's next-up item from Canvas, a question asked there is answered by the
// Claude stand-in and lands in the workspace's own chat, the filing context
// can be changed from it, and under the notch it turns into the dark board.
//
// With TESSEL_PERSONA_SHOTS set to a folder, screenshots of the orb and the
// card (light and dark) and of the docked board are written there.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, invokeOk, windowState, until, keychainMissing, screenshot, reloadPage } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';
import { startClaudeStandin, text, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');
const SHOTS = process.env.TESSEL_PERSONA_SHOTS;

let canvas;
let claude;
let home;

before(async () => {
  canvas = await startCanvasStandin();
  claude = await startClaudeStandin();
  home = finishedSetup(makeHome());
  mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
});

after(async () => {
  home?.dispose();
  await canvas?.close();
  await claude?.close();
});

async function shot(driver, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), await screenshot(driver), 'base64');
}

const popoverText = (driver) => driver.executeScript("const s = document.querySelector('[data-surface=popover]'); return s ? s.innerText : ''");

test('the popover shows the next-up item, answers a question into the workspace chat, and docks as a board', async (t) => {
  const app = await startApp({ home, env: { ...canvas.appEnv(), ...claude.appEnv() } });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    for (const [key, value] of [
      ['canvas_token', canvas.token],
      ['anthropic_api_key', claude.key],
    ]) {
      const stored = await invokeFromPage(driver, 'secret_set', { key, value });
      if ('err' in stored) return keychainMissing(t, stored.err);
    }
    // The live status is read when the page starts.
    await reloadPage(driver);

    await invokeOk(driver, 'plugin:e2e|shortcut');
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover shown');
    await switchToSurface(driver, 'popover');
    await waitForMounted(driver);
    const next = await until(
      () => driver.executeScript("const b = document.querySelector('[data-next-up]'); return b ? b.innerText : null"),
      "today's next-up item from Canvas",
      30_000,
    );
    assert.match(next, /^Untitled\s+tomorrow\s+BIOL2001/);
    assert.match(await popoverText(driver), /Working on/);
    await shot(driver, 'card-light');

    // The filing context, chosen in the popover, comes back from the desk.
    await driver.findElement(By.xpath("//section[@aria-label='Working on']//button[normalize-space()='Change']")).click();
    await driver.findElement(By.xpath("//section[@aria-label='Working on']//button[normalize-space()='ABCD1234']")).click();
    await until(async () => /Working on\s*ABCD1234/.test(await popoverText(driver)), 'the chosen unit');

    // A question asked here is answered in the workspace's conversation and mirrored back.
    claude.enqueue(turn(text('Start with the lecture notes from week 3.')));
    const box = await until(async () => (await driver.findElements(By.css('textarea[aria-label="Ask Pim"]')))[0] ?? null, 'the composer', 30_000);
    await box.sendKeys('Where do I start?', Key.RETURN);
    await until(async () => (await popoverText(driver)).includes('Start with the lecture notes from week 3.'), 'the answer in the popover', 30_000);
    assert.match(await popoverText(driver), /Where do I start\?/);
    await switchToSurface(driver, 'workspace');
    const chat = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__tesselFeatures.conversation().then((c) => done(c.value.chat.map((m) => m.role + ': ' + m.text)), (e) => done([String(e)]));`,
    );
    assert.deepEqual(chat, ['user: Where do I start?', 'ai: Start with the lecture notes from week 3.']);

    await switchToSurface(driver, 'popover');
    await driver.executeScript("document.documentElement.setAttribute('data-theme', 'dark')");
    await shot(driver, 'card-dark');
    await driver.executeScript("document.documentElement.setAttribute('data-theme', 'light')");

    // Under the notch the same page is the dark two-column board.
    await switchToSurface(driver, 'workspace');
    await invokeOk(driver, 'plugin:e2e|dock', { docked: true });
    // What the notch's host sends the popover when it takes it in.
    await invokeOk(driver, 'plugin:event|emit', { event: 'pim://dock', payload: true });
    await switchToSurface(driver, 'popover');
    await until(() => driver.executeScript("return !!document.querySelector('[data-surface=popover][data-docked=true]')"), 'the docked board');
    assert.equal(await driver.executeScript("return document.documentElement.getAttribute('data-theme')"), 'dark');
    const board = await popoverText(driver);
    assert.match(board, /Today/);
    assert.match(board, /Due soon/);
    await shot(driver, 'board');

    await switchToSurface(driver, 'orb');
    await waitForMounted(driver);
    await shot(driver, 'orb');
  } finally {
    // The keychain outlives the app: later runs expect nothing connected.
    for (const key of ['canvas_token', 'anthropic_api_key']) await invokeFromPage(app.driver, 'secret_delete', { key }).catch(() => {});
    await app.quit();
  }
});

test('a popover question whose confirmation is dismissed is back in the popover box with its file, and Find stays shut over it', async (t) => {
  const app = await startApp({ home, env: { ...canvas.appEnv(), ...claude.appEnv() } });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: claude.key });
    if ('err' in stored) return keychainMissing(t, stored.err);
    await reloadPage(driver);
    // A unit's material goes with every question now, so each one asks first.
    await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__tesselFeatures.conversation().then((c) => done(c.setScope({ kind: 'unit', unit: 'ABCD1234' })), (e) => done(String(e)));`,
    );
    const asked = claude.requests.length;

    await invokeOk(driver, 'plugin:e2e|shortcut');
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover shown');
    await switchToSurface(driver, 'popover');
    await waitForMounted(driver);
    const box = await until(async () => (await driver.findElements(By.css('textarea[aria-label="Ask Pim"]')))[0] ?? null, 'the composer', 30_000);

    // A file dropped on the docked popover's ask half is held for the question.
    const drops = join(home.home, 'drops');
    mkdirSync(drops, { recursive: true });
    const dropped = join(drops, 'week 3 notes.md');
    writeFileSync(dropped, '# Week 3\nOsmosis and diffusion.\n');
    await switchToSurface(driver, 'workspace');
    await invokeOk(driver, 'pim_notch_publish', { content: { ask: true } });
    await invokeOk(driver, 'plugin:e2e|dock', { docked: true });
    await invokeOk(driver, 'plugin:e2e|popover_drag', { kind: 'dropped', x: 100000, y: 5, paths: [dropped] });
    await invokeOk(driver, 'plugin:e2e|dock', { docked: false });
    await switchToSurface(driver, 'popover');
    const chip = 'button[aria-label="Remove week 3 notes.md"]';
    await until(async () => (await driver.findElements(By.css(chip))).length === 1, 'the held file');

    // Dismissed twice: the second time shows the file came back as good as dropped.
    for (const round of ['first', 'second']) {
      await box.sendKeys(...(round === 'first' ? ['What should I revise first?'] : []), Key.RETURN);
      await until(async () => (await box.getAttribute('value')) === '', `the box cleared on sending (${round})`);
      assert.equal((await driver.findElements(By.css(chip))).length, 0, 'the file went with the question');

      // The confirmation waits in the workspace, which comes into view for it.
      await switchToSurface(driver, 'workspace');
      const dialog = await until(
        async () => (await driver.findElements(By.xpath("//*[@role='dialog'][.//h2[normalize-space()='Send this to Anthropic?']]")))[0] ?? null,
        `the confirmation (${round})`,
        30_000,
      );
      assert.match(await driver.executeScript('return arguments[0].textContent', dialog), /File\s*week 3 notes\.md/, 'the file is among what would go');
      assert.equal((await windowState(driver, 'main')).visible, true);
      if (round === 'first') {
        await driver.actions().keyDown(Key.CONTROL).sendKeys('k').keyUp(Key.CONTROL).perform();
        await driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
        assert.equal(await driver.executeScript("return !!document.querySelector('[role=dialog][aria-label=Find]')"), false, 'Find stays shut over the confirmation');
      }
      await dialog.findElement(By.xpath(".//button[normalize-space()='Cancel']")).click();

      await switchToSurface(driver, 'popover');
      await until(
        async () => (await driver.findElement(By.css('textarea[aria-label="Ask Pim"]')).getAttribute('value')) === 'What should I revise first?',
        `the question back in the box (${round})`,
      );
      await until(async () => (await driver.findElements(By.css(chip))).length === 1, `the file back with the question (${round})`);
      assert.match(await popoverText(driver), /Not sent\. Nothing left this computer\./);
      assert.equal(claude.requests.length, asked, 'nothing went to the stand-in');
    }
  } finally {
    await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
    await app.quit();
  }
});
