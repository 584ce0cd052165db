// The title bar's connection line.
import { connectionState, type ConnectionState } from '@/ui/connection';
import type { LiveState } from '@/seams/studySeam';

export interface ConnectionInputs {
  state: LiveState;
  timetableError: string | null;
  feedError: string | null;
  aiKeyStored: boolean;
  keyRejected: boolean;
  syncedAt: string | null;
}

export interface ConnectionLine {
  text: string;
  attention: boolean;
  title?: string;
}

export function timeSince(then: Date, now: Date): string {
  const minutes = Math.floor((now.getTime() - then.getTime()) / 60_000);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

function joinNames(names: string[]): string {
  if (names.length === 1) return names[0];
  return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

export function connectionLine(input: ConnectionInputs, now: Date): ConnectionLine {
  const states: Array<[string, ConnectionState]> = [
    ['Canvas', connectionState(input.state !== 'empty', input.state === 'error')],
    ['Timetable', connectionState(true, input.timetableError !== null && input.timetableError !== '')],
    ['Calendar feed', input.feedError ? 'attention' : 'off'],
    ['AI', connectionState(input.aiKeyStored || input.keyRejected, input.keyRejected)],
  ];
  const needs = states.filter(([, s]) => s === 'attention').map(([name]) => name);
  if (needs.length > 0) {
    return {
      text: 'Needs attention',
      attention: true,
      title: `${joinNames(needs)} ${needs.length === 1 ? 'needs' : 'need'} attention. Open Connections to fix it.`,
    };
  }
  if (input.state === 'syncing') return { text: 'Syncing', attention: false };
  if (input.state === 'live') {
    const synced = input.syncedAt ? new Date(input.syncedAt) : null;
    return { text: synced && !Number.isNaN(synced.getTime()) ? `Synced ${timeSince(synced, now)}` : 'Connected', attention: false };
  }
  return { text: 'Not connected', attention: false };
}
