// Saved chats in "Chats/": the conversation as Markdown with its metadata.
import { parseJson, isRecord } from '../json';
import { rawFrontMatter, withoutFrontMatter } from '../frontmatter';
import { listValue, stringValue } from './memories';
import { listFolder, readFile, refuseInIncognito, removeFile, writeFile } from './store';
import { clip, collapse, plainText, PREVIEW_LIMIT, slug } from './text';
import { reportError } from '@/platform/shell/report';

export const CHAT_FOLDER = 'Chats';
export const TURN_LIMIT = 8000;
export const TURNS_KEPT = 200;
export const ATTACHMENTS_PER_TURN = 20;
export const ATTACHMENT_KINDS = ['pdf', 'docx', 'pptx', 'xlsx', 'csv', 'text', 'image'] as const;
export type AttachmentKind = (typeof ATTACHMENT_KINDS)[number];

export interface AttachmentRef {
  name: string;
  kind: AttachmentKind;
  vaultPath: string | null;
}

export interface ChatTurn {
  role: 'user' | 'assistant';
  text: string;
  attachments?: AttachmentRef[];
}

export interface ChatRecord {
  id: string;
  title: string;
  units: string[];
  created: string;
  updated: string;
  turns: ChatTurn[];
  project: string | null;
  projectFolder: string | null;
  pinned: boolean;
  named: boolean;
}

export interface ChatSummary {
  id: string;
  path: string;
  title: string;
  units: string[];
  created: string;
  updated: string;
  turns: number;
  preview: string;
  project: string | null;
  projectFolder: string | null;
  pinned: boolean;
  named: boolean;
}

export const PROJECT_ID = /^p-[a-z0-9-]{1,80}$/;

export function isProjectId(value: unknown): value is string {
  return typeof value === 'string' && PROJECT_ID.test(value);
}

/** A notes-folder-relative folder that cannot leave the folder or name a hidden one; null otherwise. */
export function safeProjectFolder(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  const folder = value.trim().replace(/\/+$/, '');
  if (folder === '' || folder.length > 600 || folder.startsWith('/') || folder.startsWith('~')) return null;
  if (/[\\\u0000-\u001f\u007f-\u009f]/.test(folder)) return null;
  if (folder.split('/').some((s) => s === '' || s === '.' || s === '..' || s.startsWith('.'))) return null;
  return folder;
}

function safeVaultPath(value: unknown): string | null {
  if (typeof value !== 'string' || value === '' || value.startsWith('/')) return null;
  return value.split('/').includes('..') ? null : value;
}

/** Valid references only, at most 20. */
export function cleanAttachments(value: unknown): AttachmentRef[] {
  if (!Array.isArray(value)) return [];
  const out: AttachmentRef[] = [];
  for (const entry of value) {
    if (out.length >= ATTACHMENTS_PER_TURN) break;
    if (!isRecord(entry) || typeof entry.name !== 'string' || entry.name.trim() === '') continue;
    if (!(ATTACHMENT_KINDS as readonly unknown[]).includes(entry.kind)) continue;
    out.push({ name: entry.name.slice(0, 200), kind: entry.kind as AttachmentKind, vaultPath: safeVaultPath(entry.vaultPath) });
  }
  return out;
}

export function chatPath(id: string): string {
  return `${CHAT_FOLDER}/${slug(id, 96)}.md`;
}

// ---------------------------------------------------------------- format

const MARKER_START = '<!-- tessel:attachments ';
const MARKER_END = ' -->';

/** The attachment marker; "--" and ">" are escaped so the JSON can never end the comment. */
export function attachmentMarker(refs: AttachmentRef[]): string {
  const json = JSON.stringify(refs).replace(/--/g, '\\u002d\\u002d').replace(/>/g, '\\u003e');
  return `${MARKER_START}${json}${MARKER_END}`;
}

export function formatChat(chat: ChatRecord): string {
  const lines = ['---', 'tags: [chat, alderplus]', `title: ${JSON.stringify(chat.title)}`, `units: [${chat.units.join(', ')}]`];
  lines.push(`created: ${chat.created}`, `updated: ${chat.updated}`, `turns: ${chat.turns.length}`);
  if (isProjectId(chat.project)) lines.push(`project: ${chat.project}`);
  const folder = safeProjectFolder(chat.projectFolder);
  if (folder) lines.push(`project_folder: ${JSON.stringify(folder)}`);
  if (chat.pinned) lines.push('pinned: true');
  if (chat.named) lines.push('named: true');
  lines.push('generated_by: tessel-ai', '---', '', `# ${chat.title}`, '');
  for (const turn of chat.turns) {
    lines.push(turn.role === 'user' ? '## You' : '## Pim', '');
    const refs = turn.role === 'user' ? cleanAttachments(turn.attachments) : [];
    if (refs.length) lines.push(attachmentMarker(refs), '');
    lines.push(clip(turn.text, TURN_LIMIT), '');
  }
  return `${lines.join('\n')}\n`;
}

// ---------------------------------------------------------------- parse

