// Opening a document for the viewer by the best road available: the file
// itself (PDF, picture, text), the native preview, a PDF converted by the
// office suite, and last the extraction readers, which keep the words and
// pictures without the layout.
import { invoke, isDesktop } from '@/platform/shell/core';
import { platformText } from '@/platform/platformWords';
import { extensionOf, isOfficeFile, sniffKind } from '@/domain/documents/sniff';
import type { Slide } from '@/domain/documents/extraction';
import { delimitedRows } from '@/domain/documents/delimited';
import { openPdf, pdfPageText, type PdfDocument } from './pdf';

export type DocumentSource = { name: string; path: string } | { key: string; name: string; bytes: Uint8Array };
export type PreviewFamily = 'slides' | 'document' | 'sheet';
export type PagesVia = 'file' | 'quicklook' | 'converter';

export interface SheetData {
  name: string;
  rows: string[][];
}

export type OpenedDocument =
  | { kind: 'pages'; pdf: PdfDocument; count: number; via: PagesVia }
  | {
      kind: 'html';
      family: PreviewFamily;
      pages: string[];
      width: number | null;
      height: number | null;
      labels: string[] | null;
      omitted: number;
      pageText: (n: number) => Promise<string | null>;
    }
  | { kind: 'image'; url: string }
  | { kind: 'text'; text: string; cut: boolean }
  | { kind: 'docx'; markdown: string; reason: string | null }
  | { kind: 'sheet'; sheets: SheetData[]; reason: string | null }
  | { kind: 'deck'; slides: Slide[]; reason: string | null }
  | { kind: 'none'; reason: string };

export const DECK_EXTENSIONS = new Set(['pptx', 'ppt', 'key']);
export const PREVIEW_EXTENSIONS = new Set(['pptx', 'ppt', 'key', 'docx', 'doc', 'pages', 'xlsx', 'xls', 'numbers']);
export const TEXT_LIMIT = 500_000;
export const SHEET_ROWS = 2000;
export const SHEET_CELLS = 60;

export const SENTENCES = {
  unreadable: 'That file could not be read from your notes folder.',
  pdfBroken: 'That pdf could not be opened, so the pages cannot be shown.',
  convertDesktop: 'Converting a document needs the Tessel desktop app.',
  openDesktop: 'Opening a file needs the Tessel desktop app.',
  convertNoFolder: 'Tessel could not find that file in your notes folder.',
  convertedBroken: 'The converted pdf could not be opened.',
  convertFailed: platformText('That file could not be converted on this Mac.'),
  docxEmpty: 'That document could not be read, or there is no text in it.',
  noSheets: 'That workbook has no sheets in it.',
  noSlides: 'No slides could be read out of that deck.',
  noReader: 'Tessel has no reader for this kind of file.',
  failed: 'That file could not be read.',
  inMemory: 'It is not in your notes folder, so it was read here rather than rendered.',
  officeInMemory: (ext: string) => `Tessel can only show a .${ext} that is saved in your notes folder.`,
};

/** What the viewer reaches outside itself; tests give their own. */
export interface ViewerEnv {
  isDesktop(): boolean;
  notesRoot(): Promise<string | null>;
  readFile(path: string): Promise<Uint8Array>;
  invoke<T>(name: string, args: Record<string, unknown>): Promise<T>;
  openPdf(bytes: Uint8Array): Promise<PdfDocument>;
  /** The deck's slides read by the extraction client. */
  readSlides(bytes: Uint8Array, name: string): Promise<Slide[]>;
  /** The word-processor reader's Markdown. */
  readDocx(bytes: Uint8Array): Promise<string>;
  /** Every sheet as rows of text cells. */
  readSheets(bytes: Uint8Array, name: string): Promise<SheetData[]>;
  objectUrl(bytes: Uint8Array, type: string): string | null;
}

async function notesRootFromShell(): Promise<string | null> {
  const { notesFolder } = await import('@/domain/notes/vaultIndex');
  return notesFolder();
}

