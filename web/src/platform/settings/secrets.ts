// Thin wrappers over the keychain commands. Callers test isDesktop() first.
import { invoke } from '@/platform/shell/core';

export type SecretKey = 'anthropic_api_key' | 'canvas_token';

export const secretExists = (key: SecretKey) => invoke<boolean>('secret_exists', { key });
export const setSecret = (key: SecretKey, value: string) => invoke<void>('secret_set', { key, value }).then(() => undefined);
export const deleteSecret = (key: SecretKey) => invoke<void>('secret_delete', { key }).then(() => undefined);
