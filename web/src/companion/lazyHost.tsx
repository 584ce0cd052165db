// The persona's host in the workspace. It draws nothing, so its code
// loads beside the workspace's first frame instead of holding it back.
import { lazy, Suspense } from 'react';

const Host = lazy(() => import('./host/CompanionHost').then((m) => ({ default: m.CompanionHost })));

export function CompanionHost() {
  return (
    <Suspense fallback={null}>
      <Host />
    </Suspense>
  );
}
