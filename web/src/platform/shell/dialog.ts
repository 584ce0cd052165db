// Native open and save dialogs. A picked path joins the file-access scope.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** Asks for one folder; resolves to its path, or null when cancelled. */
export const openFolder = (options: { title?: string; recursive?: boolean; defaultPath?: string } = {}) =>
  invoke<string | null>('plugin:dialog|open', { directory: true, multiple: false, ...options });

/** Asks where to save; resolves to the chosen path, or null when cancelled. */
export const save = (options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}) =>
  invoke<string | null>('plugin:dialog|save', options);

export const MARKDOWN_FILTER: DialogFilter = { name: 'Markdown', extensions: ['md'] };
