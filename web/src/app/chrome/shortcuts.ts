import { useEffect, useRef } from 'react';

export interface ShortcutActions {
  find: () => void;
  assistant: () => void;
  newTab: () => void;
  tab: (position: number) => void;
}

/** Cmd or Ctrl without Alt: K Find, J assistant, T new tab, 1-9 a tab. */
export function useShellShortcuts(actions: ShortcutActions): void {
  const ref = useRef(actions);
  ref.current = actions;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
      const key = e.key.toLowerCase();
      if (key === 'k') ref.current.find();
      else if (key === 'j') ref.current.assistant();
      else if (key === 't') ref.current.newTab();
      else if (/^[1-9]$/.test(key)) ref.current.tab(Number(key));
      else return;
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
