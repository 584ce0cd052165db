// Drives the real application through WebKitWebDriver. Each app gets its own
// driver on a free port and its own home folders, so runs never share state.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, rmSync, existsSync, readFileSync, writeFileSync, writeSync } from 'node:fs';
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createRequire } from 'node:module';
import { before, after } from 'node:test';
import { processesMarked } from './processes.mjs';

/**
 * Whether this run must reach the keyring: on CI and under `make test` a
 * keyring that cannot be set up is a broken run, not a reason to skip.
 */
export function keyringRequired(env = process.env) {
  const ci = (env.CI ?? '').toLowerCase();
  return (ci !== '' && ci !== 'false' && ci !== '0') || env.TESSEL_REQUIRE_KEYRING === '1';
}

/**
 * For a test that needs something the machine lacks: fails where the run must
 * be whole (CI, `make test`), else skips it with the reason.
 */
export function missingHere(t, reason) {
  if (keyringRequired()) throw new Error(`this run needs it: ${reason}`);
  return t.skip(reason);
}

/**
 * For a test that needs the keyring when storing or reading a secret failed:
 * fails the test where the keyring is required, else skips it with the reason.
 */
export function keychainMissing(t, reason) {
  const detail = reason ? `: ${reason}` : '';
  if (keyringRequired()) throw new Error(`the keyring could not be set up in this session${detail}`);
  return t.skip(`no keychain in this session${detail}`);
}

const require = createRequire(new URL('../web/package.json', import.meta.url));
const { Builder } = require('selenium-webdriver');

export const ROOT = resolve(new URL('..', import.meta.url).pathname);
export const APP = process.env.TESSEL_APP ?? join(ROOT, 'build/src/app/tessel');
const DRIVER = process.env.TESSEL_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';
const SESSION_LIMIT_MS = 30_000;

