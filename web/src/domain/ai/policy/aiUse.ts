// The AI-use log: one line per use of the assistant for an assessment, kept
// beside the work in the workspace's "ai-use.md" or, without one, in the
// app-data folder, and the acknowledgement statement written from it.
import { notesEnv } from '@/domain/notes/env';
import { NotesError } from '@/domain/notes/errors';
import { isRecord, parseJson } from '@/domain/notes/json';
import { universityParts } from '@/domain/notes/time';
import { join } from '@/domain/notes/values';
import { notesFolder, markStale } from '@/domain/notes/vaultIndex';
import { appDataDir as shellAppDataDir } from '@/platform/shell/path';
import { reportError } from '@/platform/shell/report';

export const VENDOR_URL = 'https://www.anthropic.com/claude';
export const OUTSIDE_NOTES = 'That path is not inside your notes folder';
export const AI_USE_NOTE = 'ai-use.md';
export const STATEMENT_NOTE = 'ai-statement.md';
const MARK_START = '<!-- Tessel writes the statement between this line and the end line. Anything you add outside them is kept. -->';
const MARK_END = '<!-- End of what Tessel writes -->';
const ENTRY_START = '<!-- tessel-ai-use ';

export interface AiUseEntry {
  when: string;
  tool: 'Claude';
  model: string;
  publisher: 'Anthropic';
  url: string;
  purpose: string;
  excerpt?: string;
}

export interface AssessmentRef {
  id: string;
  name?: string | null;
  workspaceDir?: string | null;
}

// ---------------------------------------------------------------- surroundings

let appDataDir: () => Promise<string> = shellAppDataDir;

/** Replaces where the app-data folder is (null restores the shell's). */
export function setAiUseAppData(fn: (() => Promise<string>) | null): void {
  appDataDir = fn ?? shellAppDataDir;
}

/** Outside the desktop app the log lives in memory, for the life of the page. */
const pageFiles = new Map<string, string>();

export function resetAiUseMemory(): void {
  pageFiles.clear();
  queues.clear();
}

// Writes to one file run one after another, so two uses logged at the same
// moment both land, in the order they were made.
const queues = new Map<string, Promise<unknown>>();

function queued<T>(key: string, work: () => Promise<T>): Promise<T> {
  const before = queues.get(key) ?? Promise.resolve();
  const run = before.then(work, work);
  const tail = run.catch(() => undefined);
  queues.set(key, tail);
  void tail.then(() => {
    if (queues.get(key) === tail) queues.delete(key);
  });
  return run;
}

// ---------------------------------------------------------------- values

export function cleanText(value: unknown, limit: number): string {
  const text = (typeof value === 'string' ? value : '')
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  return text.length > limit ? `${text.slice(0, limit - 1).trimEnd()}…` : text;
}

/** The app-data file name of an assessment's log. */
export function logFileName(id: string): string {
  const name = String(id ?? '').replace(/[^A-Za-z0-9_-]/g, '_').slice(0, 120);
  return `${name || 'assessment'}.json`;
}

export function makeEntry(input: { when?: unknown; model: unknown; purpose: unknown; excerpt?: unknown }, now: number): AiUseEntry {
  const model = cleanText(input.model, 80);
  const purpose = cleanText(input.purpose, 300);
  if (!purpose) throw new Error('Say what the AI was used for');
  if (!model) throw new Error('Say which model was used');
  const time = typeof input.when === 'string' ? Date.parse(input.when) : NaN;
  const entry: AiUseEntry = {
    when: new Date(Number.isFinite(time) ? time : now).toISOString(),
    tool: 'Claude',
    model,
    publisher: 'Anthropic',
    url: VENDOR_URL,
    purpose,
  };
  const excerpt = cleanText(input.excerpt, 600);
  if (excerpt) entry.excerpt = excerpt;
  return entry;
}

function readEntry(value: unknown): AiUseEntry | null {
  if (!isRecord(value) || typeof value.when !== 'string' || !Number.isFinite(Date.parse(value.when))) return null;
  try {
    return makeEntry(value as { when: string; model: unknown; purpose: unknown; excerpt?: unknown }, 0);
  } catch {
    return null;
  }
}

/** "Claude" and the id's parts: claude-sonnet-5-5 reads Claude Sonnet 5.5. */
export function modelDisplayName(id: string): string {
  const trimmed = String(id ?? '').trim();
  if (!/^claude(-|$)/.test(trimmed)) return trimmed;
  const parts = trimmed.replace(/-\d{8}$/, '').split('-').slice(1).filter(Boolean);
  const out: string[] = [];
  let lastNumeric = false;
  for (const part of parts) {
    const numeric = /^\d+$/.test(part);
    if (numeric && lastNumeric) out[out.length - 1] += `.${part}`;
    else out.push(numeric ? part : part[0].toUpperCase() + part.slice(1).toLowerCase());
    lastNumeric = numeric;
  }
  return ['Claude', ...out].join(' ');
}

