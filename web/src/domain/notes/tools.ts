// Bodies of the assistant's two note tools.
import { searchIndex } from './search';
import { getIndex, noteFromIndex } from './vaultIndex';

export interface ToolOutput {
  content: string;
  label: string;
}

const READ_LIMIT = 12_000;
const LINKS_LIMIT = 30;

function textInput(input: unknown, key: string): string {
  const value = input && typeof input === 'object' ? (input as Record<string, unknown>)[key] : undefined;
  return typeof value === 'string' ? value : '';
}

export async function searchNotesTool(input: unknown): Promise<ToolOutput> {
  const index = await getIndex();
  const hits = searchIndex(index, textInput(input, 'query'), 8);
  let content = JSON.stringify(hits.map(({ path, title, snippet }) => ({ path, title, snippet })));
  if (index.includeWarning) content += `\n\nvault_filter: ${index.includeWarning}`;
  const label = index.includeWarning && hits.length === 0 ? '0 notes, folder filter matches nothing' : `${hits.length} notes`;
  return { content, label };
}

export async function readNoteTool(input: unknown): Promise<ToolOutput> {
  const index = await getIndex();
  const note = noteFromIndex(index, textInput(input, 'path'));
  const record = index.notes.get(note.path);
  const linksTo: string[] = [];
  for (const raw of record?.rawLinks ?? []) {
    const target = note.links[raw];
    if (target && !linksTo.includes(target)) linksTo.push(target);
    if (linksTo.length >= LINKS_LIMIT) break;
  }
  const content = note.content.length > READ_LIMIT ? `${note.content.slice(0, READ_LIMIT)}…` : note.content;
  return {
    content: JSON.stringify({ path: note.path, title: note.title, content, links_to: linksTo }),
    label: note.title,
  };
}
