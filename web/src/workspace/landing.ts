// An empty address lands on Today. Settled before the first render, the frame
// renders once, on Today; left to the router's catch-all, the whole frame
// rendered again with the redirect before the first paint.

/** The address to use in place of the window's, or null to keep it. */
export function landingHash(hash: string): string | null {
  return hash === '' || hash === '#' || hash === '#/' ? '#/today' : null;
}

/** Replaces an empty address with Today's, leaving no history entry (as the catch-all's redirect does). */
export function settleLanding(location: Location = window.location, history: History = window.history): void {
  const hash = landingHash(location.hash);
  if (hash !== null) history.replaceState(history.state, '', `${location.pathname}${location.search}${hash}`);
}
