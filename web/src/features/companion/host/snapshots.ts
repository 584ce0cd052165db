// What the workspace sends the persona windows: the next-up snapshot of the
// student's day and the mirror of the conversation. Both are plain functions
// of the study data and the chat, so the host only decides when to send.
import type { ChatMessage, Pending } from '@/domain/assistant/conversation/conversation';
import { cardQuestion } from '@/domain/assistant/tools/proposals';
import { classesIn, type ClassSource } from '@/domain/calendars/classes';
import { routes } from '@/platform/routes/routes';
import { isoDate, sameDay } from '@/ui/dates';
import { blockTime, readTime, type SnapshotAssessment, type SnapshotBlock, type SnapshotEvent } from '@/domain/companion/snapshot';
import { homeOfferCard } from '@/domain/companion/texts';
import type { ChatMirror, DayItem, DueItem, MirroredMessage, NextUpItem, NextUpSnapshot } from '@/domain/companion/bridge';
import { isSetupMessage } from '@/domain/ai/setupCheck';

/** A class counts as next up from when it starts up to this far ahead. */
export const CLASS_AHEAD_MS = 90 * 60_000;
/** How many messages of the conversation the popover sees. */
export const MIRRORED_MESSAGES = 12;
export const DUE_SHOWN = 6;

export type HostClass = SnapshotEvent;

export interface HostAssessment extends SnapshotAssessment {
  weight: number | null;
}

export type HostBlock = Omit<SnapshotBlock, 'id'>;

export interface NextUpInput {
  today: Date;
  clock: Date;
  name: string | null | undefined;
  syncing: boolean;
  events: ClassSource<HostClass>;
  assessments: readonly HostAssessment[];
  blocks: readonly HostBlock[];
  classRoute(cls: HostClass, at: Date): string;
}

const iso = (ms: number) => new Date(ms).toISOString();

/** The classes of a day, with their start and end read, earliest first. */
function classesOn(day: Date, events: ClassSource<HostClass>): Array<{ cls: HostClass; start: number; end: number }> {
  const out: Array<{ cls: HostClass; start: number; end: number }> = [];
  const from = new Date(day.getFullYear(), day.getMonth(), day.getDate());
  const to = new Date(day.getFullYear(), day.getMonth(), day.getDate() + 1);
  for (const cls of classesIn(events, from.getTime(), to.getTime())) {
    if (cls.allDay) continue;
    const start = readTime(cls.start);
    const end = readTime(cls.end);
    if (start === null || end === null || !sameDay(new Date(start), day)) continue;
    out.push({ cls, start, end: Math.max(start, end) });
  }
  return out.sort((a, b) => a.start - b.start);
}

function firstName(name: string | null | undefined): string | null {
  const word = typeof name === 'string' ? name.trim().split(/\s+/)[0] : '';
  return word ? word : null;
}

function nextItem(input: NextUpInput): NextUpItem | null {
  const now = input.today.getTime();
  for (const { cls, start } of classesOn(input.today, input.events)) {
    if (start < now || start - now > CLASS_AHEAD_MS) continue;
    return { kind: 'class', title: cls.title, unit: cls.unit || null, where: cls.where || null, at: iso(start), overdue: false, to: input.classRoute(cls, new Date(start)) };
  }
  const open = input.assessments
    .filter((a) => a.status === 'todo' || a.status === 'doing')
    .map((a) => ({ a, at: readTime(a.due) }))
    .filter((x): x is { a: HostAssessment; at: number } => x.at !== null);
  open.sort((x, y) => {
    const overdue = Number(y.at < now) - Number(x.at < now);
    if (overdue !== 0) return overdue;
    if (x.at !== y.at) return x.at - y.at;
    return (y.a.weight ?? 0) - (x.a.weight ?? 0);
  });
  const first = open[0];
  if (!first) return null;
  return { kind: 'assessment', title: first.a.name, unit: first.a.unit || null, where: null, at: iso(first.at), overdue: first.at < now, to: routes.deadlines(first.a.id) };
}

function dayItems(input: NextUpInput): DayItem[] {
  const items: Array<DayItem & { ms: number }> = [];
  for (const { cls, start, end } of classesOn(input.clock, input.events)) {
    items.push({ kind: 'class', title: cls.title, unit: cls.unit || null, where: cls.where || null, start: iso(start), end: iso(end), ms: start });
  }
  const date = isoDate(input.clock);
  for (const b of input.blocks) {
    if (b.date !== date) continue;
    const start = blockTime(b.date, b.start);
    const end = blockTime(b.date, b.end);
    if (start === null || end === null) continue;
    items.push({ kind: 'block', title: b.title, unit: b.unit || null, where: null, start: iso(start), end: iso(Math.max(start, end)), ms: start });
  }
  items.sort((a, b) => a.ms - b.ms);
  return items.map(({ ms: _ms, ...item }) => item);
}

function dueItems(assessments: readonly HostAssessment[]): DueItem[] {
  return assessments
    .filter((a) => a.due && a.status !== 'submitted' && a.status !== 'marked')
    .map((a) => ({ a, at: readTime(a.due) }))
    .filter((x): x is { a: HostAssessment; at: number } => x.at !== null)
    .sort((x, y) => x.at - y.at)
    .slice(0, DUE_SHOWN)
    .map(({ a, at }) => ({ title: a.name, unit: a.unit, at: iso(at), to: routes.deadlines(a.id) }));
}

export function nextUpSnapshot(input: NextUpInput): NextUpSnapshot {
  return {
    name: firstName(input.name),
    next: nextItem(input),
    loading: input.syncing,
    today: dayItems(input),
    due: dueItems(input.assessments),
  };
}

function mirrored(message: ChatMessage): MirroredMessage {
  switch (message.role) {
    case 'user':
      return { role: 'user', text: message.text, withImage: (message.images?.length ?? 0) > 0 };
    case 'ai':
      return message.saved ? { role: 'ai', text: message.text, streaming: message.streaming, saved: true } : { role: 'ai', text: message.text, streaming: message.streaming };
    case 'error':
      return { role: 'error', text: message.text, setup: isSetupMessage(message.text) };
    case 'proposal': {
      const p = message.proposal;
      const out: MirroredMessage = { role: 'proposal', text: cardQuestion(p).replace(/\?$/, ''), id: p.id, why: p.why, state: message.state };
      if (message.result !== undefined) out.result = message.result;
      if (message.error !== undefined) out.error = message.error;
      return out;
    }
  }
}

export interface MirrorInput {
  chat: readonly ChatMessage[];
  pending: Pending;
  live: boolean;
  incognito: boolean;
  offerOpen: boolean;
}

export function chatMirror({ chat, pending, live, incognito, offerOpen }: MirrorInput): ChatMirror {
  const messages = chat.slice(-MIRRORED_MESSAGES).map(mirrored);
  if (offerOpen) messages.push(homeOfferCard());
  return {
    messages,
    pending: pending ? { orb: pending.state === 'searching' ? 'searching' : 'working', label: pending.label } : null,
    live,
    incognito,
  };
}

/** An in-app route from a surface: "/" first, never "//". */
export function isAppRoute(to: unknown): to is string {
  return typeof to === 'string' && to.startsWith('/') && !to.startsWith('//');
}
