// Turns one file's bytes into text plus the extras of its kind. It never
// touches the file system: the client hands it the bytes and the kind. It
// runs inside the extraction worker, or in the page when workers cannot be
// used. Each reader library is loaded the first time a file of its kind
// arrives.
import { delimitedRows } from './delimited';
import { capText, decodeText, hasWords, tidy } from './textTools';
import {
  NO_OCR,
  PPTX_FALLBACK,
  type ExtractionRequest,
  type ExtractionResult,
  type ResultKind,
  type Slide,
} from './extraction';
import { ArchiveTooLarge, checkUnpackedSize, ZipDamaged, ZipLocked } from './zip';

export { capText, decodeText, base64, unescapeXml } from './textTools';
export { NO_OCR, PPTX_FALLBACK } from './extraction';
import { readDeck, DeckTooLarge, DECK_BUDGET, MiB } from './deck';
import { reportError, reportTo } from '@/platform/shell/report';
import { loadPdf, type PdfDocument } from './pdf';

export { resolvePart, slideParagraphs, slideRels } from './deck';

const EMPTY_DOCUMENT = 'This document has no text in it.';
const EMPTY_WORKBOOK = 'Every sheet in this workbook is empty.';
const NO_SLIDES = 'No slides could be read out of that file.';
const UNSUPPORTED = "Tessel can't read this file type.";

/** Most that a Word document or workbook may unpack to before its reader is given it. */
export const OFFICE_UNPACKED_LIMIT = 256 * 1_048_576;

/** A failure worded for the student; the worker replies with its message unchanged. */
export class ReadError extends Error {}

function label(name: string): { lower: string; upper: string } {
  return name ? { lower: name, upper: name } : { lower: 'that file', upper: 'That file' };
}

const sentences = {
  empty: (name: string) => `${label(name).upper} is empty.`,
  locked: (name: string) => `${label(name).upper} is protected with a password. Remove the password and add it again.`,
  damaged: (name: string, what: string) => `Couldn't read ${label(name).lower}: it is not a readable ${what}.`,
  unpacksTooLarge: (name: string, mb: number) =>
    `${label(name).upper} unpacks to more than ${mb} MB, so Tessel didn't read it.`,
};

interface Extracted {
  kind: ResultKind;
  text: string;
  stoppedEarly?: boolean;
  pages?: number;
  sheets?: string[];
  slides?: Slide[];
  note?: string;
}

/** Extracts one request (its id is not needed). Fails with a `ReadError` whose message is one sentence. */
export async function extractBytes(request: Omit<ExtractionRequest, 'id'>): Promise<ExtractionResult> {
  const maxChars = Math.max(1, Math.floor(Number(request.maxChars) || 1));
  const name = typeof request.name === 'string' ? request.name : '';
  const bytes = request.bytes instanceof Uint8Array ? request.bytes : new Uint8Array(0);
  let out: Extracted;
  switch (request.kind) {
    case 'pdf':
    case 'scanned':
      out = await readPdf(bytes, name, maxChars);
      break;
    case 'docx':
      out = await readDocx(bytes, name);
      break;
    case 'sheet':
      out = await readSheet(bytes, name, request.mimeType, maxChars);
      break;
    case 'pptx':
      out = await readPptx(bytes, name, maxChars);
      break;
    case 'text':
    case 'markdown':
      out = { kind: request.kind, text: decodeText(bytes).trim() };
      break;
    default:
      out = { kind: 'unsupported', text: '', note: UNSUPPORTED };
  }
  const capped = capText(out.text, maxChars);
  const result: ExtractionResult = {
    kind: out.kind,
    text: capped.text,
    chars: capped.text.length,
    truncated: capped.truncated || out.stoppedEarly === true,
    mimeType: request.mimeType,
    name,
    source: 'extracted',
  };
  if (out.pages !== undefined) result.pages = out.pages;
  if (out.sheets !== undefined) result.sheets = out.sheets;
  if (out.slides !== undefined) result.slides = out.slides;
  if (out.note !== undefined) result.note = out.note;
  return result;
}

// ------------------------------------------------------------------ PDF

