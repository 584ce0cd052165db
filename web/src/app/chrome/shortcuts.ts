import { useEffect, useRef } from 'react';

export interface ShortcutActions {
  find: () => void;
  assistant: () => void;
  newTab: () => void;
  tab: (position: number) => void;
}

// Find's palette is told apart by its result list; it is a modal dialog too.
const isFind = (dialog: Element) => dialog.querySelector('#find-results') !== null;

/**
 * Whether a key may act: while a modal dialog is open it holds the student's
 * attention (a send confirmation waits on an answer), so nothing opens over
 * it, and only Find's own key may close Find.
 */
export function shortcutAllowed(key: string, root: ParentNode = document): boolean {
  const modals = [...root.querySelectorAll('[aria-modal="true"]')];
  if (modals.length === 0) return true;
  return key === 'k' && modals.every(isFind);
}

/** Cmd or Ctrl without Alt: K Find, J assistant, T new tab, 1-9 a tab. */
export function useShellShortcuts(actions: ShortcutActions): void {
  const ref = useRef(actions);
  ref.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      if (!/^([kjt]|[1-9])$/.test(key)) return;
      e.preventDefault();
      if (!shortcutAllowed(key)) return;
      if (key === 'k') ref.current.find();
      else if (key === 'j') ref.current.assistant();
      else if (key === 't') ref.current.newTab();
      else ref.current.tab(Number(key));
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
