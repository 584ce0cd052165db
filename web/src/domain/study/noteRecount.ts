// A count of notes on screen outside Brain (Settings' notes card, Pim's empty
// chat) reads the folder again while it is shown, the way Brain lists it on
// opening: notes dropped in by another program or written by this page are
// counted without Brain being opened first.
import { useEffect } from 'react';
import { FRESH_MS } from '@/domain/notes/vaultIndex';
import { onNotesStale, recountNotes } from '@/domain/notes';

function recount(): void {
  recountNotes().catch((error: unknown) => console.warn('counting the notes failed', error));
}

/**
 * While `active`: counts on mounting, after any write of this page, when the
 * window comes back into focus, and every FRESH_MS while the window is shown.
 * The count reaches the study store through its count listener.
 */
export function useNotesRecount(active: boolean): void {
  useEffect(() => {
    if (!active) return undefined;
    let queued: ReturnType<typeof setTimeout> | undefined;
    // Writes come in bursts (a dump of several notes): one count after them.
    const soon = () => {
      clearTimeout(queued);
      queued = setTimeout(recount, 250);
    };
    recount();
    const stopStale = onNotesStale(soon);
    const onFocus = () => soon();
    window.addEventListener('focus', onFocus);
    const timer = setInterval(() => {
      if (document.visibilityState !== 'hidden') recount();
    }, FRESH_MS);
    return () => {
      clearTimeout(queued);
      clearInterval(timer);
      stopStale();
      window.removeEventListener('focus', onFocus);
    };
  }, [active]);
}
