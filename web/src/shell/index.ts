export { isDesktop, invoke, Channel, listen, emit, emitTo } from './core';
export type { ShellEvent } from './core';
export * as store from './store';
export * as fs from './fs';
export * as dialog from './dialog';
export * as opener from './opener';
export * as app from './app';
export * as path from './path';
export { currentWindow, DRAG_REGION_ATTRIBUTE } from './window';
