// The notes folder layout and its create-only writers: first setup, the folder
// chooser, unit hubs, week session folders, and the two small editors.
import { notesEnv } from './env';
import { NO_NOTES_FOLDER, NotesError } from './errors';
import { splitFrontMatter, writeFrontMatter, type FrontMatterValue } from './frontmatter';
import { dateStamp, timeStamp } from './time';
import { clip, guardPath, join, recordId, unitFolder, week as parseWeek } from './values';
import { INBOX, markStale, notesFolder, requireDesktop, rootLookup } from './vaultIndex';

export interface WriteReport {
  created: string[];
  skipped: string[];
}

export const newReport = (): WriteReport => ({ created: [], skipped: [] });

export const INBOX_TEMPLATE = [
  '---',
  'tags: [inbox, alderplus]',
  '---',
  '',
  '# Tessel Inbox',
  '',
  'Quick captures from Tessel. File them into the right note when you review.',
  '',
  '',
].join('\n');

// ---------------------------------------------------------------- root access

/** The existing notes folder, or the notes error. */
export async function strictRoot(): Promise<string> {
  const root = await notesFolder();
  if (!root) throw new NotesError(NO_NOTES_FOLDER);
  return root;
}

/** The existing notes folder, or the one first setup makes. */
export async function settingUpRoot(): Promise<string> {
  const root = await notesFolder();
  if (root) return root;
  return (await firstSetup()).root;
}

// ---------------------------------------------------------------- exclusive writes

/** True when an exclusive creation failed because something is now at the path. */
async function lostRace(path: string): Promise<boolean> {
  try {
    return await notesEnv().files.exists(path);
  } catch {
    return false;
  }
}

/**
 * Writes the text at the first free name that `nameAt(n)` gives for n = 1, 2, …
 * up to `tries`, creating the file exclusively: two writers choosing at the same
 * moment each get a name of their own instead of one overwriting the other.
 */
export async function writeAtFreeName(nameAt: (n: number) => string, text: string, tries = 999): Promise<string> {
  const { files } = notesEnv();
  for (let n = 1; n <= tries; n += 1) {
    const path = nameAt(n);
    if (await files.exists(path)) continue;
    try {
      await files.writeText(path, text, { createNew: true });
      return path;
    } catch (error) {
      if (!(await lostRace(path))) throw error;
    }
  }
  throw new NotesError('There is no free name left for that file');
}

/**
 * Keeps the file's current text in the "versions" folder beside it, named
 * after the file, the day in the university time zone and, from the second
 * version of a day, "-2" up to "-999". Returns the version's absolute path,
 * or null when the file is missing or blank.
 */
export async function keepVersion(absPath: string): Promise<string | null> {
  const { files } = notesEnv();
  let text: string;
  try {
    text = await files.readText(absPath);
  } catch {
    return null;
  }
  if (text.trim() === '') return null;
  const slash = absPath.lastIndexOf('/');
  const folder = join(absPath.slice(0, slash), 'versions');
  const stem = absPath.slice(slash + 1).replace(/\.md$/i, '');
  const day = dateStamp(notesEnv().now());
  await files.mkdir(folder, { recursive: true });
  return writeAtFreeName((n) => join(folder, n === 1 ? `${stem}-${day}.md` : `${stem}-${day}-${n}.md`), text);
}

// ---------------------------------------------------------------- writers

async function statOrNull(path: string) {
  try {
    return await notesEnv().files.stat(path);
  } catch {
    return null;
  }
}

export async function ensureFolder(root: string, rel: string, report: WriteReport): Promise<void> {
  guardPath(rel);
  const path = join(root, rel);
  const info = await statOrNull(path);
  if (info && !info.isDirectory) throw new NotesError(`A file is already at ${rel}`);
  if (info) return;
  await notesEnv().files.mkdir(path, { recursive: true });
  report.created.push(rel);
}

/** Writes the text unless the file already holds something other than white space. */
export async function createOrSkip(root: string, rel: string, text: string, report: WriteReport): Promise<boolean> {
  guardPath(rel);
  const { files } = notesEnv();
  const path = join(root, rel);
  const info = await statOrNull(path);
  if (info?.isDirectory) throw new NotesError(`A folder is already at ${rel}`);
  if (info) {
    if ((await files.readText(path)).trim() !== '') {
      report.skipped.push(rel);
      return false;
    }
    await files.writeText(path, text);
  } else {
    try {
      await files.writeText(path, text, { createNew: true });
    } catch (error) {
      // Another writer made it first: theirs stands when it holds text.
      if (!(await lostRace(path))) throw error;
      return createOrSkip(root, rel, text, report);
    }
  }
  report.created.push(rel);
  return true;
}

