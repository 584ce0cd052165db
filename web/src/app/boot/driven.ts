// A session driven by WebDriver (the end-to-end tests) may load feature
// modules that no page shows yet, through the same lazily loaded chunks the
// pages use, and may ask for an address of every registered route; the
// benchmarks read what is left alive after each visit. Ordinary
// runs never expose them: the web view reports automation only when the app
// was started for it. The counters load only when the benchmark asks, so
// they stay out of the first bundle.
import type { LiveCounts } from './liveCounts';

declare global {
  interface Window {
    __tesselFeatures?: Record<string, () => Promise<unknown>>;
    __tesselLive?: () => LiveCounts;
  }
}

/** Settles once what a driven session asked for is in place; at once otherwise. */
export async function exposeFeaturesWhenDriven(): Promise<void> {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  // Only the long-use benchmark counts (it sets the mark, then reloads): the
  // end-to-end tests drive the page as it runs for a student. The boot waits
  // for this before it loads the workspace, so every page's registrations count.
  if (localStorage.getItem('tessel-count-live') === '1') window.__tesselLive = (await import('./liveCounts')).installLiveCounts();
  window.__tesselFeatures = {
    canvas: () => import('@/domain/canvas'),
    calendar: () => import('@/domain/calendars'),
    assistant: () => import('@/domain/assistant/ask'),
    markdown: () => import('@/domain/assistant/artifacts/markdown'),
    conversation: () => import('@/domain/assistant/conversation/live').then((m) => m.liveConversation()),
    routes: () => Promise.all([import('../router/registry'), import('../router/routeAddresses')]).then(([registry, addresses]) => addresses.routeAddresses(registry.FEATURES)),
  };
}
