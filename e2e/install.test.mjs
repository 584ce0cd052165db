// Installing for one user: the installer puts the program, its launcher entry
// and its icons under a prefix; the entry passes desktop-file-validate; the
// program started from the entry's own command opens the workspace, its
// windows carry the class the entry names, and it previews with no helper
// program beside it; uninstalling leaves the prefix as it was.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { APP, ROOT, finishedSetup, invokeFromPage, makeHome, shot, startApp, switchToSurface, until, waitForMounted } from './harness.mjs';

const require = createRequire(join(ROOT, 'web/package.json'));
const { zipSync } = require('fflate');

const INSTALLER = join(ROOT, 'scripts/install.sh');
const BUILD = resolve(dirname(APP), '../..');
const ID = 'com.fernwick.tessel';
const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];

let scratch;
let prefix;

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

function installer(...args) {
  return spawnSync(INSTALLER, args, { encoding: 'utf8', env: { ...process.env, XDG_DATA_DIRS: '/usr/share' } });
}

/** Every file, link and folder under a folder, as relative paths. */
function tree(folder) {
  const out = [];
  const walk = (dir, rel) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      const relPath = rel ? `${rel}/${name}` : name;
      out.push(relPath);
      if (lstatSync(path).isDirectory()) walk(path, relPath);
    }
  };
  walk(folder, '');
  return out;
}

/** The keys of a desktop entry's main group. */
function readEntry(path) {
  const keys = {};
  let group = null;
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (/^\[.*\]$/.test(line)) group = line;
    else if (group === '[Desktop Entry]' && line.includes('=')) {
      const at = line.indexOf('=');
      keys[line.slice(0, at)] = line.slice(at + 1);
    }
  }
  return keys;
}

/** An Exec value split as a launcher splits it: double quotes group, backslash escapes inside them. */
function execArgs(value) {
  const args = [];
  let current = '';
  let quoted = false;
  let started = false;
  for (let i = 0; i < value.length; i++) {
    const c = value[i];
    if (quoted) {
      if (c === '\\') current += value[++i];
      else if (c === '"') quoted = false;
      else current += c;
    } else if (c === '"') {
      quoted = true;
      started = true;
    } else if (c === ' ') {
      if (started) args.push(current);
      current = '';
      started = false;
    } else {
      current += c;
      started = true;
    }
  }
  if (started) args.push(current);
  return args;
}

function pngSize(path) {
  const b = readFileSync(path);
  assert.equal(b.subarray(1, 4).toString(), 'PNG', `${path} is a PNG`);
  return [b.readUInt32BE(16), b.readUInt32BE(20)];
}

before(() => {
  scratch = mkdtempSync(join(tmpdir(), 'tessel-install-e2e-'));
  // A space in the prefix: the entry's command must still name the program.
  prefix = join(scratch, 'my apps');
  mkdirSync(prefix);
});