const shellEnv: ViewerEnv = {
  isDesktop,
  notesRoot: notesRootFromShell,
  readFile: async (path) => (await import('@/platform/shell/fs')).readFile(path),
  invoke: (name, args) => invoke(name, args),
  openPdf,
  readSlides: async (bytes, name) => {
    const { extractFile } = await import('@/domain/documents/extractClient');
    const result = await extractFile(bytes, { name, cache: false });
    return result.slides ?? [];
  },
  readDocx: async (bytes) => {
    const mammoth = (await import('mammoth')) as unknown as {
      convertToMarkdown?: (input: { arrayBuffer: ArrayBuffer }) => Promise<{ value: string }>;
      default?: { convertToMarkdown(input: { arrayBuffer: ArrayBuffer }): Promise<{ value: string }> };
    };
    const convert = mammoth.convertToMarkdown ?? mammoth.default?.convertToMarkdown;
    if (!convert) return '';
    const copy = bytes.slice();
    return (await convert({ arrayBuffer: copy.buffer })).value;
  },
  readSheets,
  objectUrl: (bytes, type) => {
    if (typeof URL === 'undefined' || typeof URL.createObjectURL !== 'function') return null;
    return URL.createObjectURL(new Blob([bytes.slice()], { type }));
  },
};

let env: ViewerEnv = shellEnv;

/** Replaces the surroundings (null restores the shell's) and forgets every opened document. */
export function setViewerEnv(replacement: Partial<ViewerEnv> | null): void {
  env = replacement ? { ...shellEnv, ...replacement } : shellEnv;
  vaultCache.clear();
  memoryCache.clear();
  deckSlides.clear();
}

async function readSheets(bytes: Uint8Array, name: string): Promise<SheetData[]> {
  const ext = extensionOf(name);
  if (ext === 'csv' || ext === 'tsv') {
    return [{ name, rows: trimRows([...delimitedRows(new TextDecoder().decode(bytes), { separator: ext === 'tsv' ? '\t' : ',' })]) }];
  }
  const XLSX = await import('@e965/xlsx');
  const book = XLSX.read(bytes, { type: 'array', dense: true });
  return book.SheetNames.map((sheetName) => {
    const rows = XLSX.utils.sheet_to_json<unknown[]>(book.Sheets[sheetName], { header: 1, raw: false, defval: '', blankrows: false });
    return { name: sheetName, rows: trimRows(rows.map((row) => row.map((cell) => (cell === null || cell === undefined ? '' : String(cell))))) };
  });
}

/** Blank rows dropped; at most SHEET_ROWS rows of at most SHEET_CELLS cells. */
export function trimRows(rows: string[][]): string[][] {
  const out: string[][] = [];
  for (const row of rows) {
    if (out.length >= SHEET_ROWS) break;
    if (row.every((cell) => cell.trim() === '')) continue;
    out.push(row.slice(0, SHEET_CELLS));
  }
  return out;
}

// ------------------------------------------------------------------ text

/** HTML comments removed outside fenced code blocks and inline code spans. */
export function stripComments(markdown: string): string {
  const lines = markdown.split('\n');
  let fence: string | null = null;
  let inComment = false;
  const out: string[] = [];
  for (const line of lines) {
    const fenceMark = /^\s*(`{3,}|~{3,})/.exec(line);
    if (!inComment && fenceMark) {
      if (fence === null) fence = fenceMark[1][0];
      else if (fenceMark[1][0] === fence) fence = null;
      out.push(line);
      continue;
    }
    if (fence !== null) {
      out.push(line);
      continue;
    }
    let kept = '';
    let i = 0;
    while (i < line.length) {
      if (inComment) {
        const end = line.indexOf('-->', i);
        if (end < 0) {
          i = line.length;
          break;
        }
        inComment = false;
        i = end + 3;
        continue;
      }
      if (line[i] === '`') {
        let run = 1;
        while (line[i + run] === '`') run += 1;
        const ticks = '`'.repeat(run);
        const close = line.indexOf(ticks, i + run);
        if (close < 0) {
          kept += line.slice(i, i + run);
          i += run;
          continue;
        }
        kept += line.slice(i, close + run);
        i = close + run;
        continue;
      }
      if (line.startsWith('<!--', i)) {
        inComment = true;
        i += 4;
        continue;
      }
      kept += line[i];
      i += 1;
    }
    if (!(inComment && kept === '' && line !== '')) out.push(kept);
  }
  return out.join('\n');
}

