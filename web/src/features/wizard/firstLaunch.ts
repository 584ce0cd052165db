// On a first launch with nothing connected the workspace opens on the setup
// wizard. It never interrupts start-up: any failure, or a route that another
// part of start-up chose meanwhile, leaves the student where they are.
import { isDesktop } from '@/platform/shell/core';
import { KEYS } from '@/domain/study/storage';
import { needsSetup, readOnboarding, readSetupLive } from './onboarding';

const currentRoute = () => window.location.hash.replace(/^#/, '');
// An empty route lands on Today through the router's catch-all while the
// record is being read; that landing is the same place, not another choice.
const LANDING = new Set(['', '/', '/today']);

function hasTimetable(): boolean {
  try {
    const value = localStorage.getItem(KEYS.timetable);
    return value !== null && value !== '';
  } catch {
    return false;
  }
}

/** A redirect that runs once; resolves to whether it sent the student to the wizard. */
export function makeFirstLaunchRedirect(): () => Promise<boolean> {
  let ran = false;
  return async () => {
    if (ran || !isDesktop()) return false;
    ran = true;
    const noted = currentRoute();
    if (noted !== '' && noted !== '/') return false;
    try {
      const [record, live] = await Promise.all([readOnboarding(), readSetupLive(hasTimetable())]);
      const now = currentRoute();
      if (!needsSetup(record, live) || (now !== noted && !LANDING.has(now))) return false;
      window.location.replace('#/wizard');
      return true;
    } catch {
      return false;
    }
  };
}

/** Runs once per page; resolves to whether it sent the student to the wizard. */
export const firstLaunchRedirect = makeFirstLaunchRedirect();
