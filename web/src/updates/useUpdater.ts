import { useEffect, useSyncExternalStore } from 'react';
import { isDesktop } from '@/shell/core';
import {
  checkForUpdate,
  dismissUpdate,
  downloadPossible,
  downloadUpdate,
  getUpdateState,
  noticeUpdate,
  restartToUpdate,
  scheduleAutomaticCheck,
  subscribeUpdate,
} from './flow';
import { bannerShown, type UpdateState } from './state';

export interface Updater {
  state: UpdateState;
  showBanner: boolean;
  /** A download can start now (the state allows it and the update is held). */
  canDownload: boolean;
  check: (manual?: boolean) => Promise<UpdateState>;
  download: () => Promise<UpdateState>;
  restart: () => Promise<UpdateState>;
  dismiss: () => Promise<UpdateState>;
}

const check = (manual = true) => checkForUpdate(manual);

export function useUpdater(): Updater {
  const state = useSyncExternalStore(subscribeUpdate, getUpdateState, getUpdateState);
  useEffect(() => {
    if (!isDesktop()) return;
    scheduleAutomaticCheck();
    void noticeUpdate();
  }, []);
  return {
    state,
    showBanner: bannerShown(state),
    canDownload: downloadPossible(state),
    check,
    download: downloadUpdate,
    restart: restartToUpdate,
    dismiss: dismissUpdate,
  };
}
