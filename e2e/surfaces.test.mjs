// The workspace's translucent surfaces where the web view does not composite
// (software GL, as under Xvfb): WebKit then draws no backdrop blur, so every
// dialog, drawer, popover and panel must be solid, or the page's text reads
// through it. Also the sidebar's unit rows at 1280×800: the rows the layout
// counts are the rows drawn, none under the foot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { waitForMounted, invokeFromPage, until, workspaceApp, finishedSetup, shot, keychainMissing } from './harness.mjs';
import { startCanvasStandin } from './standins/canvas.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

let canvas;
// Compositing is off on a virtual display anyway; saying so keeps the run the
// same on a machine whose GL renders in hardware.
const noCompositing = { appEnv: () => ({ TESSEL_COMPOSITING: 'off' }), close: async () => {} };

const run = workspaceApp({
  standins: async () => [(canvas = await startCanvasStandin()), noCompositing],
  prepare: finishedSetup,
});

const bodyText = (driver) => driver.executeScript('return document.body.innerText');

/** How a surface is drawn: its background's alpha and its backdrop filter. */
function surfaceOf(driver, css) {
  return driver.executeScript(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const s = getComputedStyle(el);
     const rgba = s.backgroundColor.match(/[\\d.]+/g)?.map(Number) ?? [];
     return {
       alpha: rgba.length === 4 ? rgba[3] : 1,
       background: s.backgroundColor,
       backdrop: s.backdropFilter || s.webkitBackdropFilter || 'none',
       opacity: s.opacity,
     };`,
    css,
  );
}

async function assertSolid(driver, css, what) {
  const drawn = await until(async () => {
    const s = await surfaceOf(driver, css);
    return s && s.opacity === '1' ? s : null;
  }, `${what} fully shown`);
  assert.equal(drawn.alpha, 1, `${what} is drawn solid (${drawn.background})`);
  assert.equal(drawn.backdrop, 'none', `${what} asks for no blur that cannot be drawn`);
}

// Clicks once nothing lies over the element: a surface that is leaving
// still covers the page for the length of its exit.
async function click(driver, xpath, what) {
  await until(async () => {
    const [el] = await driver.findElements(By.xpath(xpath));
    if (!el) return false;
    try {
      await el.click();
      return true;
    } catch (error) {
      if (error?.name === 'ElementClickInterceptedError') return false;
      throw error;
    }
  }, what);
}

async function setTheme(driver, theme) {
  await driver.executeScript('localStorage.setItem("tessel-theme", arguments[0])', theme);
  await driver.navigate().refresh();
  await waitForMounted(driver);
}

async function connectCanvas(driver, t) {
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'canvas_token', value: canvas.token });
  if ('err' in stored) {
    keychainMissing(t, stored.err);
    return false;
  }
  await driver.navigate().refresh();
  await waitForMounted(driver);
  return true;
}

test('the shell tells the page that its view does not composite, and the page draws flat', async () => {
  const { driver } = run.app;
  assert.equal(await driver.executeScript('return window.__tesselRendering?.compositing'), false);
  assert.equal(await driver.executeScript("return document.documentElement.getAttribute('data-backdrop-blur')"), 'off');
  // The page cannot talk itself back into blurring.
  assert.equal(await driver.executeScript('try { window.__tesselRendering = { compositing: true } } catch {} return window.__tesselRendering.compositing'), false);
  await until(() => driver.executeScript("return !!document.querySelector('[data-material=rail]')"), 'the rail');
  await assertSolid(driver, '[data-material=rail]', 'the sidebar rail');
});

test('every dialog, popover and panel is solid over the page, light and dark', async (t) => {
  const { driver } = run.app;
  await driver.manage().window().setRect({ width: 1280, height: 800 });
  if (!(await connectCanvas(driver, t))) return;
  for (const theme of ['light', 'dark']) {
    await setTheme(driver, theme);

    // Deadlines: adding a deadline, the filters popover, entering a mark.
    await driver.executeScript("location.hash = '#/deadlines'");
    await until(async () => (await bodyText(driver)).includes('Practice quiz'), 'the Canvas deadlines', 30_000);
    await click(driver, "//button[normalize-space()='Add a deadline']", 'Add a deadline');
    await assertSolid(driver, '[role=dialog][data-material]', `"Add a deadline" (${theme})`);
    await shot(driver, `surface-add-deadline-${theme}`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until(async () => !(await driver.executeScript("return !!document.querySelector('[role=dialog][data-material]')")), 'the dialog closing');

    await click(driver, "//button[contains(normalize-space(), 'Filters')]", 'Filters');
    await assertSolid(driver, '[role=group][aria-label=Filters]', `the filters popover (${theme})`);
    await shot(driver, `surface-filters-${theme}`);
    await click(driver, "//button[contains(normalize-space(), 'Filters')]", 'Filters again');

    await click(driver, "//table//button[normalize-space()='Practice quiz']", 'the Practice quiz row');
    await click(driver, "//button[normalize-space()='Add mark']", 'Add mark');
    await assertSolid(driver, '[role=dialog][data-material]', `"Enter a mark" (${theme})`);
    assert.match(await driver.executeScript("return document.querySelector('[role=dialog][data-material]').innerText"), /Enter a mark/);
    await shot(driver, `surface-enter-mark-${theme}`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    // The send confirmation, over a page full of text.
    await driver.executeScript("location.hash = '#/today'");
    await until(() => driver.executeScript('return typeof window.__tessel?.confirmSend === "function"'), 'the confirmation gate');
    await driver.executeScript(
      'window.__tessel.confirmSend(arguments[0])',
      {
        model: 'claude-sonnet-5',
        unit: 'ABCD1234',
        assessmentId: null,
        items: [{ kind: 'question', label: 'Your question', chars: 42 }],
        destination: 'Anthropic',
        totalChars: 42,
      },
    );
    await until(async () => (await bodyText(driver)).includes('Send this to Anthropic?'), 'the send confirmation');
    await assertSolid(driver, '[role=dialog][data-material]', `"Send this to Anthropic?" (${theme})`);
    await shot(driver, `surface-send-confirmation-${theme}`);
    await click(driver, "//*[@role='dialog']//button[normalize-space()='Cancel']", 'Cancel');
    await until(async () => !(await driver.executeScript("return !!document.querySelector('[role=dialog]')")), 'the confirmation to leave');

    // The Find palette.
    await click(driver, "//button[@aria-label='Search units, files and notes']", 'Search');
    await assertSolid(driver, '[data-material=popover]', `the Find palette (${theme})`);
    await shot(driver, `surface-find-${theme}`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    // The assistant panel.
    await click(driver, "//button[@aria-label='Ask Pim']", 'Ask Pim');
    await assertSolid(driver, '[data-material=panel]', `the assistant panel (${theme})`);
    await shot(driver, `surface-assistant-${theme}`);
    await click(driver, "//button[@aria-label='Ask Pim']", 'Ask Pim again');

    // (The navigation drawer shows below 768 px, narrower than the window's
    // least width of 1100 px: the same root rule draws it solid.)
  }
  await setTheme(driver, 'light');
});

test('at 1280×800 the sidebar draws exactly the unit rows it counts, none under the foot', async (t) => {
  const { driver } = run.app;
  await driver.manage().window().setRect({ width: 1280, height: 800 });
  if (!(await connectCanvas(driver, t))) return;
  await driver.executeScript("location.hash = '#/today'");
  const measure = () =>
    driver.executeScript(`
      const rail = document.querySelector('[data-material=rail]');
      const units = rail?.querySelector('[role=group][aria-label=Units]');
      if (!units) return null;
      const scroller = units.closest('.overflow-y-auto');
      const bottom = scroller.getBoundingClientRect().bottom;
      const rows = [...units.querySelectorAll('a')].map((a) => { const r = a.getBoundingClientRect(); return { label: a.getAttribute('aria-label'), top: r.top, bottom: r.bottom, height: r.height, badge: a.classList.contains('rounded-full') }; });
      const head = units.children[1].getBoundingClientRect().height;
      return { bottom, rows, head, label: /Units/i.test(units.children[1].textContent), scrolls: scroller.scrollHeight > scroller.clientHeight + 1 };
    `);
  const seen = await until(async () => {
    const m = await measure();
    return m && m.rows.length > 0 ? m : null;
  }, 'the units in the sidebar', 30_000);
  await shot(driver, 'sidebar-units-1280x800');
  const codes = ['ABCD1234', 'BIOL2001'];
  const shown = seen.rows.filter((r) => codes.some((c) => r.label?.startsWith(c)));
  const more = seen.rows.find((r) => /^\d+ more units?$/.test(r.label ?? ''));
  // Every unit is either drawn or counted behind "+N".
  const hidden = more ? Number(/^(\d+)/.exec(more.label)[1]) : 0;
  assert.equal(shown.length + hidden, codes.length, JSON.stringify(seen.rows));
  // The parts are as high as the layout counts them: head 33 with its label
  // (9 without), a row 32, a badge 28.
  assert.equal(seen.head, seen.label ? 33 : 9);
  for (const row of seen.rows) {
    assert.equal(row.height, row.badge ? 28 : 32, `${row.label} is as high as the layout counts`);
    assert.ok(row.bottom <= seen.bottom + 0.5, `${row.label} ends above the foot (${row.bottom} > ${seen.bottom})`);
  }
});
