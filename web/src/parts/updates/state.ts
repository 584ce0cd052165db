// The update state, its one reducer, the values derived from it and the texts
// it shows. Pure: no shell, no storage, no timers.
import { platformText } from '@/platform/platformWords';

export type UpdatePhase = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'ready' | 'failed';
export type FailureKind = 'unsupported' | 'unconfigured' | 'unreachable' | 'manifest' | 'signature' | 'interrupted' | 'install' | 'unknown';

export interface ReleaseInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface UpdatedNotice {
  version: string;
  notes: string | null;
}

export interface UpdateState {
  phase: UpdatePhase;
  release: ReleaseInfo | null;
  received: number;
  total: number | null;
  failure: FailureKind | null;
  error: string | null;
  checkedAt: string | null;
  dismissed: string | null;
  manual: boolean;
  updated: UpdatedNotice | null;
}

export const INITIAL_STATE: UpdateState = {
  phase: 'idle',
  release: null,
  received: 0,
  total: null,
  failure: null,
  error: null,
  checkedAt: null,
  dismissed: null,
  manual: false,
  updated: null,
};

export type UpdateAction =
  | { type: 'check'; manual: boolean }
  | { type: 'found'; release: ReleaseInfo; now: string }
  | { type: 'none'; now: string }
  | { type: 'download' }
  | { type: 'started'; total: number | null }
  | { type: 'progress'; chunk: number }
  | { type: 'ready' }
  | { type: 'fail'; failure: FailureKind; error: string | null; now: string }
  | { type: 'dismiss' }
  | { type: 'updated'; installed: UpdatedNotice };

export const canCheck = (s: UpdateState) => s.phase !== 'checking' && s.phase !== 'downloading' && s.phase !== 'ready';
export const canDownload = (s: UpdateState) =>
  s.phase === 'available' || (s.phase === 'failed' && s.release !== null && s.failure !== 'signature');
export const canRestart = (s: UpdateState) => s.phase === 'ready';

/** The state with these fields changed; the same object when none differs. */
function patch(state: UpdateState, changes: Partial<UpdateState>): UpdateState {
  const keys = Object.keys(changes) as Array<keyof UpdateState>;
  if (keys.every((k) => Object.is(state[k], changes[k]))) return state;
  return { ...state, ...changes };
}

export function reduce(state: UpdateState, action: UpdateAction): UpdateState {
  switch (action.type) {
    case 'check':
      if (!canCheck(state)) return state;
      return patch(state, { phase: 'checking', failure: null, error: null, received: 0, total: null, manual: action.manual });
    case 'found':
      if (state.phase !== 'checking') return state;
      return patch(state, { phase: 'available', release: action.release, received: 0, total: null, failure: null, error: null, checkedAt: action.now });
    case 'none':
      if (state.phase !== 'checking') return state;
      return patch(state, { phase: 'up-to-date', release: null, received: 0, total: null, failure: null, error: null, checkedAt: action.now });
    case 'download':
      if (!canDownload(state)) return state;
      return patch(state, { phase: 'downloading', received: 0, total: null, failure: null, error: null, manual: true });
    case 'started':
      if (state.phase !== 'downloading') return state;
      return patch(state, { total: action.total });
    case 'progress':
      if (state.phase !== 'downloading') return state;
      return patch(state, { received: state.received + Math.max(0, Number.isFinite(action.chunk) ? action.chunk : 0) });
    case 'ready':
      if (state.phase !== 'downloading') return state;
      return patch(state, { phase: 'ready', failure: null, error: null });
    case 'fail':
      return patch(state, { phase: 'failed', failure: action.failure, error: action.error, checkedAt: action.now });
    case 'dismiss': {
      const key = bannerKey(state);
      return key === null ? state : patch(state, { dismissed: key });
    }
    case 'updated':
      if (state.updated?.version === action.installed.version) return state;
      return patch(state, { updated: action.installed });
  }
}

export function bannerKey(s: UpdateState): string | null {
  let key: string | null = null;
  if (s.phase === 'available' || s.phase === 'downloading') key = s.release ? `pending:${s.release.version}` : null;
  else if (s.phase === 'ready') key = s.release ? `ready:${s.release.version}` : null;
  else if (s.phase === 'failed' && s.manual) key = `failed:${s.failure ?? 'unknown'}:${s.release?.version ?? ''}`;
  if (key === null && s.updated) key = `updated:${s.updated.version}`;
  return key;
}

export type BannerKind = 'updated' | 'failed' | 'ready' | 'downloading' | 'available';

export function bannerKind(s: UpdateState): BannerKind | null {
  const key = bannerKey(s);
  if (key === null) return null;
  if (key.startsWith('updated:')) return 'updated';
  if (key.startsWith('failed:')) return 'failed';
  if (key.startsWith('ready:')) return 'ready';
  return s.phase === 'downloading' ? 'downloading' : 'available';
}

export function bannerShown(s: UpdateState): boolean {
  const key = bannerKey(s);
  return key !== null && key !== s.dismissed;
}