interface Day {
  year: number;
  month: number;
  day: number;
  monthName: string;
}

function dayOf(iso: string): Day {
  const p = universityParts(new Date(iso));
  return { year: Number(p.year), month: Number(p.month), day: Number(p.day), monthName: p.monthName };
}

/** "3 May 2026, 09:05" in the university's time zone. */
export function entryTime(iso: string): string {
  const d = universityParts(new Date(iso));
  return `${Number(d.day)} ${d.monthName} ${d.year}, ${d.hour}:${d.minute}`;
}

export function listJoin(items: string[]): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')} and ${items[items.length - 1]}`;
}

/** "3, 5 and 9 May 2026" or "30 April and 2 May 2026", year by year. */
export function dateList(isoTimes: string[]): string {
  const years = new Map<number, Day[]>();
  const seen = new Set<string>();
  for (const iso of [...isoTimes].sort()) {
    const d = dayOf(iso);
    const key = `${d.year}-${d.month}-${d.day}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const list = years.get(d.year) ?? [];
    list.push(d);
    years.set(d.year, list);
  }
  const groups: string[] = [];
  for (const [year, days] of years) {
    const oneMonth = days.every((d) => d.month === days[0].month);
    groups.push(
      oneMonth
        ? `${listJoin(days.map((d) => String(d.day)))} ${days[0].monthName} ${year}`
        : `${listJoin(days.map((d) => `${d.day} ${d.monthName}`))} ${year}`,
    );
  }
  return listJoin(groups);
}

/** The text with a full stop, unless it already ends a sentence. */
function ended(text: string): string {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

function purposePhrase(purpose: string): string {
  let text = purpose.trim().replace(/^to\s+/i, '').replace(/[\s.,;:!?]+$/, '');
  if (/^[A-Z][a-z]/.test(text) || /^A /.test(text)) text = text[0].toLowerCase() + text.slice(1);
  return text;
}

// ---------------------------------------------------------------- statement

export function statementText(about: { name?: string | null; unit?: string | null }, entries: AiUseEntry[], options: { appendix?: boolean } = {}): string {
  if (entries.length === 0) return '';
  const models: string[] = [];
  for (const e of entries) if (!models.includes(e.model)) models.push(e.model);
  const modelText = listJoin(
    models.map((id) => {
      const name = modelDisplayName(id);
      return name === id ? name : `${name} (${id})`;
    }),
  );
  const uses = new Map<string, { phrase: string; times: string[] }>();
  for (const e of entries) {
    const phrase = purposePhrase(e.purpose);
    const key = phrase.toLowerCase();
    const use = uses.get(key) ?? { phrase, times: [] };
    use.times.push(e.when);
    uses.set(key, use);
  }
  const useText = listJoin([...uses.values()].map((u) => `to ${u.phrase} (${dateList(u.times)})`));
  const name = about.name?.trim();
  const unit = about.unit?.trim();
  const preparing = name ? `, in preparing ${name}${unit ? ` (${unit})` : ''}` : '';
  let text =
    `I acknowledge the use of Claude, ${models.length > 1 ? 'versions' : 'version'} ${modelText}, published by Anthropic (${VENDOR_URL})${preparing}.` +
    ` I used it ${useText}.`;
  if (options.appendix) {
    const lines = ['', 'Appendix: record of AI use', ''];
    entries.forEach((e, i) => {
      lines.push(`${i + 1}. ${entryTime(e.when)}. ${modelDisplayName(e.model)}: ${ended(e.purpose)}`);
      if (e.excerpt) lines.push(`   Excerpt: "${e.excerpt}"`);
    });
    text += `\n${lines.join('\n')}`;
  }
  return text;
}

// ---------------------------------------------------------------- places

/** The notes folder and the workspace folder inside it, or the refusal. */
async function workspaceFolder(dir: string): Promise<string> {
  const folder = dir.trim().replace(/\/+$/, '');
  if (
    folder === '' ||
    folder.startsWith('/') ||
    folder.startsWith('~') ||
    /[\\\u0000-\u001f]/.test(folder) ||
    folder.split('/').some((s) => s === '' || s === '.' || s === '..')
  ) {
    throw new NotesError(OUTSIDE_NOTES);
  }
  const root = await notesFolder();
  if (!root) throw new NotesError('No notes folder yet. Choose one in Settings');
  return join(root, folder);
}

function noteHeader(name: string | null | undefined): string {
  const title = cleanText(name, 120);
  return [
    '---',
    'tags: [tessel, ai-use]',
    '---',
    '',
    title ? `# AI use: ${title}` : '# AI use',
    '',
    'Tessel adds a line here each time Claude helps with this assessment. Your AI acknowledgement is written from these lines.',
    '',
    '',
  ].join('\n');
}

