// Value rules shared by the notes writers and the workspace files.
import { NotesError } from './errors';
import { cutWhole, dropDisguises, settled } from './names';

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/g;
const DEVICE_NAMES = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;

export const RESERVED_NAMES = ['_tessel', '_alderplus', 'Chats', 'Memory', 'node_modules', '_builds', 'dist', 'build', '__pycache__', 'venv'];

const NAME_CHARS = 80;

function notesName(text: string): string {
  let name = dropDisguises(text.replace(CONTROL, ' '));
  name = name.replace(/\.{2,}/g, '.');
  name = name.replace(/[/\\:*?"<>|#^[\]]/g, '-');
  name = name.replace(/\s+/g, ' ').trim();
  name = name.replace(/^[. ]+|[. ]+$/g, '');
  // Cut on a whole character, within 80 characters and the bytes a name may take.
  name = cutWhole(name, NAME_CHARS).replace(/[. ]+$/, '');
  if (DEVICE_NAMES.test(name)) name = `_${name}`;
  return name;
}

const settledName = settled(notesName);

/**
 * A file or folder name made from any value: runs of dots become one, then
 * leading and trailing dots go, so "...hidden..." is "hidden" and never a
 * hidden file. Never "." or "..": such a name would address the folder itself
 * or its parent, so it gives way to the fallback (or "Untitled" when the
 * fallback is itself such a name).
 */
export function safeName(value: unknown, fallback = 'Untitled'): string {
  let name = settledName(value === null || value === undefined ? '' : String(value));
  if (name.includes('..') || name.includes('/') || name.includes('\\') || name === '') name = fallback;
  if (name === '.' || name === '..' || name.includes('/') || name.includes('\\')) name = 'Untitled';
  return name;
}

/** The unit folder name for a unit code. */
export function unitFolder(code: unknown): string {
  const name = safeName(code, '');
  if (name === '' || !/[A-Za-z0-9]/.test(name)) throw new NotesError('Unknown unit');
  if (RESERVED_NAMES.includes(name)) throw new NotesError(`"${name}" is not a unit folder`);
  return name;
}

export interface Week {
  /** Two digits. */
  week: string;
  /** "Week " and the two digits. */
  folder: string;
}

export function week(value: unknown): Week {
  let n: number | undefined;
  if (typeof value === 'number') n = value;
  else if (typeof value === 'string' && /^\d+$/.test(value.trim())) n = Number(value.trim());
  if (n === undefined || !Number.isInteger(n) || n < 0 || n > 99) {
    throw new NotesError('Week must be a number between 0 and 99');
  }
  const two = String(n).padStart(2, '0');
  return { week: two, folder: `Week ${two}` };
}

/** A notes-folder-relative path that cannot leave the folder. */
export function guardPath(path: string): string {
  if (
    typeof path !== 'string' ||
    path === '' ||
    path.startsWith('/') ||
    path.includes('\\') ||
    path.split('/').some((s) => s === '' || s === '.' || s === '..')
  ) {
    throw new NotesError('Unsafe note path');
  }
  return path;
}

export function join(root: string, rel: string): string {
  if (!root) return rel;
  if (!rel) return root;
  const left = root.replace(/\/+$/, '');
  return `${left}/${rel.replace(/^\/+/, '')}`;
}

export function clip(text: unknown, limit = 200): string {
  const value = text === null || text === undefined ? '' : String(text);
  return value.replace(CONTROL, ' ').replace(/\s+/g, ' ').trim().slice(0, limit);
}

export function body(text: unknown, limit = 200_000): string {
  const value = (text === null || text === undefined ? '' : String(text))
    .replace(/\r\n?/g, '\n')
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g, '')
    .trim();
  return value.length > limit ? `${value.slice(0, limit)}…` : value;
}

export function number(value: unknown): number | undefined {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : undefined;
}

export function numericValue(value: number): string {
  return Number.isFinite(value) ? String(value) : '""';
}

export function recordId(value: unknown): string | undefined {
  if (typeof value !== 'number' && typeof value !== 'string') return undefined;
  const text = String(value);
  return /^\d+$/.test(text) ? text : undefined;
}

export function webLink(text: unknown): string | undefined {
  if (typeof text !== 'string') return undefined;
  const value = text.replace(CONTROL, '').trim();
  return /^https:\/\/[^\s"<>]+$/.test(value) ? value : undefined;
}

export function oneDecimal(value: number): number {
  return Math.round(value * 10) / 10;
}

export function tableCell(value: unknown): string {
  const text = clip(value, Infinity).replace(/\|/g, '\\|');
  return text === '' ? '-' : text;
}

export function wordCount(text: string): number {
  return text.split(/\s+/).filter((t) => /[\p{L}\p{N}]/u.test(t)).length;
}
