// The application starts, serves its own front end and carries page calls.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, makeHome, finishedSetup, switchToSurface, waitForMounted, invokeFromPage, until } from './harness.mjs';

let home;
let app;

before(async () => {
  home = finishedSetup(makeHome());
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  home?.dispose();
});

test('the workspace page comes from the app scheme with its scripts, no preload links, fonts and a module worker', async () => {
  const { driver } = app;
  // The router keeps its place after the "#"; the page itself is always index.html.
  assert.match(await driver.executeScript('return location.href'), /^tessel:\/\/localhost\/index.html(#.*)?$/);
  const loaded = await driver.executeAsyncScript(`
    const done = arguments[0];
    document.fonts.ready.then(() => done({
      sheets: [...document.styleSheets].map((s) => s.href && new URL(s.href).pathname).filter(Boolean),
      preloads: document.querySelectorAll('link[rel=modulepreload]').length,
      entry: document.querySelector('script[type=module]')?.getAttribute('src'),
      fonts: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family),
    })).then(() => {});`);
  // The files the entry imports, read from the entry itself.
  const entryText = await driver.executeAsyncScript(`const [p, done] = arguments; fetch(p).then((r) => r.text()).then(done);`, loaded.entry);
  loaded.modules = [...new Set([...entryText.matchAll(/["'`]\.\/([\w.-]+\.js)["'`]/g)].map((m) => `/assets/${m[1]}`))];
  loaded.types = await driver.executeAsyncScript(`
    const [paths, done] = arguments;
    Promise.all(paths.map((p) => fetch(p).then((r) => [p, r.headers.get('content-type')]))).then((e) => done(Object.fromEntries(e)));`,
    ['/theme-init.js', loaded.entry, ...loaded.modules]);
  assert.ok(loaded.entry.startsWith('/assets/index-'), 'entry module');
  // The web views keep no memory cache: a preloaded file would be fetched and compiled twice.
  assert.equal(loaded.preloads, 0, 'no module preload links');
  assert.ok(loaded.modules.length > 1, `the entry imports its surfaces' modules: ${loaded.modules.join(', ')}`);
  assert.ok(loaded.sheets.includes('/fonts.css'), `fonts.css applies: ${loaded.sheets.join(', ')}`);
  assert.ok(loaded.sheets.some((s) => s.startsWith('/assets/')), 'the application style sheet applies');
  assert.ok(loaded.fonts.includes('Source Serif 4 Variable'), `fonts loaded: ${loaded.fonts.join(', ')}`);
  // The page's own files answer with the types the browser needs to run them.
  for (const path of ['/theme-init.js', loaded.entry, ...loaded.modules]) {
    assert.equal(loaded.types[path], 'text/javascript', path);
  }

  // A module worker from our own origin starts under the page's policy and answers a request.
  const reply = await driver.executeAsyncScript(`
    const [url, done] = arguments;
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const worker = new Worker(url, { type: 'module' });
    worker.onmessage = (e) => done({ reply: e.data, violations });
    worker.onerror = (e) => done({ error: String(e.message ?? e), violations });
    worker.postMessage({ id: 1, kind: 'text', bytes: new TextEncoder().encode('hello'), name: 'a.txt', mimeType: 'text/plain', maxChars: 100 });`, await workerUrl());
  assert.deepEqual({ ok: reply.reply?.ok, text: reply.reply?.result?.text, violations: reply.violations }, { ok: true, text: 'hello', violations: [] });
});

test('the policy refuses an inline script added at run time', async () => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    window.__inlineRan = false;
    document.addEventListener('securitypolicyviolation', (e) => done({ directive: e.violatedDirective, ran: window.__inlineRan }), { once: true });
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true';
    document.head.appendChild(s);`);
  assert.equal(result.ran, false);
  assert.match(result.directive, /script-src/);
});

test('a page call gets a JSON reply, raw bytes as an ArrayBuffer, or a rejection with the sentence itself', async () => {
  const { driver } = app;
  assert.deepEqual(await invokeFromPage(driver, 'plugin:e2e|json', { a: [1, 'two'] }), {
    ok: { echo: { a: [1, 'two'] }, label: 'main' },
  });
  assert.deepEqual(await invokeFromPage(driver, 'plugin:e2e|bytes', {}), { bytes: [0, 1, 2, 253, 254, 255] });
  assert.deepEqual(await invokeFromPage(driver, 'plugin:e2e|reject', {}), {
    err: 'That did not work, on purpose.',
    type: 'string',
  });
  assert.deepEqual(await invokeFromPage(driver, 'no_such_command', {}), {
    err: 'Tessel has no command called "no_such_command".',
    type: 'string',
  });
});

// The probe wakes the main loop every 10 ms: a driven app that did not ask
// for it must not carry it (idle benchmarks would measure the probe), and
// one that did reads it instead of a quiet zero.
test('the main loop probe runs only when asked for', async () => {
  assert.deepEqual(await invokeFromPage(app.driver, 'plugin:e2e|main_loop', {}), {
    err: 'The main loop probe is off: start the app with TESSEL_LOOP_PROBE=1 to read it.',
    type: 'string',
  });
  const probedHome = finishedSetup(makeHome());
  const probed = await startApp({ home: probedHome, env: { TESSEL_LOOP_PROBE: '1' } });
  try {
    await switchToSurface(probed.driver, 'workspace');
    await waitForMounted(probed.driver);
    const reading = await until(async () => {
      const r = await invokeFromPage(probed.driver, 'plugin:e2e|main_loop', { reset: true });
      return 'err' in r || r.ok.ticks > 1 ? r : null;
    }, 'the probe ticking');
    assert.ok(!('err' in reading), `main loop probe: ${reading.err}`);
    assert.equal(typeof reading.ok.longest_ms, 'number');
  } finally {
    await probed.quit();
    probedHome.dispose();
  }
});

test('a malformed transport message is rejected, not dropped', async () => {
  const replies = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const h = window.webkit.messageHandlers.tessel;
    // A call without an id could never be matched with a late answer.
    const unanswerable = [JSON.stringify({ name: 'plugin:e2e|json', args: '{}' }), JSON.stringify({ name: 'plugin:e2e|json', id: -1 }),
      JSON.stringify({ name: 'plugin:e2e|json', id: 1, page: 'x'.repeat(65) })];
    Promise.all(['not json', JSON.stringify({ args: '{}' }), JSON.stringify({ name: 'x', args: '{' }), 42, ...unanswerable].map(
      (m) => h.postMessage(m).then((raw) => JSON.parse(raw), (e) => ({ transport: String(e) })))).then(done);`);
  for (const reply of replies) assert.equal(reply.err, 'The page sent a command the app could not read.');
});

test('a call settled after its message was read answers later through the page receiver, as value, bytes or error', async () => {
  const { driver } = app;
  // The message handler answers with a receipt; the answer follows as a
  // reply message naming the call and the page.
  const raw = await driver.executeAsyncScript(`
    const done = arguments[0];
    const seen = [];
    const receive = window.__tessel.receive;
    window.__tessel.receive = (m) => { if (m.kind === 'reply' && m.page === 'e2e-page') seen.push(m); return receive(m); };
    window.webkit.messageHandlers.tessel.postMessage(JSON.stringify({ name: 'plugin:e2e|late', args: '{"quietMs":0}', id: 4242, page: 'e2e-page' }))
      .then((receipt) => setTimeout(() => { window.__tessel.receive = receive; done({ receipt: JSON.parse(receipt), seen }); }, 1000));`);
  assert.deepEqual(raw, { receipt: { later: true }, seen: [{ kind: 'reply', id: 4242, page: 'e2e-page', reply: { ok: { quiet: true, value: null } } }] });
  // Through invoke, a late answer reads exactly as an immediate one.
  assert.deepEqual(await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: 0, value: { a: [1, 'two'] } }), {
    ok: { quiet: true, value: { a: [1, 'two'] } },
  });
  assert.deepEqual(await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: 0, kind: 'bytes', value: [0, 1, 2, 253, 254, 255] }), {
    bytes: [0, 1, 2, 253, 254, 255],
  });
  assert.deepEqual(await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: 0, kind: 'err', value: 'Too late, on purpose.' }), {
    err: 'Too late, on purpose.',
    type: 'string',
  });
  // Many at once, settling in another order than they were sent.
  const many = await driver.executeAsyncScript(`
    const done = arguments[0];
    Promise.all(Array.from({ length: 40 }, (_, i) =>
      window.__tessel.invoke('plugin:e2e|late', { quietMs: 600000, limitMs: (40 - i) * 20, value: i }).then((r) => r.value))).then(done);`);
  assert.deepEqual(many, Array.from({ length: 40 }, (_, i) => i));
});

