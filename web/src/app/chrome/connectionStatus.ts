// The title bar's connection line, from the study data store's summary.
import { connectionSummary, needsSentence, timeSince, type LiveState } from '@/domain/study';

export { timeSince };

export interface ConnectionInputs {
  state: LiveState;
  timetableError: string | null;
  feedError: string | null;
  aiKeyStored: boolean;
  keyRejected: boolean;
  syncedAt: string | null;
}

export interface ConnectionLine {
  text: string;
  attention: boolean;
  title?: string;
}

export function connectionLine(input: ConnectionInputs, now: Date): ConnectionLine {
  const summary = connectionSummary(
    { state: input.state, timetableError: input.timetableError, ai: input.aiKeyStored, syncedAt: input.syncedAt },
    Boolean(input.feedError),
    input.keyRejected,
    now,
  );
  if (summary.status === 'attention') return { text: summary.text, attention: true, title: needsSentence(summary.needs ?? []) };
  return { text: summary.text, attention: false };
}
