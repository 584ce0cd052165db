// The persona's windows and commands in the real application: the orb and the
// popover as X11 sees them, dragging and snapping the orb, the menu-bar item
// and the shortcut, the status round trip, events reaching the persona
// windows, and dropped files held or filed through the popover.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, switchToSurface, waitForMounted, invokeFromPage, invokeOk, windowState, until, startTrayHost } from './harness.mjs';

const xprop = (xid, ...names) => execFileSync('xprop', ['-id', String(xid), ...names], { encoding: 'utf8' });

async function settled(driver, label, want) {
  return until(async () => {
    const s = await windowState(driver, label);
    return want(s) ? s : null;
  }, `${label} to settle`);
}

test('the orb: its X11 window, its spot, dragging, snapping and the status round trip', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);

    // A first start on a screen without a notch: the persona is the orb, at
    // its default spot on the right edge.
    const orb = await settled(driver, 'pim-orb', (s) => s.visible);
    assert.deepEqual([orb.width, orb.height], [72, 72]);
    const [ax, ay, aw, ah] = orb.workArea;
    const minY = ay + 12;
    const maxY = ay + ah - 84;
    assert.equal(orb.x, ax + aw - 84);
    assert.equal(orb.y, Math.round(minY + 0.72 * (maxY - minY)));

    // Undecorated, above other windows, on every workspace, off the task bar.
    const props = xprop(orb.xid, '_NET_WM_STATE', '_MOTIF_WM_HINTS', 'WM_NAME');
    assert.match(props, /_NET_WM_STATE_ABOVE/);
    assert.match(props, /_NET_WM_STATE_STICKY/);
    assert.match(props, /_NET_WM_STATE_SKIP_TASKBAR/);
    // Motif hints: flags say decorations are given (bit 2), and the decorations are none.
    const motif = props.match(/_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/)[1].split(',').map((n) => Number(n.trim()));
    assert.ok((motif[0] & 2) !== 0 && motif[2] === 0, `decorations: ${motif}`);
    assert.match(props, /WM_NAME\(\w+\) = "Pim"/);

    // No tray host runs under the tests' display.
    assert.deepEqual(await invokeOk(driver, 'pim_notch_status'), {
      home: 'notch',
      placement: 'orb',
      notch: false,
      offer: false,
      docked: false,
      tray: false,
    });

    // Dragged up and to the left, then dropped nearer the top than the sides.
    assert.equal(await invokeOk(driver, 'pim_orb_drag', { dx: -500, dy: -600 }), null);
    const dragged = await settled(driver, 'pim-orb', (s) => s.y !== orb.y);
    assert.deepEqual([dragged.x, dragged.y], [orb.x - 500, orb.y - 600]);
    assert.equal(await invokeOk(driver, 'pim_orb_drop'), null);
    const dropped = await settled(driver, 'pim-orb', (s) => s.y === ay + 12);
    assert.equal(dropped.x, dragged.x);
    const spot = JSON.parse(readFileSync(join(home.appData, 'pim.json'), 'utf8')).spot;
    const minX = ax + 12;
    const maxX = ax + aw - 84;
    assert.equal(JSON.stringify(spot).includes('Top'), true, JSON.stringify(spot));
    const ratio = Object.values(spot).find((v) => typeof v === 'number');
    assert.ok(Math.abs(ratio - (dragged.x - minX) / (maxX - minX)) < 1e-9, JSON.stringify(spot));

    // A changed home is applied on request: with a tray host on the desktop,
    // menu bar only hides the orb, and the floating orb brings it back at the
    // spot it was left at.
    const tray = await startTrayHost();
    await until(async () => (await invokeOk(driver, 'pim_notch_status')).tray === true, 'the tray host seen');
    const settings = join(home.appData, 'settings.json');
    writeFileSync(settings, JSON.stringify({ pimHome: 'menubar' }));
    assert.equal(await invokeOk(driver, 'pim_apply_home'), null);
    await settled(driver, 'pim-orb', (s) => !s.visible);
    assert.equal((await invokeOk(driver, 'pim_notch_status')).placement, 'nothing');
    await tray.stop();
    await until(async () => (await invokeOk(driver, 'pim_notch_status')).tray === false, 'the tray host gone');
    writeFileSync(settings, JSON.stringify({ pimHome: 'orb' }));
    assert.equal(await invokeOk(driver, 'pim_home_offer'), null);
    const back = await settled(driver, 'pim-orb', (s) => s.visible);
    assert.deepEqual([back.x, back.y], [dropped.x, dropped.y]);
    assert.deepEqual(await invokeOk(driver, 'pim_notch_status'), {
      home: 'orb',
      placement: 'orb',
      notch: false,
      offer: false,
      docked: false,
      tray: false,
    });
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('the popover: under the menu-bar item, under the orb by the shortcut, closed by the page', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);
    const orb = await settled(driver, 'pim-orb', (s) => s.visible);
    const [ax, ay, aw] = orb.workArea;

    // Only a left click, once let go, acts.
    await invokeOk(driver, 'plugin:e2e|tray_click', { x: ax + aw - 120, y: ay, width: 24, height: 24, kind: 'press' });
    await invokeOk(driver, 'plugin:e2e|tray_click', { x: ax + aw - 120, y: ay, width: 24, height: 24, button: 'right' });
    assert.equal((await windowState(driver, 'pim-popover')).visible, false);
    await invokeOk(driver, 'plugin:e2e|tray_click', { x: ax + aw - 120, y: ay, width: 24, height: 24 });
    const underItem = await settled(driver, 'pim-popover', (s) => s.visible);
    assert.deepEqual([underItem.x, underItem.y], [ax + aw - 372, ay + 24 + 8]);
    assert.deepEqual([underItem.width, underItem.height], [360, 520]);
    await invokeOk(driver, 'plugin:e2e|tray_click', { x: ax + aw - 120, y: ay, width: 24, height: 24 });
    await settled(driver, 'pim-popover', (s) => !s.visible);

    // The shortcut opens it by the orb: the orb sits low on the right edge, so
    // the popover opens above it, kept inside the work area.
    await invokeOk(driver, 'plugin:e2e|shortcut');
    const byOrb = await settled(driver, 'pim-popover', (s) => s.visible);
    assert.deepEqual([byOrb.x, byOrb.y], [Math.min(orb.x + 36 - 180, ax + aw - 372), orb.y - 8 - 520]);

    // The page closes it (Escape in the panel), and the next press opens it again.
    await switchToSurface(driver, 'popover');
    await invokeOk(driver, 'pim_popover_close');
    await settled(driver, 'pim-popover', (s) => !s.visible);
    await invokeOk(driver, 'pim_popover_toggle');
    await settled(driver, 'pim-popover', (s) => s.visible);
    await invokeOk(driver, 'plugin:e2e|shortcut');
    await settled(driver, 'pim-popover', (s) => !s.visible);
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('persona events reach the orb and the popover; files dropped on the docked popover are filed or held', async () => {
  const home = makeHome();
  const notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(notes, { recursive: true });
  const drops = join(home.home, 'drops');
  mkdirSync(drops);
  writeFileSync(join(drops, 'week 3 notes.md'), '# Week 3\n');
  writeFileSync(join(drops, 'brief.pdf'), Buffer.from([0x25, 0x50, 0x44, 0x46, 0, 255]));
  const app = await startApp({ home });
  try {
    const { driver } = app;
    await switchToSurface(driver, 'workspace');
    await waitForMounted(driver);

    // The workspace sends the look; the orb's surface, listening, takes it.
    await switchToSurface(driver, 'orb');
    await waitForMounted(driver);
    // The workspace's own answer to the orb's start-up question may still be
    // on its way, so the look is sent again until the orb shows it.
    await until(async () => {
      await invokeOk(driver, 'plugin:event|emit', { event: 'pim://appearance', payload: { look: 'braid', accent: 'teal' } });
      await new Promise((r) => setTimeout(r, 200));
      return driver.executeScript("const s = document.querySelector('[data-surface=orb]'); return s && s.dataset.look === 'braid' && s.dataset.accent === 'teal';");
    }, 'the orb to take the look');

    // Files dragged over the docked popover: the left half files. A docked
    // popover is an open one, and its panel loads when first shown.
    await invokeOk(driver, 'pim_popover_toggle');
    await until(async () => (await windowState(driver, 'pim-popover')).visible, 'the popover shown');
    await switchToSurface(driver, 'popover');
    await waitForMounted(driver);
    await driver.executeScript(
      `window.__seen = [];
       const receive = window.__tessel.receive;
       window.__tessel.receive = (m) => { if (m.kind === 'event') window.__seen.push(m); receive(m); };`,
    );
    await switchToSurface(driver, 'workspace');
    await invokeOk(driver, 'plugin:e2e|dock', { docked: true });
    await invokeOk(driver, 'plugin:e2e|popover_drag', { kind: 'entered', x: 5, y: 5 });
    await switchToSurface(driver, 'popover');
    await until(() => driver.executeScript("return document.querySelector('[data-surface=popover]').dataset.drag === 'file'"), 'the drag');
    await switchToSurface(driver, 'workspace');
    const md = join(drops, 'week 3 notes.md');
    await invokeOk(driver, 'plugin:e2e|popover_drag', { kind: 'dropped', x: 5, y: 5, paths: [md] });
    await invokeOk(driver, 'plugin:e2e|popover_drag', { kind: 'dropped', x: 5, y: 5, paths: [md] });
    await until(() => existsSync(join(notes, 'Inbox', 'week 3 notes 2.md')), 'two filed copies');
    assert.equal(readFileSync(join(notes, 'Inbox', 'week 3 notes.md'), 'utf8'), '# Week 3\n');
    await switchToSurface(driver, 'popover');
    const said = await until(async () => {
      const seen = await driver.executeScript("return window.__seen.filter((m) => m.event === 'pim://said')");
      return seen.length === 2 ? seen : null;
    }, 'the filing reports');
    assert.deepEqual(
      said.map((m) => m.payload).sort((a, b) => a.text.localeCompare(b.text)),
      [
        { text: 'Filed in Inbox/week 3 notes 2.md', bad: false },
        { text: 'Filed in Inbox/week 3 notes.md', bad: false },
      ],
    );
    assert.equal(await driver.executeScript("return document.querySelector('[data-surface=popover]').dataset.drag"), 'none');

    // With asking allowed, the right half holds the file for the assistant;
    // the workspace takes its bytes once.
    await switchToSurface(driver, 'workspace');
    await invokeOk(driver, 'pim_notch_publish', { content: { ask: true } });
    // The popover holds a file for asking only while the assistant can answer.
    await invokeOk(driver, 'plugin:event|emit', { event: 'pim://chat', payload: { messages: [], pending: null, live: true, incognito: false } });
    await invokeOk(driver, 'plugin:e2e|popover_drag', { kind: 'dropped', x: 100000, y: 5, paths: [join(drops, 'brief.pdf')] });
    await switchToSurface(driver, 'popover');
    const held = await until(async () => {
      const seen = await driver.executeScript("return window.__seen.filter((m) => m.event === 'pim://dropped')");
      return seen.length === 1 ? seen[0].payload : null;
    }, 'the held file');
    assert.equal(held.name, 'brief.pdf');
    assert.match(held.token, /^[0-9a-f]{24}$/);
    // Only the workspace may read it; the refusal does not spend the token.
    assert.deepEqual(await invokeFromPage(driver, 'pim_notch_drop_take', { token: held.token }), {
      err: "Only Tessel's main window can read a dropped file",
      type: 'string',
    });
    await switchToSurface(driver, 'workspace');
    assert.deepEqual(await invokeFromPage(driver, 'pim_notch_drop_take', { token: held.token }), {
      bytes: [0x25, 0x50, 0x44, 0x46, 0, 255],
    });
    assert.deepEqual(await invokeFromPage(driver, 'pim_notch_drop_take', { token: held.token }), {
      err: 'That file is no longer attached. Drop it on the pill again.',
      type: 'string',
    });
    assert.equal(existsSync(join(notes, 'Inbox', 'brief.pdf')), false);
  } finally {
    await app.quit();
    home.dispose();
  }
});
