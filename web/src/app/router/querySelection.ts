import { useCallback } from 'react';
import { useSearchParams } from 'react-router';

/** The id of the opened item kept in a query key; changes replace the entry. */
export function useQuerySelection(key = 'id'): [string | null, (id: string) => void, () => void] {
  const [params, setParams] = useSearchParams();
  const selected = params.get(key);
  const select = useCallback(
    (id: string) =>
      setParams(
        (prev) => {
          const next = new URLSearchParams(prev);
          next.set(key, id);
          return next;
        },
        { replace: true },
      ),
    [key, setParams],
  );
  const clear = useCallback(
    () =>
      setParams(
        (prev) => {
          const next = new URLSearchParams(prev);
          next.delete(key);
          return next;
        },
        { replace: true },
      ),
    [key, setParams],
  );
  return [selected, select, clear];
}