after(() => {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

test('the installed copy validates, starts from its entry, previews on its own and uninstalls to nothing', async () => {
  for (let round = 0; round < 2; round++) {
    const ran = installer('install', prefix, BUILD);
    assert.equal(ran.status, 0, `install (round ${round + 1}): ${ran.stderr}`);
  }

  const program = join(prefix, 'lib/tessel/tessel');
  assert.equal(sha256(program), sha256(APP), 'the built program is installed as it is');
  assert.deepEqual(readdirSync(join(prefix, 'lib/tessel')).sort(), ['tessel', 'web-extensions'], 'the program and its web process module are all Tessel needs');
  const moduleFile = join(prefix, 'lib/tessel/web-extensions/libtessel_web_extension.so');
  assert.deepEqual(readdirSync(join(prefix, 'lib/tessel/web-extensions')), ['libtessel_web_extension.so']);
  assert.equal(sha256(moduleFile), sha256(join(dirname(APP), 'web-extensions/libtessel_web_extension.so')), 'the built module is installed as it is');
  assert.equal(lstatSync(program).mode & 0o777, 0o755);
  assert.equal(readlinkSync(join(prefix, 'bin/tessel')), '../lib/tessel/tessel');
  for (const n of SIZES) assert.deepEqual(pngSize(join(prefix, `share/icons/hicolor/${n}x${n}/apps/${ID}.png`)), [n, n]);

  const entryFile = join(prefix, `share/applications/${ID}.desktop`);
  const validated = spawnSync('desktop-file-validate', [entryFile], { encoding: 'utf8' });
  assert.equal(validated.status, 0, validated.stdout + validated.stderr);
  assert.equal((validated.stdout + validated.stderr).trim(), '', 'no warnings either');
  const entry = readEntry(entryFile);
  assert.equal(entry.Type, 'Application');
  assert.equal(entry.Name, 'Tessel');
  assert.ok(entry.Comment);
  assert.ok(entry.Categories.split(';').includes('Education'), entry.Categories);
  assert.equal(entry.Icon, ID);
  assert.equal(entry.TryExec, program);
  const command = execArgs(entry.Exec);
  assert.deepEqual(command, [program], `Exec=${entry.Exec}`);

  const home = finishedSetup(makeHome());
  const notes = join(home.home, 'Documents', 'Tessel');
  mkdirSync(notes, { recursive: true });
  // A package carrying the preview its application saved: previewing it runs
  // the preview tool (the program itself) and unzip, and no office suite.
  writeFileSync(join(notes, 'Essay.pages'), zipSync({ 'QuickLook/Preview.pdf': readFileSync(join(ROOT, 'e2e/fixtures/slides.pdf')), 'index.xml': new TextEncoder().encode('<doc/>') }));
  const app = await startApp({ home, app: command[0] });
  try {
    await switchToSurface(app.driver, 'workspace');
    await waitForMounted(app.driver);
    const version = await invokeFromPage(app.driver, 'plugin:app|version');
    assert.match(String(version.ok), /^\d+\.\d+\.\d+/);
    // The web process found its module beside the installed program.
    const collected = await invokeFromPage(app.driver, 'plugin:e2e|collect', { label: 'main' });
    assert.ok(collected.ok, `a collection in the installed copy: ${collected.err}`);
    await shot(app.driver, 'installed-workspace');

    // Every window of the program carries the class the entry names.
    const classes = await until(() => {
      const listing = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
      const found = [...listing.matchAll(/\("([^"]*)" "([^"]*)"\)/g)].map((m) => [m[1], m[2]]);
      return found.some(([, klass]) => klass === entry.StartupWMClass) && found;
    }, `a window of class ${entry.StartupWMClass}`);
    const ours = classes.filter(([instance]) => instance === 'tessel');
    assert.ok(ours.length >= 1);
    assert.ok(ours.every(([, klass]) => klass === entry.StartupWMClass), JSON.stringify(ours));

    const preview = await invokeFromPage(app.driver, 'quicklook_preview', { rel: 'Essay.pages' });
    assert.ok(preview.ok, `the preview: ${JSON.stringify(preview.err)}`);
    assert.equal(preview.ok.kind, 'pdf');
  } finally {
    await app.quit();
    home.dispose();
  }

  const removed = installer('uninstall', prefix);
  assert.equal(removed.status, 0, removed.stderr);
  assert.deepEqual(tree(prefix), [], 'nothing is left in the prefix');
  assert.ok(existsSync(prefix), 'the prefix itself stays');
});

test('the installer refuses a prefix no desktop entry can name, and keeps a file of someone else', () => {
  const odd = join(scratch, 'cost $5');
  const refused = installer('install', odd, BUILD);
  assert.notEqual(refused.status, 0);
  assert.match(refused.stderr, /cannot name; choose another PREFIX/);
  assert.ok(!existsSync(odd), 'nothing was made');

  const other = join(scratch, 'other');
  mkdirSync(join(other, 'bin'), { recursive: true });
  writeFileSync(join(other, 'bin/tessel'), '#!/bin/sh\n');
  const blocked = installer('install', other, BUILD);
  assert.notEqual(blocked.status, 0);
  assert.match(blocked.stderr, /is not Tessel's link/);
  const removed = installer('uninstall', other);
  assert.equal(removed.status, 0, removed.stderr);
  assert.deepEqual(tree(other), ['bin', 'bin/tessel'], 'a file that is not ours stays');
});
