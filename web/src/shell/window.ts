// The calling window: queries, and dragging from the drag-region attribute.
import { invoke } from './core';

export const DRAG_REGION_ATTRIBUTE = 'data-tessel-drag-region';

export const currentWindow = {
  isFullscreen: () => invoke<boolean>('plugin:window|is_fullscreen'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  toggleMaximize: () => invoke<void>('plugin:window|internal_toggle_maximize'),
  startDragging: () => invoke<void>('plugin:window|start_dragging'),
};
