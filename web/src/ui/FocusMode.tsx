import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

interface FocusModeValue {
  on: boolean;
  acquire: () => () => void;
}

const FocusModeContext = createContext<FocusModeValue>({ on: false, acquire: () => () => {} });

export function FocusModeProvider({ children }: { children: ReactNode }) {
  const [count, setCount] = useState(0);
  const acquire = useCallback(() => {
    setCount((c) => c + 1);
    let released = false;
    return () => {
      if (released) return;
      released = true;
      setCount((c) => Math.max(0, c - 1));
    };
  }, []);
  const value = useMemo(() => ({ on: count > 0, acquire }), [count, acquire]);
  return <FocusModeContext.Provider value={value}>{children}</FocusModeContext.Provider>;
}

export const useFocusMode = () => useContext(FocusModeContext);

/** Holds focus mode while the calling page is shown. */
export function useFocusModeHold(active = true): void {
  const { acquire } = useFocusMode();
  useEffect(() => (active ? acquire() : undefined), [acquire, active]);
}
