// The companion panel's behaviour: it follows what the workspace sends,
// keeps what the student is doing here, and forwards every action to the
// workspace, which carries it out.
import { useCallback, useEffect, useMemo, useReducer, useRef } from 'react';
import { BLOCK_TEXT, blockReason, usePolicy, type BlockReason } from '@/domain/ai/policy/aiPolicy';
import { accentById, applyAccent } from '@/ui/theme/accent';
import {
  dropForget,
  emitAskNextUp,
  emitIntent,
  emitProposalAnswer,
  emitQuestion,
  notchStatus,
  onAppearance,
  onChat,
  onDesk,
  onDock,
  onDrag,
  onDropped,
  onNextUp,
  onQuestionBack,
  onSaid,
  popoverClose,
  refsFetch,
  showMain,
  type Intent,
} from '@/domain/companion/bridge';
import { themeOf } from '../figure/PersonaCanvas';
import { ASKING_OFF_DROP, CAPTURE_QUESTION, INITIAL_PANEL, panelReducer, type PanelChoice, type PanelState } from './state';

export interface PanelActions {
  setText(text: string): void;
  send(text: string, deep: boolean): void;
  unhold(token: string): void;
  setCapture(capture: string | null): void;
  sendCapture(): void;
  paste(): Promise<void>;
  note(): void;
  toggleReferences(): void;
  choose(choice: PanelChoice): void;
  chooseContext(unit: string | null): void;
  open(route: string): void;
  answer(id: string, accept: boolean): void;
  reference(intent: Extract<Intent, { kind: 'ref-delete' | 'ref-move' | 'ref-note' | 'ref-sheet' | 'ref-fill' }>): void;
}

export interface Panel {
  state: PanelState;
  actions: PanelActions;
  /** Why asking is off for the desk's unit, or null. */
  aiOff: BlockReason | null;
  aiOffText: string | null;
  allowed: boolean;
}

const PNG_PREFIX = 'data:image/png;base64,';

const messageOf = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : 'That link could not be read');