test('a late answer meant for a page that has since reloaded never reaches the new page', async () => {
  const { driver } = app;
  // Held past the reload (the pages keep talking, so the limit ends it).
  await driver.executeScript(`window.__tessel.invoke('plugin:e2e|late', { quietMs: 600000, limitMs: 3000, value: 'for the old page' })`);
  const sentAt = Date.now();
  await driver.navigate().refresh();
  await waitForMounted(driver);
  await driver.executeScript(`
    window.__e2eReplies = [];
    const receive = window.__tessel.receive;
    window.__tessel.receive = (m) => { if (m.kind === 'reply') window.__e2eReplies.push(m.reply); return receive(m); };`);
  const watchingAfter = Date.now() - sentAt;
  assert.ok(watchingAfter < 2500, `the new page was watching ${watchingAfter} ms after the call, before its answer`);
  // The new page's own late call, answered after the old one would have been.
  const own = await invokeFromPage(driver, 'plugin:e2e|late', { quietMs: 600000, limitMs: 4000 - watchingAfter, value: 'for the new page' });
  assert.deepEqual(own, { ok: { quiet: false, value: 'for the new page' } });
  await new Promise((r) => setTimeout(r, 300));
  const replies = await driver.executeScript('return window.__e2eReplies');
  const ours = replies.map((r) => r.ok?.value).filter((v) => typeof v === 'string' && v.startsWith('for the'));
  assert.deepEqual(ours, ['for the new page']);
});

