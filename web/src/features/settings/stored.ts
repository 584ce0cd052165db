// After a refused settings save: the file is as it was, so a control shows
// again what it holds.
import { readSettings, type Settings } from '@/platform/settings';

/**
 * Reads back what the settings file holds and hands the control's part of
 * it to `shown`; the value from before the change when it cannot be read.
 */
export function showStored<T>(from: (s: Settings) => T, before: T, shown: (value: T) => void): void {
  readSettings().then(
    (s) => shown(from(s)),
    () => shown(before),
  );
}
