// The deadlines page's dialogs: adding or editing a deadline of the student's
// own, and typing a mark.
import { useCallback, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ASSESSMENT_KINDS, type AssessmentKind } from '@/domain/calendars/kinds';
import { isUnitCode, type Assessment, type ManualInput } from '@/domain/study';
import { BusyButton, Button, Field, TextField, clockTime, cn, isoDate, toDate, Dialog, formatTyped, readTyped, studentLocale, typedPattern } from '@/ui';

export const EXAMPLE_UNIT = 'ABCD1234';

/** What a date the field cannot read is told, with an example in the locale's order. */
export function dueHelp(locale: string): string {
  return `Type a date and time, like ${formatTyped(new Date(2026, 2, 27, 17, 0), locale)}.`;
}

export function Modal({ title, description, onClose, children }: { title: string; description?: ReactNode; onClose: () => void; children: ReactNode }) {
  const titleId = useId();
  const descriptionId = useId();
  return (
    <Dialog
      labelledBy={titleId}
      describedBy={description ? descriptionId : undefined}
      onClose={onClose}
      material="popover"
      overWindow
      className="mat-pop relative mt-[10vh] flex max-h-[80vh] w-[calc(100%-2rem)] max-w-[480px] flex-col gap-4 overflow-y-auto rounded-xl border border-[var(--line)] p-5 shadow-[var(--shadow-float)]"
    >
      <div className="flex flex-col gap-1.5">
        <h2 id={titleId} className="text-section text-[var(--ink)]">
          {title}
        </h2>
        {description && (
          <p id={descriptionId} className="text-small text-[var(--text-2)]">
            {description}
          </p>
        )}
      </div>
      {children}
    </Dialog>
  );
}

/** The local "YYYY-MM-DDTHH:MM" of an ISO time, for a date-and-time field. */
export function localInput(iso: string | null | undefined): string {
  const d = toDate(iso);
  return d ? `${isoDate(d)}T${clockTime(d)}` : '';
}

/**
 * One save of a dialog at a time. Keeping waits for the disk check, so a
 * second Save (or Enter, then Save) pressed meanwhile would keep the same
 * thing twice: `run` lets a second call go by until the first has settled,
 * and `saving` says so on screen. The guard is a ref, so two presses in one
 * task are told apart before the page draws again.
 */
export function useOneSave(): { saving: boolean; run: (work: () => unknown) => Promise<void> } {
  const busy = useRef(false);
  const [saving, setSaving] = useState(false);
  const run = useCallback(async (work: () => unknown) => {
    if (busy.current) return;
    busy.current = true;
    setSaving(true);
    try {
      await work();
    } finally {
      busy.current = false;
      setSaving(false);
    }
  }, []);
  return { saving, run };
}

/** A form's closing row: an optional action at the start, then Cancel and the submit button ("Saving" while `saving`). */
export function FormActions({ start, submit = 'Save', saving = false, onCancel }: { start?: ReactNode; submit?: string; saving?: boolean; onCancel: () => void }) {
  return (
    <div className={cn('flex items-center gap-2 pt-1', start ? 'justify-between' : 'justify-end')}>
      {start}
      <div className="flex gap-2">
        <Button type="button" variant="ghost" size="sm" onClick={onCancel}>
          Cancel
        </Button>
        <BusyButton type="submit" variant="primary" size="sm" busy={saving} busyLabel="Saving">
          {submit}
        </BusyButton>
      </div>
    </div>
  );
}

