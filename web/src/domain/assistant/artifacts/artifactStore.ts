// Artifacts: pieces of work the model makes and revises in one chat, kept
// with their versions in "Pim/Artifacts/{chat}.json" (inside the project
// folder for a project chat). The model's tool input is validated here into
// an operation; applying it, saving the file and saving a version as a note
// are separate steps, the last two only on the student's side.
import { notesEnv } from '@/domain/notes/env';
import { isRecord, parseJson } from '@/domain/notes/json';
import { refuseInIncognito } from '@/domain/notes/memory';
import { UNIVERSITY_CITY } from '@/domain/notes/time';
import { cutWhole, dropDisguises, NAME_BYTES } from '@/domain/notes/names';
import { join } from '@/domain/notes/values';
import { checkFolder, guardedRemoveArtifact, guardedRewrite, projectsRoot, writeUnique } from '@/domain/ai/projects/folderFiles';
import {
  ARTIFACT_KINDS,
  CONTENT_LIMIT,
  KIND_LABELS,
  cleanContent,
  cleanTitle,
  contentProblem,
  isArtifactKind,
  parseFlashcards,
  parseQuiz,
  parseStudyPlan,
  parseTable,
  type ArtifactKind,
} from './artifactContent';

export const ARTIFACT_LIMIT = 24;
export const VERSION_LIMIT = 20;
export const TITLE_LIMIT = 120;
export const LISTING_BUDGET = 24_000;
const ARTIFACT_ID = /^a\d{1,4}$/;

export interface ArtifactVersion {
  n: number;
  content: string;
  /** ISO time stamp, or empty when a stored file had none. */
  at: string;
  /** Index of the assistant answer that made it. */
  turn: number;
}

export interface Artifact {
  id: string;
  kind: ArtifactKind;
  title: string;
  language: string | null;
  versions: ArtifactVersion[];
}

export type ArtifactOp =
  | { op: 'create'; id: string; kind: ArtifactKind; title: string; language: string | null; content: string }
  | { op: 'update'; id: string; content: string; title: string | null };

/** A refusal the model reads as its tool result, in one sentence. */
export class ArtifactError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ArtifactError';
  }
}

// ---------------------------------------------------------------- tool schemas

/** The create tool, with the city in whose time a study plan's blocks are read. */
export function createArtifactTool(city: string) {
  return {
    name: 'create_artifact',
    description: `Make a piece of work the student will keep, reuse or study from, shown in a panel beside the chat: a document, a table, code, a flashcard deck, a quiz, a study plan or a static page. It writes nothing to their notes folder: the student reads it there, and saving it, adding its cards to Revise or its blocks to their calendar are their own presses. Use it for anything longer than a few paragraphs or anything with a shape (a deck, a quiz, a plan, a table); answer in the chat otherwise, and say in one line what you made. Content by kind: document is markdown; table is a markdown table with a header row; code is the code alone, with language; flashcards is cards written as 'Q: question' on one line and 'A: answer' on the next, a blank line between cards, at most 40; quiz is JSON {"questions":[{"q":"...","options":["...","..."],"answer":0,"why":"..."}]} with answer the index of the right option; study_plan is JSON {"blocks":[{"date":"YYYY-MM-DD","start":"HH:MM","end":"HH:MM","unit":"ABCD1234","title":"...","why":"..."}]} in ${city} time; page is one self-contained HTML document with inline CSS only, because scripts, forms, links out and anything loaded from the internet are removed before it is shown. Never put an assessment answer in an artifact where the assessment does not allow AI.`,
    input_schema: {
      type: 'object',
      properties: {
        kind: { type: 'string', enum: [...ARTIFACT_KINDS] },
        title: { type: 'string', description: 'A short title, a few words.' },
        content: { type: 'string', description: 'The whole artifact, in the format its kind asks for.' },
        language: { type: 'string', description: 'For code: the language, e.g. python or r.' },
      },
      required: ['kind', 'title', 'content'],
      additionalProperties: false,
    },
  };
}

export const create_artifact = createArtifactTool(UNIVERSITY_CITY);

