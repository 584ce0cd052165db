// The send preview, read off the request that is about to go: every item the
// dialog lists is measured on the body itself, so what the student agrees to
// is what is sent, in its true size.
import type { SendItem } from '@/domain/ai/policy/sendConfirmation';
import { INSTRUCTIONS_HEADING, type Block, type OutputMessage, type PlacedPart } from '@/domain/ai/prompt/builder';
import type { Fence } from '@/domain/ai/prompt/fence';

export interface SentRequest {
  /** The system prompt's text as it goes out. */
  system: string;
  messages: readonly OutputMessage[];
  parts: readonly PlacedPart[];
  fence: Fence;
  /** The scope material's items, each naming the fenced block it stands for. */
  scopeItems?: readonly SendItem[];
  /** The project's instructions, when the system prompt carries them. */
  instructions?: string;
  /** How many artifacts the listing in the question's context names. */
  artifacts?: number;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** The text between a fenced block's two marker lines; the whole text when it is not fenced. */
function fencedInner(data: string, nonce: string): string {
  const first = data.indexOf('\n');
  if (!data.startsWith('<<<') || first < 0 || !data.slice(0, first).endsWith(` ${nonce}`)) return data;
  const last = data.lastIndexOf('\n');
  const closes = last > first && data.slice(last + 1).endsWith(`${nonce}>>>`);
  return closes ? data.slice(first + 1, last) : data.slice(first + 1);
}

/** The inner text of the block called `name` inside a longer text, or null when it is not there. */
function blockIn(haystack: string, fence: Fence, name: string): string | null {
  const mark = fence.label(name);
  const open = `<<<${mark} ${fence.nonce}\n`;
  const at = haystack.indexOf(open);
  if (at < 0) return null;
  const start = at + open.length;
  const end = haystack.indexOf(`\n${mark} ${fence.nonce}>>>`, start);
  // A block cut by the material's budget runs to the end of the text.
  return haystack.slice(start, end < 0 ? haystack.length : end);
}

function blockOf(request: SentRequest, part: PlacedPart): Block | string | null {
  const m = request.messages[part.message];
  if (!m) return null;
  if (part.block === null) return typeof m.content === 'string' ? m.content : null;
  return Array.isArray(m.content) ? (m.content[part.block] ?? null) : null;
}

/** The characters a block carries to the model: its text, a document's text inside its fence, none for an image. */
function blockText(block: Block | string | null, nonce: string): string {
  if (block === null) return '';
  if (typeof block === 'string') return block;
  if (block.type === 'text') return text(block.text);
  if (block.type === 'document') {
    const source = block.source as Record<string, unknown> | undefined;
    return source?.type === 'text' ? fencedInner(text(source.data), nonce) : '';
  }
  return '';
}

const count = (n: number, one: string, many: string) => (n === 1 ? one : many.replace('{n}', String(n)));

/** The send preview's items for a request, in the order the dialog lists them. */
export function sentItems(request: SentRequest): SendItem[] {
  const nonce = request.fence.nonce;
  const question: SendItem[] = [];
  const pages: SendItem[] = [];
  const files: SendItem[] = [];
  let pictures = 0;
  let earlier = 0;
  const memory: SendItem[] = [];
  const projectMemory: SendItem[] = [];
  let artifactChars = 0;

  for (const part of request.parts) {
    const block = blockOf(request, part);
    const tag = part.tag;
    switch (tag.kind) {
      case 'question':
        question.push({ kind: 'question', label: 'Your question', chars: blockText(block, nonce).length });
        break;
      case 'turn':
        earlier += blockText(block, nonce).length;
        break;
      case 'page': {
        const inner = blockText(block, nonce);
        const heading = `\n\n${tag.notesHeading}\n`;
        const at = tag.notesHeading ? inner.lastIndexOf(heading) : -1;
        const notes = at < 0 ? 0 : inner.length - (at + heading.length);
        pages.push({ kind: tag.slide ? 'slide' : 'context', label: tag.label, chars: inner.length - notes });
        if (notes > 0) pages.push({ kind: 'notes', label: `Your notes, with ${tag.label}`, chars: notes });
        break;
      }
      case 'file': {
        const isObject = typeof block === 'object' && block !== null;
        const isPdf = isObject && block.type === 'document' && (block.source as Record<string, unknown> | undefined)?.type === 'base64';
        files.push({ kind: 'file', label: tag.name, chars: isPdf ? (tag.textChars ?? 0) : blockText(block, nonce).length });
        break;
      }
      case 'picture':
        pictures += 1;
        break;
      case 'memory':
        memory.push({ kind: 'notes', label: count(tag.notes, '1 saved memory note', '{n} saved memory notes'), chars: blockText(block, nonce).length });
        break;
      case 'project-memory':
        projectMemory.push({
          kind: 'context',
          label: count(tag.points, "1 point from this project's memory", "{n} points from this project's memory"),
          chars: blockText(block, nonce).length,
        });
        break;
      case 'context-text':
        artifactChars += blockIn(blockText(block, nonce), request.fence, 'ARTIFACTS')?.length ?? 0;
        break;
    }
  }

  const scope: SendItem[] = [];
  for (const item of request.scopeItems ?? []) {
    const inner = item.block ? blockIn(request.system, request.fence, item.block) : null;
    if (inner === null) continue;
    scope.push({ kind: item.kind, label: item.label, chars: inner.length });
  }

  const extras: SendItem[] = [];
  const instructions = (request.instructions ?? '').trim();
  if (instructions && request.system.includes(`${INSTRUCTIONS_HEADING}\n${instructions}`)) {
    extras.push({ kind: 'context', label: 'Your project instructions', chars: instructions.length });
  }
  extras.push(...projectMemory);
  if (artifactChars > 0) {
    const n = request.artifacts ?? 0;
    extras.push({ kind: 'context', label: n === 1 ? 'The artifact Pim made in this chat' : `The ${n} artifacts Pim made in this chat`, chars: artifactChars });
  }

  const shown: SendItem[] = [...question, ...scope, ...pages, ...files];
  for (let i = 1; i <= pictures; i += 1) shown.push({ kind: 'file', label: pictures === 1 ? 'Attached picture' : `Attached picture ${i}`, chars: 0 });
  if (earlier > 0) shown.push({ kind: 'context', label: 'Earlier in this chat', chars: earlier });
  shown.push(...memory);
  shown.push(...extras.filter((e) => e.chars > 0));
  return shown;
}
