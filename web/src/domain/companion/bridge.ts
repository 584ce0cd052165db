// The persona's event bridge: every "pim://" event and every persona command,
// wrapped once for the workspace, the orb and the popover. The workspace owns
// the data; the orb and the popover show what it sends and send back what the
// student does. Outside the desktop app every listener and emitter does
// nothing and the commands fall back to fixed answers.
import { emit, invoke, isDesktop, listen } from '@/platform/shell/core';

export type Home = 'notch' | 'orb' | 'menubar';
export type Placement = 'notch' | 'pill' | 'orb' | 'nothing';

export interface NotchStatus {
  home: Home;
  placement: Placement;
  notch: boolean;
  offer: boolean;
  docked: boolean;
  /** Whether a tray host shows the tray item on this desktop; absent reads as yes. */
  tray?: boolean;
}

/** A dropped file held for the assistant. */
export interface Held {
  token: string;
  name: string;
}

export type DropSide = 'file' | 'ask';

export interface NextUpItem {
  kind: 'class' | 'assessment';
  title: string;
  unit: string | null;
  where: string | null;
  at: string;
  overdue: boolean;
  to: string;
}

export interface DayItem {
  kind: 'class' | 'block';
  title: string;
  unit: string | null;
  where: string | null;
  start: string;
  end: string;
}

export interface DueItem {
  title: string;
  unit: string;
  at: string;
  to: string;
}

export interface NextUpSnapshot {
  name: string | null;
  next: NextUpItem | null;
  loading: boolean;
  today?: DayItem[];
  due?: DueItem[];
}

export const DEFAULT_NEXT_UP: NextUpSnapshot = { name: null, next: null, loading: true };

export type MirroredMessage =
  | { role: 'user'; text: string; withImage?: boolean }
  | { role: 'ai'; text: string; streaming?: boolean; saved?: boolean }
  | { role: 'error'; text: string; setup?: boolean }
  | {
      role: 'proposal';
      text: string;
      id: string;
      why?: string;
      state?: string;
      result?: string;
      error?: string;
      accept?: string;
    };

export interface ChatMirror {
  messages: MirroredMessage[];
  pending: { orb: 'working' | 'searching'; label: string } | null;
  live: boolean;
  incognito: boolean;
}

export const DEFAULT_CHAT: ChatMirror = { messages: [], pending: null, live: false, incognito: false };

export interface Question {
  text: string;
  deep?: boolean;
  files?: Held[];
  images?: string[];
}

export interface ProposalAnswer {
  id: string;
  answer: 'accept' | 'dismiss';
}

export type Look = 'ring' | 'braid' | 'shift';
export type Accent = 'navy' | 'teal' | 'moss' | 'violet';

export interface Appearance {
  look: Look;
  accent: Accent;
}

export const DEFAULT_APPEARANCE: Appearance = { look: 'ring', accent: 'navy' };

export interface DeskMirror {
  refs: unknown[];
  unit: string | null;
  session: string | null;
  source: 'page' | 'next' | 'deadline' | 'chosen' | 'none';
  units: string[];
  style: 'apa' | 'aglc';
  busy: boolean;
}

export const DEFAULT_DESK: DeskMirror = {
  refs: [],
  unit: null,
  session: null,
  source: 'none',
  units: [],
  style: 'apa',
  busy: false,
};

export type Intent =
  | { kind: 'open'; to: string }
  | { kind: 'home'; home: Home }
  | { kind: 'context'; unit: string | null }
  | { kind: 'capture'; text: string }
  | { kind: 'ref-add'; page: unknown }
  | { kind: 'ref-delete'; id: string }
  | { kind: 'ref-move'; id: string; by: -1 | 1 }
  | { kind: 'ref-note'; id: string; note: string }
  | { kind: 'ref-sheet' }
  | { kind: 'ref-fill' };

export interface SaidLine {
  text: string;
  bad?: boolean;
}

/** Every persona event by name. */
export const EVENTS = {
  home: 'pim://home',
  intent: 'pim://intent',
  dock: 'pim://dock',
  said: 'pim://said',
  dropped: 'pim://dropped',
  drag: 'pim://drag',
  nudge: 'pim://nudge',
  nextUp: 'pim://next-up',
  askNextUp: 'pim://ask-next-up',
  chat: 'pim://chat',
  question: 'pim://question',
  questionBack: 'pim://question-back',
  proposalAnswer: 'pim://proposal-answer',
  appearance: 'pim://appearance',
  desk: 'pim://desk',
} as const;

