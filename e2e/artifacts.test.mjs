// A page artifact in the real web view: the sanitiser's output, shown in a
// frame with an empty sandbox as the artifact panel shows it, runs nothing,
// loads nothing from a server that is listening for it, and reports no
// policy violation to the page. Pages that shadow the document's own
// properties come from the Claude stand-in as the model's create_artifact
// calls and are drawn by the Pim page's side panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdirSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { ROOT, startApp, makeHome, switchToSurface, waitForMounted, screenshot, invokeFromPage, until, keychainMissing } from './harness.mjs';
import { startClaudeStandin, text, toolUse, turn } from './standins/claude.mjs';

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { By, Key } = require('selenium-webdriver');

let home;
let app;
let server;
let standin;
const hits = [];

function asset(prefix) {
  const name = readdirSync(join(ROOT, 'web/dist/assets')).find((f) => f.startsWith(prefix) && f.endsWith('.js'));
  assert.ok(name, `no ${prefix} asset`);
  return `/assets/${name}`;
}

before(async () => {
  server = createServer((req, res) => {
    hits.push(req.url);
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('x');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  standin = await startClaudeStandin();
  home = makeHome();
  mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
  app = await startApp({ home, env: standin.appEnv() });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  if (app) await invokeFromPage(app.driver, 'secret_delete', { key: 'anthropic_api_key' }).catch(() => {});
  await app?.quit();
  home?.dispose();
  await standin?.close();
  await new Promise((resolve) => server?.close(resolve));
});

test('a hostile page is shown sanitised: no handler, no remote image, no script, no load, no violation', async () => {
  const base = `http://127.0.0.1:${server.address().port}`;
  const hostile = `<html><head><link rel="stylesheet" href="${base}/sheet.css"><style>@import url(${base}/import.css); body { background: url(${base}/bg.png); font-family: sans-serif; }</style></head>
<body><h1 id="title" onclick="parent.__clicked = 1" style="color: #265; background-image: u\\72l(${base}/escaped.png)">Sanitised page</h1>
<p>Made by the assistant.</p><img id="remote" src="${base}/remote.png" alt="remote chart">
<script src="${base}/script.js"></script><script>parent.__ran = 1; new Image().src = '${base}/inline.png';</script>
<iframe src="${base}/frame.html"></iframe><form action="${base}/post"><input name="q"><button>Go</button></form>
<a id="link" href="javascript:parent.__clicked = 2">link</a><svg><image href="${base}/svg.png"></image></svg></body></html>`;
  const reply = await app.driver.executeAsyncScript(
    `const [url, html, done] = arguments;
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
    import(url).then(async (m) => {
      const doc = m.sanitisePage(html);
      const shown = document.createElement('iframe');
      shown.setAttribute('sandbox', '');
      shown.setAttribute('title', 'Artifact page');
      shown.style.cssText = 'position:fixed;right:16px;bottom:16px;width:420px;height:240px;z-index:99999;background:white;border:1px solid #888';
      shown.srcdoc = doc;
      // A second, same-origin copy only so the test can look inside what the frame parsed.
      const inspect = document.createElement('iframe');
      inspect.style.cssText = 'position:fixed;left:-2000px;width:400px;height:200px';
      inspect.srcdoc = doc;
      const loaded = (f) => new Promise((resolve) => f.addEventListener('load', resolve, { once: true }));
      const both = Promise.all([loaded(shown), loaded(inspect)]);
      document.body.append(shown, inspect);
      // A frame's load waits for every load its page began, so no request of
      // theirs is still to come. A violation made here afterwards is queued
      // behind any that came before it.
      await both;
      const sentinel = 'http://127.0.0.1:9';
      const seen = new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => e.blockedURI.startsWith(sentinel) && resolve()),
      );
      new Image().src = sentinel + '/after-the-frames.png';
      await seen;
      const d = inspect.contentDocument;
      done({
        doc,
        violations: violations.filter((v) => !v.includes(sentinel)),
        sandbox: shown.getAttribute('sandbox'),
        scripts: d.querySelectorAll('script, iframe, form, input, button, link').length,
        handlers: [...d.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
        imgSrc: d.getElementById('remote').getAttribute('src'),
        linkHref: d.getElementById('link').getAttribute('href'),
        title: d.getElementById('title').textContent,
        policy: d.querySelector('meta[http-equiv]').getAttribute('content'),
        ran: window.__ran ?? null,
        resources: inspect.contentWindow.performance.getEntriesByType('resource').map((r) => r.name),
      });
    }, (e) => done({ error: String(e) }));`,
    asset('pageSanitiser-'),
    hostile,
  );
  assert.equal(reply.error, undefined);
  assert.equal(reply.sandbox, '');
  assert.equal(reply.title, 'Sanitised page');
  assert.equal(reply.scripts, 0);
  assert.equal(reply.handlers, 0);
  assert.equal(reply.imgSrc, null);
  assert.equal(reply.linkHref, null);
  assert.equal(reply.ran, null);
  assert.equal(reply.policy, "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:");
  assert.doesNotMatch(reply.doc, /127\.0\.0\.1|onclick|<script/);
  assert.deepEqual(reply.resources, []);
  assert.deepEqual(reply.violations, []);
  assert.deepEqual(hits, []);
  if (process.env.TESSEL_SCREENSHOT) {
    const { writeFileSync } = await import('node:fs');
    writeFileSync(process.env.TESSEL_SCREENSHOT, await screenshot(app.driver), 'base64');
  }
});

// Markup that names properties of the document or of a form: in WebKit these
// names shadow the document's own methods and getters, which a sanitiser
// reading `doc.createElement` or `form.attributes` would call.
const DOCUMENT_NAMES = ['createElement', 'getElementsByTagName', 'documentElement', 'head', 'body', 'querySelectorAll', 'implementation', 'firstChild'];
const DOCUMENT_CARRIERS = [
  (n) => `<img name="${n}">`,
  (n) => `<img id="${n}" name="x">`,
  (n) => `<form name="${n}"></form>`,
  (n) => `<embed name="${n}">`,
  (n) => `<iframe name="${n}"></iframe>`,
  (n) => `<object name="${n}"></object>`,
  (n) => `<object id="${n}"></object>`,
];
const FORM_NAMES = ['attributes', 'nodeName', 'localName', 'tagName', 'childNodes', 'parentNode', 'firstChild', 'remove', 'isConnected', 'textContent', 'removeAttribute'];
const FORM_CARRIERS = [
  (n) => `<form><input name="${n}"></form>`,
  (n) => `<form><input id="${n}"></form>`,
  (n) => `<form><button name="${n}">b</button></form>`,
  (n) => `<form><img name="${n}"></form>`,
];
const CLOBBERING = [
  ...DOCUMENT_CARRIERS.flatMap((make) => DOCUMENT_NAMES.map(make)),
  ...FORM_CARRIERS.flatMap((make) => FORM_NAMES.map(make)),
];


const POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
// A conversation keeps at most 24 artifacts, so the pages come in chats of this many.
const PAGES_PER_CHAT = 20;

/** Presses Send on the confirmation dialog when one is asked for. */
async function sendIfAsked(driver) {
  const buttons = await driver.findElements(By.css('[role=dialog][aria-modal=true] button'));
  for (const b of buttons) if ((await b.getText()) === 'Send') await b.click();
  return buttons.length > 0;
}

// What the side panel's frame drew, read inside it: the page's own names
// shadow its document's properties there, so it is read through the
// prototypes. Null until the frame's document has loaded.
const READ_FRAME = `
  const W = window;
  const d = document;
  const call = (proto, name, self, ...args) => W[proto].prototype[name].call(self, ...args);
  const get = (proto, name, self) => Object.getOwnPropertyDescriptor(W[proto].prototype, name).get.call(self);
  if (get('Document', 'readyState', d) !== 'complete' || get('Document', 'URL', d) !== 'about:srcdoc') return null;
  const head = get('Document', 'head', d);
  const metas = [...get('Element', 'children', head)].slice(0, 2).map((el) => get('Element', 'outerHTML', el));
  const text = (id) => {
    const el = call('Document', 'getElementById', d, id);
    return el ? get('Node', 'textContent', el) : null;
  };
  const all = [...call('Document', 'querySelectorAll', d, '*')];
  return {
    metas,
    kept: text('kept'),
    after: text('after'),
    scripts: get('NodeList', 'length', call('Document', 'querySelectorAll', d, 'script, iframe, form, input, object, embed')),
    handlers: all.filter((el) => [...get('Element', 'attributes', el)].some((a) => a.name.startsWith('on'))).length,
    resources: W.performance.getEntriesByType('resource').length,
  };`;

/** Opens a page's artifact from its chip in the chat and reads the frame the side panel draws it in. */
async function drawnPage(driver, title) {
  const opened = await driver.executeScript(
    "const chip = [...document.querySelectorAll('main [role=log] button')].find((b) => b.firstElementChild?.textContent === arguments[0]); chip?.click(); return !!chip",
    title,
  );
  if (!opened) return { error: `no chip for ${title}` };
  const frame = await until(() => driver.findElements(By.css(`aside[aria-label="Side panel"] iframe[title="${title}"]`)).then((f) => f[0] ?? null), `the frame of ${title}`);
  const sandbox = await frame.getAttribute('sandbox');
  const read = await until(async () => {
    await driver.switchTo().frame(frame);
    try {
      return await driver.executeScript(READ_FRAME);
    } finally {
      await driver.switchTo().defaultContent();
    }
  }, `${title} drawn`);
  return { sandbox, ...read };
}

test('pages the model makes that name document and form properties are each drawn on the Pim page with their policy and content', async (t) => {
  const { driver } = app;
  const stored = await invokeFromPage(driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
  if ('err' in stored) return keychainMissing(t, stored.err);
  // The key is read when the page starts, so start it again with the key in place.
  await driver.executeScript("window.__oldPage = true; location.hash = '#/pim'; location.reload()");
  await until(() => driver.executeScript('return !window.__oldPage && document.readyState === "complete"'), 'the reloaded page');
  await waitForMounted(driver);

  const base = `http://127.0.0.1:${server.address().port}`;
  const pages = CLOBBERING.map((vector, i) => ({
    title: `Page ${i + 1}`,
    vector,
    content: `<h1 id="kept">Kept content</h1>${vector}<script>parent.__ran = 1</script><img src="${base}/clobber.png" onerror="parent.__ran = 2"><p id="after">after</p>`,
  }));
  const chats = [];
  for (let i = 0; i < pages.length; i += PAGES_PER_CHAT) chats.push(pages.slice(i, i + PAGES_PER_CHAT));
  // The model answers "Make pages {n}" with one create_artifact call per page
  // of that chat, and the tool results with a line saying what it made.
  standin.respond = (record) => {
    const last = JSON.stringify(record.body?.messages?.at(-1) ?? null);
    if (last.includes('tool_result')) return turn(text('I made the pages.'));
    const n = /Make pages (\d+)/.exec(last);
    if (!n) return turn(text('OK.'));
    return turn(chats[Number(n[1])].map((p) => toolUse('create_artifact', { kind: 'page', title: p.title, content: p.content })), { chunk: 2_000 });
  };

  const replies = [];
  for (const [n, chat] of chats.entries()) {
    await until(() => driver.executeScript(`const b = [...document.querySelectorAll('nav[aria-label="Chats and projects"] button')].find((x) => x.textContent.trim() === 'New chat'); if (b && !b.disabled) b.click(); return !!b && !b.disabled;`), 'New chat');
    await until(() => driver.executeScript("return !document.querySelector('main [role=log]')"), 'an empty chat');
    const box = await until(() => driver.findElements(By.css('main textarea[aria-label="Message Pim"]')).then((f) => f[0] ?? null), 'the composer');
    await box.sendKeys(`Make pages ${n}`, Key.ENTER);
    const last = chat.at(-1).title;
    await until(
      async () => (await sendIfAsked(driver)) || driver.executeScript("const log = document.querySelector('main [role=log]'); return !!log && log.textContent.includes('I made the pages.') && log.textContent.includes(arguments[0])", last),
      `the pages of chat ${n + 1}`,
      30_000,
    );
    await until(() => driver.executeScript("return !document.querySelector('[role=dialog]')"), 'the confirmation gone');
    for (const page of chat) replies.push(await drawnPage(driver, page.title));
  }
  assert.equal(await driver.executeScript('return window.__ran ?? null'), null);

  assert.equal(replies.length, CLOBBERING.length);
  replies.forEach((reply, i) => {
    const vector = CLOBBERING[i];
    assert.equal(reply.error, undefined, vector);
    assert.equal(reply.sandbox, '', vector);
    assert.deepEqual(reply.metas, ['<meta charset="utf-8">', `<meta http-equiv="Content-Security-Policy" content="${POLICY}">`], vector);
    assert.equal(reply.kept, 'Kept content', vector);
    assert.equal(reply.after, 'after', vector);
    assert.equal(reply.scripts, 0, vector);
    assert.equal(reply.handlers, 0, vector);
    assert.equal(reply.resources, 0, vector);
  });
  assert.deepEqual(hits, []);
});
