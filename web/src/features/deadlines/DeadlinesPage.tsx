// The deadlines page: every assessment of the semester as a list by urgency
// or a status board, with a details panel, the student's own deadlines and
// typed marks, and the extension and special-consideration dates.
import { useMemo, useState, type Dispatch, type SetStateAction } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { SlidersHorizontal } from 'lucide-react';
import { ASSESSMENT_KINDS, type AssessmentKind } from '@/domain/calendars/kinds';
import { AiUseBadge } from '@/parts/deadlines/AiUseBadge';
import { ruleOf, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { settings, unitAssessments } from '@/platform/routes/routes';
import { readMarks } from '@/domain/study/storage';
import { STATUSES, useStudyData, type Assessment, type AssessmentStatus } from '@/domain/study';
import { Button, Card, EmptyState, PageHeader, SearchField, SegmentedControl, Skeleton, UnitChip, URGENCY_CLASS, cn, dueState, useWideWindow } from '@/ui';
import { DeadlineDetails } from './DeadlineDetails';
import { DeadlineDialog, MarkDialog } from '@/parts/deadlines/dialogs';
import { heldMarks, revealAssessment, useDigest } from '@/domain/deadlines/digest';
import { band, bandName } from '@/domain/deadlines/marks';
import {
  ALL_KINDS,
  DEFAULT_FILTERS,
  STATUS_CHOICES,
  STATUS_LABELS,
  dueText,
  effectiveStatus,
  examsOnly,
  filterCount,
  filterRows,
  filtered,
  nextDueRow,
  pageMeta,
  satExam,
  sortRows,
  weightText,
  type DeadlineRow,
  type Filters,
} from '@/domain/deadlines/rows';
import { useDeadlineRows } from '@/domain/deadlines/useDeadlineRows';

type View = 'list' | 'board';
type Dialog = { kind: 'add' } | { kind: 'edit'; assessment: Assessment } | { kind: 'mark'; assessment: Assessment } | null;

const BOARD: Array<{ status: AssessmentStatus; empty: string }> = [
  { status: 'todo', empty: 'Nothing is waiting to start.' },
  { status: 'doing', empty: 'Nothing is in progress.' },
  { status: 'submitted', empty: 'Nothing is submitted yet.' },
  { status: 'marked', empty: 'Nothing is marked yet.' },
];

/** The board card's one next step by the column it sits in; an exam only takes a mark. */
const BOARD_STEP: Partial<Record<AssessmentStatus, 'Start' | 'Submit' | 'Mark'>> = { todo: 'Start', doing: 'Submit', submitted: 'Mark' };

function MarkText({ row, held, typed, onOpen }: { row: DeadlineRow; held: boolean; typed: boolean; onOpen: () => void }) {
  const mark = row.assessment.mark;
  if (held) {
    return (
      <button type="button" className="text-small font-semibold text-[var(--ink)] underline" onClick={onOpen}>
        New mark
      </button>
    );
  }
  if (mark === null || mark === undefined) return null;
  const text = typeof mark === 'number' ? `${mark} ${band(mark)}` : String(mark);
  return (
    <span className="tabular-nums" title={typed ? 'You typed this one in' : typeof mark === 'number' ? bandName(band(mark)) : undefined}>
      {text}
    </span>
  );
}

interface RowActions {
  today: Date;
  held: ReadonlySet<string>;
  typedMarks: Record<string, number>;
  unitTone: ReturnType<typeof useStudyData>['unitTone'];
  open: (id: string | null) => void;
  changeStatus: (row: DeadlineRow, status: AssessmentStatus) => void;
  onMark: (assessment: Assessment) => void;
}

function DeadlinesEmpty({ hasRows, live, isFiltered, onClear }: { hasRows: boolean; live: ReturnType<typeof useStudyData>['live']; isFiltered: boolean; onClear: () => void }) {
  const navigate = useNavigate();
  if (!hasRows) {
    if (live.state === 'error')
      return <EmptyState title="Canvas did not sync" body="So there is nothing to show yet. Retry from the sync line at the top, or check your token in Settings." />;
    if (live.canvasConfigured)
      return <EmptyState title="Nothing listed yet" body="Assessments show here as your units publish them on Canvas. Add anything Canvas does not list." />;
    return (
      <EmptyState
        title="Your deadlines show here"
        body="Connect Canvas to bring in every assessment with its weight and due date, or add one yourself."
        action={
          <Button size="sm" variant="secondary" onClick={() => navigate(settings())}>
            Open settings
          </Button>
        }
      />
    );
  }
  if (isFiltered) {
    return (
      <EmptyState
        title="Nothing matches these filters"
        body="Widen the unit, type or status above, or clear them."
        action={
          <Button size="sm" variant="secondary" onClick={onClear}>
            Clear filters
          </Button>
        }
      />
    );
  }
  return <EmptyState title="Nothing left to do" body="Everything this semester is handed in. Done shows what you have submitted." />;
}

function NextDueCard({ next, today, unitTone, onStart }: { next: DeadlineRow; today: Date; unitTone: RowActions['unitTone']; onStart: (row: DeadlineRow) => void }) {
  return (
    <Card className="flex flex-row flex-wrap items-center gap-x-4 gap-y-2 text-left">
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <span className="text-small text-[var(--text-3)]">
          Next due · <span className={URGENCY_CLASS[dueState(next.due, today).urgency]}>{next.due ? dueState(next.due, today).text : 'no due date'}</span>
        </span>
        <span className="flex flex-wrap items-center gap-2 text-body-strong text-[var(--ink)]">
          {next.assessment.name}
          <UnitChip tone={unitTone(next.assessment.unit)}>{next.assessment.unit}</UnitChip>
          {weightText(next.assessment) && <span className="text-small text-[var(--text-2)]">{weightText(next.assessment)}</span>}
          <AiUseBadge assessment={next.assessment} />
        </span>
      </div>
      <Button variant="primary" size="sm" onClick={() => onStart(next)}>
        {effectiveStatus(next, today) === 'doing' ? 'Continue' : 'Start'}
      </Button>
    </Card>
  );
}

function FiltersPopover({ view, filters, set, onClose }: { view: View; filters: Filters; set: (change: Partial<Filters>) => void; onClose: () => void }) {
  return (
    <div
      role="group"
      aria-label="Filters"
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          onClose();
        }
      }}
      data-material="popover"
      className="mat-pop absolute right-0 z-40 mt-1 flex w-56 flex-col gap-3 rounded-xl border border-[var(--line)] p-3 shadow-[var(--shadow-float)]"
    >
      <fieldset className="flex flex-col gap-1">
        <legend className="text-label text-[var(--text-3)]">Type</legend>
        {ASSESSMENT_KINDS.map((k) => (
          <label key={k.kind} className="flex items-center gap-2 text-small text-[var(--ink)]">
            <input
              type="checkbox"
              checked={filters.kinds.includes(k.kind)}
              onChange={(e) => {
                const kinds: AssessmentKind[] = e.target.checked ? [...filters.kinds, k.kind] : filters.kinds.filter((x) => x !== k.kind);
                set({ kinds: ALL_KINDS.filter((x) => kinds.includes(x)) });
              }}
            />
            {k.plural}
          </label>
        ))}
      </fieldset>
      {view === 'list' && (
        <fieldset className="flex flex-col gap-1">
          <legend className="text-label text-[var(--text-3)]">Status</legend>
          {STATUS_CHOICES.map((c) => (
            <label key={c.value} className="flex items-center gap-2 text-small text-[var(--ink)]">
              <input type="radio" name="deadline-status" checked={filters.status === c.value} onChange={() => set({ status: c.value })} />
              {c.label}
            </label>
          ))}
        </fieldset>
      )}
    </div>
  );
}

