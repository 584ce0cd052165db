// The tool runner: carries out one tool call of the model behind the AI-policy
// guard. Canvas and note tool bodies belong to their features; this module
// decides what the model may see of their results.
import { isDesktop } from '@/platform/shell/core';
import { getAssessmentDetails, getAnnouncements, listAssessments, listModules, listUnits } from '@/domain/canvas/tools';
import { snapshot } from '@/domain/canvas/client';
import { CanvasError } from '@/domain/canvas/errors';
import { readFrontMatter } from '@/domain/notes/frontmatter';
import { getIndex } from '@/domain/notes/vaultIndex';
import { NotesError } from '@/domain/notes/errors';
import { readNoteTool, searchNotesTool } from '@/domain/notes/tools';
import { BLOCK_TEXT, blockReason, ruleOf, type PolicyContext } from '@/domain/ai/policy/aiPolicy';
import { ProposalError } from '@/domain/ai/claude/errors';
import { runProjectTool, type AskScope } from '../ask/neighbours';
import { ToolPolicyError } from '../scope/projectTools';
import { PROPOSAL_TOOL_NAMES } from './catalog';
import { cardQuestion, requireProposal } from './proposals';

export const DESKTOP_ONLY = 'Pim needs the Tessel desktop app';

/** A failure the model is shown as an error result. */
export class ToolError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ToolError';
  }
}

/** The failures tools raise themselves; the loop turns them into error results. */
export function isToolFailure(error: unknown): error is Error {
  return error instanceof ToolError || error instanceof ToolPolicyError || error instanceof CanvasError || error instanceof NotesError || error instanceof ProposalError;
}

export type ToolResult = [content: string, summary: string];

/** Throws the tool error for what is blocked, or returns. */
export function guard(context: PolicyContext, what: string): void {
  const reason = blockReason(context);
  if (reason) throw new ToolError(`${BLOCK_TEXT[reason]} ${what} is not available to the assistant. Tell the student it is off, and do not guess at what is in it.`);
}

const passes = (context: PolicyContext) => blockReason(context) === null;

const VAULT_FILTER = '\n\nvault_filter:';

/**
 * Drops the elements of a list result that fail; the summary's leading count
 * follows. A trailing folder-filter section stays as it was.
 */
export function filterResult([content, summary]: ToolResult, keep: (item: unknown) => boolean | Promise<boolean>): Promise<ToolResult> {
  return (async () => {
    const cut = content.indexOf(VAULT_FILTER);
    const head = cut < 0 ? content : content.slice(0, cut);
    const tail = cut < 0 ? '' : content.slice(cut);
    let list: unknown;
    try {
      list = JSON.parse(head);
    } catch {
      return [content, summary] as ToolResult;
    }
    if (!Array.isArray(list)) return [content, summary] as ToolResult;
    const kept: unknown[] = [];
    for (const item of list) if (await keep(item)) kept.push(item);
    if (kept.length === list.length) return [content, summary] as ToolResult;
    return [JSON.stringify(kept) + tail, summary.replace(/^\d+/, String(kept.length))] as ToolResult;
  })();
}

const field = (input: unknown, key: string): unknown => (input && typeof input === 'object' ? (input as Record<string, unknown>)[key] : undefined);
const unitOf = (value: unknown) => (typeof value === 'string' ? value.trim().toUpperCase() : '');

const OWN_FOLDERS = /^(Memory|Chats)\//;

/** The unit code that begins a notes path ("ABCD1234/..."), if any. */
export function pathUnit(path: string): string | null {
  const m = /^([A-Za-z]{4}\d{4})(\/|$)/.exec(path);
  return m ? m[1].toUpperCase() : null;
}

