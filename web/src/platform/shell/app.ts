import { invoke } from './core';

/** The application's version text, e.g. "0.6.0". */
export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
export const getIdentifier = () => invoke<string>('plugin:app|identifier');
/** Quits Tessel, as the tray's "Quit Tessel" and Ctrl+Q do. */
export const quit = () => invoke<null>('app_quit');