function DeadlineToolbar({
  view,
  onView,
  filters,
  set,
  units,
  filtersOpen,
  setFiltersOpen,
}: {
  view: View;
  onView: (view: View) => void;
  filters: Filters;
  set: (change: Partial<Filters>) => void;
  units: ReturnType<typeof useStudyData>['units'];
  filtersOpen: boolean;
  setFiltersOpen: Dispatch<SetStateAction<boolean>>;
}) {
  const count = filterCount(filters, view);
  return (
    <div className="flex flex-wrap items-center gap-2">
      <SegmentedControl<View>
        label="View"
        value={view}
        options={[
          { value: 'list', label: 'List' },
          { value: 'board', label: 'Board' },
        ]}
        onChange={onView}
      />
      <div className="w-56">
        <SearchField label="Search" placeholder="Search" value={filters.query} onChange={(query) => set({ query })} />
      </div>
      {units.length >= 2 && (
        <select
          aria-label="Unit"
          className="h-8 rounded-lg border border-[var(--line-control)] bg-[var(--surface)] px-2 text-control text-[var(--ink)]"
          value={filters.unit ?? ''}
          onChange={(e) => set({ unit: e.target.value || null })}
        >
          <option value="">All units</option>
          {units.map((u) => (
            <option key={u.code} value={u.code}>
              {u.code}
            </option>
          ))}
        </select>
      )}
      <Button size="sm" variant={filters.next7 ? 'secondary' : 'ghost'} aria-pressed={filters.next7} onClick={() => set({ next7: !filters.next7 })}>
        Next 7 days
      </Button>
      <Button size="sm" variant={filters.aiAllowed ? 'secondary' : 'ghost'} aria-pressed={filters.aiAllowed} onClick={() => set({ aiAllowed: !filters.aiAllowed })}>
        AI allowed
      </Button>
      <Button
        size="sm"
        variant={examsOnly(filters.kinds) ? 'secondary' : 'ghost'}
        aria-pressed={examsOnly(filters.kinds)}
        onClick={() => set({ kinds: examsOnly(filters.kinds) ? ALL_KINDS : ['exam'] })}
      >
        Exams
      </Button>
      {view === 'list' && (
        <Button
          size="sm"
          variant={filters.status === 'done' ? 'secondary' : 'ghost'}
          aria-pressed={filters.status === 'done'}
          onClick={() => set({ status: filters.status === 'done' ? 'open' : 'done' })}
        >
          Done
        </Button>
      )}
      <div className="relative">
        <Button size="sm" variant="ghost" aria-expanded={filtersOpen} onClick={() => setFiltersOpen((o) => !o)}>
          <SlidersHorizontal className="size-3.5" aria-hidden />
          Filters{count > 0 ? ` ${count}` : ''}
        </Button>
        {filtersOpen && (
          <FiltersPopover view={view} filters={filters} set={set} onClose={() => setFiltersOpen(false)} />
        )}
      </div>
    </div>
  );
}