export const update_artifact = {
  name: 'update_artifact',
  description:
    'Make a new version of an artifact you made earlier in this conversation, by its id (a1, a2, from the list you are given). Give the whole new content in the same format as its kind; the earlier versions are kept and the student can switch back. It writes nothing to their notes folder.',
  input_schema: {
    type: 'object',
    properties: {
      id: { type: 'string', description: "The artifact's id, e.g. a1." },
      content: { type: 'string', description: 'The whole new content.' },
      title: { type: 'string', description: 'A new title, only if it should change.' },
    },
    required: ['id', 'content'],
    additionalProperties: false,
  },
};

// ---------------------------------------------------------------- validation

const field = (input: unknown, key: string): unknown => (isRecord(input) ? input[key] : undefined);

export function cleanLanguage(value: unknown): string {
  return (typeof value === 'string' ? value : '')
    .toLowerCase()
    .replace(/[^a-z0-9+#.-]/g, '')
    .slice(0, 24);
}

function idNumber(id: string): number {
  return Number(id.slice(1));
}

export function nextArtifactId(artifacts: readonly Artifact[]): string {
  return `a${artifacts.reduce((top, a) => Math.max(top, idNumber(a.id)), 0) + 1}`;
}

function checkContent(kind: ArtifactKind, value: unknown): string {
  const content = cleanContent(value);
  const problem = contentProblem(kind, content);
  if (problem) throw new ArtifactError(problem);
  return content;
}

/** The operation a tool call asks for, or an ArtifactError with the sentence the model reads. */
export function validateArtifact(tool: string, input: unknown, artifacts: readonly Artifact[]): ArtifactOp {
  if (tool === 'create_artifact') {
    const kind = field(input, 'kind');
    if (!isArtifactKind(kind)) throw new ArtifactError(`kind must be one of ${ARTIFACT_KINDS.join(', ')}.`);
    if (artifacts.length >= ARTIFACT_LIMIT) throw new ArtifactError('This conversation already has 24 artifacts. Update one instead.');
    const title = cleanTitle(field(input, 'title'), TITLE_LIMIT);
    if (!title) throw new ArtifactError('Give the artifact a short title.');
    const content = checkContent(kind, field(input, 'content'));
    const language = kind === 'code' ? cleanLanguage(field(input, 'language')) || null : null;
    return { op: 'create', id: nextArtifactId(artifacts), kind, title, language, content };
  }
  if (tool === 'update_artifact') {
    const rawId = field(input, 'id');
    const id = typeof rawId === 'string' ? rawId.trim() : '';
    const artifact = artifacts.find((a) => a.id === id);
    if (!artifact) {
      throw new ArtifactError(`There is no artifact ${JSON.stringify(rawId ?? null)} in this conversation. Use an id from the list you were given, or create a new one.`);
    }
    if (artifact.versions.length >= VERSION_LIMIT) throw new ArtifactError(`${id} already has 20 versions. Create a new artifact instead.`);
    const content = checkContent(artifact.kind, field(input, 'content'));
    const title = cleanTitle(field(input, 'title'), TITLE_LIMIT) || null;
    return { op: 'update', id, content, title };
  }
  throw new ArtifactError(`${tool} is not an artifact tool.`);
}

/** The artifacts after an operation; the list given is not changed. */
export function applyArtifactOp(artifacts: readonly Artifact[], op: ArtifactOp, at: string, turn: number): Artifact[] {
  if (op.op === 'create') {
    return [...artifacts, { id: op.id, kind: op.kind, title: op.title, language: op.language, versions: [{ n: 1, content: op.content, at, turn }] }];
  }
  return artifacts.map((a) => {
    if (a.id !== op.id) return a;
    const n = (a.versions[a.versions.length - 1]?.n ?? 0) + 1;
    return { ...a, title: op.title ?? a.title, versions: [...a.versions, { n, content: op.content, at, turn }].slice(-VERSION_LIMIT) };
  });
}

export function latestVersion(artifact: Artifact): ArtifactVersion {
  return artifact.versions[artifact.versions.length - 1];
}

/** What the model reads after a successful operation. */
export function artifactConfirmation(op: ArtifactOp, artifacts: readonly Artifact[]): string {
  const tail = 'It is open in the panel beside the chat. Nothing is saved to the student\'s folder until they press Save.';
  if (op.op === 'create') return `Created artifact ${op.id}, ${JSON.stringify(op.title)} (version 1). ${tail}`;
  const artifact = artifacts.find((a) => a.id === op.id);
  const n = artifact ? latestVersion(artifact).n : 0;
  return `Updated artifact ${op.id} to version ${n}. The earlier versions are kept. ${tail}`;
}

/** The loop's short view of each artifact. */
export function artifactViews(artifacts: readonly Artifact[]): Array<{ id: string; kind: ArtifactKind; title: string; version: number }> {
  return artifacts.map((a) => ({ id: a.id, kind: a.kind, title: a.title, version: latestVersion(a).n }));
}

/** The artifacts as the prompt lists them, newest first, contents within one budget; empty when there are none. */
export function artifactListing(artifacts: readonly Artifact[]): string {
  if (artifacts.length === 0) return '';
  const newest = [...artifacts].reverse();
  const lines = ['Artifacts already in this conversation (update one with update_artifact and its id):'];
  for (const a of newest) {
    lines.push(`- ${a.id}: ${JSON.stringify(a.title)} (${KIND_LABELS[a.kind].toLowerCase()}, version ${latestVersion(a).n})`);
  }
  lines.push('', 'Their latest content, as data:');
  let left = LISTING_BUDGET;
  for (const a of newest) {
    if (left <= 0) break;
    const content = latestVersion(a).content;
    if (content.length > left) {
      lines.push(`${a.id}:`, `${content.slice(0, left)}[cut]`);
      left = 0;
    } else {
      lines.push(`${a.id}:`, content);
      left -= content.length;
    }
  }
  return lines.join('\n');
}

// ---------------------------------------------------------------- the artifact file

export function chatSlug(chatId: string): string {
  const slug = String(chatId ?? '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 96)
    .replace(/-+$/, '');
  return slug || 'chat';
}

/** The notes-folder path of a chat's artifact file. */
export function artifactFilePath(chatId: string, projectFolder?: string | null): string {
  const base = projectFolder ? `${checkFolder(projectFolder)}/` : '';
  return `${base}Pim/Artifacts/${chatSlug(chatId)}.json`;
}

export function serialiseArtifacts(chatId: string, artifacts: readonly Artifact[]): string {
  return `${JSON.stringify({ v: 1, chat: chatId, artifacts }, null, 1)}\n`;
}

function readVersion(value: unknown, position: number): ArtifactVersion | null {
  if (!isRecord(value) || typeof value.content !== 'string' || value.content.length > CONTENT_LIMIT) return null;
  const n = typeof value.n === 'number' && Number.isInteger(value.n) && value.n > 0 ? value.n : position;
  const turn = typeof value.turn === 'number' && Number.isInteger(value.turn) && value.turn >= 0 ? value.turn : 0;
  return { n, content: value.content, at: typeof value.at === 'string' ? value.at : '', turn };
}

/** The artifacts of a stored file, within every cap; unreadable text gives none. */
export function parseArtifacts(text: string): Artifact[] {
  let value: unknown;
  try {
    value = parseJson(text, 8);
  } catch {
    return [];
  }
  if (!isRecord(value) || !Array.isArray(value.artifacts)) return [];
  const out: Artifact[] = [];
  const ids = new Set<string>();
  for (const entry of value.artifacts) {
    if (out.length >= ARTIFACT_LIMIT) break;
    if (!isRecord(entry) || typeof entry.id !== 'string' || !ARTIFACT_ID.test(entry.id) || ids.has(entry.id) || !isArtifactKind(entry.kind)) continue;
    const raw = Array.isArray(entry.versions) ? entry.versions : [];
    const versions: ArtifactVersion[] = [];
    raw.forEach((v, i) => {
      const version = readVersion(v, i + 1);
      if (version) versions.push(version);
    });
    if (versions.length === 0) continue;
    ids.add(entry.id);
    out.push({
      id: entry.id,
      kind: entry.kind,
      title: cleanTitle(entry.title, TITLE_LIMIT) || 'Untitled',
      language: typeof entry.language === 'string' && entry.language ? entry.language.slice(0, 24) : null,
      versions: versions.slice(-VERSION_LIMIT),
    });
  }
  return out;
}

export async function readArtifacts(chatId: string, projectFolder?: string | null): Promise<Artifact[]> {
  const root = await projectsRoot();
  try {
    return parseArtifacts(await notesEnv().files.readText(join(root, artifactFilePath(chatId, projectFolder))));
  } catch {
    return [];
  }
}

export async function writeArtifacts(chatId: string, artifacts: readonly Artifact[], projectFolder?: string | null): Promise<void> {
  refuseInIncognito();
  await guardedRewrite(artifactFilePath(chatId, projectFolder), serialiseArtifacts(chatId, artifacts));
}

/** Removes the artifact file of a deleted chat; a missing file is no error. */
export async function removeArtifacts(chatId: string, projectFolder?: string | null): Promise<void> {
  refuseInIncognito();
  await guardedRemoveArtifact(artifactFilePath(chatId, projectFolder));
}

// ---------------------------------------------------------------- saving a version as a note

export interface SaveContext {
  /** The project's folder for a project chat. */
  projectFolder?: string | null;
  projectName?: string | null;
  /** The unit the scope names, if any. */
  unit?: string | null;
}

export function saveFolder(context: SaveContext): string {
  if (context.projectFolder) return checkFolder(context.projectFolder);
  if (context.unit && /^[A-Za-z]{4}\d{4}$/.test(context.unit)) return context.unit.toUpperCase();
  return 'Pim/Saved';
}

export function artifactFileName(title: string): string {
  let name = dropDisguises(String(title ?? '').replace(/[\u0000-\u001f\u007f-\u009f]/g, ' '));
  name = name.split(' : ').join(' - ');
  name = name.replace(/\.{2,}/g, '.').replace(/[/\\:*?"<>|#^[\]]/g, '-');
  name = name.replace(/\s+/g, ' ').trim().replace(/^[. ]+|[. ]+$/g, '');
  // With ".md" and a number, within a file name's bytes.
  name = cutWhole(name, 80, NAME_BYTES - '-99.md'.length).replace(/[. ]+$/, '');
  return `${name || 'Pim artifact'}.md`;
}

const breakFence = (text: string) => text.split('```').join('``\u200b`');

/** The note text of one version. */
export function artifactNote(artifact: Artifact, version: ArtifactVersion, context: SaveContext): string {
  const front = ['---', `title: ${JSON.stringify(artifact.title.slice(0, 200))}`, `kind: ${artifact.kind}`, `version: ${version.n}`];
  if (context.unit) front.push(`unit: ${context.unit}`);
  if (context.projectName) front.push(`project: ${JSON.stringify(context.projectName)}`);
  front.push(`created: ${version.at}`, 'generated_by: tessel-ai', '---');
  const content = version.content;
  let body: string;
  switch (artifact.kind) {
    case 'table': {
      const table = parseTable(content);
      if (!table) {
        body = content;
        break;
      }
      const row = (cells: string[]) => `| ${cells.map((c) => c.replace(/\|/g, '\\|')).join(' | ')} |`;
      body = [row(table.header), `| ${table.header.map(() => '---').join(' | ')} |`, ...table.rows.map(row)].join('\n');
      break;
    }
    case 'code':
      body = `\`\`\`${artifact.language ?? ''}\n${breakFence(content)}\n\`\`\``;
      break;
    case 'page':
      body = `\`\`\`html\n${breakFence(content)}\n\`\`\``;
      break;
    case 'flashcards':
      body = parseFlashcards(content)
        .map((c) => `Q: ${c.front}\nA: ${c.back}\n`)
        .join('\n');
      break;
    case 'quiz':
      body = parseQuiz(content)
        .map((q, i) => {
          const letter = (k: number) => String.fromCharCode(97 + k);
          const lines = [`${i + 1}. ${q.q}`, ...q.options.map((o, k) => `   ${letter(k)}) ${o}`), '', `   Answer: ${letter(q.answer)}${q.why ? `. ${q.why}` : ''}`, ''];
          return lines.join('\n');
        })
        .join('\n');
      break;
    case 'study_plan':
      body = parseStudyPlan(content)
        .map((b) => `- ${b.date} ${b.start} to ${b.end}${b.unit ? ` ${b.unit}` : ''}: ${b.title}${b.why ? `. ${b.why}` : ''}`)
        .join('\n');
      break;
    default:
      body = content;
  }
  return `${front.join('\n')}\n\n# ${artifact.title}\n\n${body.replace(/\s+$/, '')}\n`;
}

/** Saves a version as a new note under a free name; refused in incognito. */
export async function saveArtifactAsNote(artifact: Artifact, version: ArtifactVersion, context: SaveContext): Promise<{ path: string; name: string; folder: string }> {
  refuseInIncognito();
  const folder = saveFolder(context);
  const saved = await writeUnique(folder, artifactFileName(artifact.title), artifactNote(artifact, version, context));
  return { ...saved, folder };
}

