// The workspace root's conversation provider. The conversation's engine (the
// ask loop, its tools, marking, memory, attachments) is a large share of the
// start-up code and the first frame shows none of it: the provider mounts at
// once, loads the engine once that frame has painted (or as soon as a
// component asks for it) and runs it beside the tree, so the tree is not
// mounted again when the engine arrives.
import { useCallback, useEffect, useMemo, useState, type ComponentType, type ReactNode } from 'react';
import { useFirstFramePainted } from '@/ui/useFirstFramePainted';
import { reportError } from '@/platform/shell/report';
import { AssistantContext, type AssistantValue, type PendingAssistant } from './context';

type EngineHost = ComponentType<{ onValue(value: AssistantValue): void }>;

export function LazyAssistantProvider({ children }: { children: ReactNode }) {
  const painted = useFirstFramePainted();
  const [requested, setRequested] = useState(false);
  const [Host, setHost] = useState<EngineHost | null>(null);
  const [value, setValue] = useState<AssistantValue | null>(null);
  const pending = useMemo<PendingAssistant & { resolve(value: AssistantValue): void }>(() => {
    let resolve: (value: AssistantValue) => void = () => {};
    const ready = new Promise<AssistantValue>((r) => {
      resolve = r;
    });
    let asked = false;
    return {
      pending: true,
      ready,
      resolve,
      // Called while a component renders: the provider's state changes after that render.
      request: () => {
        if (asked) return;
        asked = true;
        queueMicrotask(() => setRequested(true));
      },
    };
  }, []);
  const wanted = painted || requested;
  useEffect(() => {
    if (!wanted || Host) return;
    let live = true;
    import('./AssistantProvider').then(
      (engine) => {
        if (live) setHost(() => engine.AssistantEngineHost);
      },
      (error: unknown) => reportError('assistant engine load', error),
    );
    return () => {
      live = false;
    };
  }, [wanted, Host]);
  const onValue = useCallback(
    (next: AssistantValue) => {
      pending.resolve(next);
      setValue(next);
    },
    [pending],
  );
  return (
    <>
      {Host && <Host onValue={onValue} />}
      <AssistantContext.Provider value={value ?? pending}>{children}</AssistantContext.Provider>
    </>
  );
}
