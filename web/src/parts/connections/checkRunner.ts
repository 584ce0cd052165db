// One connection step at a time per card, ending in a passed line or a fix.
import { useCallback, useRef, useState } from 'react';
import { haptic } from '@/ui';
import { reasonText } from '@/domain/canvas/errors';
import type { Fix } from '@/domain/ai/problems';
import { platformText } from '@/platform/platformWords';

export type CheckOutcome =
  | { state: 'idle' }
  | { state: 'running' }
  | { state: 'passed'; line: string | null }
  | { state: 'failed'; fix: Fix };

/** An error that already knows what the card should say. */
export class CardError extends Error {
  readonly fix: Fix;
  constructor(fix: Fix) {
    super(fix.title);
    this.name = 'CardError';
    this.fix = fix;
  }
}

export const CANCELLED: unique symbol = Symbol('cancelled');
export type RunResult = 'busy' | 'cancelled' | 'passed' | 'failed';

export const KEYCHAIN_FIX: Fix = { title: platformText("Tessel couldn't save that to your Keychain."), body: 'Quit and reopen Tessel, then try again.' };

export function fixOf(error: unknown): Fix {
  if (error instanceof CardError) return error.fix;
  const text = error === null || error === undefined ? '' : reasonText(error).trim();
  const title = text === '' ? "That didn't work." : /\.$/.test(text) ? text : `${text}.`;
  return { title, body: 'Try again.' };
}

export interface CheckRunner {
  outcome: CheckOutcome;
  running: boolean;
  run: (task: () => Promise<string | null | undefined | typeof CANCELLED>) => Promise<RunResult>;
  reset: () => void;
  fail: (fix: Fix) => void;
}

export function useCheckRunner(): CheckRunner {
  const [outcome, setOutcome] = useState<CheckOutcome>({ state: 'idle' });
  const going = useRef(false);
  const run = useCallback(async (task: () => Promise<string | null | undefined | typeof CANCELLED>): Promise<RunResult> => {
    if (going.current) return 'busy';
    going.current = true;
    setOutcome({ state: 'running' });
    try {
      const line = await task();
      if (line === CANCELLED) {
        setOutcome({ state: 'idle' });
        return 'cancelled';
      }
      setOutcome({ state: 'passed', line: line ?? null });
      haptic('alignment');
      return 'passed';
    } catch (error) {
      setOutcome({ state: 'failed', fix: fixOf(error) });
      haptic('generic');
      return 'failed';
    } finally {
      going.current = false;
    }
  }, []);
  const reset = useCallback(() => setOutcome({ state: 'idle' }), []);
  const fail = useCallback((fix: Fix) => setOutcome({ state: 'failed', fix }), []);
  return { outcome, running: outcome.state === 'running', run, reset, fail };
}
