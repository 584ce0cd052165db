export type ConnectionState = 'connected' | 'attention' | 'off';

export function connectionState(configured: boolean, failing: boolean): ConnectionState {
  if (!configured) return 'off';
  return failing ? 'attention' : 'connected';
}

export const CONNECTION_LABEL: Record<ConnectionState, string> = {
  connected: 'Connected',
  attention: 'Needs attention',
  off: 'Not connected',
};

export const CONNECTION_CLASS: Record<ConnectionState, string> = {
  connected: 'text-[var(--good)]',
  attention: 'text-[var(--warn)]',
  off: 'text-[var(--text-3)]',
};
