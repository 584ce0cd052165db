// Pure pieces of the chat UI: how saved chats group in the rail, how old a
// chat reads, where a citation points, and what the composer says.
import type { ChatSummary } from '@/domain/notes/memory';
import type { Project } from '@/domain/ai/projects/projectStore';
import type { PlacedCitation } from '@/domain/assistant/ask';
import type { Availability } from '@/domain/ai/dictation/dictationClient';
import type { ChatMessage, Pending } from '@/domain/assistant/conversation/conversation';
import { platformText } from '@/platform/platformWords';
import { SHORT_MONTHS } from '@/ui/dates';
import { routes } from '@/platform/routes/routes';

export const RAIL_KEY = 'tessel-pim-rail';
export const PANEL_WIDTH_KEY = 'tessel-pim-panel-width';
export const PANEL_MIN = 340;
export const PANEL_DEFAULT = 460;
export const TITLE_LIMIT = 80;
export const FOOTER = 'Pim can make mistakes. Check important details against Canvas and your unit outline.';
export const INCOGNITO_DELETE = 'Deleting waits until incognito is off';
export const NO_AI_HIDDEN = 'No-AI mode is on, so Pim is hidden.';

/** Waiting on an answer, or one still coming in: no new chat and no second question meanwhile. */
export function chatBusy(c: { pending: Pending; chat: readonly ChatMessage[] }): boolean {
  return c.pending !== null || c.chat.some((m) => m.role === 'ai' && m.streaming);
}

export interface ChatGroup {
  key: string;
  label: string;
  chats: ChatSummary[];
}

const newest = (chats: readonly ChatSummary[]) => chats.reduce((max, c) => (c.updated > max ? c.updated : max), '');

/** "Pinned" first, then one group per project (or none), newest group first. */
export function groupChats(chats: readonly ChatSummary[], projects: readonly Project[]): ChatGroup[] {
  const pinned = chats.filter((c) => c.pinned);
  const known = new Map(projects.map((p) => [p.id, p]));
  const byKey = new Map<string, ChatGroup>();
  for (const chat of chats) {
    if (chat.pinned) continue;
    const project = chat.project ? known.get(chat.project) : undefined;
    const key = chat.project ? `project:${chat.project}` : 'none';
    const label = chat.project ? (project ? project.name : 'Project') : 'Not in a project';
    let group = byKey.get(key);
    if (!group) byKey.set(key, (group = { key, label, chats: [] }));
    group.chats.push(chat);
  }
  const byNewest = (a: ChatGroup, b: ChatGroup) => (newest(b.chats) < newest(a.chats) ? -1 : newest(b.chats) > newest(a.chats) ? 1 : 0);
  const rest = [...byKey.values()].sort(byNewest);
  for (const g of rest) g.chats.sort((a, b) => (b.updated < a.updated ? -1 : b.updated > a.updated ? 1 : 0));
  return pinned.length ? [{ key: 'pinned', label: 'Pinned', chats: pinned }, ...rest] : rest;
}

/**
 * A chat's age, the one rule for every chat list: "just now" under a minute,
 * then minutes, hours and days, each rounded; a value that rounds up to the
 * next unit is said in that unit ("1 h ago", never "60 min ago"), and from 7
 * days on the day and short month.
 */
export function ageLabel(when: string | number, now: number): string {
  const then = typeof when === 'number' ? when : Date.parse(when);
  if (!Number.isFinite(then)) return '';
  const seconds = Math.max(0, (now - then) / 1000);
  if (seconds < 60) return 'just now';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.round(seconds / 3600);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.round(seconds / 86_400);
  if (days < 7) return `${days} d ago`;
  const d = new Date(then);
  return `${d.getDate()} ${SHORT_MONTHS[d.getMonth()]}`;
}

