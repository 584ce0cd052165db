// What the shell says about how its views draw. Without compositing WebKit
// draws no backdrop blur at all, though the style engine still accepts it, so
// only the shell can tell the page that a translucent surface would show the
// text behind it unblurred.

declare global {
  interface Window {
    __tesselRendering?: { compositing?: unknown };
  }
}

/** The root attribute that turns every material solid when no blur can be drawn. */
export const NO_BLUR_ATTRIBUTE = 'data-backdrop-blur';

/** False only when the shell said its views do not composite. */
export function viewComposites(win: Window | undefined = typeof window === 'undefined' ? undefined : window): boolean {
  return win?.__tesselRendering?.compositing !== false;
}

/** Marks the document so that its materials draw solid where the view cannot blur. */
export function markBlurSupport(doc: Document = document, win: Window = window): void {
  if (viewComposites(win)) doc.documentElement.removeAttribute(NO_BLUR_ATTRIBUTE);
  else doc.documentElement.setAttribute(NO_BLUR_ATTRIBUTE, 'off');
}
