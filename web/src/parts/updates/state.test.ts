import { describe, expect, it } from 'vitest';
import {
  INITIAL_STATE,
  bannerKey,
  bannerKind,
  bannerShown,
  byteText,
  classifyFailure,
  failureCopy,
  progressLine,
  reduce,
  sizeLine,
  statusLabel,
  type UpdateAction,
  type UpdateState,
} from './state';

const NOW = '2025-03-01T09:00:00.000Z';
const RELEASE = { version: '0.7.0', currentVersion: '0.6.0', notes: null, date: null };
const run = (actions: UpdateAction[], from: UpdateState = INITIAL_STATE) => actions.reduce(reduce, from);
const available = run([{ type: 'check', manual: false }, { type: 'found', release: RELEASE, now: NOW }]);
const downloading = run([{ type: 'download' }], available);

describe('failure classifier', () => {
  it.each([
    ['', 'unknown'],
    ['signature mismatch over the network', 'signature'],
    ['Network unreachable', 'unreachable'],
    ['unsupported OS', 'unsupported'],
    ['The update archive is larger than the 256 MB that Tessel accepts.', 'unknown'],
    // The updater add-on's own texts, each under the kind it means.
    ['This build does not have any endpoints to check for updates.', 'unconfigured'],
    ['The update endpoint is insecure: updates are only fetched over a secure protocol (https).', 'unconfigured'],
    ['Could not fetch the update manifest: timed out.', 'unreachable'],
    ['Could not fetch a valid release JSON from the update server (HTTP status 503).', 'unreachable'],
    ['The update manifest could not be parsed as JSON.', 'manifest'],
    ['The update manifest is missing field `version`.', 'manifest'],
    ['The update manifest has an invalid type for `version`: it must be a text.', 'manifest'],
    ['The update manifest\'s version "v0.7" is not a semver version.', 'manifest'],
    ['The platform `linux-x86_64` was not found in the response `platforms` object.', 'manifest'],
    ['The update manifest names no signature for linux-x86_64.', 'signature'],
    ['The update download failed: connection reset by peer.', 'unreachable'],
    ["The update's signature does not match the downloaded file.", 'signature'],
    ["The update's signature does not cover its trusted comment, so the comment was changed.", 'signature'],
    ['The update was signed with a different key (key ID 19CDB7671552F6CC) than the public key built into this app (key ID 6FB064681AC02FFC).', 'signature'],
    ["The update's signature algorithm (Ed25519 over the whole file) is not supported by this implementation: only prehashed signatures are accepted.", 'signature'],
    ['The update archive could not be extracted: it ends too early.', 'install'],
    ['Tessel could not write to its own folder to install the update (Permission denied).', 'install'],
    ['Tessel could not write the update into its folder to install it (No space left on device).', 'install'],
    ['The update could not be installed (Read-only file system).', 'install'],
  ])('%j is %s', (text, kind) => {
    expect(classifyFailure(text)).toBe(kind);
  });
});

describe('byte and progress texts', () => {
  it.each([
    [Number.NaN, '0 KB'],
    [Number.POSITIVE_INFINITY, '0 KB'],
    [-1, '0 KB'],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1_572_864, '1.5 MB'],
    [1024 * 1024 - 1, '1024 KB'],
  ])('%d bytes read %s', (value, text) => {
    expect(byteText(value)).toBe(text);
  });

  it('counts bytes without a total, and a clamped percentage with one', () => {
    const counting = run([{ type: 'started', total: null }, { type: 'progress', chunk: 2048 }], downloading);
    expect(progressLine(counting)).toBe('Downloading, 2 KB');
    expect(sizeLine(counting)).toBeNull();
    const sized = run([{ type: 'started', total: 4_000_000 }, { type: 'progress', chunk: 1_000_000 }, { type: 'progress', chunk: -5 }], downloading);
    expect(progressLine(sized)).toBe('Downloading, 25%');
    expect(sizeLine(sized)).toBe('977 KB of 3.8 MB');
    expect(progressLine(run([{ type: 'progress', chunk: 9_000_000 }], sized))).toBe('Downloading, 100%');
  });
});

describe('reducer', () => {
  it('leaves the state object alone when an action changes nothing', () => {
    const ready = run([{ type: 'ready' }], downloading);
    const cases: Array<[UpdateState, UpdateAction]> = [
      [INITIAL_STATE, { type: 'found', release: RELEASE, now: NOW }],
      [INITIAL_STATE, { type: 'download' }],
      [INITIAL_STATE, { type: 'progress', chunk: 10 }],
      [INITIAL_STATE, { type: 'dismiss' }],
      [available, { type: 'ready' }],
      [downloading, { type: 'check', manual: true }],
      [ready, { type: 'check', manual: true }],
      [run([{ type: 'dismiss' }], available), { type: 'dismiss' }],
      [run([{ type: 'updated', installed: { version: '0.7.0', notes: 'a' } }]), { type: 'updated', installed: { version: '0.7.0', notes: 'b' } }],
    ];
    for (const [state, action] of cases) expect(reduce(state, action)).toBe(state);
  });

  it('offers no download after a signature failure, but does after others with a release', () => {
    const signature = run([{ type: 'fail', failure: 'signature', error: 'bad signature', now: NOW }], downloading);
    expect(reduce(signature, { type: 'download' })).toBe(signature);
    const interrupted = run([{ type: 'fail', failure: 'interrupted', error: 'reset', now: NOW }], downloading);
    expect(reduce(interrupted, { type: 'download' }).phase).toBe('downloading');
    // A failure keeps the release and the manual flag.
    expect(signature.release).toEqual(RELEASE);
    expect(signature.manual).toBe(true);
  });
});

