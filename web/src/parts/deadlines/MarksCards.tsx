// The marks cards the units pages show: the semester average and degree WAM,
// the what-if sliders, and the student's finished units with the forms to add
// one and to import past results from pasted text or a spreadsheet.
import { useMemo, useRef, useState, type ChangeEvent, type FormEvent } from 'react';
import { isUnitCode, useStudyData, type PastResult, type Unit } from '@/domain/study';
import { BusyButton, Button, Card, EmptyState, Field, SectionHeader, TextField, haptic, platformText } from '@/ui';
import { FormActions, Modal, percentOf, useOneSave } from './dialogs';
import {
  BAND_NAMES,
  band,
  bandName,
  degreeWam,
  finishedWam,
  nextBand,
  neededAverage,
  parsePastResults,
  semesterAverage,
  unitProjection,
  wamByTerm,
  whatIfProjection,
  whatIfRows,
  type ParsedResult,
} from '@/domain/deadlines/marks';
import { useMarksView } from '@/domain/deadlines/useMarksView';
import { overWeightText } from '@/domain/calendars/kinds';

export { useMarksView };

const one = (v: number) => v.toFixed(1);
const plural = (n: number, word: string, many = `${word}s`) => `${n} ${n === 1 ? word : many}`;

/** What a unit card shows as its mark. */
export function unitMark(unit: Pick<Unit, 'code' | 'score'>, assessments: ReturnType<typeof useMarksView>['assessments']): { value: number; label: string; band: string } | null {
  const p = unitProjection(assessments.filter((a) => a.unit === unit.code));
  if (p.current !== null) return { value: p.current, label: `Average on the ${p.markedW}% marked`, band: bandName(band(p.current)) };
  if (typeof unit.score === 'number' && Number.isFinite(unit.score)) return { value: unit.score, label: 'Canvas total', band: bandName(band(unit.score)) };
  return null;
}

export function MarksCard() {
  const { past } = useStudyData();
  const { units } = useMarksView();
  const semester = semesterAverage(units);
  const degree = degreeWam(past, units);
  const finished = finishedWam(past);
  if (!semester && !degree) return null;
  const b = semester ? band(semester.value) : null;
  const up = b ? nextBand(b) : null;
  return (
    <Card className="flex flex-col gap-3">
      <SectionHeader title="Marks" meta="6 credit points assumed per unit" />
      <dl className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        <div>
          <dt className="text-label text-[var(--text-3)]">This semester</dt>
          <dd className="text-title tabular-nums text-[var(--ink)]">{semester ? one(semester.value) : 'n/a'}</dd>
          <dd className="text-small text-[var(--text-2)]">
            {semester && b ? `${BAND_NAMES[b]}${up ? ` · ${one(up.floor - semester.value)} below ${BAND_NAMES[up.band]}` : ''}` : 'No marks released yet'}
          </dd>
        </div>
        <div>
          <dt className="text-label text-[var(--text-3)]">Degree WAM</dt>
          <dd className="text-title tabular-nums text-[var(--ink)]">{degree ? one(degree.value) : 'n/a'}</dd>
          <dd className="text-small text-[var(--text-2)]">{past.length > 0 && degree ? `${degree.credit} credit points counted` : 'Import your past results'}</dd>
        </div>
        <div>
          <dt className="text-label text-[var(--text-3)]">Finished units</dt>
          <dd className="text-title tabular-nums text-[var(--ink)]">{past.length}</dd>
          <dd className="text-small text-[var(--text-2)]">{finished ? `${one(finished.value)} across them` : 'Nothing recorded yet'}</dd>
        </div>
      </dl>
      <p className="text-small text-[var(--text-3)]">{platformText('Worked out on this Mac from what Canvas has released. Not an official result.')}</p>
    </Card>
  );
}