type Unsubscribe = () => void;
const noop: Unsubscribe = () => {};

// The popover's panel mounts when the window is first shown, a moment after
// the native half may already have sent it a drop, a line Pim said or the
// docking. From page load those are held here and handed, in order, to the
// first listener of each: a queue for what must not be lost, only the last
// value for a state.
const HELD_MOST = 32;
const QUEUED: readonly string[] = [EVENTS.dropped, EVENTS.said];
const LATEST: readonly string[] = [EVENTS.dock, EVENTS.drag];
const held = new Map<string, unknown[]>();
const claimed = new Set<string>();

export async function holdEarlyEvents(): Promise<void> {
  if (!isDesktop()) return;
  await Promise.all(
    [...QUEUED, ...LATEST].map((event) =>
      listen<unknown>(event, (e) => {
        if (claimed.has(event)) return;
        const list = held.get(event) ?? [];
        if (LATEST.includes(event)) list.length = 0;
        if (list.length < HELD_MOST) list.push(e.payload);
        held.set(event, list);
      }),
    ),
  );
}

function takeHeld(event: string): unknown[] {
  claimed.add(event);
  const list = held.get(event) ?? [];
  held.delete(event);
  return list;
}

async function on<T>(event: string, handler: (payload: T) => void, adjust: (payload: unknown) => T): Promise<Unsubscribe> {
  if (!isDesktop()) return noop;
  const stop = await listen<unknown>(event, (e) => handler(adjust(e.payload)));
  // Nothing can arrive between the listener's start and this: both run in one turn.
  for (const payload of takeHeld(event)) handler(adjust(payload));
  return stop;
}

const asIs = <T>(payload: unknown) => payload as T;

// Events without a payload call their handler with no argument at all.
async function onBare(event: string, handler: () => void): Promise<Unsubscribe> {
  if (!isDesktop()) return noop;
  return listen<unknown>(event, () => handler());
}

export const onHome = (handler: (status: NotchStatus) => void) => on(EVENTS.home, handler, asIs<NotchStatus>);
export const onIntent = (handler: (intent: Intent) => void) => on(EVENTS.intent, handler, asIs<Intent>);
/** Docked only for a payload that is exactly true. */
export const onDock = (handler: (docked: boolean) => void) => on(EVENTS.dock, handler, (p) => p === true);
export const onSaid = (handler: (line: SaidLine) => void) => on(EVENTS.said, handler, asIs<SaidLine>);
export const onDropped = (handler: (held: Held) => void) => on(EVENTS.dropped, handler, asIs<Held>);
/** "file" or "ask" while something is dragged over a half; null otherwise. */
export const onDrag = (handler: (side: DropSide | null) => void) =>
  on(EVENTS.drag, handler, (p) => (p === 'file' || p === 'ask' ? p : null));
export const onNudge = (handler: () => void) => onBare(EVENTS.nudge, handler);
export const onNextUp = (handler: (snapshot: NextUpSnapshot) => void) => on(EVENTS.nextUp, handler, asIs<NextUpSnapshot>);
export const onAskNextUp = (handler: () => void) => onBare(EVENTS.askNextUp, handler);
export const onChat = (handler: (chat: ChatMirror) => void) => on(EVENTS.chat, handler, asIs<ChatMirror>);
export const onQuestion = (handler: (question: Question) => void) => on(EVENTS.question, handler, asIs<Question>);
/** A question the workspace did not send, handed back to the box it was typed in. */
export const onQuestionBack = (handler: (question: Question) => void) => on(EVENTS.questionBack, handler, asIs<Question>);
export const onProposalAnswer = (handler: (answer: ProposalAnswer) => void) =>
  on(EVENTS.proposalAnswer, handler, asIs<ProposalAnswer>);
export const onAppearance = (handler: (appearance: Appearance) => void) =>
  on(EVENTS.appearance, handler, asIs<Appearance>);
export const onDesk = (handler: (desk: DeskMirror) => void) => on(EVENTS.desk, handler, asIs<DeskMirror>);

async function send(event: string, payload?: unknown): Promise<void> {
  if (!isDesktop()) return;
  try {
    await emit(event, payload);
  } catch (error) {
    console.warn(event, 'failed', error);
  }
}

