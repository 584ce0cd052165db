// The shell's add-ons in the running application: links, store, file access
// and dialog picks that join the file-access scope across a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until, lines } from './harness.mjs';

const { By } = createRequire(new URL('../web/package.json', import.meta.url))('selenium-webdriver');

/** An opener that appends each address it is given to a file. */
function recorder(home) {
  const log = join(home.home, 'opened.txt');
  const script = join(home.home, 'record-open.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  return { script, log };
}

async function workspace(app) {
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
}

async function clickLink(driver, href, target) {
  const id = await driver.executeScript(
    `const [href, target] = arguments;
     const a = document.createElement('a');
     a.id = 'e2e-link-' + Math.random().toString(36).slice(2);
     a.href = href;
     if (target) a.target = target;
     a.textContent = 'e2e link';
     a.style.cssText = 'position:fixed;top:120px;left:320px;z-index:2147483647;padding:8px;background:#fff;display:block';
     document.body.appendChild(a);
     return a.id;`,
    href,
    target ?? null,
  );
  await driver.findElement(By.id(id)).click();
  await driver.executeScript('document.getElementById(arguments[0])?.remove()', id);
}

test('links: new-window clicks go through the opener and its allow list; plain ones meet the link policy', async () => {
  // Set up before, so the first-launch redirect to the wizard does not move the page under the test.
  const home = finishedSetup(makeHome());
  const opener = recorder(home);
  const app = await startApp({ home, env: { TESSEL_OPENER: opener.script } });
  try {
    await workspace(app);
    const { driver } = app;
    const start = await driver.executeScript('return location.href');

    // Outside the opener's allow list: taken over by the page and refused, so
    // the new-window rule never sees it.
    await clickLink(driver, 'https://example.org/not-on-the-list', '_blank');
    // A plain http link meets the navigation rule, which opens no http.
    await clickLink(driver, 'http://example.org/plain-http');
    // On the allow list: opened.
    await clickLink(driver, 'https://canvas.harbourside.edu.au/courses/7', '_blank');
    await until(() => lines(opener.log).length >= 1, 'the opener to record the Canvas link');
    // A plain link to a foreign https origin: the navigation rule hands it to the browser.
    await clickLink(driver, 'https://example.org/plain-https');
    await until(() => lines(opener.log).length >= 2, 'the opener to record the plain link');

    assert.deepEqual(lines(opener.log), ['https://canvas.harbourside.edu.au/courses/7', 'https://example.org/plain-https']);
    assert.equal(await driver.executeScript('return location.href'), start, 'the window keeps its page');

    const refused = await invokeFromPage(driver, 'plugin:opener|open_url', { url: 'https://example.org/x' });
    assert.equal(refused.err, 'Tessel does not open https://example.org/x from here.');
    assert.deepEqual(await invokeFromPage(driver, 'plugin:opener|open_url', { url: 'mailto:tutor@harbourside.edu.au' }), { ok: null });
    await until(() => lines(opener.log).length >= 3, 'the opener to record the mail address');
    assert.equal(lines(opener.log)[2], 'mailto:tutor@harbourside.edu.au');
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('store and file access: saves reach the app-data folder and read back; protected files and other windows are refused', async () => {
  const home = makeHome();
  const app = await startApp({ home });
  try {
    await workspace(app);
    const { driver } = app;
    const call = (name, args) => invokeFromPage(driver, name, args);

    assert.deepEqual(await call('plugin:app|version'), { ok: '0.6.0' });
    assert.deepEqual(await call('plugin:path|resolve_directory', { directory: 'AppData' }), { ok: home.appData });

    const store = await driver.executeAsyncScript(`
      const done = arguments[0];
      (async () => {
        const t = window.__tessel;
        await t.invoke('plugin:store|load', { path: 'e2e.json' });
        await t.invoke('plugin:store|set', { path: 'e2e.json', key: 'pimAccent', value: 'teal' });
        await t.invoke('plugin:store|set', { path: 'e2e.json', key: 'list', value: [1, 'two'] });
        await t.invoke('plugin:store|save', { path: 'e2e.json' });
        return { value: await t.invoke('plugin:store|get', { path: 'e2e.json', key: 'list' }) };
      })().then(done, (e) => done({ err: String(e) }));`);
    assert.deepEqual(store, { value: [[1, 'two'], true] });
    assert.deepEqual(JSON.parse(readFileSync(join(home.appData, 'e2e.json'), 'utf8')), { pimAccent: 'teal', list: [1, 'two'] });

    const folder = join(home.appData, 'ai-use');
    const file = join(folder, 'essay.json');
    assert.deepEqual(await call('plugin:fs|mkdir', { path: folder, recursive: true }), { ok: null });
    assert.deepEqual(await call('plugin:fs|write_text_file', { path: file, contents: '{"uses":[]}' }), { ok: null });
    assert.deepEqual(await call('plugin:fs|read_text_file', { path: file }), { ok: '{"uses":[]}' });
    assert.equal(readFileSync(file, 'utf8'), '{"uses":[]}');
    const bytes = await call('plugin:fs|read_file', { path: file });
    assert.equal(Buffer.from(bytes.bytes).toString(), '{"uses":[]}');

    writeFileSync(join(home.appData, 'pim.json'), '{"home":"orb"}');
    const denied = await call('plugin:fs|read_text_file', { path: join(home.appData, 'pim.json') });
    assert.equal(denied.err, `Tessel keeps ${join(home.appData, 'pim.json')} to itself.`);
    const capture = await call('plugin:fs|write_text_file', { path: join(home.appData, 'pim-capture-1.png'), contents: 'x' });
    assert.ok(capture.err);
    assert.equal(existsSync(join(home.appData, 'pim-capture-1.png')), false);

    await switchToSurface(driver, 'popover');
    const fromPopover = await call('plugin:store|get', { path: 'e2e.json', key: 'pimAccent' });
    assert.equal(fromPopover.err, 'The pim-popover window is not allowed to use plugin:store|get.');
    assert.ok((await call('plugin:window|start_dragging')).err);
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('dialogs: a folder outside Documents is refused until picked, and stays reachable after a restart', async () => {
  const home = makeHome();
  const notes = join(home.home, 'Study Notes');
  mkdirSync(notes, { recursive: true });
  writeFileSync(join(notes, 'week-1.md'), '# Week 1');
  const answer = join(home.home, 'dialog-answer.txt');
  writeFileSync(answer, `${notes}\n`);
  const env = { TESSEL_FAKE_DIALOG: answer };
  const note = { path: join(notes, 'week-1.md') };

  let app = await startApp({ home, env });
  try {
    await workspace(app);
    const before = await invokeFromPage(app.driver, 'plugin:fs|read_text_file', note);
    assert.equal(before.err, `The path ${note.path} is outside the folders Tessel may use.`);
    const picked = await invokeFromPage(app.driver, 'plugin:dialog|open', {
      directory: true,
      multiple: false,
      recursive: true,
      title: 'Choose a folder for your notes',
    });
    assert.deepEqual(picked, { ok: notes });
    assert.deepEqual(await invokeFromPage(app.driver, 'plugin:fs|read_text_file', note), { ok: '# Week 1' });
  } finally {
    await app.quit();
  }
  app = await startApp({ home, env });
  try {
    await workspace(app);
    assert.deepEqual(await invokeFromPage(app.driver, 'plugin:fs|read_text_file', note), { ok: '# Week 1' });
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('file access from the page: of many exclusive creators one wins; odd names read back; a store never follows a link out', async () => {
  const home = makeHome();
  const notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(notes, { recursive: true });
  const app = await startApp({ home });
  try {
    await workspace(app);
    const { driver } = app;
    const call = (name, args) => invokeFromPage(driver, name, args);

    const race = join(notes, 'race.md');
    const outcome = await driver.executeAsyncScript(`
      const [path, done] = arguments;
      const t = window.__tessel;
      Promise.allSettled(Array.from({ length: 12 }, (_, i) =>
        t.invoke('plugin:fs|write_text_file', { path, contents: 'writer ' + i + '\\n', createNew: true }).then(() => i)))
        .then((all) => done(all.map((r) => r.status === 'fulfilled' ? { won: r.value } : { err: String(r.reason) })));`, race);
    const winners = outcome.filter((r) => 'won' in r);
    assert.equal(winners.length, 1, JSON.stringify(outcome));
    for (const r of outcome.filter((r) => 'err' in r)) assert.equal(r.err, `The file ${race} already exists.`);
    assert.equal(readFileSync(race, 'utf8'), `writer ${winners[0].won}\n`);

    // A name in Latin-1 bytes, as an old archive leaves them: listed as text and read back by that text.
    writeFileSync(Buffer.concat([Buffer.from(notes + '/caf'), Buffer.from([0xe9]), Buffer.from('.md')]), '# Caf\n');
    const listed = await call('plugin:fs|read_dir', { path: notes });
    const odd = listed.ok.find((e) => e.name.startsWith('caf'));
    assert.equal(odd?.name, 'caf\uefe9.md');
    assert.deepEqual(await call('plugin:fs|read_text_file', { path: `${notes}/${odd.name}` }), { ok: '# Caf\n' });

    // Links in the app-data folder named like stores.
    mkdirSync(home.appData, { recursive: true });
    const elsewhere = join(home.home, 'other-app.json');
    writeFileSync(elsewhere, '{"secret":"theirs"}');
    writeFileSync(join(home.appData, 'calendar-hosts.json'), '{"hosts":[]}');
    symlinkSync(elsewhere, join(home.appData, 'borrowed.json'));
    symlinkSync(join(home.appData, 'calendar-hosts.json'), join(home.appData, 'hosts.json'));
    for (const name of ['borrowed.json', 'hosts.json']) {
      const got = await call('plugin:store|load', { path: name });
      assert.equal(got.err, `Tessel keeps ${name} to itself.`);
      assert.ok((await call('plugin:store|entries', { path: name })).err);
    }
    assert.equal(readFileSync(elsewhere, 'utf8'), '{"secret":"theirs"}');
  } finally {
    await app.quit();
    home.dispose();
  }
});
