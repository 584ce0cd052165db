// Bringing notes the student already has into the notes folder: the unit read
// from codes in a file's name or text, the week from its name, a safe name,
// free paths beside what is already there, and the note written around the
// extracted text. Word and PDF files are kept beside their note unchanged.
import { weekOfName } from '@/domain/canvas';
import { cutWhole, dropDisguises, NAME_BYTES, utf8Length } from '@/domain/notes/names';

export const ACCEPTED = ['md', 'txt', 'docx', 'pdf'] as const;
export type Accepted = (typeof ACCEPTED)[number];
export const ACCEPT_ATTR = '.md,.txt,.docx,.pdf';
export const CODE_TEXT_CHARS = 2000;
export const NAME_CHARS = 80;
export const MAX_SAME_NAME = 999;
export const LOOSE = 'Loose';

export function extensionOf(name: string): Accepted | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  return (ACCEPTED as readonly string[]).includes(ext) ? (ext as Accepted) : null;
}

/** Four letters and four digits standing on their own, upper-cased, each once, in order. */
export function unitCodes(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/(?<![A-Za-z0-9])([A-Za-z]{4}\d{4})(?!\d)/g)) {
    const code = m[1].toUpperCase();
    if (!out.includes(code)) out.push(code);
  }
  return out;
}

export interface Verdict {
  unit: string | null;
  source: 'name' | 'body' | null;
  found: string[];
  reason: 'several' | 'none' | 'unknown' | null;
}

export function unitVerdict(name: string, text: string, units: readonly string[]): Verdict {
  const fromName = unitCodes(name);
  const fromText = unitCodes(text.slice(0, CODE_TEXT_CHARS));
  const found = [...fromName, ...fromText.filter((c) => !fromName.includes(c))];
  const candidates = fromName.length > 0 ? fromName : fromText;
  const source = fromName.length > 0 ? 'name' : fromText.length > 0 ? 'body' : null;
  if (candidates.length !== 1) return { unit: null, source, found, reason: candidates.length > 1 ? 'several' : 'none' };
  const unit = units.find((u) => u.toUpperCase() === candidates[0]);
  return unit ? { unit: unit.toUpperCase(), source, found, reason: null } : { unit: null, source, found, reason: 'unknown' };
}

const stem = (name: string) => (name.lastIndexOf('.') > 0 ? name.slice(0, name.lastIndexOf('.')) : name);

export function weekOfFile(name: string): number | null {
  return weekOfName(stem(name));
}

export function targetFolder(unit: string | null, week: number | null): string {
  if (unit && week !== null && week >= 1 && week <= 13) return `${unit}/Lectures/Week ${String(week).padStart(2, '0')}`;
  return unit ? `${unit}/Notes/Imported` : 'Notes/Imported';
}

const collapse = (s: string) => s.replace(/\s+/g, ' ').trim();

export class ImportError extends Error {}

function refuse(name: string): never {
  const shown = collapse(name);
  throw new ImportError(`Tessel will not write a file called ${shown || 'that'}`);
}

/**
 * Everything a word or an emoji is made of: letters with their marks (an
 * accent, a Hindi vowel sign), digits, pictographs with their modifiers,
 * variation selectors, joiners, flag tags and regional indicators.
 */
const WORD_PART = /^(?:[\p{L}\p{M}\p{N}\p{Extended_Pictographic}\p{Emoji_Modifier} ._-]|\p{Variation_Selector}|\u200c|\u200d|[\u{e0020}-\u{e007f}]|[\u{1f1e6}-\u{1f1ff}])$/u;

/** Runs of anything else become one "-". */
function wordsOnly(text: string): string {
  return Array.from(text, (c) => (WORD_PART.test(c) ? c : '-')).join('');
}

/** What a file's name may gain beside its base: "Imported - " in front, "-999" and ".md" after its extension. */
const NAME_ROOM = utf8Length('Imported - ') + utf8Length('-999') + utf8Length('.md');

