// The last API-key test, one value for the whole page: the Claude card, the
// title bar, the AI section and Privacy all read it. It is never stored.
import { invoke, isDesktop } from '@/platform/shell/core';
import { reasonText } from '@/domain/canvas/errors';
import type { ConnectionState } from '@/ui';
import { keyProblem, type Fix } from './problems';
import { platformText } from '@/platform/platformWords';
import { useStore, valueStore } from '@/ui/store';

export interface KeyTestResult {
  at: number;
  ok: boolean;
  models: string[];
  rejected: boolean;
  fix: Fix | null;
}

const lastTest = valueStore<KeyTestResult | null>(null);

function publish(result: KeyTestResult | null): void {
  lastTest.setState(result, true);
}

export async function testKey(now: () => number = Date.now): Promise<KeyTestResult> {
  let result: KeyTestResult;
  if (!isDesktop()) {
    result = {
      at: now(),
      ok: false,
      models: [],
      rejected: false,
      fix: { title: 'This needs the Tessel desktop app.', body: platformText('Open Tessel on your Mac to test your key.'), next: 'replace' },
    };
  } else {
    try {
      const reply = await invoke<{ models?: unknown }>('claude_key_check');
      const models = Array.isArray(reply?.models) ? reply.models.filter((m): m is string => typeof m === 'string') : [];
      result = { at: now(), ok: true, models, rejected: false, fix: null };
    } catch (error) {
      result = { at: now(), ok: false, models: [], rejected: reasonText(error) === 'rejected', fix: keyProblem(error) };
    }
  }
  publish(result);
  return result;
}

/**
 * The Claude key's connection state, one rule for every place that shows it:
 * off without a stored key, needing attention while the last test failed,
 * connected otherwise.
 */
export function claudeKeyState(stored: boolean, result: KeyTestResult | null): ConnectionState {
  if (!stored) return 'off';
  return result && !result.ok ? 'attention' : 'connected';
}

export function clearKeyTest(): void {
  publish(null);
}

export function useKeyTestResult(): KeyTestResult | null {
  return useStore(lastTest);
}