function DeadlineTableRow({ row, today, narrow, selectedId, anyMark, held, typedMarks, unitTone, open, changeStatus, onMark }: RowActions & { row: DeadlineRow; narrow: boolean; selectedId: string | null; anyMark: boolean }) {
  const a = row.assessment;
  const due = dueText(row, today);
  const status = effectiveStatus(row, today);
  const hasMark = a.mark !== null && a.mark !== undefined;
  return (
    <tr
      className={cn('group border-t border-[var(--line)] hover:bg-[var(--surface-2)]', row.id === selectedId && 'bg-[var(--surface-2)]')}
    >
      <td className="px-3 py-2">
        <UnitChip tone={unitTone(a.unit)}>{a.unit}</UnitChip>
      </td>
      <td className="px-3 py-2">
        <button type="button" className="text-left text-[var(--ink)] hover:underline" onClick={() => open(row.id)}>
          {a.name}
        </button>
        {row.exam?.venue && row.source !== 'manual' && <span className="text-[var(--text-2)]"> · {row.exam.venue}</span>}
        {a.manual && (
          <span className="text-[var(--text-2)]">
            {' · Added by you'}
            {a.note ? ` · ${a.note}` : ''}
          </span>
        )}
      </td>
      <td className="px-3 py-2 tabular-nums text-[var(--text-2)]">{weightText(a)}</td>
      <td className="px-3 py-2">
        <AiUseBadge assessment={a} />
      </td>
      {!narrow && (
        <td className="px-3 py-2">
          {satExam(row, today) ? (
            <span className="text-[var(--text-2)]">Done</span>
          ) : (
            <select
              aria-label={`Status of ${a.name}`}
              className={cn('rounded-md bg-transparent px-1 py-0.5 text-small', row.open && due.overdue ? 'text-[var(--urgent)]' : 'text-[var(--ink)]')}
              value={status}
              onChange={(e) => changeStatus(row, e.target.value as AssessmentStatus)}
            >
              {STATUSES.map((s) => (
                <option key={s} value={s}>
                  {row.open && due.overdue && s === status ? 'Overdue' : STATUS_LABELS[s]}
                </option>
              ))}
            </select>
          )}
        </td>
      )}
      {!narrow && anyMark && (
        <td className="px-3 py-2">
          <span className="flex items-center gap-2">
            <MarkText
              row={row}
              held={held.has(row.id)}
              typed={Object.hasOwn(typedMarks, row.id)}
              onOpen={() => {
                revealAssessment(row.id);
                open(row.id);
              }}
            />
            <button
              type="button"
              className="text-small text-[var(--text-3)] opacity-0 hover:text-[var(--ink)] focus-visible:opacity-100 group-hover:opacity-100"
              onClick={() => onMark(a)}
            >
              {hasMark ? 'Edit mark' : 'Add mark'}
            </button>
          </span>
        </td>
      )}
      <td className={cn('px-3 py-2 whitespace-nowrap', row.open ? URGENCY_CLASS[due.urgency] : 'text-[var(--text-2)]')}>{due.text}</td>
    </tr>
  );
}

