// The runner behind every AI button of a workspace: one action at a time,
// the send confirmation first, the assistant ask with the prompt alone, the
// answer streamed under the action's label, and an AI-use entry afterwards.
import { useCallback, useRef, useState } from 'react';
import { ask, type TraceEntry } from '@/domain/assistant/ask';
import { confirmSend, sendPreview, type SendItem } from '@/domain/ai/policy/sendConfirmation';
import { addAiUseEntry } from '@/domain/ai/policy/aiUse';
import { modelFor } from '@/domain/ai/prompt/builder';
import { useWorkspacePageEnv } from './env';
import { readSettings } from '@/platform/settings/settingsAccess';

export const NO_KEY_HERE = 'Add your Anthropic API key in Settings to use Pim here.';

export interface ActionSend {
  unit: string;
  assessmentId: string | null;
  assessmentName: string;
  /** Where the AI-use entry goes: the assessment, else the folder. */
  logId: string;
  workspaceDir: string;
  purpose: string;
  items: SendItem[];
}

export interface ActionRequest {
  label: string;
  prompt: string;
  mode: 'quick' | 'deep';
  send: ActionSend;
}

export interface ActionOutcome {
  text: string;
  trace: TraceEntry[];
  model: string;
  /** The AI-use entry could not be written. */
  unlogged?: string;
}

export function useAiAction() {
  const [busy, setBusy] = useState(false);
  const [label, setLabel] = useState('');
  const [streamed, setStreamed] = useState('');
  const [trace, setTrace] = useState<TraceEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [live, setLive] = useState(false);
  const controller = useRef<AbortController | null>(null);
  const env = useWorkspacePageEnv();
  const pageEnv = useRef(env);
  pageEnv.current = env;

  const run = useCallback(async (request: ActionRequest): Promise<ActionOutcome | null> => {
    if (controller.current) return null;
    const own = new AbortController();
    controller.current = own;
    setBusy(true);
    setLabel(request.label);
    setStreamed('');
    setTrace([]);
    setError(null);
    try {
      const hasKey = await pageEnv.current.hasKey().catch(() => false);
      if (!hasKey) {
        setError(NO_KEY_HERE);
        return null;
      }
      const settings = await readSettings().catch(() => ({}) as Record<string, unknown>);
      const models = settings as Partial<Record<'quickModel' | 'deepModel', string | null>>;
      const model = modelFor(request.mode, models);
      const yes = await confirmSend(
        sendPreview({ model, unit: request.send.unit, assessmentId: request.send.assessmentId, assessmentName: request.send.assessmentName }, request.send.items),
      ).catch(() => false);
      if (!yes) return null;
      setLive(true);
      const result = await ask(
        { messages: [{ role: 'user', content: request.prompt }], mode: request.mode },
        (event) => {
          if (own.signal.aborted) return;
          if (event.type === 'text') setStreamed((s) => s + event.delta);
          else if (event.type === 'tool_done') setTrace((t) => [...t, [event.name, event.arg, event.summary]]);
        },
        own.signal,
      );
      setTrace(result.trace);
      const outcome: ActionOutcome = { text: result.text, trace: result.trace, model: result.model };
      try {
        await addAiUseEntry({ id: request.send.logId, name: request.send.assessmentName, workspaceDir: request.send.workspaceDir }, { model: result.model, purpose: request.send.purpose });
      } catch (e) {
        outcome.unlogged = `That use could not be added to your AI-use log (${e instanceof Error ? e.message : String(e)}). Note it yourself for the statement.`;
        setError(outcome.unlogged);
      }
      return outcome;
    } catch (e) {
      if (!own.signal.aborted) setError(e instanceof Error ? e.message : String(e));
      return null;
    } finally {
      controller.current = null;
      setBusy(false);
      setLive(false);
    }
  }, []);

  const stop = useCallback(() => controller.current?.abort(), []);
  const reset = useCallback(() => {
    setStreamed('');
    setTrace([]);
    setError(null);
    setLabel('');
  }, []);

  return { run, stop, reset, busy, label, streamed, trace, error, live };
}
