// One way to send the student's material to Claude, for every page that does:
// the AI policy, then the send confirmation, then Claude; and a draft study
// set read back from that. Declining the confirmation is not an error, so it
// gives null.
import { ask } from '@/domain/assistant/ask';
import { BLOCK_TEXT, blockReason } from '@/domain/ai/policy/aiPolicy';
import { confirmSend, sendPreview, type SendItemKind } from '@/domain/ai/policy/sendConfirmation';
import { modelFor } from '@/domain/ai/prompt/builder';
import type { StudySet } from '@/domain/revision';
import type { Live } from '@/domain/study';
import { budgetMaterial, replyToDraft, setPrompt, type Material, type SetRequest } from './setMaker';

export interface SendOptions {
  models: Live['models'];
  /** How the material is shown in the send confirmation. */
  kind?: Extract<SendItemKind, 'notes' | 'file'>;
  /** Called once the student has agreed to send, before Claude is asked. */
  onSending?: () => void;
}

/** The AI policy, the send confirmation, then Claude's reply to the prompt; null when the student declines. */
export async function askAboutMaterial(
  unit: string | null,
  prompt: string,
  sent: readonly Material[],
  context: string,
  { models, kind = 'notes', onSending }: SendOptions,
): Promise<string | null> {
  const reason = blockReason({ unit });
  if (reason) throw new Error(BLOCK_TEXT[reason]);
  const materialChars = sent.reduce((n, m) => n + m.text.length, 0);
  const preview = sendPreview({ model: modelFor('quick', models ? { quickModel: models.quick } : undefined), unit }, [
    ...sent.map((m) => ({ kind, label: m.name, chars: m.text.length })),
    { kind: 'context', label: context, chars: Math.max(0, prompt.length - materialChars) },
  ]);
  if (!(await confirmSend(preview))) return null;
  onSending?.();
  const result = await ask({ messages: [{ role: 'user', content: prompt }], mode: 'quick' });
  return result.text;
}

export interface DraftOptions extends SendOptions {
  now: number;
}

export async function draftSet(request: SetRequest, { now, ...options }: DraftOptions): Promise<StudySet | null> {
  const text = await askAboutMaterial(request.unit, setPrompt(request), budgetMaterial(request.material), 'What to make from it', options);
  return text === null ? null : replyToDraft(text, request, now);
}
