// The draft editor: draft.md as text, its words by heading against the
// outline's targets, snapshots and their diffs against the draft.
import { useMemo, useState } from 'react';
import { Button } from '@/ui';
import { draftWords } from '@/domain/assignments/workspace';
import { useWorkspace, type SnapshotView } from './WorkspaceProvider';
import { diffCounts, foldDiff, foldText, lineDiff, wordsByHeading } from './draftText';
import { timeText } from '@/parts/assignment/format';

export function DraftEditor({ onClose }: { onClose?: () => void }) {
  const ws = useWorkspace();
  const words = draftWords(ws.draft);
  const sections = useMemo(() => wordsByHeading(ws.draft, ws.overlay.outline), [ws.draft, ws.overlay.outline]);
  const [diffOf, setDiffOf] = useState<string | null>(null);
  const changed = ws.draft !== ws.savedDraft;
  return (
    <section aria-label="Draft editor" className="flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] p-4">
      <div className="flex items-center justify-between">
        <h2 className="text-heading">draft.md</h2>
        <div className="flex items-center gap-2 text-small">
          <span>{`${words} words${changed ? ', unsaved' : ''}`}</span>
          <Button size="sm" variant="secondary" onClick={() => void ws.takeSnapshot()}>
            Snapshot
          </Button>
          {onClose && (
            <Button size="sm" variant="ghost" onClick={onClose}>
              Close
            </Button>
          )}
        </div>
      </div>
      <div className="grid grid-cols-[1fr_14rem] gap-4">
        <textarea
          aria-label="Draft"
          className="min-h-[20rem] w-full rounded-[var(--radius)] border border-[var(--line)] bg-[var(--surface)] p-2 font-mono text-small"
          placeholder="Write in markdown. Headings split the word count on the right."
          value={ws.draft}
          onChange={(e) => ws.setDraft(e.target.value)}
        />
        <div className="flex flex-col gap-1 text-small">
          <h3 className="text-body-strong">Words by heading</h3>
          {sections.map((s, i) => (
            <div key={i} className="flex justify-between gap-2">
              <span className="truncate">{s.title}</span>
              <span className="text-[var(--text-2)]">
                {s.notStarted ? (s.target ? `Not started, ${s.target}` : 'Not started') : s.target ? `${s.words} of ${s.target}` : String(s.words)}
              </span>
            </div>
          ))}
        </div>
      </div>
      <p className="text-small text-[var(--text-3)]">Working in Word instead? Save the file into this folder and mark it from the Files tab.</p>
      {ws.snapshots.length > 0 && (
        <div className="flex flex-col gap-1">
          <h3 className="text-body-strong">Snapshots</h3>
          {ws.snapshots.map((s) => (
            <SnapshotRow key={s.snapshot.rel} view={s} open={diffOf === s.snapshot.rel} onToggle={() => setDiffOf(diffOf === s.snapshot.rel ? null : s.snapshot.rel)} />
          ))}
        </div>
      )}
    </section>
  );
}

function snapshotLabel(view: SnapshotView): string {
  const m = /-(\d+)\.md$/.exec(view.snapshot.name.replace(/^draft-\d{4}-\d{2}-\d{2}/, ''));
  return m ? `${view.snapshot.date}, ${m[1]}` : view.snapshot.date;
}

function SnapshotRow({ view, open, onToggle }: { view: SnapshotView; open: boolean; onToggle: () => void }) {
  const ws = useWorkspace();
  return (
    <div className="text-small">
      <div className="flex items-center gap-3">
        <span>{snapshotLabel(view)}</span>
        <span className="text-[var(--text-3)]">{timeText(view.snapshot.taken)}</span>
        <span className="text-[var(--text-3)]">{`${view.snapshot.words} words`}</span>
        <Button size="xs" variant="ghost" onClick={onToggle}>
          Diff
        </Button>
      </div>
      {open && (view.text === null ? <p className="text-[var(--text-3)]">Nothing to diff yet</p> : <DiffView oldText={view.text} newText={ws.draft} />)}
    </div>
  );
}

export function DiffView({ oldText, newText }: { oldText: string; newText: string }) {
  const lines = useMemo(() => lineDiff(oldText, newText), [oldText, newText]);
  const rows = useMemo(() => foldDiff(lines), [lines]);
  const { added, removed } = diffCounts(lines);
  return (
    <div className="rounded-[var(--radius)] bg-[var(--surface-2)] p-2 font-mono text-small" aria-label="Diff">
      <p>{`${added} added`} · {`${removed} removed`}</p>
      {rows.map((r, i) =>
        r.kind === 'fold' ? (
          <p key={i} className="text-[var(--text-3)]">
            {foldText(r.count)}
          </p>
        ) : (
          <p key={i} className={r.kind === 'add' ? 'text-[var(--good)]' : r.kind === 'remove' ? 'text-[var(--urgent)] line-through' : ''}>
            {r.kind === 'add' ? '+ ' : r.kind === 'remove' ? '- ' : '  '}
            {r.text}
          </p>
        ),
      )}
    </div>
  );
}