function DeadlineTable({ shown, narrow, anyMark, selectedId, ...actions }: RowActions & { shown: DeadlineRow[]; narrow: boolean; anyMark: boolean; selectedId: string | null }) {
  const rowProps = { ...actions, narrow, anyMark, selectedId };
  return (
    <Card className="overflow-x-auto p-0">
      <table aria-label="Deadlines" className="w-full text-small">
        <thead>
          <tr className="text-left text-label text-[var(--text-3)]">
            <th className="px-3 py-2 font-normal">Unit</th>
            <th className="px-3 py-2 font-normal">Assessment</th>
            <th className="px-3 py-2 font-normal">Weight</th>
            <th className="px-3 py-2 font-normal">AI use</th>
            {!narrow && <th className="px-3 py-2 font-normal">Status</th>}
            {!narrow && anyMark && <th className="px-3 py-2 font-normal">Mark</th>}
            <th className="px-3 py-2 font-normal">Due</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((row) => (
            <DeadlineTableRow key={row.id} row={row} {...rowProps} />
          ))}
        </tbody>
      </table>
    </Card>
  );
}

function BoardCard({ row, status, today, held, typedMarks, unitTone, open, start, changeStatus, onMark }: RowActions & { row: DeadlineRow; status: AssessmentStatus; start: (row: DeadlineRow) => void }) {
  const column = { status };
  const a = row.assessment;
  const due = dueText(row, today);
  const step = row.source === 'exam' ? null : row.kind === 'exam' ? (column.status !== 'marked' ? 'Mark' : null) : (BOARD_STEP[column.status] ?? null);
  return (
    <Card size="sm" className="flex flex-col gap-1.5">
      <span className="flex items-center justify-between gap-2 text-small text-[var(--text-3)]">
        <UnitChip tone={unitTone(a.unit)}>{a.unit}</UnitChip>
        <span className="tabular-nums">{weightText(a)}</span>
      </span>
      <button type="button" className="text-left text-body-strong text-[var(--ink)] hover:underline" onClick={() => open(row.id)}>
        {a.name}
      </button>
      <span className={cn('text-small', row.open ? URGENCY_CLASS[due.urgency] : 'text-[var(--text-2)]')}>{due.text}</span>
      {column.status === 'marked' && (
        <span className="text-small">
          <MarkText row={row} held={held.has(row.id)} typed={Object.hasOwn(typedMarks, row.id)} onOpen={() => revealAssessment(row.id)} />
        </span>
      )}
      {step && (
        <div>
          <Button
            size="xs"
            variant="secondary"
            onClick={() => {
              if (step === 'Start') start(row);
              else if (step === 'Submit') changeStatus(row, 'submitted');
              else onMark(a);
            }}
          >
            {step}
          </Button>
        </div>
      )}
    </Card>
  );
}