export async function createOnly(root: string, rel: string, text: string): Promise<void> {
  guardPath(rel);
  const path = join(root, rel);
  if (await notesEnv().files.exists(path)) throw new NotesError(`${rel} already exists`);
  try {
    await notesEnv().files.writeText(path, text, { createNew: true });
  } catch (error) {
    if (await lostRace(path)) throw new NotesError(`${rel} already exists`);
    throw error;
  }
}

export async function listNames(root: string, rel: string, kind: 'folders' | 'files'): Promise<string[]> {
  try {
    const entries = await notesEnv().files.readDir(rel ? join(root, guardPath(rel)) : root);
    return entries.filter((e) => (kind === 'folders' ? e.isDirectory : e.isFile)).map((e) => e.name);
  } catch (error) {
    if (error instanceof NotesError) throw error;
    return [];
  }
}

export async function readOrEmpty(root: string, rel: string): Promise<string> {
  try {
    return await notesEnv().files.readText(join(root, guardPath(rel)));
  } catch (error) {
    if (error instanceof NotesError) throw error;
    return '';
  }
}

// ---------------------------------------------------------------- first setup and chooser

export async function firstSetup(): Promise<{ root: string; created: string[] }> {
  requireDesktop();
  const root = await rootLookup();
  if (!root) throw new NotesError(NO_NOTES_FOLDER);
  const { files } = notesEnv();
  const created: string[] = [];
  if (!(await files.exists(root))) {
    await files.mkdir(root, { recursive: true });
    created.push(root);
  }
  for (const name of ['_tessel', 'Chats', 'Memory']) {
    const path = join(root, name);
    if (!(await files.exists(path))) {
      await files.mkdir(path, { recursive: true });
      created.push(path);
    }
  }
  const report = newReport();
  if (!(await files.exists(join(root, INBOX))) && (await createOrSkip(root, INBOX, INBOX_TEMPLATE, report))) {
    created.push(join(root, INBOX));
  }
  if (created.length) markStale();
  return { root, created };
}

export async function chooseFolder(): Promise<string | null> {
  requireDesktop();
  const env = notesEnv();
  const current = await rootLookup();
  const picked = await env.pickFolder({ title: 'Choose a folder for your notes', ...(current ? { defaultPath: current } : {}) });
  if (!picked) return null;
  await env.storeSetting('vaultPath', picked);
  markStale();
  return picked;
}

// ---------------------------------------------------------------- unit hub and sessions

export interface UnitHubOptions {
  title?: string;
  canvasId?: number | string;
  term?: string;
  aiLane?: string;
}

export const UNIT_SUBFOLDERS = ['Lectures', 'Tutorials', 'Assignments', 'Exam'];

const HUB_LINE =
  'Unit hub. Lectures and tutorials sit in `Lectures/` and `Tutorials/` by week, assignment workspaces in `Assignments/`, exam prep in `Exam/`.';

export async function unitHub(code: unknown, options: UnitHubOptions = {}): Promise<{ unit: string; dir: string } & WriteReport> {
  const unit = unitFolder(code);
  const root = await settingUpRoot();
  const report = newReport();
  await ensureFolder(root, unit, report);
  for (const sub of UNIT_SUBFOLDERS) await ensureFolder(root, `${unit}/${sub}`, report);
  const title = clip(options.title) || unit;
  const text =
    writeFrontMatter([
      ['tags', ['tessel', 'unit']],
      ['code', unit],
      ['title', title],
      ['canvas_id', recordId(options.canvasId) ?? ''],
      ['term', options.term ?? ''],
      ['ai_lane', options.aiLane ?? ''],
      ['created', timeStamp(notesEnv().now())],
    ]) + `# ${title === unit ? unit : `${unit}: ${title}`}\n\n${HUB_LINE}\n`;
  await createOrSkip(root, `${unit}/_unit.md`, text, report);
  if (report.created.length) markStale();
  return { unit, dir: unit, ...report };
}

type Kind = 'lecture' | 'tutorial';

const STARTERS: Record<Kind, Array<{ file: string; tag: string; heading: string; line: string; generated?: boolean }>> = {
  lecture: [
    { file: 'notes.md', tag: 'notes', heading: 'Lecture notes', line: 'Your notes. Nothing in this file is ever rewritten by the app.' },
    { file: 'transcript.md', tag: 'transcript', heading: 'Transcript', line: 'Nothing recorded yet.', generated: true },
  ],
  tutorial: [
    { file: 'attempt.md', tag: 'attempt', heading: 'My attempt', line: 'Work the questions here before you look at the solution.' },
    { file: 'solution.md', tag: 'solution', heading: 'Worked solution', line: 'Paste the released solution here.' },
    {
      file: 'review.md',
      tag: 'review',
      heading: 'Where I went wrong',
      line: 'What you got wrong and why. Tutorial questions are what exams reuse, so this feeds Exams.',
    },
  ],
};