export function usePanel(): Panel {
  const [state, dispatch] = useReducer(panelReducer, INITIAL_PANEL);
  usePolicy();
  const aiOff = blockReason({ unit: state.desk.unit });
  const allowed = state.chat.live && aiOff === null;
  const latest = useRef({ state, allowed });
  latest.current = { state, allowed };

  useEffect(() => {
    let live = true;
    const subscriptions = [
      onNextUp((snapshot) => dispatch({ type: 'snapshot', snapshot })),
      onChat((chat) => dispatch({ type: 'chat', chat })),
      onDesk((desk) => dispatch({ type: 'desk', desk })),
      onSaid((said) => dispatch({ type: 'said', said })),
      onQuestionBack((q) => {
        if (!q || typeof q !== 'object') return;
        const picture = Array.isArray(q.images) ? q.images.find((i) => typeof i === 'string' && i.startsWith(PNG_PREFIX)) : undefined;
        const capture = picture ? picture.slice(PNG_PREFIX.length) : null;
        const words = typeof q.text === 'string' ? q.text : '';
        const files = Array.isArray(q.files) ? q.files.filter((f) => f && typeof f.token === 'string' && typeof f.name === 'string') : [];
        // The stand-in question of a bare picture is not something the student typed.
        dispatch({ type: 'back', text: capture && words === CAPTURE_QUESTION ? '' : words, capture, files });
      }),
      onDropped((held) => {
        if (!held || typeof held.token !== 'string') return;
        if (!latest.current.allowed) {
          void dropForget(held.token);
          dispatch({ type: 'said', said: { text: ASKING_OFF_DROP } });
          return;
        }
        dispatch({ type: 'hold', held });
      }),
      onAppearance((appearance) => dispatch({ type: 'appearance', appearance })),
      onDock((docked) => dispatch({ type: 'docked', docked })),
      onDrag((side) => dispatch({ type: 'drag', side })),
    ];
    // Listening first, then asking: the workspace answers with what it has.
    void Promise.all(subscriptions).then(() => {
      if (live) void emitAskNextUp();
    });
    void notchStatus().then((s) => live && s && dispatch({ type: 'docked', docked: s.docked === true }));
    return () => {
      live = false;
      for (const s of subscriptions) void s.then((stop) => stop());
    };
  }, []);

  // Files held for asking go back when asking stops being allowed.
  useEffect(() => {
    if (allowed || state.held.length === 0) return;
    for (const h of state.held) void dropForget(h.token);
    dispatch({ type: 'release-held' });
  }, [allowed, state.held]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') void popoverClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useDockedTheme(state.docked);
  useAccent(state.appearance.accent);

  const actions = useMemo<PanelActions>(
    () => ({
      setText: (text) => dispatch({ type: 'text', text }),
      send: (text, deep) => {
        const held = latest.current.state.held;
        dispatch({ type: 'sent' });
        void emitQuestion(held.length > 0 ? { text, deep, files: held } : { text, deep });
      },
      unhold: (token) => {
        dispatch({ type: 'unhold', token });
        void dropForget(token);
      },
      setCapture: (capture) => dispatch({ type: 'capture', capture }),
      sendCapture: () => {
        const { capture, text } = latest.current.state;
        if (!capture) return;
        dispatch({ type: 'capture-sent' });
        void emitQuestion({ text: text.trim() || CAPTURE_QUESTION, images: [`${PNG_PREFIX}${capture}`] });
      },
      paste: async () => {
        dispatch({ type: 'paste-start' });
        try {
          const page = await refsFetch();
          void emitIntent({ kind: 'ref-add', page });
          dispatch({ type: 'paste-done' });
        } catch (error) {
          dispatch({ type: 'paste-failed', text: messageOf(error) });
        }
      },
      note: () => {
        const text = latest.current.state.text.trim();
        if (!text) return;
        dispatch({ type: 'noted' });
        void emitIntent({ kind: 'capture', text });
      },
      toggleReferences: () => dispatch({ type: 'toggle-refs' }),
      choose: (choice) => dispatch({ type: 'choose', choice }),
      chooseContext: (unit) => void emitIntent({ kind: 'context', unit }),
      open: (to) => {
        void emitIntent({ kind: 'open', to });
        void showMain();
      },
      answer: (id, accept) => void emitProposalAnswer({ id, answer: accept ? 'accept' : 'dismiss' }),
      reference: (intent) => void emitIntent(intent),
    }),
    [],
  );

  return { state, actions, aiOff, aiOffText: aiOff ? BLOCK_TEXT[aiOff] : null, allowed };
}

/** The accent's colours for the page's theme, again whenever the theme changes. */
function useAccent(accent: string): void {
  useEffect(() => {
    const root = document.documentElement;
    const apply = () => applyAccent(root, accentById(accent), themeOf(root));
    apply();
    const watch = new MutationObserver(apply);
    watch.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    const media = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
    media?.addEventListener?.('change', apply);
    return () => {
      watch.disconnect();
      media?.removeEventListener?.('change', apply);
    };
  }, [accent]);
}

/** Under the notch the board is always dark; undocking gives the page its own theme back. */
function useDockedTheme(docked: boolean): void {
  const saved = useRef<string | null>(null);
  const force = useCallback(() => {
    const root = document.documentElement;
    if (root.getAttribute('data-theme') !== 'dark') root.setAttribute('data-theme', 'dark');
  }, []);
  useEffect(() => {
    if (!docked) return;
    const root = document.documentElement;
    saved.current = root.getAttribute('data-theme');
    force();
    const watch = new MutationObserver(force);
    watch.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    return () => {
      watch.disconnect();
      if (saved.current === null) root.removeAttribute('data-theme');
      else root.setAttribute('data-theme', saved.current);
    };
  }, [docked, force]);
}
