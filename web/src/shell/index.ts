export { isDesktop, invoke, Channel, listen, emit, emitTo } from './core';
export type { ShellEvent } from './core';