test('channel messages arrive in order, also after the call has settled', async () => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const seen = [];
    let settledAt = -1;
    const channel = new window.__tessel.Channel((m) => {
      seen.push(m.seq);
      if (seen.length === 500) done({ seen, settledAt });
    });
    window.__tessel.invoke('plugin:e2e|stream', { onEvent: channel, count: 500 }).then(() => { settledAt = seen.length; });`);
  assert.deepEqual(result.seen, Array.from({ length: 500 }, (_, i) => i));
  assert.ok(result.settledAt >= 0 && result.settledAt < 500, `settled after ${result.settledAt} messages`);
});

test('JSON nested past the limit is refused with a sentence, at the limit it travels, and the app carries on', async () => {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[0];
    const h = window.webkit.messageHandlers.tessel;
    const nest = (n) => '['.repeat(n) + '0' + ']'.repeat(n);
    const depth = (v) => { let d = 0; while (Array.isArray(v)) { v = v[0]; d += 1; } return d; };
    // Sent as text, as a hostile page would: no page-side stringify in the way.
    const send = (message) => h.postMessage(message).then((raw) => JSON.parse(raw));
    // A command that settles after its message was read (the store works off
    // the window's thread) answers with a receipt, then through the receiver.
    const later = new Map();
    let nextId = 1;
    const call = async (name, argsText) => {
      const id = nextId++;
      const answer = new Promise((resolve) => later.set(id, resolve));
      const first = await send(JSON.stringify({ name, args: argsText, id, page: 'e2e-nested' }));
      if (!first.later) { later.delete(id); return first; }
      return answer;
    };
    const seen = [];
    const receive = window.__tessel.receive;
    window.__tessel.receive = (m) => {
      if (m.kind === 'event' && m.event === 'e2e-nested') seen.push(depth(m.payload));
      if (m.kind === 'reply' && m.page === 'e2e-nested' && later.has(m.id)) {
        later.get(m.id)(m.reply);
        later.delete(m.id);
        return;
      }
      return receive(m);
    };
    (async () => {
      const out = {};
      out.deepEvent = await call('plugin:event|emit', '{"event":"e2e-nested","payload":' + nest(100000) + '}');
      out.deepEventTo = await call('plugin:event|emit_to', '{"target":"main","event":"e2e-nested","payload":' + nest(100000) + '}');
      out.deepStore = await call('plugin:store|set', '{"path":"e2e-nested.json","key":"k","value":' + nest(100000) + '}');
      out.deepMessage = await send('{"name":"plugin:e2e|json","extra":' + nest(100000) + '}');
      // The call's own object is one level, so 255 is the deepest value a page can pass.
      out.edgeEvent = await call('plugin:event|emit', '{"event":"e2e-nested","payload":' + nest(255) + '}');
      out.edgeStore = await call('plugin:store|set', '{"path":"e2e-nested.json","key":"k","value":' + nest(255) + '}');
      out.saved = await call('plugin:store|save', '{"path":"e2e-nested.json"}');
      const got = await call('plugin:store|get', '{"path":"e2e-nested.json","key":"k"}');
      out.stored = got.ok && depth(got.ok[0]);
      out.after = await window.__tessel.invoke('plugin:e2e|json', { still: 'here' });
      await new Promise((r) => setTimeout(r, 200));
      window.__tessel.receive = receive;
      out.seen = seen;
      return out;
    })().then(done, (e) => done({ failed: String(e) }));`);
  const refused = 'The data is nested more than 256 levels deep, which Tessel does not read.';
  for (const key of ['deepEvent', 'deepEventTo', 'deepStore', 'deepMessage']) assert.deepEqual(result[key], { err: refused }, key);
  assert.deepEqual(result.edgeEvent, { ok: null });
  assert.deepEqual(result.edgeStore, { ok: null });
  assert.deepEqual(result.saved, { ok: null });
  assert.equal(result.stored, 255);
  assert.deepEqual(result.after, { echo: { still: 'here' }, label: 'main' });
  // Only the event at the limit was delivered.
  assert.deepEqual(result.seen, [255]);
});

async function workerUrl() {
  const { readdirSync } = await import('node:fs');
  const { ROOT } = await import('./harness.mjs');
  const name = readdirSync(`${ROOT}/web/dist/assets`).find((f) => f.startsWith('extract.worker-') && f.endsWith('.js'));
  return `/assets/${name}`;
}
