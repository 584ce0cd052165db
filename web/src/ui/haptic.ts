import { invoke, isDesktop } from '@/platform/shell/core';
import { reportTo } from '@/platform/shell/report';

export type HapticPattern = 'generic' | 'alignment' | 'level';

/** Plays a haptic pattern in the desktop app; best effort. */
export function haptic(pattern: HapticPattern = 'generic'): void {
  if (!isDesktop()) return;
  invoke('haptic', { pattern }).catch(reportTo('playing a haptic pattern'));
}
