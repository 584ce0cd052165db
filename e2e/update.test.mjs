// The update flow through the real application: a copy of Tessel finds a
// newer build on a local update server, downloads it, checks its minisign
// signature, installs it over its own file and restarts into it; a tampered
// archive or a stranger's signature installs nothing. The app takes the test
// server, its authority and the test signing key only under --automation.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { APP, ROOT, finishedSetup, lines, makeHome, makeTestAuthority, startApp, until, workspaceMounted } from './harness.mjs';

const NEXT_APP = process.env.TESSEL_NEXT_APP ?? join(ROOT, 'build/src/app/tessel-next');
const PLATFORM = process.arch === 'arm64' ? 'linux-aarch64' : 'linux-x86_64';
const NOTES = 'Flashcards sync faster.\nA calmer dark theme.';

let dir;
let server;
let authority;
let pubkey;
let archive;
let olderArchive;
let nextVersion;
// What the server hands out: the archive as signed, changed, or signed by a stranger.
let mode = 'good';
let signatures = {};

const settle = () => new Promise((r) => setTimeout(r, 1500));
const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

function minisign(args) {
  execFileSync('minisign', args, { cwd: dir, stdio: 'ignore' });
}

function sign(key, file, version = nextVersion) {
  minisign(['-S', '-s', join(dir, `${key}.key`), '-m', file, '-x', `${file}.${key}.minisig`, '-t', `tessel ${version}`]);
  return Buffer.from(readFileSync(`${file}.${key}.minisig`)).toString('base64');
}

/** A copy of the released program in a folder of its own: the "installed" Tessel. */
function installCopy(name) {
  const folder = join(dir, name);
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'tessel');
  copyFileSync(APP, file);
  chmodSync(file, 0o755);
  return file;
}

const releasedVersion = () => readFileSync(join(ROOT, 'src/manifest/version.hpp'), 'utf8').match(/RELEASE_VERSION = "([^"]+)"/)[1];

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'tessel-update-e2e-'));
  authority = makeTestAuthority(dir);
  minisign(['-G', '-W', '-f', '-p', join(dir, 'tessel.pub'), '-s', join(dir, 'tessel.key')]);
  minisign(['-G', '-W', '-f', '-p', join(dir, 'stranger.pub'), '-s', join(dir, 'stranger.key')]);
  pubkey = readFileSync(join(dir, 'tessel.pub')).toString('base64');

  const [major, minor] = releasedVersion().split('.').map(Number);
  nextVersion = `${major}.${minor + 1}.0`;
  archive = gzipSync(readFileSync(NEXT_APP), { level: 1 });
  const archiveFile = join(dir, 'tessel.gz');
  writeFileSync(archiveFile, archive);
  // "older": our own key, over the released build, offered as the next one.
  const olderFile = join(dir, 'older.gz');
  olderArchive = gzipSync(readFileSync(APP), { level: 1 });
  writeFileSync(olderFile, olderArchive);
  signatures = { good: sign('tessel', archiveFile), stranger: sign('stranger', archiveFile), older: sign('tessel', olderFile, releasedVersion()) };

  server = createServer({ key: readFileSync(authority.key), cert: readFileSync(authority.cert) }, (req, res) => {
    const base = `https://127.0.0.1:${server.address().port}`;
    if (req.url === '/latest.json') {
      const signature = signatures[mode] ?? signatures.good;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ version: nextVersion, notes: NOTES, pub_date: '2025-03-01T09:00:00Z', platforms: { [PLATFORM]: { url: `${base}/tessel.gz`, signature } } }));
    } else if (req.url === '/tessel.gz') {
      let body = mode === 'older' ? olderArchive : archive;
      if (mode === 'tampered') {
        body = Buffer.from(archive);
        body[body.length >> 1] ^= 0x01;
      }
      res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': body.length });
      res.end(body);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  if (dir) rmSync(dir, { recursive: true, force: true });
});

function updateEnv(extra = {}) {
  return {
    TESSEL_E2E_UPDATE_ENDPOINT: `https://127.0.0.1:${server.address().port}/latest.json`,
    TESSEL_E2E_UPDATE_CA: authority.ca,
    TESSEL_E2E_UPDATE_PUBKEY: pubkey,
    ...extra,
  };
}

/** The texts of the banners and alerts on the page. */
async function banners(driver) {
  return driver.executeScript("return [...document.querySelectorAll('main [role=note], main [role=alert]')].map((e) => e.innerText)");
}