export function WhatIfCard() {
  const { units, assessments } = useMarksView();
  const rows = useMemo(() => whatIfRows(units, assessments), [units, assessments]);
  const [chosen, setChosen] = useState<Record<string, number>>({});
  const [target, setTarget] = useState(75);
  if (rows.length === 0) return null;
  const projection = whatIfProjection(rows, chosen);
  const needed = neededAverage(target, rows);
  return (
    <Card className="flex flex-col gap-3">
      <SectionHeader title="What if" meta="This semester" />
      {projection.units.map((u, i) => {
        const r = rows[i];
        return (
          <div key={u.code} className="flex flex-col gap-1">
            <span className="flex justify-between text-small">
              <span className="text-[var(--ink)]">{u.code}</span>
              <span className="text-[var(--text-2)]">{r.markedW > 0 ? `${one(r.markedW)}% marked, ${one(r.banked)} banked, ${one(r.remainingW)}% to go` : 'nothing marked yet'}</span>
            </span>
            {overWeightText(r.totalW ?? 0) && <span className="text-small text-[var(--warn)]">{overWeightText(r.totalW ?? 0)}</span>}
            <input
              type="range"
              min={40}
              max={100}
              value={u.expected}
              aria-label={`Expected mark on the rest of ${u.code}`}
              onChange={(e) => setChosen((c) => ({ ...c, [u.code]: Number(e.target.value) }))}
            />
          </div>
        );
      })}
      <label className="flex flex-col gap-1 text-small text-[var(--text-2)]">
        Target average
        <input type="range" min={0} max={100} value={target} onChange={(e) => setTarget(Number(e.target.value))} />
      </label>
      {projection.average !== null && (
        <p className="text-small text-[var(--ink)]">
          Projected average {one(projection.average)} · Across these {plural(projection.units.length, 'unit')} · {bandName(band(projection.average))}
        </p>
      )}
      <p className="text-small text-[var(--text-2)]">
        {needed === null
          ? 'Everything is marked, so there is nothing left to change the average.'
          : needed > 100
            ? `A ${target} average is out of reach on the work that is left. It would need more than 100.`
            : `To reach a ${target} average you need ${one(Math.max(0, needed))} on the work that is not marked yet.`}
      </p>
      <p className="text-small text-[var(--text-3)]">Weights come from Canvas. A unit with no weights counts as fully unmarked.</p>
    </Card>
  );
}

type ResultForm = { code: string; mark: string; credit: string; name: string; term: string };

export function ResultDialog({ editing, term, onClose }: { editing: PastResult | null; term?: string; onClose: () => void }) {
  const { addPast, editPast, removePast, toast } = useStudyData();
  const { saving, run } = useOneSave();
  const [form, setForm] = useState<ResultForm>({
    code: editing?.code ?? '',
    mark: editing ? String(editing.mark) : '',
    credit: editing ? String(editing.credit) : '6',
    name: editing?.name ?? '',
    term: editing?.term ?? term ?? '',
  });
  const [tried, setTried] = useState(false);
  const code = form.code.trim().toUpperCase();
  const mark = percentOf(form.mark);
  const credit = /^\d+(?:\.\d+)?$/.test(form.credit.trim()) ? Number(form.credit) : Number.NaN;
  const errors = {
    code: isUnitCode(code) ? null : 'Four letters and four digits.',
    mark: mark === undefined || mark === null ? '0 to 100.' : null,
    credit: !(credit > 0) ? 'More than 0.' : credit > 48 ? 'At most 48.' : null,
    term: form.term.trim() ? null : 'Say which semester it was.',
  };
  const set = (key: keyof ResultForm) => (e: ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [key]: e.target.value }));
  const submit = (e: FormEvent) => {
    e.preventDefault();
    setTried(true);
    if (Object.values(errors).some(Boolean)) return;
    const result = { code, name: form.name.trim() || code, mark: mark as number, credit, term: form.term.trim(), source: 'manual' };
    void run(async () => {
      // Not saved: the store has said so, and the form keeps what was typed.
      if (!(await (editing ? editPast(editing.id, result) : addPast([result])))) return;
      toast(`${code}: ${mark}`);
      onClose();
    });
  };
  const field = (key: keyof ResultForm, label: string, hint?: string) => (
    <Field label={label} hint={hint} error={tried ? (errors as Record<string, string | null>)[key] : null}>
      {(id, describedBy) => <TextField id={id} aria-describedby={describedBy} value={form[key]} onChange={set(key)} />}
    </Field>
  );
  return (
    <Modal title={editing ? 'Edit result' : 'Add a result'} description="A unit you have finished. It counts towards your degree WAM and nothing else." onClose={onClose}>
      <form className="flex flex-col gap-3" onSubmit={submit} noValidate>
        {field('code', 'Unit code', 'Four letters and four digits.')}
        {field('mark', 'Mark', '0 to 100.')}
        {field('credit', 'Credit points', 'Usually 6')}
        {field('name', 'Unit name', 'Optional.')}
        {field('term', 'Semester', 'However your transcript writes it.')}
        <FormActions
          saving={saving}
          onCancel={onClose}
          start={
            editing && (
              <Button
                type="button"
                variant="destructive"
                size="sm"
                disabled={saving}
                onClick={() =>
                  void run(async () => {
                    if (!(await removePast(editing.id))) return;
                    toast(`${editing.code}: removed`);
                    onClose();
                  })
                }
              >
                Delete
              </Button>
            )
          }
        />
      </form>
    </Modal>
  );
}

