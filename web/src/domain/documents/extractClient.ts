// The extraction client: decides what a file is, has the extraction worker
// read it on its own thread within a time limit, and keeps what it read in
// memory and, for files in the notes folder, in an "_extracted" folder beside
// them so the same file is not read twice across restarts.
import workerUrl from './extract.worker.ts?worker&url';
import { notesEnv } from '@/domain/notes/env';
import { notesFolder } from '@/domain/notes/vaultIndex';
import { capText } from './textTools';
import { sniffKind, type Sniffed } from './sniff';
import {
  DEFAULT_MAX_CHARS,
  MAX_FILE_BYTES,
  type ExtractionRequest,
  type ExtractionResult,
  type ResultKind,
  type WorkerReply,
} from './extraction';
import { reportError } from '@/platform/shell/report';

/** A failure of extraction; its message is shown to the student unchanged. */
export class ExtractionError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ExtractionError';
  }
}

export const DESKTOP_ONLY = 'File extraction is only available in the Tessel desktop app';
export const TOO_SLOW = 'Extracting that file took too long';
export const CANCELLED = 'Extraction was cancelled';
export const WORKER_TIMEOUT_MS = 180_000;
export const MEMORY_CACHE_SIZE = 32;
/** Reads of a file that keeps changing while it is read, before the change is reported. */
export const READ_TRIES = 4;
/** The pause between two looks at a changed file, and how many looks it gets to hold still. */
export const SETTLE_MS = 250;
export const SETTLE_LOOKS = 12;
/**
 * How long a file must go unchanged before a read that waits for it begins:
 * longer than the pauses of a copy over a slow link, short enough that a
 * file saved a moment ago is read before the student looks for it.
 */
export const STILL_MS = 1_000;
const MiB = 1_048_576;

const couldNotRead = (name: string) => `Couldn't read ${name || 'that file'}`;
const tooLarge = (bytes: number) => `That file is ${Math.round(bytes / MiB)} MB; Tessel extracts files up to ${MAX_FILE_BYTES / MiB} MB`;
const changedWhileRead = (name: string) => `${name || 'That file'} changed while Tessel was reading it. Try again.`;

export interface ExtractOptions {
  name?: string;
  mimeType?: string;
  maxChars?: number;
  /** False reads in the calling thread. */
  worker?: boolean;
  /** False skips the "_extracted" folder. */
  cache?: boolean;
  fileId?: string | number;
  /**
   * Read only once the file holds still (its size and time unchanged for the
   * still interval), and wait again, as long as it takes, whenever it changes
   * while it is read: a file being copied in is read once, when it is whole.
   */
  whenStill?: StillWait;
}

export interface StillWait {
  /** Ends the wait; the read then fails with CANCELLED. */
  signal?: AbortSignal;
  /** Told when the file is found changing. */
  onChanging?(): void;
  /** Told as a read begins, with the size and time of the file as it held still. */
  onReading?(found: { size: number; mtime: number | null }): void;
}

/** What the client needs of a worker thread; a real module worker has it all. */
export interface WorkerLike {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(type: 'message' | 'error', listener: (event: { data?: unknown }) => void): void;
}

export interface ExtractionRuntime {
  /** A new worker, or null when this page cannot run one. */
  makeWorker(): WorkerLike | null;
  /** The worker's module, loaded into the calling thread. */
  loadInline(): Promise<{ answer(request: ExtractionRequest): Promise<WorkerReply | null> }>;
  timeoutMs: number;
  /** The pause between two looks at a file that changed while it was read. */
  settleMs: number;
  /** How long a file must go unchanged before a read that waits for it begins. */
  stillMs: number;
}

function workersPossible(): boolean {
  if (typeof Worker === 'undefined') return false;
  // A server-side script runtime may offer a Worker that cannot load our module.
  const proc = (globalThis as { process?: { versions?: { node?: string } } }).process;
  return !proc?.versions?.node;
}

/** Where the worker module leaves its answer function when it is loaded into a page instead of a worker. */
export const PAGE_ANSWER = Symbol.for('tessel.extraction.answer');

type Answer = (request: ExtractionRequest) => Promise<WorkerReply | null>;