function decodeText(bytes: Uint8Array, markdown: boolean): { text: string; cut: boolean } {
  let text = new TextDecoder('utf-8').decode(bytes);
  if (markdown) text = stripComments(text);
  if (text.length > TEXT_LIMIT) return { text: text.slice(0, TEXT_LIMIT), cut: true };
  return { text, cut: false };
}

function base64Url(bytes: Uint8Array, type: string): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return `data:${type};base64,${btoa(binary)}`;
}

function decodeBase64(text: string): Uint8Array {
  const raw = atob(text);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i += 1) out[i] = raw.charCodeAt(i);
  return out;
}

// ------------------------------------------------------------------ page text of html previews

/** The visible text of a preview page: no style, script or title; spaces folded; none when empty. */
export function htmlPageText(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  doc.querySelectorAll('style, script, title').forEach((el) => el.remove());
  const raw = doc.body?.textContent ?? '';
  const text = raw
    .replace(/[ \t\u00a0]+/g, ' ')
    .replace(/\s*\n\s*/g, '\n')
    .trim();
  return text || null;
}

const deckSlides = new Map<string, Promise<Slide[]>>();

function slideText(slide: Slide | undefined): string | null {
  if (!slide) return null;
  const text = [slide.title, ...slide.lines].filter((part) => part && part.trim()).join('\n').trim();
  return text || null;
}

// ------------------------------------------------------------------ opening

interface PreviewRecord {
  kind: string;
  pages: unknown;
  width?: unknown;
  height?: unknown;
  labels?: unknown;
  pdf?: unknown;
  omitted?: unknown;
}

function validPreview(value: unknown): value is PreviewRecord & { pages: string[] } {
  const r = value as PreviewRecord | null;
  return (
    !!r &&
    typeof r === 'object' &&
    ['slides', 'document', 'sheet', 'pdf'].includes(r.kind) &&
    Array.isArray(r.pages) &&
    r.pages.every((p) => typeof p === 'string')
  );
}

const positive = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

async function viaPreview(path: string, name: string, bytes: Uint8Array): Promise<OpenedDocument | null> {
  let result: unknown;
  try {
    result = await env.invoke('quicklook_preview', { rel: path });
  } catch {
    return null;
  }
  if (!validPreview(result)) return null;
  if (result.kind === 'pdf') {
    if (typeof result.pdf !== 'string') return null;
    try {
      const pdf = await env.openPdf(decodeBase64(result.pdf));
      return { kind: 'pages', pdf, count: pdf.numPages, via: 'quicklook' };
    } catch {
      return null;
    }
  }
  const pages = result.pages;
  if (pages.length === 0) return null;
  const family = result.kind as PreviewFamily;
  const useDeck = family === 'slides' && extensionOf(name) === 'pptx';
  const pageText = async (n: number): Promise<string | null> => {
    const i = Math.round(n);
    if (!(i >= 1 && i <= pages.length)) return null;
    if (useDeck) {
      let slides = deckSlides.get(path);
      if (!slides) {
        slides = env.readSlides(bytes, name).catch(() => []);
        deckSlides.set(path, slides);
      }
      const deck = await slides;
      if (deck.length === pages.length) return slideText(deck[i - 1]);
    }
    return htmlPageText(pages[i - 1]);
  };
  const labels = Array.isArray(result.labels) && result.labels.every((l) => typeof l === 'string') ? (result.labels as string[]) : null;
  const omitted = typeof result.omitted === 'number' && result.omitted > 0 ? result.omitted : 0;
  return { kind: 'html', family, pages, width: positive(result.width), height: positive(result.height), labels, omitted, pageText };
}