export function entryLine(entry: AiUseEntry): string {
  const json = JSON.stringify(entry).replace(/-->/g, '--\\u003e');
  const purpose = entry.purpose.replace(/<!--/g, '&lt;!--');
  let line = `- ${entryTime(entry.when)}. ${modelDisplayName(entry.model)}. ${ended(purpose)} ${ENTRY_START}${json} -->\n`;
  if (entry.excerpt) line += `  > ${entry.excerpt}\n`;
  return line;
}

export function parseNoteEntries(text: string): AiUseEntry[] {
  const out: AiUseEntry[] = [];
  for (const line of text.split('\n')) {
    const start = line.indexOf(ENTRY_START);
    if (start < 0) continue;
    const end = line.lastIndexOf(' -->');
    if (end <= start) continue;
    try {
      const entry = readEntry(parseJson(line.slice(start + ENTRY_START.length, end), 4));
      if (entry) out.push(entry);
    } catch {
      // a line the student broke is skipped
    }
  }
  return out;
}

async function appendToNote(folder: string, name: string | null | undefined, entry: AiUseEntry): Promise<void> {
  const { files } = notesEnv();
  const path = join(folder, AI_USE_NOTE);
  await queued(path, async () => {
    if (!(await files.exists(folder))) await files.mkdir(folder, { recursive: true });
    if (!(await files.exists(path))) {
      try {
        await files.writeText(path, noteHeader(name) + entryLine(entry), { createNew: true });
        markStale();
        return;
      } catch (error) {
        if (!(await files.exists(path))) throw error;
      }
    }
    await files.writeText(path, entryLine(entry), { append: true });
    markStale();
  });
}

interface LogFile {
  v: 1;
  assessment: string;
  entries: AiUseEntry[];
}

function parseLogFile(text: string): AiUseEntry[] {
  const value = parseJson(text, 6);
  if (!isRecord(value) || !Array.isArray(value.entries)) return [];
  const out: AiUseEntry[] = [];
  for (const raw of value.entries) {
    const entry = readEntry(raw);
    if (entry) out.push(entry);
  }
  return out;
}

async function readAppDataEntries(id: string): Promise<AiUseEntry[]> {
  if (!notesEnv().isDesktop()) {
    const text = pageFiles.get(`app-data/${logFileName(id)}`);
    return text ? parseLogFile(text) : [];
  }
  const { files } = notesEnv();
  const path = join(join(await appDataDir(), 'ai-use'), logFileName(id));
  if (!(await files.exists(path))) return [];
  return parseLogFile(await files.readText(path));
}

async function appendToAppData(id: string, entry: AiUseEntry): Promise<void> {
  const serialise = (entries: AiUseEntry[]) => `${JSON.stringify({ v: 1, assessment: id, entries } satisfies LogFile, null, 2)}\n`;
  if (!notesEnv().isDesktop()) {
    const key = `app-data/${logFileName(id)}`;
    const before = pageFiles.get(key);
    pageFiles.set(key, serialise([...(before ? parseLogFile(before) : []), entry]));
    return;
  }
  const { files } = notesEnv();
  const folder = join(await appDataDir(), 'ai-use');
  const path = join(folder, logFileName(id));
  await queued(path, async () => {
    if (!(await files.exists(folder))) await files.mkdir(folder, { recursive: true });
    let entries: AiUseEntry[] = [];
    if (await files.exists(path)) {
      // A failed read stops here: a log that could not be read is never written over.
      const text = await files.readText(path);
      try {
        entries = parseLogFile(text);
      } catch {
        // An unparsable log is kept aside under a name of its own before a fresh one starts.
        await files.writeText(`${path}.unreadable-${notesEnv().now()}`, text, { createNew: true });
      }
    }
    // The shell writes whole files through a temporary file and a rename.
    await files.writeText(path, serialise([...entries, entry]));
  });
}

export interface AddedEntry {
  entry: AiUseEntry;
  where: 'vault' | 'app-data';
}

export async function addAiUseEntry(
  assessment: AssessmentRef,
  input: { when?: string; model: string; purpose: string; excerpt?: string },
): Promise<AddedEntry> {
  const entry = makeEntry(input, notesEnv().now());
  if (assessment.workspaceDir && notesEnv().isDesktop()) {
    try {
      const folder = await workspaceFolder(assessment.workspaceDir);
      await appendToNote(folder, assessment.name, entry);
      return { entry, where: 'vault' };
    } catch (error) {
      if (error instanceof Error && error.message === OUTSIDE_NOTES) throw error;
      // any other notes-folder failure: the app-data log keeps the use
    }
  }
  await appendToAppData(assessment.id, entry);
  return { entry, where: 'app-data' };
}

