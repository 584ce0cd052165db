import { useEffect } from 'react';
import { useStore } from '@/ui/store';
import { isDesktop } from '@/platform/shell/core';
import {
  checkForUpdate,
  dismissUpdate,
  downloadPossible,
  downloadUpdate,
  noticeUpdate,
  restartToUpdate,
  scheduleAutomaticCheck,
  updateStore,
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
  const state = useStore(updateStore);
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
