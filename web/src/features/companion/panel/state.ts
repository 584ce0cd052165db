// The companion panel's state: what the workspace last sent, and what the
// student has under way here (composer, held files, a picked window). The
// transitions are one pure function; the hook around it sends the events.
import type { ReferenceRecord } from '@/domain/references/records';
import { DEFAULT_APPEARANCE, DEFAULT_CHAT, DEFAULT_DESK, DEFAULT_NEXT_UP } from '@/domain/companion/bridge';
import type { Appearance, ChatMirror, DeskMirror, DropSide, Held, NextUpSnapshot, SaidLine } from '@/domain/companion/bridge';

export const MAX_HELD = 4;
export const CAPTURE_QUESTION = 'Explain what is in this window.';
export const ASKING_OFF_DROP = 'That file was not attached, because asking is off here. Drop it again to file it.';
/** Due items closer than this are drawn as urgent, overdue ones included. */
export const URGENT_MS = 48 * 3_600_000;

export type PanelChoice = 'due' | 'chat' | 'refs';

export interface PanelState {
  snapshot: NextUpSnapshot;
  chat: ChatMirror;
  desk: DeskMirror;
  said: SaidLine | null;
  view: 'chat' | 'refs';
  choice: PanelChoice | null;
  pasting: boolean;
  text: string;
  capture: string | null;
  held: Held[];
  docked: boolean;
  drag: DropSide | null;
  appearance: Appearance;
}

export const INITIAL_PANEL: PanelState = {
  snapshot: DEFAULT_NEXT_UP,
  chat: DEFAULT_CHAT,
  desk: DEFAULT_DESK,
  said: null,
  view: 'chat',
  choice: null,
  pasting: false,
  text: '',
  capture: null,
  held: [],
  docked: false,
  drag: null,
  appearance: DEFAULT_APPEARANCE,
};

export type PanelAction =
  | { type: 'snapshot'; snapshot: NextUpSnapshot }
  | { type: 'chat'; chat: ChatMirror }
  | { type: 'desk'; desk: DeskMirror }
  | { type: 'said'; said: SaidLine | null }
  | { type: 'docked'; docked: boolean }
  | { type: 'drag'; side: DropSide | null }
  | { type: 'appearance'; appearance: Appearance }
  | { type: 'text'; text: string }
  | { type: 'capture'; capture: string | null }
  | { type: 'hold'; held: Held }
  | { type: 'unhold'; token: string }
  | { type: 'release-held' }
  | { type: 'sent' }
  | { type: 'back'; text: string; capture: string | null; files?: Held[] }
  | { type: 'capture-sent' }
  | { type: 'noted' }
  | { type: 'paste-start' }
  | { type: 'paste-done' }
  | { type: 'paste-failed'; text: string }
  | { type: 'toggle-refs' }
  | { type: 'choose'; choice: PanelChoice };

/** The docked board's right-hand panel: the student's choice, else the chat while a request runs. */
export function shownPanel(state: Pick<PanelState, 'choice' | 'chat'>): PanelChoice {
  return state.choice ?? (state.chat.pending ? 'chat' : 'due');
}

export function panelReducer(state: PanelState, action: PanelAction): PanelState {
  switch (action.type) {
    case 'snapshot':
      return { ...state, snapshot: action.snapshot };
    case 'chat':
      return { ...state, chat: action.chat };
    case 'desk':
      return { ...state, desk: action.desk };
    case 'said':
      return { ...state, said: action.said };
    case 'docked':
      return { ...state, docked: action.docked };
    case 'drag':
      return { ...state, drag: action.side };
    case 'appearance':
      return { ...state, appearance: action.appearance };
    case 'text':
      return { ...state, text: action.text };
    case 'capture':
      return { ...state, capture: action.capture };
    case 'hold': {
      const rest = state.held.filter((h) => h.token !== action.held.token);
      return { ...state, held: [...rest, action.held].slice(-MAX_HELD), said: null };
    }
    case 'unhold':
      return { ...state, held: state.held.filter((h) => h.token !== action.token) };
    case 'release-held':
      return { ...state, held: [] };
    case 'sent':
      return { ...state, said: null, held: [], choice: 'chat', text: '' };
    case 'back': {
      // What the student typed since goes on below the words handed back.
      const typed = state.text.trim();
      const text = action.text && typed ? `${action.text}\n${state.text}` : action.text || state.text;
      // Files handed back are held again as the newest, as the native hold has them.
      const back = action.files ?? [];
      const tokens = new Set(back.map((f) => f.token));
      const held = [...state.held.filter((h) => !tokens.has(h.token)), ...back].slice(-MAX_HELD);
      return { ...state, text, capture: state.capture ?? action.capture, held };
    }
    case 'capture-sent':
      return { ...state, choice: 'chat', capture: null, text: '' };
    case 'noted':
      return { ...state, said: null, text: '' };
    case 'paste-start':
      return { ...state, said: null, pasting: true };
    case 'paste-done':
      return { ...state, pasting: false, view: 'refs', choice: 'refs' };
    case 'paste-failed':
      return { ...state, pasting: false, said: { text: action.text, bad: true } };
    case 'toggle-refs':
      return { ...state, view: state.view === 'refs' ? 'chat' : 'refs', choice: shownPanel(state) === 'refs' ? 'chat' : 'refs' };
    case 'choose':
      return { ...state, choice: action.choice };
  }
}

/** The references of the unit the desk files under. */
export function shownReferences(desk: DeskMirror): ReferenceRecord[] {
  return (desk.refs as ReferenceRecord[]).filter((r) => r && typeof r === 'object' && r.unit === desk.unit);
}

export function isUrgent(at: string, now: Date): boolean {
  const ms = Date.parse(at);
  return Number.isFinite(ms) && ms - now.getTime() < URGENT_MS;
}

export function greeting(now: Date, name: string | null): string {
  const hour = now.getHours();
  const part = hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';
  return name ? `${part}, ${name}` : part;
}
