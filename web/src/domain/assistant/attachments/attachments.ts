// Attachments: files the student adds to a chat message. They are checked
// against the limits, their text is extracted for the model, and their bytes
// are kept so a later message can send them again: a copy in the notes
// folder for PDFs, Word files, Markdown and text (never in incognito), and
// otherwise in memory for as long as the app runs.
import { extractFile } from '@/domain/documents/extractClient';
import type { ExtractionResult } from '@/domain/documents/extraction';
import { notesEnv } from '@/domain/notes/env';
import { isIncognito } from '@/domain/notes/memory';
import type { AttachmentRef } from '@/domain/notes/memory';
import { cutWhole, dropDisguises, NAME_BYTES, settled, splitExtension, utf8Length } from '@/domain/notes/names';
import { join } from '@/domain/notes/values';
import type { PreparedAttachment } from '@/domain/ai/prompt/builder';
import { attachableKind, ensureFolder, projectsRoot, resolveNotesFile } from '@/domain/ai/projects/folderFiles';
import { attachmentFolder, type Scope } from '../scope/scope';

export const ATTACHMENT_BYTES = 31_457_280;
export const CHAT_ATTACHMENTS = 20;
export const PASTE_THRESHOLD = 2000;
export const EXTRACT_CHARS = 200_000;
export const BASE64_SLICE = 32_768;
export const FREE_NAME_TRIES = 100;

export const ACCEPT = [
  '.pdf', '.docx', '.pptx', '.xlsx', '.csv', '.txt', '.md', '.png', '.jpg', '.jpeg', '.gif', '.webp',
  'application/pdf', 'text/plain', 'text/markdown', 'text/csv', 'image/png', 'image/jpeg', 'image/gif', 'image/webp',
].join(',');

export type AttachmentKind = 'pdf' | 'docx' | 'pptx' | 'xlsx' | 'csv' | 'text' | 'image';

export const KIND_NAMES: Record<AttachmentKind, string> = {
  pdf: 'PDF',
  docx: 'Word',
  pptx: 'PowerPoint',
  xlsx: 'Excel',
  csv: 'CSV',
  text: 'Text',
  image: 'Image',
};

const STANDARD_TYPES: Record<Exclude<AttachmentKind, 'image' | 'text'>, string> = {
  pdf: 'application/pdf',
  docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
  pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  csv: 'text/csv',
};

const IMAGE_TYPES: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp' };

export class AttachError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AttachError';
  }
}

export interface Attachment {
  id: string;
  name: string;
  kind: AttachmentKind;
  mediaType: string;
  size: number;
  /** Notes-folder path of the saved copy, or null. */
  vaultPath: string | null;
  pages?: number;
  text?: string;
  unit?: string | null;
  week?: number | null;
}

export interface AttachFile {
  name: string;
  bytes: Uint8Array;
  type?: string;
  kind?: AttachmentKind;
  /** Saved under this name instead of the file's own. */
  saveAs?: string;
}

export interface AttachContext {
  count: number;
  incognito: boolean;
  scope: Scope;
  chatId: string;
}

// ---------------------------------------------------------------- extraction, replaceable in tests

export type AttachmentExtractor = (bytes: Uint8Array, name: string, mimeType: string) => Promise<Pick<ExtractionResult, 'text' | 'truncated' | 'pages'>>;

const documentExtractor: AttachmentExtractor = (bytes, name, mimeType) => extractFile(bytes, { name, mimeType, maxChars: EXTRACT_CHARS, cache: false });
let extractor: AttachmentExtractor = documentExtractor;

/** Replaces the extraction attachments use (null restores the document reader). */
export function setAttachmentExtractor(next: AttachmentExtractor | null): void {
  extractor = next ?? documentExtractor;
}

// ---------------------------------------------------------------- held bytes

const held = new Map<string, Uint8Array>();
const cut = new Set<string>();

export function heldBytes(id: string): Uint8Array | undefined {
  return held.get(id);
}

/** Forgets the held bytes and cut marks of one chat's attachments. */
export function clearAttachments(ids: Iterable<string>): void {
  for (const id of ids) {
    held.delete(id);
    cut.delete(id);
  }
}

export function clearAllAttachments(): void {
  held.clear();
  cut.clear();
}

// ---------------------------------------------------------------- kinds, names and types

const extensionOf = (name: string) => (name.includes('.') ? name.slice(name.lastIndexOf('.') + 1).toLowerCase() : '');

export function attachmentKind(name: string, type = ''): AttachmentKind | null {
  return attachableKind(name, type) as AttachmentKind | null;
}

