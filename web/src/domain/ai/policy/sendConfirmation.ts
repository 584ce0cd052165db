// The gate in front of every model call: the AI policy first, then (unless
// the student said not to ask again for the unit) the one registered dialog.
import { blockReason, type RuleLevel } from './aiPolicy';

export const SEND_ITEM_KINDS = {
  slide: 'Slide',
  notes: 'Notes',
  rubric: 'Rubric',
  draft: 'Draft',
  file: 'File',
  question: 'Question',
  context: 'Context',
} as const;
export type SendItemKind = keyof typeof SEND_ITEM_KINDS;

export interface SendItem {
  kind: SendItemKind;
  label: string;
  chars: number;
  /** The fenced block of the request the item stands for, when it has one. */
  block?: string;
}

export interface SendPreview {
  model: string;
  unit?: string | null;
  assessmentId?: string | null;
  /** The assessment's name, shown beside the unit. */
  assessmentName?: string | null;
  /** The assessment's rule, when the caller knows it. */
  rule?: RuleLevel | null;
  items: SendItem[];
  destination: 'Anthropic';
  totalChars: number;
  askEveryTime?: boolean;
}

const count = (n: number) => n.toLocaleString('en-AU');

/** How much of the request one item is, as the confirmation lists it. */
export function sizeText(item: SendItem): string {
  if (item.kind === 'file' && item.chars === 0) return 'Picture';
  return item.chars === 1 ? '1 character' : `${count(item.chars)} characters`;
}

export function totalText(preview: SendPreview): string {
  const n = preview.items.length;
  const m = preview.totalChars;
  return `${n === 1 ? '1 item' : `${count(n)} items`}, ${m === 1 ? '1 character' : `${count(m)} characters`}`;
}

export type ConfirmationHandler = (preview: SendPreview) => Promise<boolean>;

let handler: ConfirmationHandler | null = null;
const skipped = new Set<string>();

/** Registers the one dialog; the returned function unregisters it (only if it is still the one). */
export function registerConfirmationHandler(fn: ConfirmationHandler): () => void {
  handler = fn;
  return () => {
    if (handler === fn) handler = null;
  };
}

function unitCode(unit: string | null | undefined): string {
  return (unit ?? '').trim().toUpperCase();
}

/** "Don't ask again" for a unit, until the app quits. */
export function skipAskingFor(unit: string): void {
  const code = unitCode(unit);
  if (code) skipped.add(code);
}

export function skipsAskingFor(unit: string | null | undefined): boolean {
  return skipped.has(unitCode(unit));
}

/** Forgets the skip list (tests). */
export function resetSkipList(): void {
  skipped.clear();
}

/** Items with rounded, never negative sizes, and their total. */
export function sendPreview(base: Omit<SendPreview, 'items' | 'totalChars' | 'destination'>, items: SendItem[]): SendPreview {
  const clean = items.map((i) => ({ ...i, chars: Math.max(0, Math.round(Number.isFinite(i.chars) ? i.chars : 0)) }));
  return { ...base, destination: 'Anthropic', items: clean, totalChars: clean.reduce((n, i) => n + i.chars, 0) };
}

/** Whether the call may go: never when the policy blocks it, never without a dialog to ask. */
export async function confirmSend(preview: SendPreview): Promise<boolean> {
  if (blockReason({ unit: preview.unit, assessmentId: preview.assessmentId, rule: preview.rule }) !== null) return false;
  if (skipsAskingFor(preview.unit) && !preview.askEveryTime) return true;
  const ask = handler;
  if (!ask) return false;
  try {
    return (await ask(preview)) === true;
  } catch {
    return false;
  }
}