describe('banner', () => {
  it.each<[string, UpdateAction[], string | null, string | null]>([
    ['idle', [], null, null],
    ['available', [{ type: 'check', manual: false }, { type: 'found', release: RELEASE, now: NOW }], 'pending:0.7.0', 'available'],
    ['downloading', [{ type: 'check', manual: false }, { type: 'found', release: RELEASE, now: NOW }, { type: 'download' }], 'pending:0.7.0', 'downloading'],
    ['ready', [{ type: 'check', manual: false }, { type: 'found', release: RELEASE, now: NOW }, { type: 'download' }, { type: 'ready' }], 'ready:0.7.0', 'ready'],
    ['failed automatic check', [{ type: 'check', manual: false }, { type: 'fail', failure: 'unreachable', error: 'x', now: NOW }], null, null],
    ['failed manual check', [{ type: 'check', manual: true }, { type: 'fail', failure: 'unreachable', error: 'x', now: NOW }], 'failed:unreachable:', 'failed'],
    ['failed download', [{ type: 'check', manual: false }, { type: 'found', release: RELEASE, now: NOW }, { type: 'download' }, { type: 'fail', failure: 'signature', error: 'x', now: NOW }], 'failed:signature:0.7.0', 'failed'],
    ['updated while idle', [{ type: 'updated', installed: { version: '0.7.0', notes: null } }], 'updated:0.7.0', 'updated'],
    ['updated, then up to date', [{ type: 'updated', installed: { version: '0.7.0', notes: null } }, { type: 'check', manual: true }, { type: 'none', now: NOW }], 'updated:0.7.0', 'updated'],
  ])('%s', (_name, actions, key, kind) => {
    const state = run(actions);
    expect(bannerKey(state)).toBe(key);
    expect(bannerKind(state)).toBe(kind);
  });

  it('comes back after a dismissal when the key moves on', () => {
    const dismissed = run([{ type: 'dismiss' }], available);
    expect(bannerShown(dismissed)).toBe(false);
    expect(bannerShown(run([{ type: 'download' }], dismissed))).toBe(false);
    expect(bannerShown(run([{ type: 'download' }, { type: 'ready' }], dismissed))).toBe(true);
  });
});

describe('labels and failure texts', () => {
  it.each<[string, UpdateAction[], string]>([
    ['idle', [], 'Not checked yet'],
    ['checking', [{ type: 'check', manual: true }], 'Checking'],
    ['up to date', [{ type: 'check', manual: true }, { type: 'none', now: NOW }], 'Up to date'],
    ['available', [{ type: 'check', manual: true }, { type: 'found', release: RELEASE, now: NOW }], 'Version 0.7.0 available'],
    ['signature', [{ type: 'fail', failure: 'signature', error: null, now: NOW }], 'Signature check failed'],
    ['interrupted', [{ type: 'fail', failure: 'interrupted', error: null, now: NOW }], 'Download stopped'],
    ['install', [{ type: 'fail', failure: 'install', error: null, now: NOW }], 'Install failed'],
    ['manifest', [{ type: 'fail', failure: 'manifest', error: null, now: NOW }], 'Check failed'],
  ])('status while %s', (_name, actions, label) => {
    expect(statusLabel(run(actions))).toBe(label);
  });

  it('words the signature failure for this computer and only it loudly', () => {
    const signature = failureCopy('signature', 'x');
    expect(signature.loud).toBe(true);
    expect(signature.body).toBe(
      'Nothing was installed and the app on your computer is untouched. Do not install it by hand. Report it, because either the update server or the file it points at is wrong.',
    );
    for (const kind of ['unsupported', 'unconfigured', 'unreachable', 'manifest', 'interrupted', 'install', 'unknown'] as const)
      expect(failureCopy(kind, 'x').loud).toBe(false);
  });

  it.each([
    [null, 'Try again, or download the current version from the Tessel site.'],
    ['  ', 'Try again, or download the current version from the Tessel site.'],
    [' Disk on fire ', 'Disk on fire. Try again, or download the current version from the Tessel site.'],
    ['The archive is larger than 256 MB.', 'The archive is larger than 256 MB. Try again, or download the current version from the Tessel site.'],
  ])('unknown failure %j', (error, body) => {
    expect(failureCopy('unknown', error)).toEqual({ title: 'The update failed', body, loud: false });
  });
});
