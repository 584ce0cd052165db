// The persona's host in the workspace. It draws nothing, so its code
// loads beside the workspace's first frame instead of holding it back.
import { lazy, Suspense } from 'react';
import { useFirstFramePainted } from '@/ui/useFirstFramePainted';

const Host = lazy(() => import('./host/CompanionHost').then((m) => ({ default: m.CompanionHost })));

export function CompanionHost() {
  // Its code is asked for once the workspace's first frame is on screen.
  if (!useFirstFramePainted()) return null;
  return (
    <Suspense fallback={null}>
      <Host />
    </Suspense>
  );
}
