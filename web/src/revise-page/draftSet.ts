// One way to a draft study set, for every page that makes one: the AI policy,
// then the send confirmation, then Claude, read back as a draft. Declining the
// confirmation is not an error, so it gives null.
import { ask } from '@/assistant/ask';
import { BLOCK_TEXT, blockReason } from '@/assistant/policy/aiPolicy';
import { confirmSend, sendPreview, type SendItemKind } from '@/assistant/policy/sendConfirmation';
import { modelFor } from '@/assistant/prompt/builder';
import type { StudySet } from '@/revise';
import type { Live } from '@/study';
import { budgetMaterial, replyToDraft, setPrompt, type SetRequest } from './setMaker';

export interface DraftOptions {
  models: Live['models'];
  now: number;
  /** How the material is shown in the send confirmation. */
  kind?: Extract<SendItemKind, 'notes' | 'file'>;
  /** Called once the student has agreed to send, before Claude is asked. */
  onSending?: () => void;
}

export async function draftSet(request: SetRequest, { models, now, kind = 'notes', onSending }: DraftOptions): Promise<StudySet | null> {
  const reason = blockReason({ unit: request.unit });
  if (reason) throw new Error(BLOCK_TEXT[reason]);
  const prompt = setPrompt(request);
  const sent = budgetMaterial(request.material);
  const materialChars = sent.reduce((n, m) => n + m.text.length, 0);
  const preview = sendPreview({ model: modelFor('quick', models ? { quickModel: models.quick } : undefined), unit: request.unit }, [
    ...sent.map((m) => ({ kind, label: m.name, chars: m.text.length })),
    { kind: 'context', label: 'What to make from it', chars: Math.max(0, prompt.length - materialChars) },
  ]);
  if (!(await confirmSend(preview))) return null;
  onSending?.();
  const result = await ask({ messages: [{ role: 'user', content: prompt }], mode: 'quick' });
  return replyToDraft(result.text, request, now);
}