const IMPORT_TYPES = '.csv,.tsv,.txt,.xls,.xlsx,text/csv,text/tab-separated-values,text/plain';

export function ImportDialog({ onClose }: { onClose: () => void }) {
  const { addPast, toast } = useStudyData();
  const { saving, run } = useOneSave();
  const [text, setText] = useState('');
  const [term, setTerm] = useState('Imported');
  const [reading, setReading] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const parsed = useMemo(() => parsePastResults(text, term.trim() || 'Imported'), [text, term]);

  const choose = async (e: ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    setReading(true);
    setNote(null);
    try {
      const { extractFile } = await import('@/domain/documents/extractClient');
      const result = await extractFile(new Uint8Array(await file.arrayBuffer()), { name: file.name, mimeType: file.type, cache: false });
      if (result.text.trim() === '') setNote(result.note || `Nothing readable in ${file.name}.`);
      else setText(result.text);
    } catch (error) {
      setNote(error instanceof Error ? error.message : String(error));
    } finally {
      setReading(false);
    }
  };

  // A second press while the rows are being kept would import every row again.
  const save = () =>
    run(async () => {
      if (!(await addPast(parsed.rows.map((r: ParsedResult) => ({ ...r, source: 'import' }))))) return;
      haptic('alignment');
      toast(`Imported ${plural(parsed.rows.length, 'unit')}`);
      onClose();
    });

  return (
    <Modal
      title="Import past results"
      description="Paste your results from the student records system, or choose a spreadsheet. Nothing is saved until you import what the preview shows."
      onClose={onClose}
    >
      <Field label="Paste your results" hint="The unit code, the mark and the credit points. Extra columns are ignored.">
        {(id, describedBy) => (
          <textarea
            id={id}
            aria-describedby={describedBy}
            rows={5}
            value={text}
            onChange={(e) => setText(e.target.value)}
            className="w-full rounded-lg border border-[var(--line-control)] bg-[var(--surface)] p-2 text-small text-[var(--ink)]"
          />
        )}
      </Field>
      <div className="flex items-center gap-2">
        <Button size="sm" variant="secondary" disabled={reading} onClick={() => input.current?.click()}>
          {reading ? 'Reading' : 'Choose a file'}
        </Button>
        <input ref={input} type="file" accept={IMPORT_TYPES} className="hidden" onChange={(e) => void choose(e)} />
        {note && <span className="text-small text-[var(--warn)]">{note}</span>}
      </div>
      <Field label="Semester" hint="Used for any row that does not carry one of its own.">
        {(id, describedBy) => <TextField id={id} aria-describedby={describedBy} value={term} onChange={(e) => setTerm(e.target.value)} />}
      </Field>
      <section aria-label="Preview" className="flex flex-col gap-1 text-small">
        <p className="text-[var(--ink)]">
          {text.trim() === '' ? 'Nothing read yet' : parsed.rows.length === 1 ? '1 unit read' : `${parsed.rows.length} units read`}
          {parsed.skipped.length > 0 && ` · ${parsed.skipped.length} skipped`}
        </p>
        {parsed.rows.map((r, i) => (
          <p key={`${r.code}-${i}`} className="text-[var(--text-2)]">
            {r.code} · {r.name} · {r.credit} cp · {r.mark} · {bandName(band(r.mark))}
          </p>
        ))}
        {text.trim() !== '' && parsed.rows.length === 0 && (
          <EmptyState title="Nothing read" body="No line had both a unit code and a mark on it." />
        )}
        {parsed.skipped.slice(0, 4).map((s, i) => (
          <p key={i} className="text-[var(--text-3)]">
            Skipped {s.line} ({s.why})
          </p>
        ))}
        {parsed.skipped.length > 4 && <p className="text-[var(--text-3)]">and {parsed.skipped.length - 4} more</p>}
      </section>
      <div className="flex justify-end gap-2">
        <Button variant="ghost" size="sm" onClick={onClose}>
          Cancel
        </Button>
        <BusyButton variant="primary" size="sm" busy={saving} busyLabel="Importing" disabled={parsed.rows.length === 0} onClick={() => void save()}>
          Import {plural(parsed.rows.length, 'unit')}
        </BusyButton>
      </div>
    </Modal>
  );
}

