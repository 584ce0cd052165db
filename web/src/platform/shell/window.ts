// The calling window: queries, and dragging from the drag-region attribute.
import { invoke, isDesktop } from './core';
import { reportTo } from './report';

export const DRAG_REGION_ATTRIBUTE = 'data-tessel-drag-region';

export const currentWindow = {
  isFullscreen: () => invoke<boolean>('plugin:window|is_fullscreen'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  toggleMaximize: () => invoke<void>('plugin:window|internal_toggle_maximize'),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
};

// Controls inside a drag region stay clickable.
const INTERACTIVE = 'a, button, input, select, textarea, label, summary, [role="button"], [contenteditable=""], [contenteditable="true"]';

/** True when a press on this element should move the window. */
export function isDragPress(event: MouseEvent): boolean {
  if (event.button !== 0 || event.defaultPrevented) return false;
  const target = event.target;
  if (!(target instanceof Element)) return false;
  const region = target.closest(`[${DRAG_REGION_ATTRIBUTE}]`);
  if (!region) return false;
  const control = target.closest(INTERACTIVE);
  return !control || !region.contains(control) || control === region;
}

let dragInstalled = false;

/**
 * Lets every element carrying the drag-region attribute move the window: a
 * primary-button press on it (not on a control inside it) asks the shell to
 * start dragging. Only the workspace window is granted that; elsewhere the
 * refusal is quiet. Installs once; does nothing outside the desktop app.
 */
export function installDragRegions(doc: Document = document): void {
  if (dragInstalled || !isDesktop()) return;
  dragInstalled = true;
  doc.addEventListener('mousedown', (event) => {
    if (!isDragPress(event)) return;
    currentWindow.startDragging().catch(reportTo('moving the window'));
  });
}