export const emitNextUp = (snapshot: NextUpSnapshot) => send(EVENTS.nextUp, snapshot);
export const emitAskNextUp = () => send(EVENTS.askNextUp);
export const emitChat = (chat: ChatMirror) => send(EVENTS.chat, chat);
export const emitQuestion = (question: Question) => send(EVENTS.question, question);
export const emitQuestionBack = (question: Question) => send(EVENTS.questionBack, question);
export const emitProposalAnswer = (answer: ProposalAnswer) => send(EVENTS.proposalAnswer, answer);
export const emitAppearance = (appearance: Appearance) => send(EVENTS.appearance, appearance);
export const emitDesk = (desk: DeskMirror) => send(EVENTS.desk, desk);
export const emitIntent = (intent: Intent) => send(EVENTS.intent, intent);
export const emitSaid = (line: SaidLine) => send(EVENTS.said, line);

// Sends a command and never throws; a refusal becomes a console warning.
async function fire(name: string, args: Record<string, unknown> = {}): Promise<void> {
  if (!isDesktop()) return;
  try {
    await invoke(name, args);
  } catch (error) {
    console.warn(name, 'failed', error);
  }
}

export const showMain = () => fire('pim_show_main');
export const orbDrag = (dx: number, dy: number) => fire('pim_orb_drag', { dx, dy });
export const orbDrop = () => fire('pim_orb_drop');
export const popoverToggle = () => fire('pim_popover_toggle');
export const popoverClose = () => fire('pim_popover_close');
export const notchPublish = (content: unknown) => fire('pim_notch_publish', { content });
export const applyHome = () => fire('pim_apply_home');
export const homeOffer = () => fire('pim_home_offer');
export const dropForget = (token: string) => fire('pim_notch_drop_forget', { token });

/** The persona's status; null outside the app or when the command fails. */
export async function notchStatus(): Promise<NotchStatus | null> {
  if (!isDesktop()) return null;
  try {
    return await invoke<NotchStatus>('pim_notch_status', {});
  } catch {
    return null;
  }
}

/** The bytes of a held dropped file; the command's refusal propagates. */
export async function dropTake(token: string): Promise<ArrayBuffer> {
  if (!isDesktop()) throw new Error('Dropping a file needs the Tessel desktop app');
  return invoke<ArrayBuffer>('pim_notch_drop_take', { token });
}

/**
 * Holds a question's taken files again under their tokens; the tokens held
 * again (at most four, the last of them), none when they cannot come back.
 */
export async function dropGiveBack(tokens: readonly string[]): Promise<string[]> {
  if (!isDesktop() || tokens.length === 0) return [];
  try {
    const held = await invoke<unknown>('pim_notch_drop_give_back', { tokens: [...tokens] });
    return Array.isArray(held) ? held.filter((t): t is string => typeof t === 'string') : [];
  } catch {
    return [];
  }
}

/** The page record of the link on the clipboard; the command's refusal propagates. */
export async function refsFetch<T = unknown>(): Promise<T> {
  if (!isDesktop()) throw new Error('Paste link needs the Tessel desktop app');
  return invoke<T>('refs_fetch', {});
}

async function truth(name: string, args: Record<string, unknown>, onFailure: boolean): Promise<boolean> {
  if (!isDesktop()) return false;
  try {
    return (await invoke(name, args)) === true;
  } catch {
    return onFailure;
  }
}

/** True once copied; false outside the app or when the copy fails. */
export async function refsCopy(text: string): Promise<boolean> {
  if (!isDesktop()) return false;
  try {
    await invoke('refs_copy', { text });
    return true;
  } catch {
    return false;
  }
}

/** True when the ids were taken in; a failed seed counts as seeded. */
export const notifySeed = (ids: string[]) => truth('pim_notify_seed', { ids }, true);
export const notify = (id: string, title: string, body: string, now: number) =>
  truth('pim_notify', { id, title, body, now }, false);
export const screenStatus = () => truth('pim_screen_status', {}, false);

export async function screenRequest(): Promise<unknown> {
  if (!isDesktop()) return false;
  try {
    return await invoke('pim_screen_request', {});
  } catch {
    return false;
  }
}

/** A base64 PNG of the window the student picked; the command's refusal propagates. */
export async function screenCapture(): Promise<string> {
  if (!isDesktop()) throw new Error('Explain my screen needs the Tessel desktop app');
  return invoke<string>('pim_screen_capture', {});
}
