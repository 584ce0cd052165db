// The wizard's state: hydrated from the stored record and the live connection
// state on mount, saved on every step the student takes (not on mere
// navigation), so a setup left half-way resumes where it stopped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { isDesktop } from '@/platform/shell/core';
import {
  defaultLive,
  defaultRecord,
  initialWizard,
  readOnboarding,
  readSetupLive,
  recordOf,
  saveOnboarding,
  wizardReducer,
  type SetupLive,
  type Step,
  type WizardAction,
  type WizardState,
} from './onboarding';
import { reportError } from '@/platform/shell/report';

const nowIso = () => new Date().toISOString();
const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : 'The connection state could not be read.');

export interface OnboardingHook {
  state: WizardState;
  live: SetupLive;
  liveError: string | null;
  refreshLive: () => Promise<SetupLive>;
  resolve: (step: Step) => Promise<void>;
  skip: (step: Step) => Promise<void>;
  goto: (step: Step) => void;
  back: () => void;
  complete: () => Promise<void>;
  restart: () => Promise<void>;
}

export function useOnboarding(timetable: boolean): OnboardingHook {
  const [state, setState] = useState<WizardState>(initialWizard);
  const [liveRead, setLive] = useState<SetupLive>(() => defaultLive(timetable, isDesktop()));
  const [liveError, setLiveError] = useState<string | null>(null);
  const latest = useRef(state);
  latest.current = state;
  const timetableRef = useRef(timetable);
  timetableRef.current = timetable;

  const refreshLive = useCallback(async () => {
    try {
      const live = await readSetupLive(timetableRef.current);
      setLive(live);
      setLiveError(null);
      return live;
    } catch (error) {
      setLiveError(messageOf(error));
      setLive(defaultLive(timetableRef.current, isDesktop()));
      throw error;
    }
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      const stored = await readOnboarding().catch(() => defaultRecord());
      await refreshLive().catch(() => undefined);
      if (!live) return;
      const hydrated = wizardReducer(latest.current, { type: 'hydrate', stored, now: nowIso() });
      latest.current = hydrated;
      setState(hydrated);
    })();
    return () => {
      live = false;
    };
  }, [refreshLive]);

  const saved = useCallback(async (action: WizardAction) => {
    const nextState = wizardReducer(latest.current, action);
    try {
      await saveOnboarding(recordOf(nextState));
    } catch (error) {
      // the wizard goes on; the next start may resume from an earlier step
      reportError('saving setup progress', error);
    }
    latest.current = nextState;
    setState(nextState);
  }, []);

  const plain = useCallback((action: WizardAction) => {
    const nextState = wizardReducer(latest.current, action);
    latest.current = nextState;
    setState(nextState);
  }, []);

  return {
    state,
    live: liveRead.timetable === timetable ? liveRead : { ...liveRead, timetable },
    liveError,
    refreshLive,
    resolve: (step) => saved({ type: 'resolve', step }),
    skip: (step) => saved({ type: 'skip', step }),
    goto: (step) => plain({ type: 'goto', step }),
    back: () => plain({ type: 'back' }),
    complete: () => saved({ type: 'complete', now: nowIso() }),
    restart: () => saved({ type: 'restart', now: nowIso() }),
  };
}