export function mediaTypeFor(kind: AttachmentKind, name: string, browserType = ''): string {
  const ext = extensionOf(name);
  if (kind === 'image') {
    if (Object.hasOwn(IMAGE_TYPES, ext)) return IMAGE_TYPES[ext];
    return browserType.startsWith('image/') ? browserType : 'image/png';
  }
  if (kind === 'text') return ext === 'md' ? 'text/markdown' : 'text/plain';
  return STANDARD_TYPES[kind];
}

let counter = 0;
function newId(): string {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  const random = Array.from(bytes, (b) => (b % 36).toString(36)).join('');
  counter += 1;
  return `att-${Date.now().toString(36)}-${counter}-${random}`;
}

/** Room for the "-99" of the last free name a saved copy may take. */
const NUMBER_ROOM = 3;

/**
 * The name a saved copy takes: control characters, "/", "\\" and ":" turned
 * to spaces, white space collapsed, leading dots gone ("Attachment" when
 * nothing is left), and at most 120 characters, cut on a whole character
 * within the bytes a file name may take with its number, the extension kept.
 */
export const savedName = settled((name: string): string => {
  const value = dropDisguises(String(name ?? '').replace(/[\u0000-\u001f\u007f-\u009f/\\:]/g, ' '))
    .replace(/\s+/g, ' ')
    .trim()
    .replace(/^\.+/, '')
    .trim();
  if (!value) return 'Attachment';
  if (Array.from(value).length <= 120 && utf8Length(value) <= NAME_BYTES - NUMBER_ROOM) return value;
  const { stem, ext } = splitExtension(value);
  const tail = ext ? `.${ext}` : '';
  const cut = cutWhole(stem, 120 - Array.from(tail).length, NAME_BYTES - NUMBER_ROOM - utf8Length(tail)).trim();
  return `${cut || 'Attachment'}${tail}`;
});

const SAVED_KINDS = /\.(pdf|docx|md|txt)$/i;

/** Writes the bytes under the first free name: "{name}", "{stem}-2.{ext}" and on, never over a file. */
async function saveCopy(folder: string, name: string, bytes: Uint8Array): Promise<string> {
  await ensureFolder(folder);
  const root = await projectsRoot();
  const { files } = notesEnv();
  const dot = name.lastIndexOf('.');
  const stem = name.slice(0, dot);
  const ext = name.slice(dot + 1);
  for (let n = 1; n < FREE_NAME_TRIES; n += 1) {
    const fileName = n === 1 ? name : `${stem}-${n}.${ext}`;
    const full = join(join(root, folder), fileName);
    if (await files.exists(full)) continue;
    try {
      await files.writeBytes(full, bytes, { createNew: true });
    } catch (error) {
      if (await files.exists(full).catch(() => false)) continue;
      throw error;
    }
    return `${folder}/${fileName}`;
  }
  throw new AttachError("Too many files with that name in this chat's folder");
}

// ---------------------------------------------------------------- attach

export async function attach(file: AttachFile, context: AttachContext): Promise<Attachment> {
  const kind = file.kind ?? attachmentKind(file.name, file.type ?? '');
  if (!kind) throw new AttachError(`${file.name} is not a file Tessel can attach. PDF, Word, PowerPoint, Excel, CSV, Markdown, text and images can.`);
  if (context.count >= CHAT_ATTACHMENTS) throw new AttachError('A chat can hold 20 attachments. Start a new chat to attach more.');
  if (file.bytes.length > ATTACHMENT_BYTES) {
    throw new AttachError(`${file.name} is ${Math.ceil(file.bytes.length / 1_048_576)} MB. Attachments can be up to 30 MB each.`);
  }
  const record: Attachment = { id: newId(), name: file.name, kind, mediaType: mediaTypeFor(kind, file.name, file.type ?? ''), size: file.bytes.length, vaultPath: null };
  if (kind === 'image') {
    record.pages = 1;
  } else {
    const result = await extractor(file.bytes, file.name, record.mediaType);
    record.text = result.text;
    if (result.pages) record.pages = result.pages;
    if (result.truncated || result.text.length >= EXTRACT_CHARS) cut.add(record.id);
  }
  const name = savedName(file.saveAs ?? file.name);
  if (!context.incognito && !isIncognito() && SAVED_KINDS.test(name)) {
    try {
      record.vaultPath = await saveCopy(attachmentFolder(context.scope, context.chatId), name, file.bytes);
    } catch (error) {
      if (error instanceof AttachError) throw error;
      record.vaultPath = null;
    }
  }
  if (!record.vaultPath) held.set(record.id, file.bytes);
  return record;
}

/** Long pasted text becomes a text attachment named "Pasted text". */
export function attachPastedText(text: string, context: AttachContext): Promise<Attachment> {
  return attach({ name: 'Pasted text', bytes: new TextEncoder().encode(text), type: 'text/plain', kind: 'text', saveAs: 'Pasted text.txt' }, context);
}

