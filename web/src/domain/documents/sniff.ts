// Deciding what a file is, from its first bytes, then its extension, then the
// media type it came with. The bytes win: a PNG named report.pdf is a picture.
import type { ResultKind } from './extraction';

export interface Sniffed {
  kind: ResultKind;
  mimeType: string;
  note?: string;
}

export const DOCX_TYPE = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document';
export const XLSX_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const PPTX_TYPE = 'application/vnd.openxmlformats-officedocument.presentationml.presentation';
const XLS_TYPE = 'application/vnd.ms-excel';

const OFFICE_EXTENSIONS = new Set(['pptx', 'ppt', 'key', 'docx', 'doc', 'pages', 'xlsx', 'xls', 'xlsm', 'numbers']);
/** Office Open XML kinds that arrive as an OLE container only when encrypted. */
const OPEN_XML_EXTENSIONS = new Set(['docx', 'docm', 'dotx', 'pptx']);

const convertNote = (ext: string, app: string) => `Tessel can't read a .${ext} itself. It converts one with ${app}, which is not installed.`;
const pictureNote = (what: string) => `${what} images can't be sent to the model. Convert it to PNG or JPEG.`;

const BY_EXTENSION: ReadonlyMap<string, Sniffed> = new Map<string, Sniffed>([
  ['pdf', { kind: 'pdf', mimeType: 'application/pdf' }],
  ...['docx', 'docm', 'dotx'].map((e): [string, Sniffed] => [e, { kind: 'docx', mimeType: DOCX_TYPE }]),
  ['csv', { kind: 'sheet', mimeType: 'text/csv' }],
  ['tsv', { kind: 'sheet', mimeType: 'text/tab-separated-values' }],
  ...['xls', 'xlsb'].map((e): [string, Sniffed] => [e, { kind: 'sheet', mimeType: XLS_TYPE }]),
  ...['xlsx', 'xlsm', 'xltx', 'xltm'].map((e): [string, Sniffed] => [e, { kind: 'sheet', mimeType: XLSX_TYPE }]),
  ...['md', 'markdown', 'mdown', 'mkd'].map((e): [string, Sniffed] => [e, { kind: 'markdown', mimeType: 'text/markdown' }]),
  ...['txt', 'text', 'log', 'yaml', 'yml', 'rst', 'tex', 'bib'].map((e): [string, Sniffed] => [e, { kind: 'text', mimeType: 'text/plain' }]),
  ['json', { kind: 'text', mimeType: 'application/json' }],
  ['png', { kind: 'image', mimeType: 'image/png' }],
  ['jpg', { kind: 'image', mimeType: 'image/jpeg' }],
  ['jpeg', { kind: 'image', mimeType: 'image/jpeg' }],
  ['gif', { kind: 'image', mimeType: 'image/gif' }],
  ['webp', { kind: 'image', mimeType: 'image/webp' }],
  ['pptx', { kind: 'pptx', mimeType: PPTX_TYPE }],
]);

const CONVERTED_BY: ReadonlyMap<string, string> = new Map([
  ['ppt', 'Keynote'],
  ['key', 'Keynote'],
  ['doc', 'Pages'],
  ['pages', 'Pages'],
  ['numbers', 'Numbers'],
]);

const BY_TYPE: ReadonlyMap<string, Sniffed> = new Map<string, Sniffed>([
  ['application/pdf', { kind: 'pdf', mimeType: 'application/pdf' }],
  ['application/x-pdf', { kind: 'pdf', mimeType: 'application/pdf' }],
  [DOCX_TYPE, { kind: 'docx', mimeType: DOCX_TYPE }],
  [XLSX_TYPE, { kind: 'sheet', mimeType: XLSX_TYPE }],
  [XLS_TYPE, { kind: 'sheet', mimeType: XLS_TYPE }],
  ['application/vnd.ms-excel.sheet.macroenabled.12', { kind: 'sheet', mimeType: 'application/vnd.ms-excel.sheet.macroenabled.12' }],
  [PPTX_TYPE, { kind: 'pptx', mimeType: PPTX_TYPE }],
  ['text/csv', { kind: 'sheet', mimeType: 'text/csv' }],
  ['application/csv', { kind: 'sheet', mimeType: 'text/csv' }],
  ['text/tab-separated-values', { kind: 'sheet', mimeType: 'text/tab-separated-values' }],
  ['text/markdown', { kind: 'markdown', mimeType: 'text/markdown' }],
  ['text/x-markdown', { kind: 'markdown', mimeType: 'text/markdown' }],
  ['image/png', { kind: 'image', mimeType: 'image/png' }],
  ['image/jpeg', { kind: 'image', mimeType: 'image/jpeg' }],
  ['image/gif', { kind: 'image', mimeType: 'image/gif' }],
  ['image/webp', { kind: 'image', mimeType: 'image/webp' }],
]);

/** The text after the last "." of the name, lower case; none when the name starts with its only ".". */
export function extensionOf(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
  const dot = base.lastIndexOf('.');
  return dot > 0 ? base.slice(dot + 1).toLowerCase() : '';
}

/** Whether the name is a deck, document or workbook of an office suite. */
export function isOfficeFile(name: string): boolean {
  return OFFICE_EXTENSIONS.has(extensionOf(name));
}

function startsWith(bytes: Uint8Array, at: number, ...values: number[]): boolean {
  if (bytes.length < at + values.length) return false;
  return values.every((v, i) => bytes[at + i] === v);
}

function ascii(text: string): number[] {
  return [...text].map((c) => c.charCodeAt(0));
}

