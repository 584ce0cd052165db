import { invoke } from './core';

export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
