// A page artifact in the real web view: the sanitiser's output, shown in a
// frame with an empty sandbox as the artifact panel shows it, runs nothing,
// loads nothing from a server that is listening for it, and reports no
// policy violation to the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, startApp, makeHome, switchToSurface, waitForMounted, screenshot } from './harness.mjs';

let home;
let app;
let server;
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
  home = makeHome();
  app = await startApp({ home });
  await switchToSurface(app.driver, 'workspace');
  await waitForMounted(app.driver);
});

after(async () => {
  await app?.quit();
  home?.dispose();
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
      await both;
      await new Promise((r) => setTimeout(r, 1500));
      const d = inspect.contentDocument;
      done({
        doc,
        violations,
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

test('pages that name document and form properties are each drawn with their policy and content', async () => {
  const base = `http://127.0.0.1:${server.address().port}`;
  await app.driver.manage().setTimeouts({ script: 240_000 });
  const pages = CLOBBERING.map((vector) => `<h1 id="kept">Kept content</h1>${vector}<script>parent.__ran = 1</script><img src="${base}/clobber.png" onerror="parent.__ran = 2"><p id="after">after</p>`);
  const replies = await app.driver.executeAsyncScript(
    `const [url, pages, done] = arguments;
    import(url).then(async (m) => {
      const out = [];
      for (const html of pages) {
        let doc;
        try {
          doc = m.sanitisePage(html);
        } catch (e) {
          out.push({ error: String(e) });
          continue;
        }
        const frame = document.createElement('iframe');
        frame.style.cssText = 'position:fixed;left:-2000px;width:400px;height:200px';
        const loaded = new Promise((resolve) => frame.addEventListener('load', () => resolve(true), { once: true }));
        frame.srcdoc = doc;
        document.body.append(frame);
        if (!(await Promise.race([loaded, new Promise((r) => setTimeout(() => r(false), 5000))]))) {
          out.push({ error: 'the frame never loaded' });
          frame.remove();
          continue;
        }
        // The page's own names shadow its document's properties here too: read it through the prototypes.
        const W = frame.contentWindow;
        const d = frame.contentDocument;
        const call = (proto, name, self, ...args) => W[proto].prototype[name].call(self, ...args);
        const get = (proto, name, self) => Object.getOwnPropertyDescriptor(W[proto].prototype, name).get.call(self);
        const head = get('Document', 'head', d);
        const metas = [...get('Element', 'children', head)].slice(0, 2).map((el) => get('Element', 'outerHTML', el));
        const text = (id) => {
          const el = call('Document', 'getElementById', d, id);
          return el ? get('Node', 'textContent', el) : null;
        };
        out.push({
          metas,
          kept: text('kept'),
          after: text('after'),
          scripts: get('NodeList', 'length', call('Document', 'querySelectorAll', d, 'script, iframe, form, input, object, embed')),
          resources: W.performance.getEntriesByType('resource').length,
        });
        frame.remove();
      }
      done({ out, ran: window.__ran ?? null });
    }).catch((e) => done({ error: String(e) }));`,
    asset('pageSanitiser-'),
    pages,
  );
  assert.equal(replies.error, undefined);
  assert.equal(replies.ran, null);
  const policy = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; font-src data:";
  replies.out.forEach((reply, i) => {
    const vector = CLOBBERING[i];
    assert.equal(reply.error, undefined, vector);
    assert.deepEqual(reply.metas, ['<meta charset="utf-8">', `<meta http-equiv="Content-Security-Policy" content="${policy}">`], vector);
    assert.equal(reply.kept, 'Kept content', vector);
    assert.equal(reply.after, 'after', vector);
    assert.equal(reply.scripts, 0, vector);
    assert.equal(reply.resources, 0, vector);
  });
  assert.deepEqual(hits, []);
});
