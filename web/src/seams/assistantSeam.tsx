// Seam: the assistant engine's pieces that the shell places and reads.
import { createContext, useContext, useEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { invoke, isDesktop } from '@/shell/core';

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

const POLICY_KEY = 'tessel-ai-policy';

function readNoAi(): boolean {
  try {
    const raw = window.localStorage.getItem(POLICY_KEY);
    if (!raw) return false;
    const parsed: unknown = JSON.parse(raw);
    return typeof parsed === 'object' && parsed !== null && (parsed as { noAi?: unknown }).noAi === true;
  } catch {
    return false;
  }
}

function subscribePolicy(onChange: () => void): () => void {
  window.addEventListener('storage', onChange);
  return () => window.removeEventListener('storage', onChange);
}

/** No-AI mode, following changes made in other windows. */
export function useNoAi(): boolean {
  return useSyncExternalStore(subscribePolicy, readNoAi, () => false);
}

export interface AssistantRequest {
  where?: 'page' | 'panel';
  [field: string]: unknown;
}

interface AssistantState {
  pending: { state: string; label: string } | null;
  incognito: boolean;
  setIncognito: (on: boolean) => void;
}

const AssistantContext = createContext<AssistantState | null>(null);

export function AssistantProvider({ children }: { children: ReactNode }) {
  const [incognito, setIncognito] = useState(false);
  return <AssistantContext.Provider value={{ pending: null, incognito, setIncognito }}>{children}</AssistantContext.Provider>;
}

export function useAssistant(): AssistantState {
  const value = useContext(AssistantContext);
  if (!value) throw new Error('useAssistant must be used inside AssistantProvider');
  return value;
}

/** The send confirmation and the incognito default: nothing to confirm yet. */
export function SendConfirmation() {
  return null;
}

export function IncognitoDefault() {
  const { setIncognito } = useAssistant();
  useEffect(() => {
    try {
      if (window.localStorage.getItem('tessel-incognito-default') === 'on') setIncognito(true);
    } catch {
      // unreadable counts as off
    }
  }, [setIncognito]);
  return null;
}
