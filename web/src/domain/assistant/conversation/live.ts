// The conversation the workspace window's provider holds, for the driven
// session of the end-to-end tests, which reach it without a chat panel.
import type { Conversation } from './conversation';

let current: Conversation | null = null;
let waiting: Array<(c: Conversation) => void> = [];

export function setLiveConversation(c: Conversation | null): void {
  current = c;
  if (!c) return;
  const ready = waiting;
  waiting = [];
  for (const fn of ready) fn(c);
}

/** The provider's conversation, once the provider is mounted. */
export function liveConversation(): Promise<Conversation> {
  return current ? Promise.resolve(current) : new Promise((resolve) => waiting.push(resolve));
}