async function readPdf(bytes: Uint8Array, name: string, maxChars: number): Promise<Extracted> {
  if (bytes.length === 0) throw new ReadError(sentences.empty(name));
  const lib = await loadPdf();
  const task = lib.getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    disableFontFace: true,
    useSystemFonts: false,
    disableAutoFetch: true,
    disableStream: true,
    disableRange: true,
    stopAtErrors: false,
    verbosity: lib.VerbosityLevel.ERRORS,
    useWorkerFetch: false,
    isOffscreenCanvasSupported: false,
  });
  let doc: Awaited<typeof task.promise>;
  try {
    doc = await task.promise;
  } catch (error) {
    await task.destroy().catch(reportTo('closing a PDF'));
    if ((error as { name?: string })?.name === 'PasswordException') throw new ReadError(sentences.locked(name));
    throw new ReadError(sentences.damaged(name, 'PDF'));
  }
  try {
    const texts: string[] = [];
    let collected = 0;
    let stoppedEarly = false;
    for (let n = 1; n <= doc.numPages; n += 1) {
      if (collected > maxChars) {
        stoppedEarly = true;
        break;
      }
      let page: Awaited<ReturnType<typeof doc.getPage>> | null = null;
      try {
        page = await doc.getPage(n);
        const text = await pageText(page);
        if (text.trim()) {
          texts.push(text);
          collected += text.length + 2;
        }
      } catch (error) {
        // A page that fails is left out; the rest of the document still reads.
        reportError('reading a PDF page', error);
      } finally {
        page?.cleanup();
      }
    }
    const text = tidy(texts.join('\n\n'));
    if (hasWords(text)) return { kind: 'pdf', text, stoppedEarly, pages: doc.numPages };
    return { kind: 'scanned', text: '', pages: doc.numPages, note: NO_OCR };
  } finally {
    await doc.destroy().catch(reportTo('closing a PDF'));
  }
}

type PdfPage = Awaited<ReturnType<PdfDocument['getPage']>>;

/**
 * A page's text items with a line feed after each that ends a line. The
 * stream is read by hand: the web view cannot iterate it with "for await",
 * which the renderer's own whole-page call relies on.
 */
async function pageText(page: PdfPage): Promise<string> {
  const reader = page.streamTextContent().getReader();
  let text = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return text;
    for (const item of value.items) {
      if (!('str' in item)) continue;
      text += item.str;
      if (item.hasEOL) text += '\n';
    }
  }
}

// ------------------------------------------------------------------ Word

function unpackGuard(bytes: Uint8Array, name: string, what: string): void {
  try {
    checkUnpackedSize(bytes, OFFICE_UNPACKED_LIMIT);
  } catch (error) {
    if (error instanceof ArchiveTooLarge) throw new ReadError(sentences.unpacksTooLarge(name, OFFICE_UNPACKED_LIMIT / 1_048_576));
    if (error instanceof ZipLocked) throw new ReadError(sentences.locked(name));
    if (error instanceof ZipDamaged) throw new ReadError(sentences.damaged(name, what));
    throw error;
  }
}

async function readDocx(bytes: Uint8Array, name: string): Promise<Extracted> {
  if (bytes.length === 0) throw new ReadError(sentences.empty(name));
  unpackGuard(bytes, name, 'Word document');
  const mod = await import('mammoth');
  const mammoth = (mod as unknown as { default?: typeof mod }).default ?? mod;
  const copy = bytes.slice();
  let raw: string;
  try {
    // The browser build opens an ArrayBuffer, the Node build a buffer.
    const input = { arrayBuffer: copy.buffer, buffer: copy } as unknown as { arrayBuffer: ArrayBuffer };
    raw = (await mammoth.extractRawText(input)).value;
  } catch {
    throw new ReadError(sentences.damaged(name, 'Word document'));
  }
  const text = tidy(raw.replace(/\r\n?/g, '\n'));
  return text ? { kind: 'docx', text } : { kind: 'docx', text: '', note: EMPTY_DOCUMENT };
}

// ------------------------------------------------------------------ workbooks

const CSV_TYPES = new Set(['text/csv', 'application/csv']);
const TSV_TYPES = new Set(['text/tab-separated-values', 'text/tsv']);

interface Grid {
  name: string;
  /** Rows of cell texts in row order; holes are empty cells. */
  rows: Iterable<string[]>;
}

