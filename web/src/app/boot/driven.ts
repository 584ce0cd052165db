// A session driven by WebDriver (the end-to-end tests) may load feature
// modules that no page shows yet, through the same lazily loaded chunks the
// pages use, and may ask for an address of every registered route. Ordinary
// runs never expose them: the web view reports automation only when the app
// was started for it.
declare global {
  interface Window {
    __tesselFeatures?: Record<string, () => Promise<unknown>>;
  }
}

export function exposeFeaturesWhenDriven(): void {
  if (typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  window.__tesselFeatures = {
    canvas: () => import('@/domain/canvas'),
    calendar: () => import('@/domain/calendars'),
    assistant: () => import('@/domain/assistant/ask'),
    markdown: () => import('@/domain/assistant/artifacts/SafeMarkdown'),
    conversation: () => import('@/domain/assistant/conversation/live').then((m) => m.liveConversation()),
    routes: () => Promise.all([import('../router/registry'), import('../router/routeAddresses')]).then(([registry, addresses]) => addresses.routeAddresses(registry.FEATURES)),
  };
}