async function viaConverter(path: string): Promise<OpenedDocument | { reason: string }> {
  if (!env.isDesktop()) return { reason: SENTENCES.convertDesktop };
  const root = await env.notesRoot().catch(() => null);
  if (!root) return { reason: SENTENCES.convertNoFolder };
  let pdfPath: string;
  try {
    pdfPath = await env.invoke<string>('office_to_pdf', { path: `${root.replace(/\/+$/, '')}/${path}` });
  } catch (error) {
    const sentence = typeof error === 'string' ? error.trim() : error instanceof Error ? error.message.trim() : '';
    return { reason: sentence || SENTENCES.convertFailed };
  }
  try {
    const pdf = await env.openPdf(await env.readFile(pdfPath));
    return { kind: 'pages', pdf, count: pdf.numPages, via: 'converter' };
  } catch {
    return { reason: SENTENCES.convertedBroken };
  }
}

async function ownReaders(kind: string, bytes: Uint8Array, name: string, reason: string | null): Promise<OpenedDocument> {
  if (kind === 'docx') {
    const markdown = (await env.readDocx(bytes).catch(() => '')).replace(/\\(.)/g, '$1').trim();
    return markdown ? { kind: 'docx', markdown, reason } : { kind: 'none', reason: reason ?? SENTENCES.docxEmpty };
  }
  if (kind === 'sheet') {
    const sheets = await env.readSheets(bytes, name).catch(() => []);
    return sheets.length > 0 ? { kind: 'sheet', sheets, reason } : { kind: 'none', reason: reason ?? SENTENCES.noSheets };
  }
  if (kind === 'pptx') {
    const slides = await env.readSlides(bytes, name).catch(() => []);
    return slides.length > 0 ? { kind: 'deck', slides, reason } : { kind: 'none', reason: reason ?? SENTENCES.noSlides };
  }
  return { kind: 'none', reason: reason ?? SENTENCES.noReader };
}

/** Step 2: the file shown as it is, or null when it cannot be. */
async function direct(bytes: Uint8Array, name: string): Promise<OpenedDocument | null> {
  const sniffed = sniffKind({ bytes, name, mimeType: '' });
  if (sniffed.kind === 'pdf' || sniffed.kind === 'scanned') {
    try {
      const pdf = await env.openPdf(bytes);
      return { kind: 'pages', pdf, count: pdf.numPages, via: 'file' };
    } catch {
      return { kind: 'none', reason: SENTENCES.pdfBroken };
    }
  }
  if (sniffed.kind === 'image' || sniffed.mimeType.startsWith('image/')) {
    const type = sniffed.mimeType || 'image/png';
    return { kind: 'image', url: env.objectUrl(bytes, type) ?? base64Url(bytes, type) };
  }
  if (sniffed.kind === 'text' || sniffed.kind === 'markdown') {
    const byName = sniffKind({ bytes: new Uint8Array(), name, mimeType: '' }).kind;
    if (byName === 'text' || byName === 'markdown') {
      const { text, cut } = decodeText(bytes, sniffed.kind === 'markdown');
      return { kind: 'text', text, cut };
    }
  }
  return null;
}

async function openVault(name: string, path: string): Promise<OpenedDocument> {
  let bytes: Uint8Array;
  try {
    if (!env.isDesktop()) return { kind: 'none', reason: SENTENCES.unreadable };
    const root = await env.notesRoot().catch(() => null);
    if (!root) return { kind: 'none', reason: SENTENCES.unreadable };
    bytes = await env.readFile(`${root.replace(/\/+$/, '')}/${path}`);
  } catch {
    return { kind: 'none', reason: SENTENCES.unreadable };
  }
  const shown = await direct(bytes, name);
  if (shown) return shown;
  const ext = extensionOf(name);
  if (PREVIEW_EXTENSIONS.has(ext) && env.isDesktop()) {
    const preview = await viaPreview(path, name, bytes);
    if (preview) return preview;
  }
  let reason: string | null = null;
  if (isOfficeFile(name)) {
    const converted = await viaConverter(path);
    if ('kind' in converted) return converted;
    reason = converted.reason;
  }
  const sniffed = sniffKind({ bytes, name, mimeType: '' });
  return ownReaders(sniffed.kind, bytes, name, reason);
}

