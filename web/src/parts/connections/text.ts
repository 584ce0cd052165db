// Small words shared by the connection cards and the essentials summary.
import type { ConnectionState } from '@/ui';
import { timeSince } from '@/domain/study';

export function plural(count: number, noun: string, many: string = `${noun}s`): string {
  return `${count} ${count === 1 ? noun : many}`;
}

export function syncedAgo(date: Date | string | null | undefined, now: Date, word = 'synced'): string {
  if (!date) return '';
  const then = date instanceof Date ? date : new Date(date);
  if (Number.isNaN(then.getTime())) return '';
  return `${word} ${timeSince(then, now)}`;
}

/** A path with the home folder as "~" and no trailing slashes. */
export function homePath(path: string, home = '/Users/'): string {
  let shown = path;
  const prefix = /^\/(?:Users|home)\/[^/]+/.exec(shown);
  if (prefix && (home === '/Users/' || shown.startsWith(home))) shown = `~${shown.slice(prefix[0].length)}`;
  shown = shown.replace(/\/+$/, '');
  return shown === '' ? '/' : shown;
}

export const ESSENTIAL_NAMES = ['Deadlines', 'Timetable', 'Notes folder'] as const;

export interface Essentials {
  states: ConnectionState[];
  /** Each segment's name with its state, so the bar says which three it counts. */
  segments: Array<{ name: (typeof ESSENTIAL_NAMES)[number]; state: ConnectionState; label: string }>;
  text: string;
  tooltip: string | undefined;
}

export function essentials(canvas: ConnectionState, timetable: ConnectionState, notes: ConnectionState): Essentials {
  const states = [canvas, timetable, notes];
  const working = states.filter((state) => state === 'connected').length;
  const missing = ESSENTIAL_NAMES.filter((_, i) => states[i] !== 'connected');
  const said: Record<ConnectionState, string> = { connected: 'working', attention: 'needs attention', off: 'not set up' };
  return {
    states,
    segments: ESSENTIAL_NAMES.map((name, i) => ({ name, state: states[i], label: `${name}: ${said[states[i]]}` })),
    text: `${working} of 3 essentials working`,
    tooltip: missing.length > 0 ? `Not working yet: ${missing.join(', ')}` : undefined,
  };
}
