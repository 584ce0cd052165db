// Opens a web or mail address in the desktop's default application, within
// the opener's allow list.
import { invoke } from './core';

export const openUrl = (url: string) => invoke<void>('plugin:opener|open_url', { url });