export interface SessionFolder extends WriteReport {
  unit: string;
  kind: Kind;
  week: string;
  dir: string;
  path: string;
}

export async function sessionFolder(code: unknown, kind: unknown, weekValue: unknown): Promise<SessionFolder> {
  if (kind !== 'lecture' && kind !== 'tutorial') throw new NotesError('A session is either a lecture or a tutorial');
  const unit = unitFolder(code);
  const wk = parseWeek(weekValue);
  const hub = await unitHub(code);
  const root = await strictRoot();
  const report: WriteReport = { created: [...hub.created], skipped: [...hub.skipped] };
  const dir = `${unit}/${kind === 'lecture' ? 'Lectures' : 'Tutorials'}/${wk.folder}`;
  await ensureFolder(root, dir, report);
  const label = `${unit} ${wk.folder}`;
  for (const starter of STARTERS[kind]) {
    const entries: Array<[string, FrontMatterValue]> = [
      ['tags', ['tessel', kind, starter.tag]],
      ['unit', unit],
      ['week', Number(wk.week)],
      ['kind', kind],
      ['created', timeStamp(notesEnv().now())],
    ];
    if (starter.generated) entries.push(['generated_by', 'tessel-ai']);
    const text = writeFrontMatter(entries) + `# ${label}: ${starter.heading}\n\n${starter.line}\n`;
    await createOrSkip(root, `${dir}/${starter.file}`, text, report);
  }
  if (report.created.length) markStale();
  return { unit, kind, week: wk.week, dir, path: dir, ...report };
}

/** The form other subsystems use. */
export async function sessionFolderRecord(code: unknown, kind: unknown, weekValue: unknown) {
  const made = await sessionFolder(code, kind, weekValue);
  return { unit: made.unit, kind: made.kind, week: Number(made.week), path: made.path, createdAt: notesEnv().now() };
}

// ---------------------------------------------------------------- editors

export async function setNoteBody(folder: string, file: string, text: unknown, placeholder = ''): Promise<{ path: string }> {
  if (typeof text !== 'string') throw new NotesError('Nothing to save');
  const root = await settingUpRoot();
  const rel = guardPath(folder ? `${folder}/${file}` : file);
  const old = await readOrEmpty(root, rel);
  const { block, body } = splitFrontMatter(old.replace(/\r\n?/g, '\n'));
  const first = body.split('\n')[0];
  const heading = first.startsWith('#') ? first : '';
  const main = text.trim() || placeholder;
  const out = `${block ? `${block}\n\n` : ''}${heading}\n\n${main}`.replace(/\n*$/, '') + '\n';
  await notesEnv().files.writeText(join(root, rel), out);
  markStale();
  return { path: rel };
}

export async function setFrontMatterKey(folder: string, file: string, key: string, value: string | null | undefined): Promise<{ path: string }> {
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(key)) throw new NotesError('That is not a frontmatter key');
  const root = await settingUpRoot();
  const rel = guardPath(folder ? `${folder}/${file}` : file);
  const old = (await readOrEmpty(root, rel)).replace(/\r\n?/g, '\n');
  const { block, inner } = splitFrontMatter(old);
  const setting = value !== null && value !== undefined;
  let out = old;
  if (!block) {
    if (setting) out = `---\n${key}: ${value}\n---\n\n${old}`;
  } else {
    const rest = old.slice(block.length);
    const lines = inner === '' ? [] : inner.split('\n');
    const at = lines.findIndex((l) => new RegExp(`^${key}[ \\t]*:`).test(l));
    if (setting) {
      if (at >= 0) lines[at] = `${key}: ${value}`;
      else lines.push(`${key}: ${value}`);
    } else if (at >= 0) {
      lines.splice(at, 1);
      while (lines.length && lines[lines.length - 1].trim() === '') lines.pop();
    }
    out = lines.length ? `---\n${lines.join('\n')}\n---${rest}` : rest.replace(/^\n+/, '');
  }
  if (out !== old) {
    await notesEnv().files.writeText(join(root, rel), out);
    markStale();
  }
  return { path: rel };
}

// ---------------------------------------------------------------- not set up yet

const NOT_AVAILABLE = /only available in the Tessel desktop app|No notes folder yet|Add your Canvas token in Settings/i;

export function isNotAvailable(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return NOT_AVAILABLE.test(message);
}

/** The operation's result, or the fallback while the student has not set things up. */
export async function withFallback<T>(operation: () => Promise<T>, fallback: T): Promise<T> {
  if (!notesEnv().isDesktop()) return fallback;
  try {
    return await operation();
  } catch (error) {
    if (isNotAvailable(error)) return fallback;
    throw error;
  }
}