export function downloadFraction(s: UpdateState): number | null {
  if (s.total === null || !(s.total > 0)) return null;
  return Math.min(1, Math.max(0, s.received / s.total));
}

export function downloadPercent(s: UpdateState): number | null {
  const f = downloadFraction(s);
  return f === null ? null : Math.round(f * 100);
}

export function byteText(value: number): string {
  if (!Number.isFinite(value) || value < 0) return '0 KB';
  if (value < 1024) return `${Math.round(value)} B`;
  if (value < 1024 * 1024) return `${Math.round(value / 1024)} KB`;
  return `${(value / (1024 * 1024)).toFixed(1)} MB`;
}

export function progressLine(s: UpdateState): string {
  const pct = downloadPercent(s);
  return `Downloading, ${pct === null ? byteText(s.received) : `${pct}%`}`;
}

export function sizeLine(s: UpdateState): string | null {
  if (s.total === null || !(s.total > 0)) return null;
  return `${byteText(s.received)} of ${byteText(s.total)}`;
}

export function statusLabel(s: UpdateState): string {
  switch (s.phase) {
    case 'checking':
      return 'Checking';
    case 'up-to-date':
      return 'Up to date';
    case 'available':
      return s.release ? `Version ${s.release.version} available` : 'Update available';
    case 'downloading':
      return progressLine(s);
    case 'ready':
      return 'Ready to restart';
    case 'failed':
      if (s.failure === 'signature') return 'Signature check failed';
      if (s.failure === 'interrupted') return 'Download stopped';
      if (s.failure === 'install') return 'Install failed';
      return 'Check failed';
    case 'idle':
      return 'Not checked yet';
  }
}

const CLASSIFIER: ReadonlyArray<[FailureKind, readonly string[]]> = [
  ['signature', ['signature', 'minisign', 'different key', 'public key', 'signature algorithm', 'not supported by this implementation']],
  ['unconfigured', ['does not have any endpoints', 'secure protocol', 'insecure']],
  ['unsupported', ['unsupported os', 'unsupported application architecture', 'expected one of']],
  ['unreachable', ['valid release json', 'could not fetch']],
  ['manifest', ['was not found in the response', 'fallback platforms', 'missing field', 'expected value', 'invalid type', 'semver', 'deserialize', 'parse']],
  ['unreachable', ['network', 'sending request', 'connect', 'connection', 'dns', 'resolve', 'timed out', 'timeout', 'offline', 'certificate', 'tls', 'socket', 'unreachable', 'refused']],
  ['install', ['install', 'extract', 'zip', 'tar', 'permission denied', 'read-only', 'temp director', 'not found in the archive', 'updater binary format', 'authentication']],
];

/** The failure kind for an updater failure's text; the first matching row wins. */
export function classifyFailure(text: string): FailureKind {
  const lower = text.toLowerCase();
  if (lower === '') return 'unknown';
  for (const [kind, needles] of CLASSIFIER) if (needles.some((n) => lower.includes(n))) return kind;
  return 'unknown';
}

/** A failure's text: the error's message, or the failure itself as text. */
export function failureText(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return typeof reason === 'string' ? reason : String(reason);
}

export interface FailureCopy {
  title: string;
  body: string;
  loud: boolean;
}

const RETRY_OR_SITE = 'Try again, or download the current version from the Tessel site.';

export function failureCopy(kind: FailureKind | null, error: string | null): FailureCopy {
  switch (kind) {
    case 'unsupported':
      return { title: 'Updates need the Tessel desktop app', body: 'This is the browser build, so there is no app on disk to replace.', loud: false };
    case 'unconfigured':
      return {
        title: 'This build has no update server',
        body: 'It was made without an update endpoint, so it cannot check. Download the current version from the Tessel site instead.',
        loud: false,
      };
    case 'unreachable':
      return { title: 'Tessel could not reach the update server', body: 'Nothing was downloaded. Check your connection and try again.', loud: false };
    case 'manifest':
      return {
        title: 'The update server answered with something Tessel could not read',
        body: 'Nothing was downloaded. It may be mid deploy, so try again in a minute.',
        loud: false,
      };
    case 'signature':
      return {
        title: 'That update was not signed by Tessel',
        body: platformText(
          'Nothing was installed and the app on your Mac is untouched. Do not install it by hand. Report it, because either the update server or the file it points at is wrong.',
        ),
        loud: true,
      };
    case 'interrupted':
      return { title: 'The download stopped partway', body: 'Nothing was installed. Try again.', loud: false };
    case 'install':
      return {
        title: 'The update downloaded but could not be installed',
        // Written for the Mac as "Move Tessel into Applications and try again.": here the
        // counterpart is any folder the student owns.
        body: 'Tessel may not be able to write to its own folder. Move Tessel into a folder you own and try again.',
        loud: false,
      };
    default: {
      // A sentence that already ends in a full stop does not get a second one.
      const text = (error ?? '').trim().replace(/\.+$/, '');
      return { title: 'The update failed', body: text ? `${text}. ${RETRY_OR_SITE}` : RETRY_OR_SITE, loud: false };
    }
  }
}