/** A number 0 to 100 from a field, null when empty, undefined when it is not one. */
export function percentOf(text: string): number | null | undefined {
  const t = text.trim();
  if (t === '') return null;
  if (!/^\d+(?:\.\d+)?$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 0 && n <= 100 ? n : undefined;
}

const selectClass =
  'h-8 w-full rounded-lg border border-[var(--line-control)] bg-[var(--surface)] px-2 text-body text-[var(--ink)] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]';

export function DeadlineDialog({
  editing,
  unitCodes,
  onSave,
  onDelete,
  onClose,
}: {
  editing: Assessment | null;
  unitCodes: readonly string[];
  /** Settles once the deadline is kept or refused; the dialog saves nothing else meanwhile. */
  onSave: (input: ManualInput) => unknown;
  onDelete?: () => unknown;
  onClose: () => void;
}) {
  const { saving, run } = useOneSave();
  const [unit, setUnit] = useState(editing?.unit ?? '');
  const [name, setName] = useState(editing?.name ?? '');
  const [kind, setKind] = useState<AssessmentKind>((editing?.kind as AssessmentKind | undefined) ?? 'assignment');
  const locale = studentLocale();
  const [due, setDue] = useState(() => {
    const d = toDate(editing?.due);
    return d ? formatTyped(d, locale) : '';
  });
  const [weight, setWeight] = useState(editing && typeof editing.weight === 'number' ? String(editing.weight) : '');
  const [note, setNote] = useState(editing?.note ?? '');
  const [tried, setTried] = useState(false);

  const code = unit.trim().toUpperCase();
  const unitError = code === '' ? 'Which unit is this for?' : !isUnitCode(code) ? `Four letters and four digits, like ${EXAMPLE_UNIT}.` : null;
  const nameError = name.trim() === '' ? 'Give it a name you will recognise.' : null;
  const weightValue = percentOf(weight);
  const weightError = weightValue === undefined ? '0 to 100.' : null;
  const exam = kind === 'exam';
  const typed = readTyped(due, locale);
  const dueError = typed.kind === 'invalid' ? dueHelp(locale) : null;

  const submit = (e: FormEvent) => {
    e.preventDefault();
    setTried(true);
    if (unitError || nameError || weightError || dueError) return;
    const input: ManualInput = {
      unit: code,
      name: name.trim(),
      kind,
      due: typed.kind === 'date' ? typed.date.toISOString() : null,
      weight: weightValue ?? null,
    };
    if (note.trim() !== '') input.note = note.trim();
    void run(() => onSave(input));
  };

  return (
    <Modal
      title={editing ? 'Edit deadline' : 'Add a deadline'}
      description={
        editing
          ? 'This one is yours, so it is yours to change. A Canvas sync will not touch it.'
          : 'For work Canvas does not list, or an exam from the exam timetable. It sits in the same lists as everything else and counts towards the same totals.'
      }
      onClose={onClose}
    >
      <form className="flex min-h-0 flex-col gap-3" onSubmit={submit} noValidate>
        {/* The fields scroll in a short window; Save and Cancel stay in sight below them. */}
        <div className="-mx-1 flex min-h-0 flex-col gap-3 overflow-y-auto px-1 pb-1">
          <Field label="Unit" hint="Any unit code. It does not have to be one Canvas knows about." error={tried ? unitError : null}>
            {(id, describedBy) => (
              <div className="flex flex-col gap-1.5">
                <TextField id={id} aria-describedby={describedBy} value={unit} invalid={tried && !!unitError} onChange={(e) => setUnit(e.target.value.toUpperCase())} />
                {unitCodes.length > 0 && (
                  <div className="flex flex-wrap gap-1">
                    {unitCodes.map((c) => (
                      <Button key={c} type="button" size="xs" variant={c === code ? 'secondary' : 'ghost'} onClick={() => setUnit(c)}>
                        {c}
                      </Button>
                    ))}
                  </div>
                )}
              </div>
            )}
          </Field>
          <Field label="Name" error={tried ? nameError : null}>
            {(id, describedBy) => <TextField id={id} aria-describedby={describedBy} value={name} invalid={tried && !!nameError} onChange={(e) => setName(e.target.value)} />}
          </Field>
          <Field label="Type" hint={exam ? 'An exam sitting. Deadlines lists it under Exams, with no simple extension.' : 'What it is, so you can filter it out of a list later.'}>
            {(id, describedBy) => (
              <select id={id} aria-describedby={describedBy} className={selectClass} value={kind} onChange={(e) => setKind(e.target.value as AssessmentKind)}>
                {ASSESSMENT_KINDS.map((k) => (
                  <option key={k.kind} value={k.kind}>
                    {k.label}
                  </option>
                ))}
              </select>
            )}
          </Field>
          <Field label={exam ? 'Starts' : 'Due'} hint="Leave it empty if there is no date yet." error={tried ? dueError : null}>
            {(id, describedBy) => (
              <TextField
                id={id}
                aria-describedby={describedBy}
                inputMode="numeric"
                autoComplete="off"
                placeholder={typedPattern(locale)}
                value={due}
                invalid={tried && !!dueError}
                onChange={(e) => setDue(e.target.value)}
                onBlur={() => {
                  // A date read in another form is shown back the way the locale writes it.
                  if (typed.kind === 'date') setDue(formatTyped(typed.date, locale));
                }}
              />
            )}
          </Field>
          <Field label="Weight" hint="% of the unit" error={tried ? weightError : null}>
            {(id, describedBy) => (
              <TextField id={id} aria-describedby={describedBy} inputMode="decimal" value={weight} invalid={tried && !!weightError} onChange={(e) => setWeight(e.target.value)} />
            )}
          </Field>
          <Field
            label={exam ? 'Venue and seat' : 'Note'}
            hint={exam ? 'Optional. As the exam timetable gives them.' : 'Optional. Where it is, what it covers, who is in the group.'}
          >
            {(id, describedBy) => <TextField id={id} aria-describedby={describedBy} value={note} onChange={(e) => setNote(e.target.value)} />}
          </Field>
        </div>
        <FormActions
          saving={saving}
          onCancel={onClose}
          start={
            onDelete && (
              <Button type="button" variant="destructive" size="sm" disabled={saving} onClick={() => void run(onDelete)}>
                Delete
              </Button>
            )
          }
        />
      </form>
    </Modal>
  );
}

/** Only a Canvas assessment has a Canvas mark to fall back on once the typed one is cleared. */
export function markHint(assessment: Pick<Assessment, 'manual'>): string {
  const base = 'Out of 100, whatever the paper was marked out of.';
  return assessment.manual ? base : `${base} Clearing it hands the assessment back to Canvas.`;
}

export function MarkDialog({
  assessment,
  typed,
  onSave,
  onClose,
}: {
  assessment: Assessment;
  typed: number | null;
  /** Settles once the mark is kept or refused; the dialog saves nothing else meanwhile. */
  onSave: (mark: number | null) => unknown;
  onClose: () => void;
}) {
  const { saving, run } = useOneSave();
  const [text, setText] = useState(typed === null ? '' : String(typed));
  const [tried, setTried] = useState(false);
  const value = percentOf(text);
  const error = value === undefined ? '0 to 100.' : null;
  const submit = (e: FormEvent) => {
    e.preventDefault();
    setTried(true);
    if (value === undefined) return;
    void run(() => onSave(value));
  };
  return (
    <Modal title="Enter a mark" description={`${assessment.unit} ${assessment.name}`} onClose={onClose}>
      <form className="flex flex-col gap-3" onSubmit={submit} noValidate>
        <Field label="Mark" hint={markHint(assessment)} error={tried ? error : null}>
          {(id, describedBy) => (
            <TextField id={id} aria-describedby={describedBy} inputMode="decimal" value={text} invalid={tried && !!error} onChange={(e) => setText(e.target.value)} />
          )}
        </Field>
        <FormActions
          submit="Save mark"
          saving={saving}
          onCancel={onClose}
          start={
            <Button type="button" variant="ghost" size="sm" disabled={saving} onClick={() => void run(() => onSave(null))}>
              Clear mark
            </Button>
          }
        />
      </form>
    </Modal>
  );
}
