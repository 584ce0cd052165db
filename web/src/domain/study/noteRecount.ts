// A count of notes on screen outside Brain (Today's Notes tiles, Settings'
// notes card, Pim's empty chat) reads the folder again while it is shown, the
// way Brain lists it on opening: notes dropped in by another program or
// written by this page are counted without Brain being opened first.
import { useEffect } from 'react';
import { FRESH_MS } from '@/domain/notes/vaultIndex';
import { countHoldsFor, onNotesStale, recountNotes } from '@/domain/notes';

/** A floor under the wait between counts, so a clock that jumps cannot make them run back to back. */
const LEAST_WAIT_MS = 1_000;

/**
 * While `active`: counts on mounting, after any write of this page, when the
 * window comes back into focus, and whenever the last count may have gone out
 * of date (the index it came from past fresh) while the window is shown. The
 * count reaches the study store through its count listener.
 */
export function useNotesRecount(active: boolean): void {
  useEffect(() => {
    if (!active) return undefined;
    let stopped = false;
    let queued: ReturnType<typeof setTimeout> | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = (wait = countHoldsFor()) => {
      clearTimeout(timer);
      if (!stopped) timer = setTimeout(tick, Math.max(LEAST_WAIT_MS, wait));
    };
    const recount = () => {
      clearTimeout(timer);
      recountNotes()
        .catch((error: unknown) => console.warn('counting the notes failed', error))
        .finally(() => later());
    };
    function tick() {
      // A hidden window counts nothing; showing it again counts at once.
      if (document.visibilityState === 'hidden') later(FRESH_MS);
      else recount();
    }
    // Writes come in bursts (a dump of several notes): one count after them.
    const soon = () => {
      clearTimeout(queued);
      queued = setTimeout(recount, 250);
    };
    recount();
    const stopStale = onNotesStale(soon);
    const onFocus = () => soon();
    const onShown = () => {
      if (document.visibilityState !== 'hidden') soon();
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onShown);
    return () => {
      stopped = true;
      clearTimeout(queued);
      clearTimeout(timer);
      stopStale();
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onShown);
    };
  }, [active]);
}
