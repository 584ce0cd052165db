// What a page can do to leave the workspace: navigate it away, or ask for a
// window from script. Only the app's own scheme stays; https goes to the
// browser; everything else is refused with a warning, and the page stays.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, until, lines } from './harness.mjs';

let home;
let app;
let opened;

before(async () => {
  home = finishedSetup(makeHome());
  opened = join(home.home, 'opened.txt');
  const script = join(home.home, 'record-open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  // TESSEL_LOG puts the app's records on standard error, which the driver passes on.
  app = await startApp({ home, env: { TESSEL_OPENER: script, TESSEL_LOG: '1' } });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

const refusals = (scheme) =>
  app.driverLog().split('\n').filter((l) => l.includes(`[warning] window: refused a link with scheme ${scheme}`)).length;

/** The page as it is now; a marker set on it shows whether the same document survived. */
async function pageState(driver) {
  return driver.executeScript(`return {
    href: location.href,
    marker: window.__e2eMarker ?? null,
    mounted: !!document.getElementById('root')?.firstChild,
  }`);
}

test('a page cannot navigate the workspace away from the app scheme', async () => {
  const { driver } = app;
  await driver.executeScript('window.__e2eMarker = "still here"');
  const start = await pageState(driver);
  assert.equal(start.marker, 'still here');

  const cases = [
    // The loopback name that once counted as ours: nothing serves it, so it would blank the workspace.
    { url: 'http://tessel.localhost/', refused: 'http' },
    { url: 'http://tessel.localhost/index.html#/today', refused: 'http' },
    { url: 'https://tessel.localhost/today', opened: true },
    { url: 'http://localhost/', refused: 'http' },
    { url: 'https://example.org/navigated', opened: true },
    { url: 'tessel://elsewhere/index.html', refused: 'tessel' },
    { url: 'about:blank', refused: 'about' },
  ];
  for (const c of cases) {
    const before = { opened: lines(opened).length, refused: c.refused ? refusals(c.refused) : 0 };
    // Out of the script's own turn, so the driver does not wait on a load.
    await driver.executeScript('const url = arguments[0]; setTimeout(() => { location.href = url; }, 0);', c.url);
    if (c.opened) {
      await until(() => lines(opened).length > before.opened, `the browser to get ${c.url}`);
      assert.equal(lines(opened).at(-1), c.url);
    } else {
      await until(() => refusals(c.refused) > before.refused, `a refusal of ${c.url} in the log`);
      assert.equal(lines(opened).length, before.opened, `${c.url} is not opened`);
    }
    assert.deepEqual(await pageState(driver), start, `the workspace stays after ${c.url}`);
  }
});

test('window.open from a page opens no window: https goes to the browser, the app scheme is refused', async () => {
  const { driver } = app;
  await driver.executeScript('window.__e2eMarker = "still here"');
  const start = await pageState(driver);
  const handles = (await driver.getAllWindowHandles()).length;

  const cases = [
    { url: 'https://example.org/from-script', opened: 'https://example.org/from-script' },
    { url: 'tessel://localhost/index.html#/today', refused: 'tessel' },
    // A relative address resolves to the app's own page, which is still no reason for a window.
    { url: '/index.html', refused: 'tessel' },
    { url: 'http://tessel.localhost/', refused: 'http' },
    { url: 'mailto:tutor@harbourside.edu.au', opened: 'mailto:tutor@harbourside.edu.au' },
  ];
  for (const c of cases) {
    const before = { opened: lines(opened).length, refused: c.refused ? refusals(c.refused) : 0 };
    const result = await driver.executeScript('return window.open(arguments[0]) === null', c.url);
    assert.equal(result, true, `window.open(${c.url}) gives no window`);
    if (c.opened) {
      await until(() => lines(opened).length > before.opened, `the opener to get ${c.url}`);
      assert.equal(lines(opened).at(-1), c.opened);
    } else {
      await until(() => refusals(c.refused) > before.refused, `a refusal of ${c.url} in the log`);
      assert.equal(lines(opened).length, before.opened, `${c.url} is not opened`);
    }
    assert.equal((await driver.getAllWindowHandles()).length, handles, `no window for ${c.url}`);
    assert.deepEqual(await pageState(driver), start, `the workspace stays after window.open(${c.url})`);
  }
});

test('a file: link clicked in a page is refused and logged like any other scheme, and the page stays', async () => {
  const { driver } = app;
  await driver.executeScript('window.__e2eMarker = "still here"');
  const start = await pageState(driver);
  const fileRefusals = () =>
    app.driverLog().split('\n').filter((l) => / (window|addons): refused a link with scheme file$/.test(l.trim())).length;
  for (const target of ['', '_blank']) {
    const before = { opened: lines(opened).length, refused: fileRefusals() };
    await driver.executeScript(
      `const a = document.createElement('a');
       a.href = 'file:///etc/hosts';
       a.target = arguments[0];
       a.textContent = 'a file';
       document.body.appendChild(a);
       setTimeout(() => { a.click(); a.remove(); }, 0);`,
      target,
    );
    await until(() => fileRefusals() > before.refused, `a refusal of the file: link${target ? ' with a new-window target' : ''} in the log`);
    assert.equal(lines(opened).length, before.opened, 'nothing is opened');
    assert.deepEqual(await pageState(driver), start, 'the workspace stays');
  }
});

test('with TESSEL_LOG set, a session tells its start-up, its windows and the commands it refused', async () => {
  const { driver } = app;
  const reply = await driver.executeAsyncScript(`
    const done = arguments[0];
    window.__tessel.invoke('no_such_command', {}).then(() => done('resolved'), (e) => done(String(e)));`);
  assert.equal(reply, 'Tessel has no command called "no_such_command".');
  const log = await until(() => {
    const text = app.driverLog();
    return text.includes('no_such_command from the main window refused') ? text : null;
  }, 'the refusal in the log');
  for (const record of [
    '[info] app: Tessel ',
    '[info] shell: window main created, loading tessel://localhost/index.html',
    '[info] shell: window pim-orb created',
    '[info] shell: start-up finished; running',
    '[warning] shell: no_such_command from the main window refused: Tessel has no command called "no_such_command".',
  ])
    assert.ok(log.includes(record), `the log holds ${record}`);
});
