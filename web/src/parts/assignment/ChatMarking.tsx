// "Mark my work" in the chat of an assignment project: the picker in the
// composer and the card the run leaves in the conversation. The chat's own
// marking run lives in the conversation state; these only show it.
import { useState } from 'react';
import { Button } from '@/ui';
import type { MarkState } from '@/domain/assistant/conversation/conversation';
import type { MarkingTarget } from '@/domain/assistant/marking/marking';
import { CompactResult } from './ResultView';
import { canMark } from './format';

export const NEEDS_RUBRIC = "Needs a rubric. Add one on the project's Brief tab.";
export const NOTHING_YET = 'Nothing to mark yet. Attach your work, or add it to the folder.';
export const PICKER_NOTE = 'Your work, the brief and the rubric go to Anthropic. You see exactly what first.';

export function ChatMarkingPicker({
  files,
  hasRubric,
  blocked,
  busy,
  onMark,
}: {
  /** Paths relative to the project folder. */
  files: readonly string[];
  hasRubric: boolean;
  blocked: string | null;
  busy: boolean;
  onMark: (target: MarkingTarget, label: string) => void;
}) {
  const [open, setOpen] = useState(false);
  const markable = files.filter(canMark);
  const why = blocked ?? (!hasRubric ? NEEDS_RUBRIC : markable.length === 0 ? NOTHING_YET : null);
  return (
    <div className="relative inline-flex flex-col">
      <Button size="sm" variant="secondary" title={why ?? 'Estimate a mark against the rubric'} disabled={!!why || busy} aria-expanded={open} onClick={() => setOpen(!open)}>
        {busy ? 'Marking…' : 'Mark my work'}
      </Button>
      {why && <span className="text-small text-[var(--text-3)]">{why}</span>}
      {open && !why && !busy && (
        <div role="menu" aria-label="Mark which file?" className="absolute bottom-full mb-1 flex min-w-[16rem] flex-col gap-1 rounded-[var(--radius)] border border-[var(--line)] bg-[var(--surface)] p-2 text-small shadow">
          <p className="text-body-strong">Mark which file?</p>
          {markable.map((rel) => (
            <button
              key={rel}
              type="button"
              role="menuitem"
              className="rounded px-2 py-1 text-left hover:bg-[var(--surface-2)]"
              onClick={() => {
                setOpen(false);
                onMark(rel === 'draft.md' ? { kind: 'draft' } : { kind: 'file', path: rel }, rel.slice(rel.lastIndexOf('/') + 1));
              }}
            >
              {rel}
            </button>
          ))}
          <p className="text-[var(--text-3)]">{PICKER_NOTE}</p>
        </div>
      )}
    </div>
  );
}

export function ChatMarkingCard({ mark, onOpen }: { mark: MarkState; onOpen?: () => void }) {
  if (mark.state === 'working') return <p className="text-small">{`Marking ${mark.label}, three samples…`}</p>;
  if (mark.state === 'failed' || !mark.result) {
    return (
      <div className="text-small" role="alert">
        <p className="text-body-strong">{`Couldn't mark ${mark.label}`}</p>
        <p>{mark.error || 'The marker returned nothing.'}</p>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-2">
      <CompactResult result={mark.result} onOpen={onOpen} />
      <p className="text-small text-[var(--text-3)]">Not saved. Open the project's Mark tab to keep this run.</p>
    </div>
  );
}