function quoteCell(text: string): string {
  return /[\t\n"]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

async function readSheet(bytes: Uint8Array, name: string, mimeType: string, maxChars: number): Promise<Extracted> {
  const type = mimeType.split(';')[0].trim().toLowerCase();
  let grids: Grid[];
  if (CSV_TYPES.has(type) || TSV_TYPES.has(type)) {
    const separator = TSV_TYPES.has(type) ? '\t' : ',';
    grids = [{ name: 'Sheet1', rows: delimitedRows(decodeText(bytes), { separator }) }];
  } else {
    grids = await workbookGrids(bytes, name);
  }
  const blocks: string[] = [];
  let collected = 0;
  let stoppedEarly = false;
  for (const grid of grids) {
    if (collected > maxChars) {
      stoppedEarly = true;
      break;
    }
    // Rows are added until the text is long enough: a sheet of a million rows
    // costs what its first rows cost.
    const lines: string[] = [];
    let length = 0;
    for (const cells of grid.rows) {
      let end = cells.length;
      while (end > 0 && !cells[end - 1]) end -= 1;
      if (end === 0) continue;
      const line = cells.slice(0, end).map((c) => quoteCell(c ?? '')).join('\t');
      if (!line.trim()) continue;
      lines.push(line);
      length += line.length + 1;
      if (collected + length > maxChars) {
        stoppedEarly = true;
        break;
      }
    }
    const values = lines.join('\n').trim();
    if (!values) continue;
    const block = `## ${grid.name}\n${values}`;
    blocks.push(block);
    collected += block.length + 2;
  }
  const sheets = grids.map((g) => g.name);
  const text = blocks.join('\n\n');
  if (!text) return { kind: 'sheet', text: '', sheets, note: EMPTY_WORKBOOK };
  return { kind: 'sheet', text, sheets, stoppedEarly };
}

async function workbookGrids(bytes: Uint8Array, name: string): Promise<Grid[]> {
  if (bytes.length === 0) throw new ReadError(sentences.empty(name));
  const isZip = bytes[0] === 0x50 && bytes[1] === 0x4b;
  if (isZip) unpackGuard(bytes, name, 'workbook');
  const XLSX = await import('@e965/xlsx');
  let book: import('@e965/xlsx').WorkBook;
  try {
    book = XLSX.read(bytes, { type: 'array', dense: true, cellFormula: false, cellHTML: false, cellDates: true });
  } catch (error) {
    if (/password|encrypt/i.test(String((error as Error)?.message ?? error))) throw new ReadError(sentences.locked(name));
    throw new ReadError(sentences.damaged(name, 'workbook'));
  }
  return book.SheetNames.map((sheetName) => ({ name: sheetName, rows: sheetRows(XLSX, book.Sheets[sheetName]) }));
}

/**
 * The cells of a dense sheet row by row. Only rows and cells that exist are
 * visited, so a sheet that declares a huge range around a few cells stays
 * cheap.
 */
function* sheetRows(XLSX: typeof import('@e965/xlsx'), sheet: import('@e965/xlsx').WorkSheet | undefined): Generator<string[]> {
  const data = (sheet as { '!data'?: Array<Array<import('@e965/xlsx').CellObject | undefined> | undefined> } | undefined)?.['!data'];
  if (!sheet || !data) return;
  const first = sheet['!ref'] ? XLSX.utils.decode_range(sheet['!ref']).s.c : 0;
  for (const r of Object.keys(data)) {
    const row = data[Number(r)];
    if (!row) continue;
    const cells: string[] = [];
    for (const c of Object.keys(row)) {
      const cell = row[Number(c)];
      const col = Number(c) - first;
      if (!cell || cell.v == null || col < 0) continue;
      while (cells.length < col) cells.push('');
      cells[col] = XLSX.utils.format_cell(cell);
    }
    yield cells;
  }
}

// ------------------------------------------------------------------ decks

async function readPptx(bytes: Uint8Array, name: string, maxChars: number): Promise<Extracted> {
  let deck;
  try {
    deck = readDeck(bytes, maxChars);
  } catch (error) {
    if (error instanceof DeckTooLarge) throw new ReadError(sentences.unpacksTooLarge(name, DECK_BUDGET / MiB));
    if (error instanceof ZipLocked) throw new ReadError(sentences.locked(name));
    throw error;
  }
  if (deck.slides.length === 0) return { kind: 'pptx', text: '', slides: [], pages: 0, note: NO_SLIDES };
  return {
    kind: 'pptx',
    text: deck.text,
    stoppedEarly: deck.stoppedEarly,
    slides: deck.slides,
    pages: deck.slides.length,
    note: PPTX_FALLBACK,
  };
}
