// The update flow of one page: the state in its store, the held update
// handle, the running flag, and the operations both surfaces call.
import { invoke, isDesktop } from '@/platform/shell/core';
import { check, type Update } from '@/platform/shell/updater';
import { getVersion } from '@/platform/shell/app';
import {
  INITIAL_STATE,
  canCheck,
  canDownload,
  classifyFailure,
  failureText,
  reduce,
  type FailureKind,
  type UpdateAction,
  type UpdateState,
  type UpdatedNotice,
} from './state';
import { valueStore } from '@/ui/store';
import { reportTo } from '@/platform/shell/report';

export const SEEN_KEY = 'tessel-update-seen';
export const INSTALLED_KEY = 'tessel-update-installed';
export const AUTO_CHECK_DELAY_MS = 4_000;
const MANUAL_LIMIT_MS = 20_000;
const AUTOMATIC_LIMIT_MS = 10_000;

/** The state both update surfaces follow. */
export const updateStore = valueStore<UpdateState>(INITIAL_STATE);
let handle: Update | null = null;
let running = false;
let autoCheckScheduled = false;
let noticeDone = false;

function apply(action: UpdateAction): UpdateState {
  updateStore.setState((state) => reduce(state, action), true);
  return updateStore.getState();
}

const now = () => new Date().toISOString();
const fail = (failure: FailureKind, error: string | null) => apply({ type: 'fail', failure, error, now: now() });

export function getUpdateState(): UpdateState {
  return updateStore.getState();
}


/**
 * Whether a download can really start: the state allows one and the update it
 * would fetch is still held. Without a held update the way on is a new check.
 */
export function downloadPossible(s: UpdateState = updateStore.getState()): boolean {
  return canDownload(s) && handle !== null;
}

export async function checkForUpdate(manual = true): Promise<UpdateState> {
  if (!isDesktop()) {
    apply({ type: 'check', manual });
    return fail('unsupported', null);
  }
  if (running || !canCheck(updateStore.getState())) return updateStore.getState();
  if (apply({ type: 'check', manual }).phase !== 'checking') return updateStore.getState();
  running = true;
  try {
    const earlier = handle;
    handle = null;
    if (earlier) await earlier.close().catch(reportTo('closing an earlier update'));
    const update = await check({ timeout: manual ? MANUAL_LIMIT_MS : AUTOMATIC_LIMIT_MS });
    if (update) {
      handle = update;
      const notes = update.body?.trim() ? update.body.trim() : null;
      apply({
        type: 'found',
        release: { version: update.version, currentVersion: update.currentVersion, notes, date: update.date ?? null },
        now: now(),
      });
    } else {
      apply({ type: 'none', now: now() });
    }
  } catch (reason) {
    const text = failureText(reason);
    fail(classifyFailure(text), text);
  } finally {
    running = false;
  }
  return updateStore.getState();
}

export async function downloadUpdate(): Promise<UpdateState> {
  if (!isDesktop()) return fail('unsupported', null);
  const update = handle;
  if (running || !canDownload(updateStore.getState()) || !update) return updateStore.getState();
  if (apply({ type: 'download' }).phase !== 'downloading') return updateStore.getState();
  running = true;
  let finished = false;
  try {
    await update.downloadAndInstall((event) => {
      if (event.event === 'Started') apply({ type: 'started', total: event.data?.contentLength ?? null });
      else if (event.event === 'Progress') apply({ type: 'progress', chunk: event.data?.chunkLength ?? 0 });
      else if (event.event === 'Finished') finished = true;
    });
    try {
      const release = updateStore.getState().release;
      localStorage.setItem(INSTALLED_KEY, JSON.stringify({ version: release?.version ?? update.version, notes: release?.notes ?? null }));
    } catch {
      // the notice after the restart then goes without notes
    }
    apply({ type: 'ready' });
  } catch (reason) {
    const text = failureText(reason);
    const kind = classifyFailure(text);
    fail(kind === 'signature' || kind === 'install' ? kind : !finished && updateStore.getState().received > 0 ? 'interrupted' : kind, text);
  } finally {
    running = false;
  }
  return updateStore.getState();
}

export async function restartToUpdate(): Promise<UpdateState> {
  if (updateStore.getState().phase !== 'ready') return updateStore.getState();
  try {
    await invoke('update_restart');
  } catch (reason) {
    fail('install', failureText(reason));
  }
  return updateStore.getState();
}

export async function dismissUpdate(): Promise<UpdateState> {
  return apply({ type: 'dismiss' });
}

function readInstalled(): UpdatedNotice | null {
  try {
    const raw = localStorage.getItem(INSTALLED_KEY);
    if (raw === null) return null;
    const value: unknown = JSON.parse(raw);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    const { version, notes } = value as { version?: unknown; notes?: unknown };
    if (typeof version !== 'string' || version === '') return null;
    return { version, notes: typeof notes === 'string' ? notes : null };
  } catch {
    return null;
  }
}

/** Notices, once per page, that this start runs a version other than the last one. */
export async function noticeUpdate(): Promise<void> {
  if (noticeDone || !isDesktop()) return;
  let version: string;
  try {
    version = await getVersion();
  } catch {
    return; // the next mount tries again
  }
  if (noticeDone) return;
  noticeDone = true;
  let seen: string | null;
  try {
    seen = localStorage.getItem(SEEN_KEY);
  } catch {
    return;
  }
  let notice: UpdatedNotice | null = null;
  if (version && seen !== null && seen !== version) {
    const installed = readInstalled();
    notice = { version, notes: installed?.version === version ? installed.notes : null };
  }
  try {
    localStorage.setItem(SEEN_KEY, version);
    if (notice) localStorage.removeItem(INSTALLED_KEY);
  } catch {
    // storage failures are ignored
  }
  if (notice) apply({ type: 'updated', installed: notice });
}

/** The automatic check, a few seconds after the first mount; once per page. */
export function scheduleAutomaticCheck(): void {
  if (autoCheckScheduled || !isDesktop()) return;
  autoCheckScheduled = true;
  setTimeout(() => {
    void checkForUpdate(false);
  }, AUTO_CHECK_DELAY_MS);
}

/** Tests only: a fresh page. */
export function resetUpdateFlow(): void {
  updateStore.setState(INITIAL_STATE, true);
  handle = null;
  running = false;
  autoCheckScheduled = false;
  noticeDone = false;
}