/** "Good morning" before 12, "Good afternoon" before 17, else "Good evening". */
export function greeting(hour: number, name?: string | null): string {
  const part = hour < 12 ? 'Good morning' : hour < 17 ? 'Good afternoon' : 'Good evening';
  const first = name?.trim().split(/\s+/)[0];
  return first ? `${part}, ${first}` : part;
}

/** Where a citation points: unit and week, then page, each left out when the title names it. */
export function citationWhere(c: Pick<PlacedCitation, 'title'> & { unit?: string | null; week?: number | null; page?: number | null }): string {
  const title = c.title ?? '';
  const lower = title.toLowerCase();
  const head: string[] = [];
  if (c.unit && !lower.includes(c.unit.toLowerCase())) head.push(c.unit.toUpperCase());
  if (c.week !== null && c.week !== undefined && !new RegExp(`\\bweek\\s*0?${c.week}\\b`, 'i').test(title)) head.push(`Week ${c.week}`);
  const parts = head.length ? [head.join(' ')] : [];
  if (c.page !== null && c.page !== undefined && !/\b(page|slide|p\.)\s*\d+/i.test(title)) parts.push(`page ${c.page}`);
  return parts.join(' · ');
}

export function citationLink(c: { unit?: string | null; week?: number | null }): string | null {
  if (!c.unit) return null;
  return c.week !== null && c.week !== undefined ? routes.unitWeeks(c.unit, c.week) : routes.unit(c.unit);
}

/** What the composer says instead of starting dictation; null when it can start. */
export function dictationProblem(availability: Availability): string | null {
  switch (availability) {
    case 'permission_denied':
      return platformText('Dictation needs microphone and speech recognition access. Turn them on for Tessel in System Settings, Privacy and Security.');
    case 'on_device_unavailable':
      return platformText('On-device dictation is not available on this Mac, and Tessel never sends your voice to a server to make up for it.');
    case 'restricted':
      return platformText('Dictation is restricted on this Mac.');
    case 'not_supported':
      return 'Dictation is not available in this build.';
    default:
      return null;
  }
}

/** The box's text while dictating: what was typed first, then each segment's latest text. */
export function dictatedText(prefix: string, segments: readonly { text: string }[]): string {
  const spoken = segments
    .map((s) => s.text.trim())
    .filter(Boolean)
    .join(' ');
  if (!spoken) return prefix;
  return prefix.trim() ? `${prefix.replace(/\s+$/, '')} ${spoken}` : spoken;
}

export function clock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(Math.floor(total / 60))}:${two(total % 60)}`;
}

export function plural(n: number, one: string, many: string): string {
  return `${n.toLocaleString('en-AU')} ${n === 1 ? one : many}`;
}

/** What the empty chat says Pim draws on; a part with nothing behind it is left out. */
export function infoLine(canvas: boolean, notes: number, noAi: number): string[] {
  const parts: string[] = [];
  if (canvas) parts.push('Reads your Canvas units');
  if (notes > 0) parts.push(`${plural(notes, 'note', 'notes')} in your folder`);
  if (noAi > 0) parts.push(`${plural(noAi, 'no-AI assessment', 'no-AI assessments')} respected`);
  return parts;
}

export function readRail(): boolean {
  try {
    return window.localStorage.getItem(RAIL_KEY) !== 'closed';
  } catch {
    return true;
  }
}

export function writeRail(open: boolean): void {
  try {
    window.localStorage.setItem(RAIL_KEY, open ? 'open' : 'closed');
  } catch {
    // a failed write is ignored, as for every local setting
  }
}

export function readPanelWidth(): number {
  try {
    const n = Number(window.localStorage.getItem(PANEL_WIDTH_KEY));
    return Number.isFinite(n) && n >= PANEL_MIN ? n : PANEL_DEFAULT;
  } catch {
    return PANEL_DEFAULT;
  }
}

export function writePanelWidth(px: number): void {
  try {
    window.localStorage.setItem(PANEL_WIDTH_KEY, String(Math.round(px)));
  } catch {
    // a failed write is ignored, as for every local setting
  }
}
