// The route query: whether the assistant can answer with the student's own key.
import { invoke, isDesktop } from '@/platform/shell/core';

export interface AiRoute {
  kind: 'own_key' | 'none';
}

/** The assistant's route; never fails. */
export async function routeQuery(): Promise<AiRoute> {
  if (!isDesktop()) return { kind: 'none' };
  try {
    const answer = await invoke<AiRoute>('ai_route');
    return answer && (answer.kind === 'own_key' || answer.kind === 'none') ? { kind: answer.kind } : { kind: 'none' };
  } catch {
    return { kind: 'none' };
  }
}