function DeadlineBoard({ shown, start, ...actions }: RowActions & { shown: DeadlineRow[]; start: (row: DeadlineRow) => void }) {
  const { today } = actions;
  const cardProps = { ...actions, start };
  return (
    <div className="grid grid-cols-1 gap-3 md:grid-cols-2 xl:grid-cols-4">
      {BOARD.map((column) => {
        const cards = shown.filter((r) => effectiveStatus(r, today) === column.status);
        return (
          <section key={column.status} aria-label={STATUS_LABELS[column.status]} className="flex flex-col gap-2 rounded-xl bg-[var(--surface-2)] p-2">
            <h2 className="flex items-center justify-between px-1 text-label text-[var(--text-2)]">
              {STATUS_LABELS[column.status]}
              <span className="tabular-nums">{cards.length}</span>
            </h2>
            {cards.length === 0 ? (
              <p className="px-1 py-2 text-small text-[var(--text-3)]">{column.empty}</p>
            ) : (
              cards.map((row) => <BoardCard key={row.id} row={row} status={column.status} {...cardProps} />)
            )}
          </section>
        );
      })}
    </div>
  );
}

function DeadlineDialogs({
  dialog,
  setDialog,
  typedMarks,
  selectedId,
  open,
}: {
  dialog: Dialog;
  setDialog: (dialog: Dialog) => void;
  typedMarks: Record<string, number>;
  selectedId: string | null;
  open: (id: string | null) => void;
}) {
  const { units, setMark, toast, addAssessment, editAssessment, removeAssessment } = useStudyData();
  return (
    <>
    {dialog?.kind === 'add' && (
      <DeadlineDialog
        editing={null}
        unitCodes={units.map((u) => u.code)}
        onClose={() => setDialog(null)}
        onSave={async (input) => {
          // Not saved: the store has said so, and the dialog keeps what was typed.
          if (!(await addAssessment(input))) return;
          toast(`${input.unit} ${input.name}: added`);
          setDialog(null);
        }}
      />
    )}
    {dialog?.kind === 'edit' && (
      <DeadlineDialog
        editing={dialog.assessment}
        unitCodes={units.map((u) => u.code)}
        onClose={() => setDialog(null)}
        onSave={async (input) => {
          if (!(await editAssessment(dialog.assessment.id, input))) return;
          toast(`${input.unit} ${input.name}: saved`);
          setDialog(null);
        }}
        onDelete={async () => {
          if (!(await removeAssessment(dialog.assessment.id))) return;
          toast(`${dialog.assessment.unit} ${dialog.assessment.name}: deleted`);
          if (selectedId === dialog.assessment.id) open(null);
          setDialog(null);
        }}
      />
    )}
    {dialog?.kind === 'mark' && (
      <MarkDialog
        assessment={dialog.assessment}
        typed={Object.hasOwn(typedMarks, dialog.assessment.id) ? typedMarks[dialog.assessment.id] : null}
        onClose={() => setDialog(null)}
        onSave={async (mark) => {
          if (!(await setMark(dialog.assessment.id, mark))) return;
          toast(mark === null ? `${dialog.assessment.name}: mark cleared` : `${dialog.assessment.name}: ${mark}`);
          setDialog(null);
        }}
      />
    )}
    </>
  );
}