// One built module serves as the worker and, loaded into the page, as its
// fallback; a worker bundle keeps no exports, so the page finds the answer
// function where the module put it.
const browserRuntime: ExtractionRuntime = {
  makeWorker: () => (workersPossible() ? new Worker(workerUrl, { type: 'module', name: 'extraction' }) : null),
  loadInline: async () => {
    await import(/* @vite-ignore */ workerUrl);
    const answer = (globalThis as Record<symbol, unknown>)[PAGE_ANSWER];
    if (typeof answer !== 'function') throw new ExtractionError("Tessel couldn't load its file reader");
    return { answer: answer as Answer };
  },
  timeoutMs: WORKER_TIMEOUT_MS,
  settleMs: SETTLE_MS,
  stillMs: STILL_MS,
};

// ------------------------------------------------------------------ state for the page's lifetime

interface Pending {
  resolve(result: ExtractionResult): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

let runtime: ExtractionRuntime = browserRuntime;
let worker: WorkerLike | null = null;
let nextId = 1;
let workersAllowed = true;
const pending = new Map<number, Pending>();
const memory = new Map<string, ExtractionResult>();

/** Replaces how workers are made and how long they may take (null restores the page's own); forgets all state. */
export function setExtractionRuntime(replacement: Partial<ExtractionRuntime> | null): void {
  stopWorker();
  runtime = replacement ? { ...browserRuntime, ...replacement } : browserRuntime;
  workersAllowed = true;
  nextId = 1;
  memory.clear();
}

function stopWorker(): void {
  const stopping = worker;
  worker = null;
  try {
    stopping?.terminate();
  } catch {
    // a worker that is already gone needs no stopping
  }
  const waiting = [...pending.values()];
  pending.clear();
  for (const p of waiting) {
    clearTimeout(p.timer);
    p.reject(new ExtractionError(CANCELLED));
  }
}

function onReply(data: unknown): void {
  const reply = data as { id?: unknown; ok?: unknown; result?: unknown; error?: unknown } | null;
  if (!reply || typeof reply.id !== 'number') return;
  const waiting = pending.get(reply.id);
  if (!waiting) return;
  pending.delete(reply.id);
  clearTimeout(waiting.timer);
  if (reply.ok === true && isResult(reply.result)) waiting.resolve(reply.result);
  else waiting.reject(new ExtractionError(typeof reply.error === 'string' && reply.error ? reply.error : "Couldn't read that file"));
}

function startWorker(): WorkerLike | null {
  if (worker) return worker;
  const made = runtime.makeWorker();
  if (!made) return null;
  worker = made;
  made.addEventListener('message', (event) => {
    if (worker === made) onReply(event.data);
  });
  made.addEventListener('error', () => {
    if (worker !== made) return;
    workersAllowed = false;
    stopWorker();
  });
  return made;
}

function viaWorker(w: WorkerLike, request: Omit<ExtractionRequest, 'id'>): Promise<ExtractionResult> {
  const id = nextId++;
  return new Promise<ExtractionResult>((resolve, reject) => {
    const timer = setTimeout(() => {
      if (!pending.delete(id)) return;
      // The worker may be stuck in this file: stop it, and the next request starts a new one.
      stopWorker();
      reject(new ExtractionError(TOO_SLOW));
    }, runtime.timeoutMs);
    pending.set(id, { resolve, reject, timer });
    try {
      w.postMessage({ id, ...request });
    } catch (error) {
      pending.delete(id);
      clearTimeout(timer);
      reject(error instanceof Error ? error : new Error(String(error)));
    }
  });
}

/** The calling-thread fallback: the worker's own answer, so its sentences are the same. */
async function inline(request: Omit<ExtractionRequest, 'id'>): Promise<ExtractionResult> {
  const mod = await runtime.loadInline();
  const reply = await mod.answer({ id: 0, ...request });
  if (reply?.ok && isResult(reply.result)) return reply.result;
  throw new ExtractionError(reply && !reply.ok && reply.error ? reply.error : couldNotRead(request.name));
}

async function run(request: Omit<ExtractionRequest, 'id'>, useWorker: boolean): Promise<ExtractionResult> {
  if (useWorker && workersAllowed) {
    const w = startWorker();
    if (w) {
      try {
        return await viaWorker(w, request);
      } catch (error) {
        if (error instanceof ExtractionError) throw error;
        workersAllowed = false;
        stopWorker();
      }
    }
  }
  return inline(request);
}

// ------------------------------------------------------------------ results

const KINDS = new Set<ResultKind>(['pdf', 'scanned', 'docx', 'sheet', 'pptx', 'text', 'markdown', 'image', 'unsupported']);

function isResult(value: unknown): value is ExtractionResult {
  const r = value as ExtractionResult | null;
  return !!r && typeof r === 'object' && typeof r.text === 'string' && KINDS.has(r.kind);
}

function emptyResult(sniffed: Sniffed, name: string): ExtractionResult {
  const note =
    sniffed.note ?? (sniffed.kind === 'image' ? 'Images are sent to the model as pictures, not text.' : "Tessel can't read this file type.");
  return { kind: sniffed.kind, text: '', chars: 0, truncated: false, mimeType: sniffed.mimeType, name, source: 'extracted', note };
}

async function extract(bytes: Uint8Array, name: string, mimeType: string, maxChars: number, useWorker: boolean): Promise<ExtractionResult> {
  const sniffed = sniffKind({ bytes, name, mimeType });
  if (sniffed.kind === 'image' || sniffed.kind === 'unsupported') return emptyResult(sniffed, name);
  return run({ kind: sniffed.kind, bytes, name, mimeType: sniffed.mimeType, maxChars }, useWorker);
}

// ------------------------------------------------------------------ caches

function remember(key: string, result: ExtractionResult): void {
  memory.delete(key);
  memory.set(key, result);
  while (memory.size > MEMORY_CACHE_SIZE) memory.delete(memory.keys().next().value as string);
}

function recall(key: string): ExtractionResult | null {
  const hit = memory.get(key);
  if (!hit) return null;
  memory.delete(key);
  memory.set(key, hit);
  return { ...hit, source: 'cache' };
}

/** 32-bit FNV-1a over the UTF-16 code units, low byte first, as 8 hexadecimal digits. */
export function fnv1a(text: string): string {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    hash = Math.imul(hash ^ (unit & 0xff), 16777619) >>> 0;
    hash = Math.imul(hash ^ (unit >>> 8), 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, '0');
}

function cleanKey(raw: string): string {
  const out = raw
    .replace(/[/\\]+/g, '-')
    .replace(/[^A-Za-z0-9._-]+/g, '-')
    .replace(/^[.-]+/, '')
    .slice(0, 80);
  return out || 'file';
}

function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The name of a notes-folder file's entry in "_extracted". */
export function cacheKey(path: string, fileId?: string | number): string {
  if (fileId !== undefined && fileId !== null && String(fileId) !== '') return cleanKey(String(fileId));
  const name = baseName(path);
  const digits = /^(\d{2,})-/.exec(name);
  if (digits) return cleanKey(digits[1]);
  const dot = name.lastIndexOf('.');
  return cleanKey(`${fnv1a(path)}-${dot > 0 ? name.slice(0, dot) : name}`);
}

/** The "_extracted" folder for a file: beside it, or beside its folder when that folder is named "files". */
export function cacheFolder(path: string): string {
  const folder = path.slice(0, path.lastIndexOf('/')) || '/';
  const holder = baseName(folder).toLowerCase() === 'files' ? folder.slice(0, folder.lastIndexOf('/')) || '/' : folder;
  return `${holder === '/' ? '' : holder}/_extracted`;
}

interface DiskEntry {
  v: 1;
  size: number;
  mtimeMs: number;
  mimeType: string;
  /** The source's file name: two files sharing a key never serve each other. */
  name: string;
  /** The limit the text was read under. */
  maxChars: number;
  result: ExtractionResult;
}

/** Only the fields of a result, each of its own type; anything else in the file is dropped. */
function cleanResult(value: unknown): ExtractionResult | null {
  if (!isResult(value)) return null;
  const r = value as unknown as Record<string, unknown>;
  const out: ExtractionResult = {
    kind: r.kind as ResultKind,
    text: r.text as string,
    chars: (r.text as string).length,
    truncated: r.truncated === true,
    mimeType: typeof r.mimeType === 'string' ? r.mimeType : '',
    name: typeof r.name === 'string' ? r.name : '',
    source: 'cache',
  };
  if (typeof r.pages === 'number' && Number.isFinite(r.pages)) out.pages = r.pages;
  if (Array.isArray(r.sheets) && r.sheets.every((s) => typeof s === 'string')) out.sheets = r.sheets as string[];
  // Decks are never written to disk, so a cache file has no slides to give.
  if (typeof r.note === 'string') out.note = r.note;
  return out;
}

/** A cached result fitted to the caller's limit, or null when the cached text is too short for it. */
function fromDisk(entry: DiskEntry, maxChars: number): ExtractionResult | null {
  const result = cleanResult(entry.result);
  if (!result) return null;
  let text = result.text;
  if (result.truncated) {
    // A text cut for a smaller limit cannot serve a larger one.
    if (typeof entry.maxChars !== 'number' || maxChars > entry.maxChars) return null;
    if (maxChars === entry.maxChars) return result;
    if (text.endsWith('…') && text.length >= entry.maxChars) text = text.slice(0, -1);
  }
  const capped = capText(text, maxChars);
  return { ...result, text: capped.text, chars: capped.text.length, truncated: result.truncated || capped.truncated };
}

async function readDisk(file: string, size: number, mtimeMs: number, name: string, maxChars: number): Promise<ExtractionResult | null> {
  try {
    const entry = JSON.parse(await notesEnv().files.readText(file)) as DiskEntry;
    if (!entry || entry.v !== 1 || entry.size !== size || entry.mtimeMs !== mtimeMs || entry.name !== name) return null;
    return fromDisk(entry, maxChars);
  } catch {
    return null;
  }
}

async function writeDisk(folder: string, file: string, entry: DiskEntry): Promise<void> {
  const files = notesEnv().files;
  try {
    await files.mkdir(folder, { recursive: true });
    const part = `${file}.part`;
    await files.writeText(part, JSON.stringify(entry));
    await files.rename(part, file);
  } catch (error) {
    // The cache only spares work; a read-only folder must not fail the read.
    reportError('caching extracted text', error);
  }
}

// ------------------------------------------------------------------ the public operation

function readOptions(options: ExtractOptions | string | undefined): ExtractOptions {
  if (typeof options === 'string') return { mimeType: options };
  return options ?? {};
}

function limitOf(options: ExtractOptions): number {
  const m = options.maxChars;
  return typeof m === 'number' && Number.isFinite(m) && m >= 1 ? Math.floor(m) : DEFAULT_MAX_CHARS;
}

/**
 * Reads the text of a notes-folder file (by absolute path) or of bytes given
 * directly. Fails with an `ExtractionError` whose message is one sentence.
 */
export async function extractFile(source: string | Uint8Array | ArrayBuffer, options?: ExtractOptions | string): Promise<ExtractionResult> {
  const opts = readOptions(options);
  const maxChars = limitOf(opts);
  const mimeType = opts.mimeType ?? '';
  const useWorker = opts.worker !== false;

  if (typeof source !== 'string') {
    const bytes = source instanceof ArrayBuffer ? new Uint8Array(source.slice(0)) : source.slice();
    if (bytes.length > MAX_FILE_BYTES) throw new ExtractionError(tooLarge(bytes.length));
    return extract(bytes, opts.name ?? '', mimeType, maxChars, useWorker);
  }

  const env = notesEnv();
  if (!env.isDesktop()) throw new ExtractionError(DESKTOP_ONLY);
  const path = source;
  const name = opts.name ?? baseName(path);
  const fileName = baseName(path);

  let disk: { folder: string; file: string } | null = null;
  if (opts.cache !== false) {
    const root = await notesFolder().catch(() => null);
    if (root && path.startsWith(root.endsWith('/') ? root : root + '/')) {
      const folder = cacheFolder(path);
      disk = { folder, file: `${folder}/${cacheKey(path, opts.fileId)}.json` };
    }
  }

  const wait = opts.whenStill;
  const waitStill = async () => {
    const found = await holdsStill(path, { intervalMs: runtime.stillMs, looks: Infinity, ...wait });
    if (found === false) throw new ExtractionError(CANCELLED);
    if (found) wait?.onReading?.(found);
  };
  if (wait) await waitStill();

  // A file still being written (a download landing, a save from Word) is read
  // again once it holds still, so the text that goes on is the finished file's.
  for (let read = 1; ; read += 1) {
    const outcome = await readPath(path, name, fileName, disk, mimeType, maxChars, useWorker);
    if (outcome !== CHANGED) return outcome;
    if (wait) {
      wait.onChanging?.();
      await waitStill();
    } else if (read >= READ_TRIES || (await holdsStill(path, { intervalMs: runtime.settleMs, looks: SETTLE_LOOKS })) === false) {
      throw new ExtractionError(changedWhileRead(name));
    }
  }
}

const CHANGED = Symbol('changed while read');

type Stamp = { size: number; mtime: number | null } | null;

const sameStamp = (a: Stamp, b: Stamp) => (a === null ? b === null : b !== null && a.size === b.size && (a.mtime ?? 0) === (b.mtime ?? 0));

/** Resolves true after `ms`, or false as soon as the signal ends the wait. */
function pause(ms: number, signal?: AbortSignal): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  return new Promise((resolve) => {
    const done = (still: boolean) => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', ended);
      resolve(still);
    };
    const ended = () => done(false);
    const timer = setTimeout(() => done(true), ms);
    signal?.addEventListener('abort', ended, { once: true });
  });
}