export const isLongPaste = (text: string): boolean => text.length > PASTE_THRESHOLD;

/** The record of an attachment a saved message names, to be re-read. */
export function fromStoredRef(ref: AttachmentRef): Attachment {
  return { id: newId(), name: ref.name, kind: ref.kind, mediaType: mediaTypeFor(ref.kind, ref.vaultPath ?? ref.name), size: 0, vaultPath: ref.vaultPath };
}

export function toStoredRef(record: Attachment): AttachmentRef {
  return { name: record.name, kind: record.kind, vaultPath: record.vaultPath };
}

async function bytesOf(record: Attachment): Promise<Uint8Array | null> {
  const kept = held.get(record.id);
  if (kept) return kept;
  if (!record.vaultPath) return null;
  try {
    const full = await resolveNotesFile(record.vaultPath);
    return full ? await notesEnv().files.readBytes(full) : null;
  } catch {
    return null;
  }
}

/** The record with size, pages and text read again from the held or saved bytes; unchanged when they are gone. */
export async function reread(record: Attachment): Promise<Attachment> {
  const bytes = await bytesOf(record);
  if (!bytes) return record;
  const next: Attachment = { ...record, size: bytes.length };
  if (record.kind === 'image') {
    next.pages = 1;
    return next;
  }
  const result = await extractor(bytes, record.name, record.mediaType);
  next.text = result.text;
  if (result.pages) next.pages = result.pages;
  if (result.truncated || result.text.length >= EXTRACT_CHARS) cut.add(record.id);
  return next;
}

export function isAvailable(record: Attachment): boolean {
  return held.has(record.id) || record.vaultPath !== null;
}

const UNIT_AT_START = /^([A-Za-z]{4}\d{4})(?:\/|$)/;
const WEEK = /(?:^|[^a-z])(?:weeks?|wk)[\s._-]*0*(\d{1,2})(?!\d)/i;

function weekIn(text: string | null | undefined): number | null {
  const m = text ? WEEK.exec(text) : null;
  const n = m ? Number(m[1]) : 0;
  return n >= 1 && n <= 13 ? n : null;
}

/** Where a citation of the attachment says it came from. */
export function attachmentSource(record: Attachment): { unit: string | null; week: number | null; page: null } {
  const unit = record.unit ?? (record.vaultPath ? UNIT_AT_START.exec(record.vaultPath)?.[1]?.toUpperCase() ?? null : null);
  const week = record.week ?? weekIn(record.vaultPath) ?? weekIn(record.name);
  return { unit, week, page: null };
}

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += BASE64_SLICE) binary += String.fromCharCode(...bytes.subarray(i, i + BASE64_SLICE));
  return btoa(binary);
}

/** The attachment as the prompt builder takes it, or null when its bytes are gone. */
export async function prepareForSending(record: Attachment): Promise<PreparedAttachment | null> {
  const bytes = await bytesOf(record);
  if (!bytes) return null;
  const out: PreparedAttachment = { name: record.name, kind: record.kind, mediaType: record.mediaType, source: attachmentSource(record) };
  if (record.kind === 'pdf' || record.kind === 'image') out.base64 = toBase64(bytes);
  if (record.kind !== 'image') out.text = record.text ?? (await extractor(bytes, record.name, record.mediaType)).text;
  return out;
}

// ---------------------------------------------------------------- the chip

export function attachmentTokens(record: Attachment): number {
  if (record.kind === 'image') return 1600;
  const byText = Math.ceil((record.text?.length ?? 0) / 4);
  return record.kind === 'pdf' ? Math.max(byText, (record.pages ?? 0) * 1500) : byText;
}

export function tokenCount(n: number): string {
  if (n < 1000) return String(n);
  if (n < 10_000) return `${(Math.round(n / 100) / 10).toFixed(1)}k`;
  return `${Math.round(n / 1000)}k`;
}

export const NOT_SENT_AGAIN = 'Not saved, so not sent again';

export function chipLine(record: Attachment): string {
  if (!isAvailable(record)) return NOT_SENT_AGAIN;
  const parts = [KIND_NAMES[record.kind]];
  if (record.pages && record.kind !== 'image') {
    const word = record.kind === 'pptx' ? 'slide' : 'page';
    parts.push(record.pages === 1 ? `1 ${word}` : `${record.pages} ${word}s`);
  }
  const tokens = attachmentTokens(record);
  if (tokens > 0) parts.push(`about ${tokenCount(tokens)} tokens`);
  if (cut.has(record.id)) parts.push('first 200k characters only');
  return parts.join(' · ');
}
