// The title bar's labels are worked out again as each minute begins, on the
// clock every page shares.
import { useNow } from '@/ui/useNow';

export function useMinuteClock(): Date {
  return useNow();
}
