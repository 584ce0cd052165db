import { invoke, isDesktop } from '@/shell/core';

export type HapticPattern = 'generic' | 'alignment' | 'level';

/** Plays a haptic pattern in the desktop app; best effort. */
export function haptic(pattern: HapticPattern = 'generic'): void {
  if (!isDesktop()) return;
  invoke('haptic', { pattern }).catch(() => {});
}
