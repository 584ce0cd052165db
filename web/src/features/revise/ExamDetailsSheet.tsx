// An exam's details: when, weight, venue, seat and conditions, and the form
// in which the student types what the university's exam timetable says.
import { useState } from 'react';
import { SOURCE_LABELS, examDateLine, keepEntry, keepExamCleared, type Exam } from '@/domain/planning/exams';
import { NOT_SAVED } from '@/domain/study';
import { BusyButton, Button, DefinitionList, Field, TextField, UnitChip, platformText, type Tone } from '@/ui';
import { Sheet } from './Sheet';

const pad = (n: number) => String(n).padStart(2, '0');
export function localDateTime(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function ExamDetailsSheet({
  exam,
  now,
  tone,
  toast,
  onClose,
  onChanged,
}: {
  exam: Exam;
  now: Date;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  onClose: () => void;
  onChanged: () => void;
}) {
  const a = exam.assessment;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(() => ({
    when: exam.dated && exam.at ? localDateTime(exam.at) : '',
    venue: exam.venue,
    seat: exam.seat,
    conditions: exam.conditions,
  }));
  const [saving, setSaving] = useState(false);
  // What was typed stays in the form when it could not be kept.
  const save = async () => {
    if (saving) return;
    setSaving(true);
    const at = draft.when ? new Date(draft.when) : null;
    const kept = await keepEntry(a.id, {
      when: at && !Number.isNaN(at.getTime()) ? at.toISOString() : '',
      venue: draft.venue.trim(),
      seat: draft.seat.trim(),
      conditions: draft.conditions.trim(),
    });
    setSaving(false);
    if (!kept) return toast(NOT_SAVED);
    setEditing(false);
    onChanged();
    toast(platformText('Exam details saved on this Mac'));
  };
  const clear = async () => {
    if (saving) return;
    setSaving(true);
    const cleared = await keepExamCleared(exam);
    setSaving(false);
    if (!cleared) return toast(NOT_SAVED);
    setEditing(false);
    onChanged();
    toast('Your details are cleared. The exam is back to Canvas and your timetable');
  };
  const notSet = (v: string) => (v.trim() ? v : 'Not set');
  return (
    <Sheet
      label="Exam details"
      line={
        <>
          <UnitChip tone={tone(a.unit)}>{a.unit}</UnitChip>
          <span>{`· ${SOURCE_LABELS[exam.source]}`}</span>
        </>
      }
      title={a.name}
      onClose={onClose}
    >
      {editing ? (
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void save();
          }}
        >
          <Field label="Date and time">{(id, d) => <TextField id={id} aria-describedby={d} type="datetime-local" value={draft.when} onChange={(e) => setDraft({ ...draft, when: e.target.value })} />}</Field>
          <Field label="Venue" hint="Hall or room">{(id, d) => <TextField id={id} aria-describedby={d} value={draft.venue} onChange={(e) => setDraft({ ...draft, venue: e.target.value })} />}</Field>
          <Field label="Seat" hint="Seat number">{(id, d) => <TextField id={id} aria-describedby={d} value={draft.seat} onChange={(e) => setDraft({ ...draft, seat: e.target.value })} />}</Field>
          <Field label="Conditions" hint="Open or closed book, time allowed">
            {(id, d) => <TextField id={id} aria-describedby={d} value={draft.conditions} onChange={(e) => setDraft({ ...draft, conditions: e.target.value })} />}
          </Field>
          <p className="text-small text-[var(--text-3)]">
            {platformText("Type the date and room from your university's exam timetable and your plan moves to the real day. These details stay on this Mac.")}
          </p>
          <div className="flex flex-wrap gap-2">
            <BusyButton type="submit" variant="primary" busy={saving} busyLabel="Saving">
              Save details
            </BusyButton>
            {exam.source === 'manual' && (
              <Button type="button" variant="secondary" disabled={saving} onClick={() => void clear()}>
                Clear
              </Button>
            )}
            <Button type="button" variant="ghost" onClick={() => setEditing(false)}>
              Cancel
            </Button>
          </div>
        </form>
      ) : (
        <>
          <DefinitionList
            rows={[
              ['When', examDateLine(exam, now)],
              ['Weight', a.weight === null || a.weight === undefined ? 'Not set' : `${a.weight}%`],
              ['Venue', notSet(exam.venue)],
              ['Seat', notSet(exam.seat)],
              ['Conditions', notSet(exam.conditions)],
            ]}
          />
          <p className="text-small text-[var(--text-3)]">Venue and seat come from your university's exam timetable, not Canvas. Edit them here once they are out.</p>
          <div>
            <Button variant="secondary" onClick={() => setEditing(true)}>
              Edit
            </Button>
          </div>
        </>
      )}
    </Sheet>
  );
}
