// One study set opened from the table: its summary, cards with their
// schedules, practice questions to try, and editing that files the set again.
import { useState } from 'react';
import { CanvasHtml } from '@/parts/canvas-html/CanvasHtml';
import {
  approve,
  cardKey,
  deleteSetAndForget,
  dueText,
  fileSet,
  legacyKey,
  keepStore,
  type DeckEntry,
  type ReviewStore,
  type StudySet,
} from '@/domain/revision';
import { NOT_SAVED } from '@/domain/study';
import { Badge, BusyButton, Button, TextField, UnitChip, type Tone } from '@/ui';
import { Sheet } from './Sheet';
import { plural, errorText } from './text';

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

export function SetSheet({
  set,
  store,
  pending,
  today,
  tone,
  toast,
  onClose,
  onChanged,
  onDeleted,
}: {
  set: StudySet;
  store: ReviewStore;
  pending: readonly DeckEntry[];
  today: string;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  onClose: () => void;
  onChanged: () => void;
  onDeleted: () => void;
}) {
  // The set as last filed from this sheet: what Save compares with and Delete removes.
  const [base, setBase] = useState<StudySet>(set);
  const [edited, setEdited] = useState<StudySet>(set);
  const [changed, setChanged] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [adding, setAdding] = useState(false);
  const [newFront, setNewFront] = useState('');
  const [newBack, setNewBack] = useState('');
  const [busy, setBusy] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [shown, setShown] = useState<Set<number>>(new Set());
  const [marks, setMarks] = useState<Record<number, boolean>>({});

  const filedFronts = new Set(base.cards.map((c) => collapse(c.front).toLowerCase()));
  const pendingKeys = new Set(pending.map((p) => p.key));
  const update = (next: StudySet) => {
    setEdited(next);
    setChanged(true);
  };
  const setCard = (i: number, field: 'front' | 'back', value: string) =>
    update({ ...edited, cards: edited.cards.map((c, j) => (j === i ? { ...c, [field]: value } : c)) });

  const statusOf = (front: string): string => {
    const key = cardKey(edited.unit, front);
    if (filedFronts.has(collapse(front).toLowerCase()) && pendingKeys.has(key)) return 'Waiting for your approval';
    const schedule = store[key] ?? (edited.path ? store[legacyKey(edited.path, front)] : undefined);
    if (schedule) return dueText(schedule, today);
    return edited.path ? 'New, due today' : 'Not filed yet';
  };

  const save = async () => {
    setBusy(true);
    try {
      const cards = edited.cards.map((c) => ({ front: collapse(c.front), back: c.back.trim() })).filter((c) => c.front && c.back);
      const filed = await fileSet({ ...edited, cards });
      const fresh = cards.filter((c) => !filedFronts.has(c.front.toLowerCase())).map((c) => cardKey(filed.unit, c.front));
      // The file is saved either way; new cards not approved wait under "Cards to approve".
      const approved = fresh.length === 0 || (await keepStore((store) => approve(store, fresh, today)));
      setBase(filed);
      setEdited(filed);
      setChanged(false);
      onChanged();
      toast(approved ? 'Study set saved' : NOT_SAVED);
    } catch (error) {
      toast(`That did not save: ${errorText(error)}`);
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    setBusy(true);
    try {
      await deleteSetAndForget(base, today);
      onDeleted();
      toast('Study set deleted');
    } catch (error) {
      toast(`That did not delete: ${errorText(error)}`);
    } finally {
      setBusy(false);
      setConfirming(false);
    }
  };

  const questions = edited.questions;
  const marked = Object.keys(marks).length;
  const missed = Object.values(marks).filter((v) => !v).length;
  const n = edited.cards.length;

  return (
    <Sheet
      label="Study set"
      line={
        <>
          {edited.unit && <UnitChip tone={tone(edited.unit)}>{edited.unit}</UnitChip>}
          <span>{`${edited.unit ? '· ' : ''}${plural(n, 'card', 'cards')}`}</span>
        </>
      }
      title={edited.title}
      onClose={onClose}
      actions={
        confirming ? (
          <div className="flex flex-col gap-2" role="group" aria-label="Delete this set">
            <p className="text-body text-[var(--ink)]">{n === 0 ? 'Delete the file?' : `Delete ${plural(n, 'card', 'cards')} and the file?`}</p>
            <div className="flex gap-2">
              <Button variant="secondary" onClick={() => setConfirming(false)}>
                Cancel
              </Button>
              <BusyButton variant="destructive-solid" busy={busy} busyLabel="Deleting" onClick={() => void remove()}>
                Delete
              </BusyButton>
            </div>
          </div>
        ) : (
          <>
            <BusyButton variant="primary" busy={busy} busyLabel="Saving" disabled={!changed} onClick={() => void save()}>
              Save
            </BusyButton>
            <Button variant="destructive" onClick={() => setConfirming(true)}>
              Delete set
            </Button>
          </>
        )
      }
    >
      {(edited.ai || edited.sources.length > 0) && (
        <div className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">
          {edited.ai && <Badge variant="action">AI generated</Badge>}
          {edited.sources.length > 0 && <span>From {edited.sources.join(', ')}</span>}
        </div>
      )}
      {edited.summary.trim() !== '' && (
        <section className="flex flex-col gap-2">
          <h3 className="text-body-strong text-[var(--ink)]">Summary</h3>
          <CanvasHtml html={edited.summary} className="text-body text-[var(--text)]" />
        </section>
      )}
      <section className="flex flex-col gap-2">
        <h3 className="text-body-strong text-[var(--ink)]">Cards</h3>
        {n === 0 && <p className="text-body text-[var(--text-2)]">No cards in this set yet.</p>}
        <ol className="flex flex-col gap-2">
          {edited.cards.map((card, i) => (
            <li key={i} className="flex flex-col gap-1.5 rounded-[var(--radius)] bg-[var(--surface-2)] p-3">
              {editing === i ? (
                <>
                  <label className="flex flex-col gap-1 text-label text-[var(--text-2)]">
                    {`Card ${i + 1} question`}
                    <TextField value={card.front} onChange={(e) => setCard(i, 'front', e.target.value)} />
                  </label>
                  <label className="flex flex-col gap-1 text-label text-[var(--text-2)]">
                    {`Card ${i + 1} answer`}
                    <textarea
                      value={card.back}
                      onChange={(e) => setCard(i, 'back', e.target.value)}
                      rows={3}
                      className="rounded-md border border-[var(--line-control)] bg-[var(--surface)] p-2 text-body text-[var(--ink)]"
                    />
                  </label>
                  <p className="text-small text-[var(--text-3)]">A new question starts this card again.</p>
                  <div>
                    <Button size="sm" onClick={() => setEditing(null)}>
                      Done
                    </Button>
                  </div>
                </>
              ) : (
                <>
                  <p className="text-body-strong text-[var(--ink)]">{card.front}</p>
                  <CanvasHtml html={card.back} className="text-body text-[var(--text)]" />
                  <div className="flex flex-wrap items-center justify-between gap-2">
                    <span className="text-small text-[var(--text-3)]">{statusOf(card.front)}</span>
                    <span className="flex gap-1">
                      <Button size="sm" variant="ghost" aria-label={`Edit card ${i + 1}`} onClick={() => setEditing(i)}>
                        Edit
                      </Button>
                      <Button
                        size="sm"
                        variant="ghost"
                        aria-label={`Delete card ${i + 1}`}
                        onClick={() => {
                          setEditing(null);
                          update({ ...edited, cards: edited.cards.filter((_, j) => j !== i) });
                        }}
                      >
                        Delete
                      </Button>
                    </span>
                  </div>
                </>
              )}
            </li>
          ))}
        </ol>
        {adding ? (
          <div className="flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] p-3">
            <TextField aria-label="The question, on one line" placeholder="The question, on one line" value={newFront} onChange={(e) => setNewFront(e.target.value)} />
            <textarea
              aria-label="The answer"
              placeholder="The answer"
              rows={3}
              value={newBack}
              onChange={(e) => setNewBack(e.target.value)}
              className="rounded-md border border-[var(--line-control)] bg-[var(--surface)] p-2 text-body text-[var(--ink)]"
            />
            <div className="flex gap-2">
              <Button
                size="sm"
                disabled={collapse(newFront) === '' || newBack.trim() === ''}
                onClick={() => {
                  update({ ...edited, cards: [...edited.cards, { front: collapse(newFront), back: newBack.trim() }] });
                  setNewFront('');
                  setNewBack('');
                  setAdding(false);
                }}
              >
                Add card
              </Button>
              <Button size="sm" variant="ghost" onClick={() => setAdding(false)}>
                Cancel
              </Button>
            </div>
          </div>
        ) : (
          <div>
            <Button size="sm" variant="secondary" onClick={() => setAdding(true)}>
              Add a card
            </Button>
          </div>
        )}
      </section>
      {questions.length > 0 && (
        <section className="flex flex-col gap-2">
          <h3 className="text-body-strong text-[var(--ink)]">Practice questions</h3>
          <p className="text-small text-[var(--text-2)]">
            {marked === 0 ? `${questions.length} to try` : `${marked} of ${questions.length} marked, ${missed} missed`}
          </p>
          <ol className="flex flex-col gap-2">
            {questions.map((q, i) => (
              <li key={i} className="flex flex-col gap-1.5 rounded-[var(--radius)] bg-[var(--surface-2)] p-3">
                <p className="text-body text-[var(--ink)]">{q.prompt}</p>
                {i in marks && <Badge variant={marks[i] ? 'good' : 'warn'}>{marks[i] ? 'Got it' : 'Missed'}</Badge>}
                {shown.has(i) ? (
                  <>
                    {q.answer.trim() ? <CanvasHtml html={q.answer} className="text-body text-[var(--text)]" /> : <p className="text-body text-[var(--text-2)]">This question has no answer written down.</p>}
                    <div className="flex gap-2">
                      <Button size="sm" variant="secondary" onClick={() => setMarks({ ...marks, [i]: true })}>
                        Got it
                      </Button>
                      <Button size="sm" variant="secondary" onClick={() => setMarks({ ...marks, [i]: false })}>
                        Missed it
                      </Button>
                    </div>
                  </>
                ) : (
                  <div>
                    <Button size="sm" variant="secondary" onClick={() => setShown(new Set([...shown, i]))}>
                      Show answer
                    </Button>
                  </div>
                )}
              </li>
            ))}
          </ol>
        </section>
      )}
    </Sheet>
  );
}