export function FinishedUnitsCard() {
  const { past } = useStudyData();
  const [dialog, setDialog] = useState<{ kind: 'add'; term?: string } | { kind: 'edit'; result: PastResult } | { kind: 'import' } | null>(null);
  const wam = finishedWam(past);
  const terms = wamByTerm(past);
  return (
    <Card className="flex flex-col gap-3">
      <SectionHeader
        title="Finished units"
        meta={wam ? `${one(wam.value)} WAM · ${wam.credit} credit points` : undefined}
        action={
          <div className="flex gap-1">
            <Button size="xs" variant="ghost" onClick={() => setDialog({ kind: 'import' })}>
              Import
            </Button>
            <Button size="xs" variant="ghost" onClick={() => setDialog({ kind: 'add' })}>
              Add
            </Button>
          </div>
        }
      />
      {past.length === 0 ? (
        <EmptyState
          title="No finished units yet"
          body="Paste your results from the student records system, or add units one at a time, to see your degree WAM."
          action={
            <Button size="sm" variant="secondary" onClick={() => setDialog({ kind: 'import' })}>
              Import results
            </Button>
          }
        />
      ) : (
        terms.map((t) => (
          <section key={t.term} aria-label={t.term} className="flex flex-col gap-1">
            <div className="flex items-center justify-between text-small">
              <span className="font-semibold text-[var(--ink)]">
                {t.term}
                {t.wam && <span className="font-normal text-[var(--text-2)]"> · {one(t.wam.value)}</span>}
              </span>
              <Button size="xs" variant="ghost" onClick={() => setDialog({ kind: 'add', term: t.term })}>
                Add
              </Button>
            </div>
            {t.results.map((r) => (
              <div key={r.id} className="grid grid-cols-[5rem_1fr_3rem_3rem_auto_auto] items-center gap-2 text-small">
                <span className="text-[var(--ink)]">{r.code}</span>
                <span className="truncate text-[var(--text-2)]">{r.name}</span>
                <span className="text-[var(--text-2)]">{r.credit} cp</span>
                <span className="tabular-nums text-[var(--ink)]">{r.mark}</span>
                <span className="text-[var(--text-2)]">{band(r.mark)}</span>
                <Button size="xs" variant="ghost" aria-label={`Edit ${r.code}`} onClick={() => setDialog({ kind: 'edit', result: r })}>
                  Edit
                </Button>
              </div>
            ))}
          </section>
        ))
      )}
      <p className="text-small text-[var(--text-3)]">{platformText('Yours, kept on this Mac. Level weighting 1, the University default.')}</p>
      {dialog?.kind === 'add' && <ResultDialog editing={null} term={dialog.term} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'edit' && <ResultDialog editing={dialog.result} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'import' && <ImportDialog onClose={() => setDialog(null)} />}
    </Card>
  );
}
