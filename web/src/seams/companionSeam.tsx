// Seam: the persona's host in the workspace. It draws nothing; so far it keeps
// the notch's picture of the day current. The filing context and the ask flag
// arrive with the references desk and the assistant; until then drops are
// filed into the inbox and the notch offers no asking.
import { useNotchPublisher } from '@/companion/notchPublisher';

export function CompanionHost() {
  useNotchPublisher({ unit: null, ask: false });
  return null;
}