export function DeadlinesPage() {
  const study = useStudyData();
  const { today, units, assessments, live, setStatus, toast, unitTone } = study;
  // The AI filter reads each assessment's rule: a changed rule must refilter the list.
  const policy = usePolicy();
  const rows = useDeadlineRows();
  const digest = useDigest();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const [view, setView] = useState<View>('list');
  const [filters, setFilters] = useState<Filters>(DEFAULT_FILTERS);
  const [filtersOpen, setFiltersOpen] = useState(false);
  const [dialog, setDialog] = useState<Dialog>(null);
  const wide = useWideWindow();

  // The typed marks are read again whenever the assessments change.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const typedMarks = useMemo(() => readMarks(), [assessments]);
  const typed = useMemo(() => new Set(Object.keys(typedMarks)), [typedMarks]);
  const held = useMemo(() => heldMarks(digest, assessments, typed), [digest, assessments, typed]);
  const selectedId = params.get('id');
  const selected = rows.find((r) => r.id === selectedId) ?? null;
  const syncing = live.state === 'syncing';

  const effectiveFilters: Filters = view === 'board' && filters.status !== 'all' ? { ...filters, status: 'all' } : filters;
  const shown = useMemo(
    () => sortRows(filterRows(rows, effectiveFilters, today, (a) => ruleOf(a.id, a.ai)), effectiveFilters.status),
    // The filters' fields are the dependencies, so a new filter object with the same fields keeps the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rows, effectiveFilters.unit, effectiveFilters.next7, effectiveFilters.aiAllowed, effectiveFilters.kinds, effectiveFilters.status, effectiveFilters.query, today, digest, policy],
  );
  const next = nextDueRow(rows);
  // The board shows every status, so its meta and empty state count as unfiltered by status.
  const countedFilters: Filters = view === 'board' ? { ...filters, status: 'open' } : filters;
  const meta = syncing ? undefined : pageMeta(rows, shown.length, countedFilters, today) || undefined;
  const anyMark = shown.some((r) => r.assessment.mark !== null || held.has(r.id));
  const narrow = selected !== null && wide;

  const open = (id: string | null) => {
    const nextParams = new URLSearchParams(params);
    if (id) nextParams.set('id', id);
    else nextParams.delete('id');
    setParams(nextParams, { replace: true });
  };
  const changeStatus = async (row: DeadlineRow, status: AssessmentStatus) => {
    if (!(await setStatus(row.id, status))) return;
    toast(`${row.assessment.unit} ${row.assessment.name}: ${STATUS_LABELS[status]}`);
  };
  const start = (row: DeadlineRow) => {
    if (row.assessment.status === 'todo' && effectiveStatus(row, today) !== 'doing') void changeStatus(row, 'doing');
    navigate(unitAssessments(row.assessment.unit, row.id));
  };
  const set = (change: Partial<Filters>) => setFilters((f) => ({ ...f, ...change }));
  const clear = () => setFilters(DEFAULT_FILTERS);

  const empty = <DeadlinesEmpty hasRows={rows.length > 0} live={live} isFiltered={filtered(countedFilters)} onClear={clear} />;
  const actions: RowActions = { today, held, typedMarks, unitTone, open, changeStatus, onMark: (assessment) => setDialog({ kind: 'mark', assessment }) };

  return (
    <div className="flex h-full min-h-0">
      <div className="flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto p-6">
        <PageHeader
          title="Deadlines"
          meta={meta}
          actions={
            <Button variant="primary" size="sm" onClick={() => setDialog({ kind: 'add' })}>
              Add a deadline
            </Button>
          }
        />

        {!syncing && next && <NextDueCard next={next} today={today} unitTone={unitTone} onStart={start} />}

        <DeadlineToolbar view={view} onView={setView} filters={filters} set={set} units={units} filtersOpen={filtersOpen} setFiltersOpen={setFiltersOpen} />

        {syncing && rows.length === 0 ? (
          <div className="flex flex-col gap-2" aria-hidden>
            {[0, 1, 2, 3].map((i) => (
              <Skeleton key={i} className="h-10 w-full" />
            ))}
          </div>
        ) : view === 'list' ? (
          shown.length === 0 ? (
            <Card>{empty}</Card>
          ) : (
            <DeadlineTable shown={shown} narrow={narrow} anyMark={anyMark} selectedId={selectedId} {...actions} />
          )
        ) : rows.length === 0 ? (
          <Card>{empty}</Card>
        ) : (
          <DeadlineBoard shown={shown} start={start} {...actions} />
        )}
        {view === 'board' && rows.length > 0 && shown.length === 0 && <Card>{empty}</Card>}
      </div>

      {selected && (
        <DeadlineDetails
          row={selected}
          held={held.has(selected.id)}
          blocked={dialog !== null || filtersOpen}
          onClose={() => open(null)}
          onEdit={() => setDialog({ kind: 'edit', assessment: selected.assessment })}
          onMark={() => setDialog({ kind: 'mark', assessment: selected.assessment })}
        />
      )}

      <DeadlineDialogs dialog={dialog} setDialog={setDialog} typedMarks={typedMarks} selectedId={selectedId} open={open} />
    </div>
  );
}

export default DeadlinesPage;