async function waitForBanner(driver, text, limitMs = 30_000) {
  return until(async () => (await banners(driver)).find((b) => b.includes(text)), `a banner saying "${text}"`, limitMs);
}

async function clickButton(driver, name) {
  const clicked = await driver.executeScript(
    `const b = [...document.querySelectorAll('main button')].find((e) => e.textContent.trim() === arguments[0]);
     if (b) b.click();
     return !!b;`,
    name,
  );
  assert.ok(clicked, `no button "${name}"`);
}

const openWorkspace = (options) => startApp({ ...options, ready: ({ driver }) => workspaceMounted(driver) });

test('a signed update installs over the program, restarts into it, and is announced once', async () => {
  const program = installCopy('good');
  const home = finishedSetup(makeHome());
  const startFile = join(home.home, 'starts');
  mode = 'good';
  let app = await openWorkspace({ home, app: program, env: updateEnv({ TESSEL_E2E_START_FILE: startFile }) });
  try {
    const { driver } = app;
    // The very first start announces nothing; the automatic check finds the build.
    const available = await waitForBanner(driver, `Tessel ${nextVersion} is available`);
    assert.ok(available.includes('Flashcards sync faster.'), available);
    assert.ok(!(await banners(driver)).some((b) => b.includes('Tessel updated to')));

    await clickButton(driver, 'Download and install');
    const installed = await waitForBanner(driver, `Tessel ${nextVersion} is installed`, 60_000);
    assert.ok(installed.includes('Restart Tessel to start using it.'), installed);
    assert.equal(sha256(program), sha256(NEXT_APP), 'the program file now holds the new build');

    await clickButton(driver, 'Restart to update');
    await until(() => lines(startFile).length === 2, 'a second start', 30_000);
    assert.deepEqual(lines(startFile), [`started ${releasedVersion()}`, `started ${nextVersion}`]);
  } finally {
    await app.quit();
  }

  try {
    // The next start of the new version says so, with the release's notes.
    app = await openWorkspace({ home, app: program, env: updateEnv() });
    const notice = await waitForBanner(app.driver, `Tessel updated to ${nextVersion}`);
    assert.ok(notice.includes('Flashcards sync faster.'), notice);
    await until(
      async () => app.driver.executeScript("return localStorage.getItem('tessel-update-seen') === arguments[0] && localStorage.getItem('tessel-update-installed') === null", nextVersion),
      'the notice to be recorded',
    );
    await settle(); // local storage reaches the disk a moment after it is written
    await app.quit();

    // The start after that has nothing to announce, and nothing newer is found.
    app = await openWorkspace({ home, app: program, env: updateEnv() });
    await new Promise((r) => setTimeout(r, 6_000));
    assert.deepEqual(await banners(app.driver), []);
  } finally {
    await app.quit();
    home.dispose();
  }
});

test('a tampered archive, a stranger\u2019s signature and an older signed build install nothing, and the old program still starts', async () => {
  const program = installCopy('refused');
  const before = sha256(program);
  for (const refused of ['tampered', 'stranger', 'older']) {
    mode = refused;
    const home = finishedSetup(makeHome());
    const app = await openWorkspace({ home, app: program, env: updateEnv() });
    try {
      const { driver } = app;
      await waitForBanner(driver, `Tessel ${nextVersion} is available`);
      await clickButton(driver, 'Download and install');
      const alarm = await until(
        async () => driver.executeScript("return document.querySelector('main [role=alert]')?.innerText ?? ''"),
        'the signature alarm',
        60_000,
      );
      assert.ok(alarm.includes('That update was not signed by Tessel'), `${refused}: ${alarm}`);
      assert.ok(alarm.includes('the app on your computer is untouched'), alarm);
      assert.ok(alarm.includes('Check again'), 'only a new check is offered');
      assert.ok(!alarm.includes('Try again'), alarm);
      assert.equal(sha256(program), before, `${refused}: the program file is untouched`);
      assert.deepEqual(execFileSync('ls', ['-A', join(dir, 'refused')]).toString().trim().split('\n'), ['tessel'], 'nothing is left beside it');
    } finally {
      await app.quit();
      home.dispose();
    }
  }
  const home = finishedSetup(makeHome());
  const app = await openWorkspace({ home, app: program });
  try {
    const version = await app.driver.executeAsyncScript(
      'const done = arguments[0]; window.__tessel.invoke("plugin:app|version").then(done, (e) => done(String(e)));',
    );
    assert.equal(version, releasedVersion());
  } finally {
    await app.quit();
    home.dispose();
  }
});