/**
 * A name safe to write: words, digits and emoji, at most 80 characters before
 * an accepted extension, cut on a whole character so that every path made of
 * it keeps within the bytes a file name may take. A name with nothing of a
 * word left in it is refused.
 */
export function safeName(raw: string): string {
  if (!raw.trim() || /[/\\\0]/.test(raw)) refuse(raw);
  const name = dropDisguises(raw).trim();
  const ext = extensionOf(name);
  if (!ext) refuse(raw);
  let base = wordsOnly(name.slice(0, name.lastIndexOf('.')))
    .replace(/-{2,}/g, '-')
    .replace(/\s{2,}/g, ' ')
    .replace(/^[.\-\s]+|[.\-\s]+$/g, '');
  base = cutWhole(base, NAME_CHARS, NAME_BYTES - NAME_ROOM - ext.length - 1).replace(/[.\-\s]+$/g, '');
  if (!base) refuse(raw);
  return `${base}.${ext}`;
}

export interface ImportPaths {
  note: string;
  copy: string | null;
}

/** The paths for the n-th file of a safe name in a folder. */
export function pathsFor(safe: string, unit: string | null, week: number | null, n: number): ImportPaths {
  const ext = extensionOf(safe) as Accepted;
  const folder = targetFolder(unit, week);
  let base = safe.slice(0, safe.lastIndexOf('.'));
  if (unit && week !== null && week >= 1 && week <= 13) base = `Imported - ${base}`;
  if (n >= 2) base = `${base}-${n}`;
  const name = `${base}.${ext}`;
  if (ext === 'md') return { note: `${folder}/${name}`, copy: null };
  if (ext === 'txt') return { note: `${folder}/${base}.md`, copy: null };
  return { note: `${folder}/${name}.md`, copy: `${folder}/${name}` };
}

export interface ImportOps {
  writeNote(rel: string, text: string): Promise<{ path: string }>;
  importFile(rel: string, data: Uint8Array): Promise<{ path: string }>;
  noteExists(rel: string): Promise<boolean>;
  importExists(rel: string): Promise<boolean>;
}

export async function freePaths(safe: string, unit: string | null, week: number | null, ops: ImportOps): Promise<ImportPaths> {
  for (let n = 1; n <= MAX_SAME_NAME; n += 1) {
    const p = pathsFor(safe, unit, week, n);
    if (await ops.noteExists(p.note)) continue;
    if (p.copy && (await ops.importExists(p.copy))) continue;
    return p;
  }
  throw new ImportError(`There are already ${MAX_SAME_NAME} files called ${safe} in that folder`);
}

const yamlQuote = (s: string) => `"${s.replace(/[\\"]/g, (c) => `\\${c}`)}"`;

export function noteText(input: { name: string; unit: string | null; week: number | null; text: string; today: Date }): string {
  const tags = ['note', 'alderplus', 'import', ...(input.unit ? [input.unit.toLowerCase()] : [])];
  const lines = ['---', `tags: [${tags.join(', ')}]`, `source: ${yamlQuote(collapse(input.name))}`, `imported: ${input.today.toISOString().slice(0, 10)}`];
  if (input.unit) lines.push(`unit: ${input.unit}`);
  if (input.week !== null && input.week > 0) lines.push(`week: ${input.week}`);
  lines.push('---', '', `# ${collapse(stem(input.name)) || 'Imported note'}`, '', input.text.trim(), '');
  return lines.join('\n');
}

/** Files one note: the copy first (the file's own bytes), then the note. */
export async function importOne(
  input: { name: string; bytes: Uint8Array; unit: string | null; week: number | null; text: string; today: Date },
  ops: ImportOps,
): Promise<{ note: string; copy: string | null }> {
  const safe = safeName(input.name);
  const paths = await freePaths(safe, input.unit, input.week, ops);
  const ext = extensionOf(safe);
  let copy: string | null = null;
  if (paths.copy) copy = (await ops.importFile(paths.copy, input.bytes)).path;
  const body = ext === 'md' ? input.text : noteText(input);
  const note = (await ops.writeNote(paths.note, body)).path;
  return { note, copy };
}
