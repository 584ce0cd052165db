// The one way this front end keeps a value that several views follow: a
// zustand store. A value held in memory is the store's state; a value whose
// truth lives elsewhere (local storage, a map keyed by workspace) keeps its own
// reader and a change counter that is bumped after each change.
import { useStore } from 'zustand';
import { createStore, type StoreApi } from 'zustand/vanilla';

export { createStore, useStore, type StoreApi };

/** A store of a plain value, replaced whole on every set. */
export function valueStore<T>(initial: T): StoreApi<T> {
  return createStore<T>()(() => initial);
}

/** Counts changes to a value read elsewhere; follow it with `useStore(changes, read)`. */
export type Changes = StoreApi<number>;

export function createChanges(): Changes {
  return valueStore(0);
}

export function bump(changes: Changes): void {
  changes.setState((n) => n + 1, true);
}

/**
 * Keeps `start` running while the store has subscribers: it begins with the
 * first one and the stop it returns runs after the last one leaves.
 */
export function whileWatched<T>(store: StoreApi<T>, start: () => () => void): StoreApi<T> {
  const subscribe = store.subscribe;
  let watchers = 0;
  let stop: (() => void) | null = null;
  store.subscribe = (listener) => {
    if (watchers === 0) stop = start();
    watchers += 1;
    const off = subscribe(listener);
    let left = false;
    return () => {
      if (left) return;
      left = true;
      off();
      watchers -= 1;
      if (watchers === 0) {
        const end = stop;
        stop = null;
        end?.();
      }
    };
  };
  return store;
}

/** Calls `fn` when another window changes the local-storage key or clears the storage. */
export function onStorageKey(key: string, fn: () => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const listener = (event: StorageEvent) => {
    if (event.key === null || event.key === key) fn();
  };
  window.addEventListener('storage', listener);
  return () => window.removeEventListener('storage', listener);
}
