import { invoke } from './core';

export type BaseDirectory = 'AppData' | 'AppConfig' | 'AppCache' | 'Document' | 'Home';

/** The absolute path of one of the app's or the user's folders. */
export const resolveDirectory = (directory: BaseDirectory) =>
  invoke<string>('plugin:path|resolve_directory', { directory });
export const appDataDir = () => resolveDirectory('AppData');
export const documentDir = () => resolveDirectory('Document');
