import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { useNoAi } from '@/domain/ai/policy/aiPolicy';
import type { AssistantRequest } from '@/domain/assistant/conversation';

interface AssistantOpenValue {
  open: boolean;
  setOpen: (open: boolean) => void;
  toggle: () => void;
  close: () => void;
  openAssistant: (request: AssistantRequest) => void;
  queued: AssistantRequest | null;
  takeQueued: () => AssistantRequest | null;
}

const AssistantOpenContext = createContext<AssistantOpenValue | null>(null);

export function AssistantOpenProvider({ children }: { children: ReactNode }) {
  const noAi = useNoAi();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [queued, setQueued] = useState<AssistantRequest | null>(null);
  const queuedRef = useRef<AssistantRequest | null>(null);

  const toggle = useCallback(() => setOpen((o) => (noAi ? false : !o)), [noAi]);
  const close = useCallback(() => setOpen(false), []);
  const openAssistant = useCallback(
    (request: AssistantRequest) => {
      if (noAi) return;
      queuedRef.current = request;
      setQueued(request);
      if (request.where === 'page') navigate('/pim');
      else setOpen(true);
    },
    [noAi, navigate],
  );
  const takeQueued = useCallback(() => {
    const request = queuedRef.current;
    queuedRef.current = null;
    setQueued(null);
    return request;
  }, []);

  const value = useMemo(
    () => ({ open, setOpen, toggle, close, openAssistant, queued, takeQueued }),
    [open, toggle, close, openAssistant, queued, takeQueued],
  );
  return <AssistantOpenContext.Provider value={value}>{children}</AssistantOpenContext.Provider>;
}

export function useAssistantOpen(): AssistantOpenValue {
  const value = useContext(AssistantOpenContext);
  if (!value) throw new Error('The assistant can only be opened inside the app shell (AssistantOpenProvider)');
  return value;
}