/**
 * Waits until the file has gone unchanged for the interval: at once when its
 * time is already that old, else when a look after the rest of the interval
 * finds it as it was. Gives the file's size and time as it held still (null
 * when it is gone), or false when it did not hold still within `looks`
 * pauses or the signal ended the wait.
 */
async function holdsStill(
  path: string,
  { intervalMs, looks, signal, onChanging }: { intervalMs: number; looks: number } & StillWait,
): Promise<Stamp | false> {
  const look = async (): Promise<Stamp> => {
    const s = await notesEnv().files.stat(path).catch(() => null);
    return s && { size: s.size, mtime: s.mtime };
  };
  let last = await look();
  for (let n = 0; n < looks; n += 1) {
    if (signal?.aborted) return false;
    // A file's time moves with every write, so an old enough time means no write since.
    const age = last?.mtime == null ? 0 : notesEnv().now() - last.mtime;
    if (last && age >= intervalMs) return last;
    if (!(await pause(intervalMs - Math.max(0, age), signal))) return false;
    const now = await look();
    if (sameStamp(last, now)) return now;
    onChanging?.();
    last = now;
  }
  return false;
}

/** One read of a file by path: its result, or CHANGED when the file was rewritten while it was read. */
async function readPath(
  path: string,
  name: string,
  fileName: string,
  disk: { folder: string; file: string } | null,
  mimeType: string,
  maxChars: number,
  useWorker: boolean,
): Promise<ExtractionResult | typeof CHANGED> {
  const env = notesEnv();
  const first = await env.files.stat(path).catch(() => null);
  if (!first || !first.isFile) throw new ExtractionError(couldNotRead(name));
  if (first.size > MAX_FILE_BYTES) throw new ExtractionError(tooLarge(first.size));
  const mtimeMs = first.mtime ?? 0;

  const memoryKey = [path, first.size, mtimeMs, maxChars].join('|');
  const remembered = recall(memoryKey);
  if (remembered) return remembered;

  if (disk) {
    const cached = await readDisk(disk.file, first.size, mtimeMs, fileName, maxChars);
    if (cached) {
      remember(memoryKey, { ...cached, source: 'extracted' });
      return cached;
    }
  }

  const bytes = await env.files.readBytes(path).catch(() => null);
  if (!bytes) throw new ExtractionError(couldNotRead(name));
  if (bytes.length > MAX_FILE_BYTES) throw new ExtractionError(tooLarge(bytes.length));
  // A file rewritten while it was read would be cached under the wrong size and time.
  const second = await env.files.stat(path).catch(() => null);
  if (!second || bytes.length !== first.size || second.size !== first.size || (second.mtime ?? 0) !== mtimeMs)
    return CHANGED;

  const result = await extract(bytes, name, mimeType, maxChars, useWorker);
  remember(memoryKey, result);
  if (disk && result.kind !== 'image' && result.kind !== 'unsupported' && result.kind !== 'pptx') {
    await writeDisk(disk.folder, disk.file, {
      v: 1,
      size: first.size,
      mtimeMs,
      mimeType: result.mimeType,
      name: fileName,
      maxChars,
      result,
    });
  }
  return result;
}
