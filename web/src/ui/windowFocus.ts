// Whether this window has the keyboard focus: what runs only for a student
// who is looking (a breathing mark, say) stops while another app is in front.
import { useSyncExternalStore } from 'react';

function subscribe(onChange: () => void): () => void {
  window.addEventListener('focus', onChange);
  window.addEventListener('blur', onChange);
  document.addEventListener('visibilitychange', onChange);
  return () => {
    window.removeEventListener('focus', onChange);
    window.removeEventListener('blur', onChange);
    document.removeEventListener('visibilitychange', onChange);
  };
}

const focused = () => document.visibilityState !== 'hidden' && document.hasFocus();

/** Whether the window is shown and has the focus. */
export function useWindowFocused(): boolean {
  return useSyncExternalStore(subscribe, focused, () => true);
}