async function openMemory(name: string, bytes: Uint8Array): Promise<OpenedDocument> {
  const shown = await direct(bytes, name);
  if (shown) return shown;
  const sniffed = sniffKind({ bytes, name, mimeType: '' });
  if (sniffed.kind === 'docx' || sniffed.kind === 'sheet' || sniffed.kind === 'pptx') return ownReaders(sniffed.kind, bytes, name, SENTENCES.inMemory);
  if (isOfficeFile(name)) return { kind: 'none', reason: SENTENCES.officeInMemory(extensionOf(name)) };
  return { kind: 'none', reason: SENTENCES.noReader };
}

// Oldest added goes first once a cache is full; a pending opening is shared.
const vaultCache = new Map<string, Promise<OpenedDocument>>();
const memoryCache = new Map<string, Promise<OpenedDocument>>();
export const VAULT_CACHE_SIZE = 4;
export const MEMORY_CACHE_SIZE = 8;

export function sourceIdentity(source: DocumentSource): string {
  return 'path' in source ? `vault:${source.path}` : `memory:${source.key}`;
}

function cached(cache: Map<string, Promise<OpenedDocument>>, size: number, key: string, open: () => Promise<OpenedDocument>) {
  const hit = cache.get(key);
  if (hit) return hit;
  const opening = open().catch((): OpenedDocument => ({ kind: 'none', reason: SENTENCES.failed }));
  cache.set(key, opening);
  while (cache.size > size) cache.delete(cache.keys().next().value as string);
  return opening;
}

/** Whether files can be opened and shown from here: only inside the desktop app. */
export function canShowFile(): boolean {
  return env.isDesktop();
}

/**
 * Opens a notes-folder file in the desktop's default application, or shows it
 * in the file manager: what a student does with a file the viewer cannot
 * show. Null when it was done, else the sentence saying why not.
 */
export async function showFile(rel: string, action: 'open' | 'reveal'): Promise<string | null> {
  if (!env.isDesktop()) return SENTENCES.openDesktop;
  try {
    await env.invoke('vault_reveal', { rel, action });
    return null;
  } catch (e) {
    const text = e instanceof Error ? e.message : String(e);
    return text.trim() ? text : SENTENCES.failed;
  }
}

export function openDocument(source: DocumentSource): Promise<OpenedDocument> {
  if ('path' in source) return cached(vaultCache, VAULT_CACHE_SIZE, source.path, () => openVault(source.name, source.path));
  return cached(memoryCache, MEMORY_CACHE_SIZE, source.key, () => openMemory(source.name, source.bytes));
}

/** The number of pages of an opened document, or null when it has none. */
export function pageCount(doc: OpenedDocument): number | null {
  switch (doc.kind) {
    case 'pages':
      return doc.count;
    case 'html':
      return doc.pages.length;
    case 'deck':
      return doc.slides.length;
    case 'none':
      return null;
    default:
      return 1;
  }
}

/** The text of page n of a notes-folder document, or null. */
export async function readPageText(source: { name: string; path: string }, n: number): Promise<string | null> {
  try {
    const doc = await openDocument(source);
    if (doc.kind === 'pages') return n >= 1 && n <= doc.count ? await pdfPageText(doc.pdf, n) : null;
    if (doc.kind === 'html') return await doc.pageText(n);
    if (doc.kind === 'deck') return slideText(doc.slides[Math.round(n) - 1]);
    return null;
  } catch {
    return null;
  }
}
