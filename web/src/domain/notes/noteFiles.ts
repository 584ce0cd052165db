// Quick capture into the inbox note, and the generic note-file operations.
import { notesEnv } from './env';
import { NO_NOTES_FOLDER, NotesError } from './errors';
import { readFrontMatter } from './frontmatter';
import { INBOX_TEMPLATE, keepVersion, newReport, createOrSkip } from './layout';
import { minuteStamp } from './time';
import { join } from './values';
import { INBOX, markStale, notesFolder } from './vaultIndex';

export const CAPTURE_LIMIT = 4000;

async function strictRoot(): Promise<string> {
  const root = await notesFolder();
  if (!root) throw new NotesError(NO_NOTES_FOLDER);
  return root;
}

export async function quickCapture(text: unknown): Promise<{ path: string }> {
  const line = String(text ?? '').replace(/\s+/g, ' ').trim();
  if (line === '') throw new NotesError('Nothing to capture');
  if (Array.from(line).length > CAPTURE_LIMIT) throw new NotesError('That capture is too long');
  const root = await strictRoot();
  const { files } = notesEnv();
  const inbox = join(root, INBOX);
  if (!(await files.exists(inbox))) await createOrSkip(root, INBOX, INBOX_TEMPLATE, newReport());
  await files.writeText(inbox, `- ${minuteStamp(notesEnv().now())} ${line}\n`, { append: true });
  markStale();
  return { path: INBOX };
}

export const NOTE_ENDINGS = ['.md'];
export const IMPORT_ENDINGS = ['.md', '.txt', '.docx', '.pdf'];

/** The normalised notes-folder-relative path and its full path. */
export function notePath(root: string, rel: string, endings: string[]): { rel: string; full: string } {
  const out: string[] = [];
  for (const seg of String(rel).split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..' && out.length && out[out.length - 1] !== '..') out.pop();
    else out.push(seg);
  }
  const norm = (String(rel).startsWith('/') ? '/' : '') + out.join('/');
  if (norm.startsWith('/') || norm === '' || norm === '.' || out.includes('..')) {
    throw new NotesError('That note path is not inside your notes folder');
  }
  const lower = norm.toLowerCase();
  if (!endings.some((e) => lower.endsWith(e))) {
    throw new NotesError(endings === NOTE_ENDINGS ? 'A note has to be a .md file' : 'Tessel files md, txt, docx and pdf');
  }
  return { rel: norm, full: join(root, norm) };
}

async function ensureParent(full: string): Promise<void> {
  const parent = full.slice(0, full.lastIndexOf('/'));
  const { files } = notesEnv();
  if (parent && !(await files.exists(parent))) await files.mkdir(parent, { recursive: true });
}

/** Writes a note, replacing the file; a file the assistant generated is kept in "versions" first. */
export async function writeNote(rel: string, text: string): Promise<{ path: string }> {
  const root = await strictRoot();
  const target = notePath(root, rel, NOTE_ENDINGS);
  await ensureParent(target.full);
  const { files } = notesEnv();
  if (await files.exists(target.full)) {
    const old = await files.readText(target.full).catch(() => '');
    if (readFrontMatter(old).generated_by === 'tessel-ai' && old !== text) await keepVersion(target.full);
  }
  await files.writeText(target.full, text);
  markStale();
  return { path: target.rel };
}

export async function deleteNote(rel: string): Promise<void> {
  const root = await strictRoot();
  const target = notePath(root, rel, NOTE_ENDINGS);
  const { files } = notesEnv();
  if (await files.exists(target.full)) await files.remove(target.full);
  markStale();
}

export async function noteExists(rel: string): Promise<boolean> {
  const root = await notesFolder();
  if (!root) return false;
  return notesEnv().files.exists(notePath(root, rel, NOTE_ENDINGS).full);
}

export async function importFile(rel: string, data: Uint8Array): Promise<{ path: string }> {
  const root = await strictRoot();
  const target = notePath(root, rel, IMPORT_ENDINGS);
  await ensureParent(target.full);
  await notesEnv().files.writeBytes(target.full, data);
  markStale();
  return { path: target.rel };
}

export async function importExists(rel: string): Promise<boolean> {
  const root = await notesFolder();
  if (!root) return false;
  return notesEnv().files.exists(notePath(root, rel, IMPORT_ENDINGS).full);
}