function readMarker(text: string): { refs: AttachmentRef[] | null; rest: string } {
  const start = text.indexOf(MARKER_START);
  if (start < 0) return { refs: null, rest: text };
  const end = text.indexOf(MARKER_END, start + MARKER_START.length);
  if (end < 0) return { refs: null, rest: text };
  try {
    const refs = cleanAttachments(parseJson(text.slice(start + MARKER_START.length, end), 4));
    return { refs, rest: text.slice(0, start) + text.slice(end + MARKER_END.length) };
  } catch {
    return { refs: null, rest: text };
  }
}

export function parseChat(fileName: string, text: string): ChatRecord {
  const id = fileName.replace(/\.md$/, '');
  const values = rawFrontMatter(text.replace(/\r\n?/g, '\n'));
  const body = withoutFrontMatter(text);
  const turns: ChatTurn[] = [];
  let current: { role: 'user' | 'assistant'; lines: string[] } | null = null;
  let heading: string | undefined;
  const flush = () => {
    if (!current || turns.length >= TURNS_KEPT) return;
    const raw = current.lines.join('\n');
    if (current.role === 'user') {
      const { refs, rest } = readMarker(raw);
      const turnText = rest.trim();
      if (turnText === '' && !refs?.length) return;
      turns.push(refs?.length ? { role: 'user', text: turnText, attachments: refs } : { role: 'user', text: turnText });
    } else {
      const turnText = raw.trim();
      if (turnText) turns.push({ role: 'assistant', text: turnText });
    }
  };
  for (const line of body.split('\n')) {
    const h = /^##\s+(.*)$/.exec(line);
    const name = h ? h[1].trim().toLowerCase() : '';
    if (h && (name === 'you' || name === 'pim' || name === 'assistant')) {
      flush();
      current = { role: name === 'you' ? 'user' : 'assistant', lines: [] };
      continue;
    }
    if (!current) {
      if (heading === undefined) {
        const top = /^# +(.+)$/.exec(line);
        if (top) heading = top[1].trim();
      }
      continue;
    }
    current.lines.push(line);
  }
  flush();
  const project = values.get('project');
  return {
    id,
    title: stringValue(values.get('title')) || heading || id,
    units: listValue(values.get('units')).map((u) => u.toUpperCase()),
    created: values.get('created') ?? '',
    updated: values.get('updated') ?? '',
    turns,
    project: isProjectId(project) ? project : null,
    projectFolder: safeProjectFolder(stringValue(values.get('project_folder'))),
    pinned: values.get('pinned') === 'true',
    named: values.get('named') === 'true',
  };
}

export function summaryOf(chat: ChatRecord, path: string): ChatSummary {
  const first = chat.turns.find((t) => t.role === 'user' && t.text.trim() !== '');
  return {
    id: chat.id,
    path,
    title: chat.title,
    units: chat.units,
    created: chat.created,
    updated: chat.updated,
    turns: chat.turns.length,
    preview: first ? clip(plainText(first.text), PREVIEW_LIMIT) : '',
    project: chat.project,
    projectFolder: chat.projectFolder,
    pinned: chat.pinned,
    named: chat.named,
  };
}

// ---------------------------------------------------------------- store

async function readAll(): Promise<Array<{ summary: ChatSummary; text: string }>> {
  const out: Array<{ summary: ChatSummary; text: string }> = [];
  for (const entry of await listFolder(CHAT_FOLDER)) {
    const path = `${CHAT_FOLDER}/${entry.name}`;
    try {
      const text = await readFile(path);
      out.push({ summary: summaryOf(parseChat(entry.name, text), path), text });
    } catch (error) {
      // an unreadable chat is left out of the list
      reportError('reading a saved chat', error);
    }
  }
  return out.sort((a, b) => (a.summary.updated < b.summary.updated ? 1 : a.summary.updated > b.summary.updated ? -1 : 0));
}

export async function listChats(): Promise<ChatSummary[]> {
  return (await readAll()).map((c) => c.summary);
}

function terms(query: string): string[] | null {
  const q = collapse(query).toLowerCase();
  return q.length < 2 ? null : q.split(' ');
}

function summaryMatches(s: ChatSummary, words: string[]): boolean {
  const hay = `${s.title} ${s.units.join(' ')} ${s.preview}`.toLowerCase();
  return words.every((w) => hay.includes(w));
}

export function filterChats(list: ChatSummary[], query: string): ChatSummary[] {
  const words = terms(query);
  return words ? list.filter((s) => summaryMatches(s, words)) : list;
}

export async function searchChats(query: string): Promise<ChatSummary[]> {
  const all = await readAll();
  const words = terms(query);
  if (!words) return all.map((c) => c.summary);
  const out = all.filter((c) => summaryMatches(c.summary, words)).map((c) => c.summary);
  for (const c of all) {
    if (out.includes(c.summary)) continue;
    const text = c.text.toLowerCase();
    if (words.every((w) => text.includes(w))) out.push(c.summary);
  }
  return out;
}

export async function readChat(id: string): Promise<ChatRecord> {
  const path = chatPath(id);
  return parseChat(path.slice(CHAT_FOLDER.length + 1), await readFile(path));
}

export async function saveChat(chat: ChatRecord): Promise<string> {
  refuseInIncognito();
  const path = chatPath(chat.id);
  await writeFile(path, formatChat({ ...chat, turns: chat.turns.slice(-TURNS_KEPT) }));
  return path;
}

export async function deleteChat(id: string): Promise<void> {
  refuseInIncognito();
  await removeFile(chatPath(id));
}