function latin1(bytes: Uint8Array): string {
  let out = '';
  const STEP = 0x8000;
  for (let i = 0; i < bytes.length; i += STEP) out += String.fromCharCode(...bytes.subarray(i, i + STEP));
  return out;
}

function byContent(bytes: Uint8Array, ext: string): Sniffed | null {
  if (latin1(bytes.subarray(0, 1024)).includes('%PDF-')) return { kind: 'pdf', mimeType: 'application/pdf' };
  if (startsWith(bytes, 0, 0x89, 0x50, 0x4e, 0x47)) return { kind: 'image', mimeType: 'image/png' };
  if (startsWith(bytes, 0, 0xff, 0xd8, 0xff)) return { kind: 'image', mimeType: 'image/jpeg' };
  if (startsWith(bytes, 0, ...ascii('GIF8'))) return { kind: 'image', mimeType: 'image/gif' };
  if (startsWith(bytes, 0, ...ascii('RIFF')) && startsWith(bytes, 8, ...ascii('WEBP'))) return { kind: 'image', mimeType: 'image/webp' };
  if (startsWith(bytes, 0, ...ascii('BM'))) return { kind: 'unsupported', mimeType: 'image/bmp', note: pictureNote('BMP') };
  if (startsWith(bytes, 0, 0x49, 0x49, 0x2a, 0x00) || startsWith(bytes, 0, 0x4d, 0x4d, 0x00, 0x2a))
    return { kind: 'unsupported', mimeType: 'image/tiff', note: pictureNote('TIFF') };
  if (startsWith(bytes, 4, ...ascii('ftypheic')) || startsWith(bytes, 4, ...ascii('ftypheix')))
    return { kind: 'unsupported', mimeType: 'image/heic', note: pictureNote('HEIC') };
  if (startsWith(bytes, 0, 0xd0, 0xcf, 0x11, 0xe0)) {
    const byExt = BY_EXTENSION.get(ext);
    if (byExt?.kind === 'sheet') return byExt;
    // Word and PowerPoint files of today are ZIP packages; one inside an OLE
    // container has been encrypted with a password.
    if (OPEN_XML_EXTENSIONS.has(ext))
      return {
        kind: 'unsupported',
        mimeType: 'application/x-ole-storage',
        note: 'This file is protected with a password. Remove the password and add it again.',
      };
    return {
      kind: 'unsupported',
      mimeType: 'application/x-ole-storage',
      note: "Old Office formats (.doc, .ppt) aren't supported. Save it as .docx or PDF.",
    };
  }
  if (startsWith(bytes, 0, 0x50, 0x4b, 0x03, 0x04) || startsWith(bytes, 0, 0x50, 0x4b, 0x05, 0x06)) {
    const head = latin1(bytes.subarray(0, 65_536));
    const tail = bytes.length > 65_536 ? latin1(bytes.subarray(Math.max(65_536, bytes.length - 131_072))) : '';
    const has = (s: string) => head.includes(s) || tail.includes(s);
    if (has('word/document.xml') || has('word/_rels')) return { kind: 'docx', mimeType: DOCX_TYPE };
    if (has('xl/workbook.xml') || has('xl/worksheets/')) return { kind: 'sheet', mimeType: XLSX_TYPE };
    if (has('ppt/presentation.xml') || has('ppt/slides/')) return { kind: 'pptx', mimeType: PPTX_TYPE };
    if (has('mimetypeapplication/vnd.oasis.opendocument'))
      return {
        kind: 'unsupported',
        mimeType: 'application/vnd.oasis.opendocument.text',
        note: "OpenDocument files aren't supported. Save it as .docx or PDF.",
      };
    return { kind: 'unsupported', mimeType: 'application/zip', note: "Zip archives aren't extracted. Add the files inside it instead." };
  }
  return null;
}

/** Up to 4,096 bytes without a zero byte and with fewer than 5 % control bytes; no bytes count as text. */
function looksLikeText(bytes: Uint8Array): boolean {
  const sample = bytes.subarray(0, 4096);
  let control = 0;
  for (const b of sample) {
    if (b === 0) return false;
    if (b < 9 || (b >= 14 && b < 32)) control += 1;
  }
  return control < sample.length * 0.05 || sample.length === 0;
}

/** What kind of file this is and the media type to give it, with a note for kinds Tessel does not read. */
export function sniffKind({ bytes, name = '', mimeType = '' }: { bytes?: Uint8Array; name?: string; mimeType?: string }): Sniffed {
  const ext = extensionOf(name);
  const type = mimeType.split(';')[0].trim().toLowerCase();
  if (bytes && bytes.length >= 4) {
    const found = byContent(bytes, ext);
    if (found) return found;
  }
  const byExt = BY_EXTENSION.get(ext);
  if (byExt) return byExt;
  const app = CONVERTED_BY.get(ext);
  if (app) return { kind: 'unsupported', mimeType: type || 'application/octet-stream', note: convertNote(ext, app) };
  const byType = BY_TYPE.get(type);
  if (byType) return byType;
  if (type.startsWith('image/')) return { kind: 'unsupported', mimeType: type, note: pictureNote(type) };
  if (type === 'application/json' || type.startsWith('text/')) return { kind: 'text', mimeType: type };
  if (!bytes || looksLikeText(bytes)) return { kind: 'text', mimeType: type || 'text/plain' };
  if (type) return { kind: 'unsupported', mimeType: type, note: `Tessel can't read ${type} files yet.` };
  return { kind: 'unsupported', mimeType: 'application/octet-stream', note: "Tessel couldn't tell what kind of file this is." };
}
