// The keys of a session page's text fields: page turns, the manual stamp and
// the automatic stamp on Enter, plus each document's own page position.
import { useCallback, useRef, useState, type KeyboardEvent } from 'react';
import { autoStamp, insertStamp, stampKeyAction, stepPage, type Edit, type StampWord } from '@/domain/sessions/stamps';

export interface PagePosition {
  page: number;
  /** Null until the viewer reports it. */
  pages: number | null;
}

/** Each document path keeps its own page; a document seen for the first time opens on page 1. */
export function usePagePositions(path: string | null) {
  const [positions, setPositions] = useState<Record<string, PagePosition>>({});
  const current: PagePosition = (path && positions[path]) || { page: 1, pages: null };
  const update = useCallback(
    (change: Partial<PagePosition>) => {
      if (!path) return;
      setPositions((all) => {
        const was = all[path] ?? { page: 1, pages: null };
        const next = { ...was, ...change };
        if (next.pages !== null) next.page = Math.min(Math.max(next.page, 1), Math.max(next.pages, 1));
        return { ...all, [path]: next };
      });
    },
    [path],
  );
  return {
    ...current,
    setPage: (page: number) => update({ page }),
    setPages: (pages: number) => update({ pages }),
  };
}

export interface StampKeysOptions {
  word: StampWord;
  page: number;
  pages: number | null;
  setPage(page: number): void;
  autoStamp: boolean;
  /** Called with the field's new text after a stamp was written. */
  setText(text: string): void;
}

/** The field's key handler; pass it to a textarea's onKeyDown. */
export function useStampKeys(options: StampKeysOptions) {
  const latest = useRef(options);
  latest.current = options;
  return useCallback((event: KeyboardEvent<HTMLTextAreaElement>) => {
    const { word, page, pages, setPage, setText } = latest.current;
    const action = stampKeyAction({ ...event, isComposing: event.nativeEvent.isComposing }, pages);
    if (action === null || pages === null) return;
    const field = event.currentTarget;
    if (action === 'next' || action === 'previous') {
      event.preventDefault();
      setPage(stepPage(page, action === 'next' ? 1 : -1, pages));
      return;
    }
    let edit: Edit | null;
    if (action === 'stamp') edit = insertStamp(field.value, field.selectionStart, field.selectionEnd, word, page);
    else if (latest.current.autoStamp) edit = autoStamp(field.value, field.selectionStart, field.selectionEnd, word, page);
    else edit = null;
    if (edit === null) return;
    event.preventDefault();
    const { text, caret } = edit;
    setText(text);
    // The field takes its new value on the next render; the caret follows it there.
    requestAnimationFrame(() => {
      if (field.value === text) field.setSelectionRange(caret, caret);
    });
  }, []);
}