export async function readAiUseEntries(assessment: AssessmentRef): Promise<AiUseEntry[]> {
  const all: AiUseEntry[] = [];
  try {
    all.push(...(await readAppDataEntries(assessment.id)));
  } catch (error) {
    // an unreadable app-data log adds nothing
    reportError('reading the AI-use log', error);
  }
  if (assessment.workspaceDir && notesEnv().isDesktop()) {
    try {
      const folder = await workspaceFolder(assessment.workspaceDir);
      const path = join(folder, AI_USE_NOTE);
      if (await notesEnv().files.exists(path)) all.push(...parseNoteEntries(await notesEnv().files.readText(path)));
    } catch (error) {
      // no workspace note to read
      reportError('reading the workspace AI-use note', error);
    }
  }
  const seen = new Set<string>();
  const out: AiUseEntry[] = [];
  for (const e of all) {
    const key = `${e.when}\n${e.model}\n${e.purpose.toLowerCase()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(e);
  }
  return out.sort((a, b) => Date.parse(a.when) - Date.parse(b.when));
}

// ---------------------------------------------------------------- statement file

export interface StatementWrite {
  path: string;
  file: string;
  how: 'written' | 'updated' | 'beside';
}

function statementFileText(statement: string): string {
  return `# AI acknowledgement\n\n${MARK_START}\n${statement}\n${MARK_END}\n`;
}

/** The part Tessel wrote, or null when the student's changes reach into it. */
function writtenPart(text: string): { before: string; part: string; after: string } | null {
  const start = text.indexOf(MARK_START);
  const end = text.indexOf(MARK_END, start + MARK_START.length);
  if (start >= 0 && end > start) {
    return {
      before: text.slice(0, start + MARK_START.length),
      part: text.slice(start + MARK_START.length, end).replace(/^\n/, '').replace(/\n$/, ''),
      after: text.slice(end),
    };
  }
  const bare = /^# AI acknowledgement\n\n([\s\S]*?)\n*$/.exec(text);
  return bare ? { before: '# AI acknowledgement\n\n' + MARK_START, part: bare[1], after: `${MARK_END}\n` } : null;
}

/**
 * Writes the statement into the workspace: a new file, an update of Tessel's
 * own part, or, when the student changed it, the next free "ai-statement {n}.md".
 */
export async function writeStatementFile(
  workspaceDir: string,
  about: { name?: string | null; unit?: string | null },
  entries: AiUseEntry[],
  options: { appendix?: boolean } = {},
): Promise<StatementWrite | null> {
  const statement = statementText(about, entries, options);
  if (!statement) return null;
  const earlier = new Set<string>();
  for (let k = 1; k <= entries.length; k += 1) earlier.add(statementText(about, entries.slice(0, k), options));
  const desktop = notesEnv().isDesktop();
  const folder = desktop ? await workspaceFolder(workspaceDir) : `page:${workspaceDir}`;
  const { files } = notesEnv();
  for (let n = 1; n <= 99; n += 1) {
    const file = n === 1 ? STATEMENT_NOTE : `ai-statement ${n}.md`;
    const path = join(folder, file);
    const how = n === 1 ? 'written' : 'beside';
    const rel = `${workspaceDir.replace(/\/+$/, '')}/${file}`;
    if (!desktop) {
      const current = pageFiles.get(path);
      const part = current === undefined ? null : writtenPart(current);
      if (current === undefined) pageFiles.set(path, statementFileText(statement));
      else if (part && earlier.has(part.part)) pageFiles.set(path, `${part.before}\n${statement}\n${part.after}`);
      else continue;
      return { path: rel, file, how: current === undefined ? how : 'updated' };
    }
    const result = await queued(path, async (): Promise<StatementWrite['how'] | null> => {
      if (!(await files.exists(path))) {
        if (!(await files.exists(folder))) await files.mkdir(folder, { recursive: true });
        try {
          await files.writeText(path, statementFileText(statement), { createNew: true });
          return how;
        } catch (error) {
          if (!(await files.exists(path))) throw error;
          return null;
        }
      }
      const part = writtenPart(await files.readText(path));
      if (!part || !earlier.has(part.part)) return null;
      await files.writeText(path, `${part.before}\n${statement}\n${part.after}`);
      return 'updated';
    });
    if (result) {
      markStale();
      return { path: rel, file, how: result };
    }
  }
  return null;
}