function freePort() {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForDriver(port, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`http://127.0.0.1:${port}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not answer on port ${port}`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

/** A fresh set of home folders for one or more runs of the app. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'tessel-e2e-'));
  return {
    home,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
    },
    appData: join(home, 'data', 'com.fernwick.tessel'),
    dispose() {
      // The app's helper processes may still be writing caches as it ends.
      try {
        rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
      } catch {
        // a leftover temporary folder is harmless
      }
    },
  };
}

/** The app's own process for this home: the program "tessel" whose HOME is the test's. */
export const appProcessOf = (home) =>
  processesMarked(`HOME=${home.home}`)
    .filter((p) => p.name === 'tessel')
    .map((p) => p.pid);

/**
 * Marks a home as set up before: the workspace then opens on Today instead of
 * the setup wizard that a first launch with nothing connected shows.
 */
export function finishedSetup(home) {
  mkdirSync(home.appData, { recursive: true });
  const at = new Date().toISOString();
  writeFileSync(join(home.appData, 'onboarding.json'), JSON.stringify({ version: 2, startedAt: at, completedAt: at, lastStep: 'finish', skipped: [] }));
  return home;
}

// The program and the web engine's helpers, whose ending is the sign that
// everything the app had to write is on disk.
const isAppProcess = ({ name }) => name === 'tessel' || name.startsWith('WebKit');

/**
 * Starts the app under a driver. Resolves to { driver, quit(), quitAsStudent() }.
 * The session has a time limit, so a broken start fails instead of hanging;
 * `app` may be a wrapper that runs the program under a checker, given a longer limit.
 * `ready`, given the started app, brings it to where the caller needs it (a
 * window shown, a page mounted): when it fails the app is quit before the
 * error goes on, so a start that fails leaves nothing running.
 */
export async function startApp({ home, env = {}, args = [], app = APP, sessionLimitMs = SESSION_LIMIT_MS, ready } = {}) {
  if (!existsSync(app)) throw new Error(`No application at ${app}: build it first`);
  const port = await freePort();
  // Every process of this run carries it, so its own can be told apart.
  const marker = `TESSEL_E2E_APP=${randomUUID()}`;
  const driverProcess = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...(home?.env ?? {}), TESSEL_E2E_COMMANDS: '1', ...env, TESSEL_E2E_APP: marker.split('=')[1] },
    stdio: ['ignore', 'ignore', 'pipe'],
    // Its own process group, so the app it starts (and any app that restarted
    // itself) ends with it.
    detached: true,
  });
  // An app a test failed to quit must not keep its file running for ever:
  // the file ends, fails, and the runner ends what is left of the app.
  driverProcess.unref();
  driverProcess.stderr.unref();
  let driverLog = '';
  driverProcess.stderr.on('data', (d) => {
    driverLog += d.toString();
  });
  const stopDriver = () => {
    try {
      process.kill(-driverProcess.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    driverProcess.stderr.destroy();
    driverProcess.unref();
  };
  let started = null;
  try {
    await waitForDriver(port, 10_000);
    const capabilities = {
      browserName: 'Tessel',
      'webkitgtk:browserOptions': { binary: app, args: ['--automation', ...args] },
    };
    const driver = await withTimeout(
      new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build(),
      sessionLimitMs,
      'Creating a WebDriver session with Tessel',
    );
    started = {
      driver,
      driverLog: () => driverLog,
      /** The app's processes that are still running. */
      processes: () => processesMarked(marker).filter((p) => p.pid !== driverProcess.pid && isAppProcess(p)),
      async quit() {
        try {
          await withTimeout(driver.quit(), 15_000, 'Ending the session');
        } catch {
          // the app may already be gone
        }
        stopDriver();
      },
      /**
       * Ends the app as a student does, through its own quit path (the one
       * Ctrl+Q, the tray's Quit and a logout take: the pages finish their
       * writes first), and resolves once the app and the web engine's
       * helpers have ended, so everything written is on disk for the next
       * start. Fails when they have not ended within `limitMs`.
       */
      async quitAsStudent(limitMs = 30_000) {
        const programs = started.processes().filter((p) => p.name === 'tessel');
        try {
          if (programs.length === 0) throw new Error('the app was not running when it was to be quit');
          for (const { pid } of programs) process.kill(pid, 'SIGTERM');
          await until(() => started.processes().length === 0, 'the app and its web engine to end', limitMs);
        } finally {
          stopDriver();
        }
      },
    };
    if (ready) await ready(started);
    return started;
  } catch (error) {
    if (started) await started.quit();
    else stopDriver();
    throw new Error(`${error.message}\n${driverLog}`);
  }
}

/** Switches to the window whose page is the given surface (workspace by default). */
export async function switchToSurface(driver, surface = 'workspace') {
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    for (const handle of await driver.getAllWindowHandles()) {
      await driver.switchTo().window(handle);
      // A window whose page has not started yet shows about:blank: skip it.
      const href = await driver.executeScript('return window.location.href');
      if (!href.startsWith('tessel:')) continue;
      const actual = new URL(href).searchParams.get('surface') ?? 'workspace';
      if (actual === surface) return handle;
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`No window shows the ${surface} surface`);
}

/** Waits until the page's bridge and root have mounted. */
export async function waitForMounted(driver, limitMs = 10_000) {
  await driver.wait(
    async () => driver.executeScript("return document.readyState === 'complete' && !!document.getElementById('root')?.firstChild"),
    limitMs,
    'the page did not mount',
  );
}

/**
 * Starts the app on `home` with its workspace window mounted and, given a
 * `hash` ('#/revise'), showing that route. `options` go to startApp; resolves
 * to what startApp gives, and quits the app when it cannot get that far.
 */
export function openWorkspaceAt(home, hash, options = {}) {
  return startApp({
    ...options,
    home,
    ready: async ({ driver }) => {
      await workspaceMounted(driver);
      if (hash) await driver.executeScript('window.location.hash = arguments[0]', hash);
    },
  });
}

/** The workspace window switched to, its page mounted: the `ready` of most starts. */
export async function workspaceMounted(driver) {
  await switchToSurface(driver, 'workspace');
  await waitForMounted(driver);
}

// WebKit hands a local-storage write to its storage process on its own time:
// a page loaded at once may start from the value before it (1 start in 4 when
// the machine was busy). A mark written last lands last: once a loaded page
// reads it, everything written before it has landed, and the next load
// starts from it all.
/**
 * Stores `entries` ({key: string value, or null to remove it}) in the page's
 * local storage and reloads into them, at `hash` when given. A page may take
 * the values up as it loads (move them elsewhere, rewrite them): the page
 * left loaded has started from them.
 */
export async function storeAndReload(driver, entries, { hash } = {}) {
  const mark = randomUUID();
  await driver.executeScript(
    `const [entries, mark, hash] = arguments;
     for (const [k, v] of Object.entries(entries)) {
       if (v === null) localStorage.removeItem(k);
       else localStorage.setItem(k, v);
     }
     localStorage.setItem('e2e-landed', mark);
     if (hash) location.hash = hash;`,
    entries,
    mark,
    hash ?? null,
  );
  await reloadPage(driver);
  await until(() => driver.executeScript("return localStorage.getItem('e2e-landed') === arguments[0]", mark), 'the stored values to land');
  await reloadPage(driver);
  await driver.executeScript("localStorage.removeItem('e2e-landed')");
}

/**
 * Fills the page's local storage to its very limit with one key of its own
 * ("e2e-filler"), as a student's long use of Tessel can; resolves to the
 * characters it holds. `emptyLocalStorageFiller` takes it away again.
 */
export async function fillLocalStorage(driver) {
  const filled = await driver.executeScript(`
    let low = 0, high = 16 << 20;
    while (high - low > 1) {
      const mid = Math.floor((low + high) / 2);
      try {
        localStorage.setItem('e2e-filler', 'x'.repeat(mid));
        low = mid;
      } catch {
        high = mid;
      }
    }
    localStorage.setItem('e2e-filler', 'x'.repeat(low));
    try {
      localStorage.setItem('e2e-probe', 'x');
      localStorage.removeItem('e2e-probe');
      return -1;
    } catch {
      return low;
    }`);
  if (!(filled > 1 << 20)) throw new Error(`local storage did not fill (${filled})`);
  return filled;
}

export const emptyLocalStorageFiller = (driver) => driver.executeScript("localStorage.removeItem('e2e-filler')");

/** Loads the page again and waits until the new one is mounted (the old page marks itself to be told apart). */
export async function reloadPage(driver) {
  await driver.executeScript('window.__oldPage = true; location.reload()');
  await until(() => driver.executeScript('return !window.__oldPage && document.readyState === "complete"'), 'the reloaded page');
  await waitForMounted(driver);
}

/** Calls a native command through the page's own bridge module; returns {ok} or {err, type}. */
export async function invokeFromPage(driver, name, args) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.__tessel.invoke(name, args ?? undefined).then(
       (value) => done(value instanceof ArrayBuffer ? { bytes: [...new Uint8Array(value)] } : { ok: value ?? null }),
       (reason) => done({ err: reason, type: typeof reason }));`,
    name,
    args ?? null,
  );
}

/** A native command's value; the test fails with "<name>: <error>" when it is refused. */
export async function invokeOk(driver, name, args) {
  const reply = await invokeFromPage(driver, name, args);
  assert.ok(!('err' in reply), `${name}: ${reply.err}`);
  return reply.ok;
}

/** A window as the shell sees it: whether it exists and shows, its geometry and its X id. */
export const windowState = (driver, label) => invokeOk(driver, 'plugin:e2e|window_state', { label });

/**
 * Runs xdotool (the pointer and keyboard of the X session) and returns what it
 * printed. The time limit makes a `--sync` wait on a window that never comes
 * fail its test instead of hanging the run.
 */
export const xdotool = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 10_000 });

/**
 * The workspace with the Claude stand-in behind it and its key stored, the
 * page loaded again so that it reads the key. `stored` is the store's reply: a
 * caller without a keychain skips or fails on its `err`. The caller quits the
 * app and disposes of the home; a start that fails does both itself.
 */
export async function startWithClaudeKey(standin) {
  const home = makeHome();
  mkdirSync(join(home.home, 'Documents', 'Tessel'), { recursive: true });
  const app = await startApp({ home, env: standin.appEnv() }).catch((error) => {
    home.dispose();
    throw error;
  });
  try {
    await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver);
    const stored = await invokeFromPage(app.driver, 'secret_set', { key: 'anthropic_api_key', value: standin.key });
    if (!('err' in stored)) await reloadPage(app.driver);
    return { app, home, stored };
  } catch (error) {
    await app.quit();
    home.dispose();
    throw error;
  }
}

/** Polls fn until it gives a truthy value, which it returns; fails after the limit. */
export async function until(fn, what, limitMs = 15_000) {
  const deadline = Date.now() + limitMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await fn();
    } catch (error) {
      // A find that races a re-render can name an element the page has just
      // replaced; the next look finds the new one.
      if (error?.name !== 'StaleElementReferenceError') throw error;
      last = undefined;
    }
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/**
 * Resolves once the element `selector` finds is the same element in the same
 * place over half a second of frames: the page holds still, so typing or a
 * look at it reaches what will stay.
 */
export const holdsStill = (driver, selector, what = `${selector} holding still`) =>
  until(
    () =>
      driver.executeAsyncScript(`
        const [selector, done] = arguments;
        const look = () => { const el = document.querySelector(selector); const r = el?.getBoundingClientRect(); return el && [el, r.x, r.y, r.width, r.height]; };
        const first = look();
        let frames = 0;
        const step = () => {
          const now = look();
          if (!first || !now || now.some((v, i) => v !== first[i])) return done(false);
          if (++frames === 30) return done(true);
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);`, selector),
    what,
  );

/**
 * Mounts a small file system of `size` (as "48m") on `folder`, made first, so
 * a check can fill it; gives null, or why this machine cannot mount one.
 */
export function mountSmallDisk(folder, size) {
  mkdirSync(folder, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', folder], { stdio: 'pipe' });
    return null;
  } catch (error) {
    return `a small file system cannot be mounted here: ${String(error.stderr || error.message).trim()}`;
  }
}

/** Writes into `file` until its file system takes no more. */
export function fillDisk(file) {
  const fd = openSync(file, 'w');
  const chunk = Buffer.alloc(1 << 16);
  try {
    for (;;) writeSync(fd, chunk);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  } finally {
    closeSync(fd);
  }
}

// Waits until the element is drawn in the same place for `frames` frames in a
// row (scrolled to the middle of the view first), then listens, in the
// capture phase on the window, for the next click anywhere: whether it reached
// the element, or else what it reached. Answers 'still', 'moving' or 'gone'.
const HOLD_STILL_AND_LISTEN = `
  const [element, frames, token, done] = arguments;
  if (!element.isConnected) return done('gone');
  element.scrollIntoView({ block: 'center', inline: 'nearest' });
  const place = () => { const r = element.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
  let last = place();
  let still = 0;
  let looks = 0;
  const describe = (node) => {
    const el = node instanceof Element ? node : node?.parentElement;
    if (!el) return String(node);
    const text = (el.innerText ?? el.textContent ?? '').trim().replace(/\\s+/g, ' ').slice(0, 60);
    const row = el.closest('li, tr');
    const where = row && row !== el ? ' in "' + (row.innerText ?? '').trim().replace(/\\s+/g, ' ').slice(0, 60) + '"' : '';
    return '<' + el.tagName.toLowerCase() + '> "' + text + '"' + where;
  };
  const listen = () => {
    const clicks = (window.__tesselClicks ??= {});
    clicks[token] = null;
    const heard = (event) => {
      window.removeEventListener('click', heard, true);
      clicks[token] = { reached: element === event.target || element.contains(event.target), target: describe(event.target) };
    };
    window.addEventListener('click', heard, true);
  };
  const look = () => {
    if (!element.isConnected) return done('gone');
    const now = place();
    if (now === last) still += 1;
    else {
      still = 0;
      last = now;
    }
    if (still >= frames) {
      listen();
      return done('still');
    }
    if ((looks += 1) > 240) return done('moving');
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);`;

// Errors after which no click was delivered, so trying again does nothing twice.
const NOT_CLICKED = new Set(['StaleElementReferenceError', 'ElementClickInterceptedError', 'ElementNotInteractableError']);
let clickCount = 0;

/**
 * Clicks the element `locator` (a selenium By) finds, once it is enabled and
 * holds still in the middle of the view, and confirms that the click reached
 * it. A list that grows, a line that appears or a toast can move a button in
 * the moment between WebDriver measuring it and clicking there, and the click
 * then lands on whatever took its place: that fails here, naming what was hit,
 * instead of passing on a click that did something else. Gives the element.
 */
export async function clickSteady(driver, locator, what = String(locator), { limitMs = 30_000, frames = 5 } = {}) {
  const deadline = Date.now() + limitMs;
  let last = 'not found';
  while (Date.now() < deadline) {
    const [element] = await driver.findElements(locator);
    const token = `click-${(clickCount += 1)}`;
    try {
      if (!element || !(await element.isEnabled())) {
        last = element ? 'disabled' : 'not found';
        await new Promise((r) => setTimeout(r, 100));
        continue;
      }
      last = await driver.executeAsyncScript(HOLD_STILL_AND_LISTEN, element, frames, token);
      if (last !== 'still') continue;
      await element.click();
    } catch (error) {
      if (!NOT_CLICKED.has(error?.name)) throw error;
      last = error.name;
      continue;
    }
    const heard = await until(() => driver.executeScript('return window.__tesselClicks?.[arguments[0]] ?? null', token), `the click on ${what} to arrive`, 5_000);
    if (heard.reached) return element;
    throw new Error(`the click meant for ${what} landed on ${heard.target} instead`);
  }
  throw new Error(`${what} could not be clicked within ${limitMs} ms (last: ${last})`);
}

/** The lines of a file that may not exist yet. */
export function lines(path) {
  return existsSync(path) ? readFileSync(path, 'utf8').trim().split('\n').filter(Boolean) : [];
}

/**
 * A throw-away certificate authority in `dir` and a certificate for 127.0.0.1
 * signed by it, for the local stand-in servers. Returns the PEM file paths.
 */
export function makeTestAuthority(dir) {
  const openssl = (args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', 'ca.key']);
  openssl(['req', '-x509', '-new', '-key', 'ca.key', '-subj', '/CN=Tessel E2E Authority', '-days', '1', '-out', 'ca.pem',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
  openssl(['ecparam', '-name', 'prime256v1', '-genkey', '-noout', '-out', 'server.key']);
  openssl(['req', '-new', '-key', 'server.key', '-subj', '/CN=127.0.0.1', '-out', 'server.csr']);
  writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n');
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '1',
    '-extfile', 'ext.cnf', '-out', 'server.pem']);
  return { ca: join(dir, 'ca.pem'), key: join(dir, 'server.key'), cert: join(dir, 'server.pem') };
}

// WebKit answers a screenshot after the page's next drawing. With compositing
// off (the tests' mode under Xvfb) a page at rest draws nothing more, and the
// call never returned: until it answers, a one-pixel mark in the corner
// changes its alpha between 1/255 and 2/255 every frame, which no eye sees.
const KEEP_DRAWING = `
  if (window.__tesselShotMark) return;
  const mark = document.createElement('div');
  mark.setAttribute('aria-hidden', 'true');
  mark.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.appendChild(mark);
  let odd = false;
  const frame = () => {
    odd = !odd;
    mark.style.background = odd ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)';
    window.__tesselShotMark.frame = requestAnimationFrame(frame);
  };
  window.__tesselShotMark = { mark, frame: requestAnimationFrame(frame) };`;
const STOP_DRAWING = `
  const held = window.__tesselShotMark;
  if (!held) return;
  cancelAnimationFrame(held.frame);
  held.mark.remove();
  delete window.__tesselShotMark;`;

/** The window's picture as Base64 PNG, in any rendering mode; fails after `limitMs`. */
export async function screenshot(driver, limitMs = 20_000) {
  await driver.executeScript(KEEP_DRAWING);
  let timer;
  try {
    return await Promise.race([
      driver.takeScreenshot(),
      new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`the screenshot did not come within ${limitMs} ms`)), limitMs);
      }),
    ]);
  } finally {
    clearTimeout(timer);
    await driver.executeScript(STOP_DRAWING).catch(() => {});
  }
}

/** Saves a screenshot into $TESSEL_SHOTS when it is set, to look at after a run. */
export async function shot(driver, name) {
  const folder = process.env.TESSEL_SHOTS;
  if (!folder) return;
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, `${name}.png`), await screenshot(driver), 'base64');
}

/**
 * One app for a test file: a fresh home (`prepare` may fill it first), pointed
 * at the given stand-ins, with the workspace mounted (and `started` run on the
 * app) before the first test.
 * Afterwards the secrets the run stored are removed from the keychain and
 * everything is closed. Read `home` and `app` inside tests.
 */
export function workspaceApp({ standins = () => [], prepare, started, secrets = ['canvas_token'] } = {}) {
  const session = { home: null, app: null, standins: [] };
  before(async () => {
    session.standins = await standins();
    session.home = makeHome();
    prepare?.(session.home);
    const env = Object.assign({}, ...session.standins.map((s) => s.appEnv()));
    session.app = await openWorkspaceAt(session.home, null, { env });
    await started?.(session.app);
  });
  after(async () => {
    if (session.app) {
      for (const key of secrets) await invokeFromPage(session.app.driver, 'secret_delete', { key }).catch(() => {});
    }
    await session.app?.quit();
    session.home?.dispose();
    await Promise.all(session.standins.map((s) => s?.close()));
  });
  return session;
}

/**
 * Starts the notification service stand-in recording to `file` (with
 * `--silent` it accepts every call and never answers); resolves once it holds
 * the service's name.
 */
export const NOTIFY_LISTENER = join(ROOT, 'build/tests/notifier/tessel-notify-listener');

export function startNotifyListener(file, { silent = false } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(NOTIFY_LISTENER, [...(silent ? ['--silent'] : []), file], { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d.toString()));
    child.stdout.on('data', (d) => {
      if (d.toString().includes('ready')) resolve(child);
    });
    child.on('exit', (code) => reject(new Error(`the notification stand-in ended (${code}): ${err}`)));
    setTimeout(() => reject(new Error('the notification stand-in did not start')), 10_000).unref();
  });
}

/**
 * Starts the tray host stand-in: it owns the StatusNotifierWatcher name on
 * the session bus, so the app sees a desktop that shows tray items, and takes
 * the items that register with it. With `{ host: false }` it is a watcher with
 * no host behind it, which shows nothing. Resolves once it holds the name, to a
 * handle whose items() lists the items registered so far, whose activate(x, y)
 * left-clicks the last one as a panel does and resolves once the item
 * answered, whose setHost(on) registers or drops the host and resolves once
 * the watcher has told the bus, whose hostReads() counts the reads of its
 * host property so far, and whose stop() gives the name up and
 * resolves when the stand-in has ended.
 */
export const TRAY_HOST = join(ROOT, 'build/tests/tray/tessel-tray-host');

export function startTrayHost({ host = true } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(TRAY_HOST, host ? [] : ['--no-host'], { stdio: ['pipe', 'pipe', 'pipe'] });
    let err = '';
    let out = '';
    let ended = false;
    const items = [];
    const waiting = [];
    const hostTold = [];
    let hostReads = 0;
    const gone = new Promise((r) => child.on('exit', () => r()));
    child.stderr.on('data', (d) => (err += d.toString()));
    child.stdout.on('data', (d) => {
      out += d.toString();
      let end;
      while ((end = out.indexOf('\n')) >= 0) {
        const line = out.slice(0, end);
        out = out.slice(end + 1);
        if (line.startsWith('item ')) items.push(line.slice(5));
        if (line === 'activated') waiting.shift()?.();
        if (line === 'host on' || line === 'host off') hostTold.shift()?.();
        if (line === 'host read') hostReads += 1;
        if (line !== 'ready') continue;
        resolve({
          items: () => [...items],
          hostReads: () => hostReads,
          activate(x, y) {
            return new Promise((done, fail) => {
              const timer = setTimeout(() => fail(new Error(`the item did not answer the click: ${err}`)), 10_000);
              waiting.push(() => {
                clearTimeout(timer);
                done();
              });
              child.stdin.write(`activate ${Math.round(x)} ${Math.round(y)}\n`);
            });
          },
          setHost(on) {
            return new Promise((done, fail) => {
              const timer = setTimeout(() => fail(new Error(`the watcher did not tell of its host: ${err}`)), 10_000);
              hostTold.push(() => {
                clearTimeout(timer);
                done();
              });
              child.stdin.write(on ? 'host\n' : 'unhost\n');
            });
          },
          stop() {
            if (!ended) child.kill('SIGTERM');
            return gone;
          },
        });
      }
    });
    child.on('exit', (code) => {
      ended = true;
      reject(new Error(`the tray host stand-in ended (${code}): ${err}`));
    });
    setTimeout(() => reject(new Error('the tray host stand-in did not start')), 10_000).unref();
  });
}

/** The card key the app gives a unit's question: FNV-1a then djb2 over the UTF-16 text. */
export function cardKey(unit, front) {
  const text = `${unit.toUpperCase()}\n${front.replace(/\s+/g, ' ').trim().toLowerCase()}`;
  let fnv = 2166136261;
  let djb = 5381;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    fnv = Math.imul(fnv ^ c, 16777619) >>> 0;
    djb = (Math.imul(djb, 33) + c) >>> 0;
  }
  return `c:${fnv.toString(16).padStart(8, '0')}${djb.toString(16).padStart(8, '0')}`;
}

const clickMainButton = (driver, text) =>
  driver.executeScript(
    'const b = [...document.querySelectorAll("main button")].find((x) => x.textContent.trim() === arguments[0]); if (b) b.click(); return !!b;',
    text,
  );

/** On the calendar page: opens the timetable import (or its Replace) and hands it a file of this text, as a chosen file. */
export async function importTimetableFile(driver, text, name) {
  await until(async () => (await clickMainButton(driver, 'Import timetable')) || (await clickMainButton(driver, 'Replace')), 'the import button');
  await until(() => clickMainButton(driver, 'Upload .ics file'), 'the file method');
  await until(() => driver.executeScript('return document.querySelector("[data-testid=ics-file]")'), 'the file input');
  await driver.executeScript(
    `const [text, name] = arguments;
     const input = document.querySelector('[data-testid=ics-file]');
     const dt = new DataTransfer();
     dt.items.add(new File([text], name, { type: 'text/calendar' }));
     input.files = dt.files;
     input.dispatchEvent(new Event('change', { bubbles: true }));`,
    text,
    name,
  );
}
