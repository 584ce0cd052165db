// Seam: the conversation state the shell reads. Incognito is the real
// process-wide switch; the running request arrives with the conversation.
import { createContext, useContext, type ReactNode } from 'react';
import { useIncognito } from '@/assistant/incognitoDefault';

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
  const [incognito, setIncognito] = useIncognito();
  return <AssistantContext.Provider value={{ pending: null, incognito, setIncognito }}>{children}</AssistantContext.Provider>;
}

export function useAssistant(): AssistantState {
  const value = useContext(AssistantContext);
  if (!value) throw new Error('useAssistant must be used inside AssistantProvider');
  return value;
}
