import { useSyncExternalStore } from 'react';
import { firstFramePainted, subscribeFirstFrame } from './firstFrame';

/** True once the workspace's first frame is on screen: effects that fetch at start list it and wait for it. */
export function useFirstFramePainted(): boolean {
  return useSyncExternalStore(subscribeFirstFrame, firstFramePainted, firstFramePainted);
}
