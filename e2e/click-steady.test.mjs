// The harness's steady click against a page that moves under it: a button
// that slides into place is clicked once it stops, a click that ends on
// another button because the first jumped away is reported as such, and a
// button that never becomes enabled fails with the reason instead of hanging.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { clickSteady, workspaceApp } from './harness.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By } = require('selenium-webdriver');

const run = workspaceApp();

// A layer over the page with the buttons of each case; each button counts its clicks.
const FIXTURE = `
  document.getElementById('click-fixture')?.remove();
  const layer = document.createElement('div');
  layer.id = 'click-fixture';
  layer.style.cssText = 'position:fixed;inset:0;z-index:2147483646;background:white';
  document.body.appendChild(layer);
  window.__fixtureClicks = {};
  const make = (name, left, top) => {
    const b = document.createElement('button');
    b.textContent = name;
    b.style.cssText = 'position:absolute;width:120px;height:40px;left:' + left + 'px;top:' + top + 'px';
    b.addEventListener('click', () => { window.__fixtureClicks[name] = (window.__fixtureClicks[name] ?? 0) + 1; });
    layer.appendChild(b);
    return b;
  };
  // Slides right, faster than a click can follow, for thirty frames, then stops.
  const sliding = make('Sliding', 20, 20);
  let frame = 0;
  const slide = () => { sliding.style.left = 20 + 30 * frame + 'px'; if ((frame += 1) < 30) requestAnimationFrame(slide); };
  requestAnimationFrame(slide);
  // Jumps away as the pointer goes down on it, and another button takes its place.
  const jumpy = make('Jumpy', 20, 100);
  const decoy = make('Decoy', 400, 100);
  jumpy.addEventListener('mousedown', () => { jumpy.style.top = '300px'; decoy.style.left = '20px'; });
  make('Never enabled', 20, 200).disabled = true;`;

const clicks = (driver) => driver.executeScript('return window.__fixtureClicks');
const button = (name) => By.xpath(`//div[@id="click-fixture"]/button[normalize-space()="${name}"]`);

test('the steady click waits for a moving button, and reports a click that landed elsewhere', async () => {
  const { driver } = run.app;
  await driver.executeScript(FIXTURE);

  await clickSteady(driver, button('Sliding'), 'the sliding button');
  assert.deepEqual(await clicks(driver), { Sliding: 1 });

  await assert.rejects(clickSteady(driver, button('Jumpy'), 'the jumpy button'), /the click meant for the jumpy button landed on <div>/);
  assert.deepEqual(await clicks(driver), { Sliding: 1 }, 'the click reached neither button');

  await assert.rejects(clickSteady(driver, button('Never enabled'), 'the disabled button', { limitMs: 2_000 }), /the disabled button could not be clicked within 2000 ms \(last: disabled\)/);
  await driver.executeScript("document.getElementById('click-fixture').remove()");
});
