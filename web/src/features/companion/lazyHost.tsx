// The persona's host in the workspace. It draws nothing, so its code
// loads beside the workspace's first frame instead of holding it back.
import { lazyAfterFirstFrame } from '@/ui/lazyAfterFirstFrame';

export const CompanionHost = lazyAfterFirstFrame(() => import('./host/CompanionHost').then((m) => m.CompanionHost));