/** The codes of a note's front-matter "units" key: a bracketed list or one value. */
export function frontMatterUnits(text: string): string[] {
  const raw = readFrontMatter(text).units;
  if (raw === undefined) return [];
  const value = String(raw).trim();
  const items = value.startsWith('[') && value.endsWith(']') ? value.slice(1, -1).split(',') : [value];
  return items.map((s) => s.trim().replace(/^["']|["']$/g, '').trim().toUpperCase()).filter(Boolean);
}

async function noteText(path: string): Promise<string | null> {
  try {
    const index = await getIndex();
    const note = index.notes.get(path.trim().replace(/^\/+/, ''));
    return note ? note.text : null;
  } catch {
    return null;
  }
}

/** The units a note belongs to for the guard; null when its text cannot be read. */
async function noteUnits(path: string): Promise<string[] | null> {
  const units = new Set<string>();
  const lead = pathUnit(path);
  if (lead) units.add(lead);
  if (OWN_FOLDERS.test(path)) {
    const text = await noteText(path);
    if (text === null) return null;
    for (const u of frontMatterUnits(text)) units.add(u);
  }
  return [...units];
}

function guardUnits(units: string[], what: string): void {
  if (units.length === 0) guard({}, what);
  for (const unit of units) guard({ unit }, what);
}

/** Runs one tool call. Throws a tool failure the model should see, or any other error. */
export async function runTool(name: string, input: unknown, scope: AskScope = { kind: 'none' }, desktop: () => boolean = isDesktop): Promise<ToolResult> {
  if (!desktop()) throw new ToolError(DESKTOP_ONLY);
  if (scope.kind === 'project') {
    const result = await runProjectTool(name, input, scope);
    if (result) return result;
  }
  switch (name) {
    case 'list_units':
      return listUnits();
    case 'list_assessments': {
      const unit = unitOf(field(input, 'unit_code'));
      guard({ unit: unit || null }, "That unit's assessments");
      const result = await listAssessments((input ?? {}) as Record<string, unknown>);
      return filterResult(result, (item) => {
        const a = (item ?? {}) as { unit?: unknown; id?: unknown };
        const id = typeof a.id === 'string' ? a.id : null;
        return passes({ unit: unitOf(a.unit) || null, assessmentId: id, rule: ruleOf(id) });
      });
    }
    case 'get_assessment_details': {
      const id = typeof field(input, 'assessment_id') === 'string' ? (field(input, 'assessment_id') as string) : String(field(input, 'assessment_id') ?? '');
      let unit: string | null = null;
      try {
        unit = (await snapshot()).assessments.find((a) => a.id === id)?.unit ?? null;
      } catch {
        unit = null;
      }
      guard({ unit, assessmentId: id, rule: ruleOf(id) }, 'That assessment');
      return getAssessmentDetails((input ?? {}) as Record<string, unknown>);
    }
    case 'get_announcements':
      guard({ unit: unitOf(field(input, 'unit_code')) || null }, "That unit's announcements");
      return getAnnouncements((input ?? {}) as Record<string, unknown>);
    case 'list_modules':
      guard({ unit: unitOf(field(input, 'unit_code')) || null }, "That unit's modules");
      return listModules((input ?? {}) as Record<string, unknown>);
    case 'search_notes': {
      const out = await searchNotesTool(input);
      return filterResult([out.content, out.label], async (item) => {
        const path = String((item as { path?: unknown })?.path ?? '');
        const units = await noteUnits(path);
        if (units === null) return false;
        return units.length === 0 ? passes({}) : units.every((unit) => passes({ unit }));
      });
    }
    case 'read_note': {
      const path = String(field(input, 'path') ?? '');
      const units = await noteUnits(path);
      guardUnits(units ?? [], 'That note');
      const out = await readNoteTool(input);
      return [out.content, out.label];
    }
    default:
      break;
  }
  if (PROPOSAL_TOOL_NAMES.has(name)) {
    const proposal = requireProposal('', name, input);
    return ['Proposed. Waiting for the student: nothing has been created yet.', `offered: ${cardQuestion(proposal).replace(/\?$/, '')}`];
  }
  throw new ToolError(`Unknown tool ${name}`);
}
