// A count of notes on screen outside Brain (Today's Notes tiles, Settings'
// notes card, Pim's empty chat) follows the folder: notes dropped in by
// another program or written by this page are counted without Brain being
// opened first. Where the folder's change feed says when something changed,
// nothing is counted until it does; only where no feed can follow the folder
// (a network drive, say) is it counted again on a timer.
import { useEffect } from 'react';
import { FRESH_MS } from '@/domain/notes/vaultIndex';
import { countFollowsChanges, countHoldsFor, onNotesStale, recountNotes } from '@/domain/notes';

/** A floor under the wait between counts, so a clock that jumps cannot make them run back to back. */
const LEAST_WAIT_MS = 1_000;

/** Changes come in bursts (a dump of several notes, a sync): one count after them. */
const GATHER_MS = 250;

const hidden = () => document.visibilityState === 'hidden';

/**
 * While `active`: counts on mounting, after any change to the folder (a write
 * of this page, or one its change feed reports), when the window comes back
 * into focus or is shown again, and, only when no feed follows the folder,
 * whenever the last count may have gone out of date. The count reaches the
 * study store through its count listener.
 */
export function useNotesRecount(active: boolean): void {
  useEffect(() => {
    if (!active) return undefined;
    let stopped = false;
    let queued: ReturnType<typeof setTimeout> | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const later = (wait = countHoldsFor()) => {
      clearTimeout(timer);
      if (stopped || countFollowsChanges()) return;
      timer = setTimeout(tick, Math.max(LEAST_WAIT_MS, wait));
    };
    const recount = () => {
      clearTimeout(timer);
      recountNotes()
        .catch((error: unknown) => console.warn('counting the notes failed', error))
        .finally(() => later());
    };
    function tick() {
      // A hidden window counts nothing; showing it again counts at once.
      if (hidden()) later(FRESH_MS);
      else recount();
    }
    const soon = () => {
      clearTimeout(queued);
      // A hidden window counts when it is shown again.
      if (!stopped && !hidden()) queued = setTimeout(recount, GATHER_MS);
    };
    recount();
    const stopStale = onNotesStale(soon);
    const onShown = () => {
      if (!hidden()) soon();
    };
    window.addEventListener('focus', soon);
    document.addEventListener('visibilitychange', onShown);
    return () => {
      stopped = true;
      clearTimeout(queued);
      clearTimeout(timer);
      stopStale();
      window.removeEventListener('focus', soon);
      document.removeEventListener('visibilitychange', onShown);
    };
  }, [active]);
}
