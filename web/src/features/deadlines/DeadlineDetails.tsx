// The side panel of one deadline: when it is due, its weight, rubric, status
// and mark, its AI rule and AI-use log, and what to do if something goes
// wrong (the extension and special-consideration dates).
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { X } from 'lucide-react';
import { ASSESSMENT_KINDS } from '@/domain/calendars/kinds';
import { isDesktop } from '@/platform/shell/core';
import { revise, unitAssessments } from '@/platform/routes/routes';
import { dateLabel, timeLabel } from '@/domain/semester';
import { useStudyData } from '@/domain/study';
import { Button, IconButton, SHORT_WEEKDAYS, UnitChip, cn, toDate } from '@/ui';
import { workspaceOfAssessment } from '@/domain/assignments/belongs';
import { AiUseSection } from '@/parts/deadlines/AiUseSection';
import { revealAssessment } from '@/domain/deadlines/digest';
import { NO_DATE_TIMELINE, timeline } from '@/domain/deadlines/extensions';
import { band, bandName } from '@/domain/deadlines/marks';
import { STATUS_LABELS, effectiveStatus, weightText, type DeadlineRow } from '@/domain/deadlines/rows';

const WORKSPACE_LOOKUP_MS = 30_000;

interface WorkspaceHit {
  path: string;
  hasRubric: boolean;
}

const workspaceCache = new Map<string, { at: number; list: Array<{ name: string; folder: string; canvasAssignmentId: string | null; path: string; hasRubric: boolean }> }>();

/** The unit's workspaces, looked up at most every 30 seconds. */
async function workspaceOf(row: DeadlineRow): Promise<WorkspaceHit | null> {
  const unit = row.assessment.unit;
  let cached = workspaceCache.get(unit);
  if (!cached || Date.now() - cached.at > WORKSPACE_LOOKUP_MS) {
    let list: NonNullable<typeof cached>['list'] = [];
    try {
      const { listWorkspaces } = await import('@/domain/assignments/workspace');
      list = (await listWorkspaces(unit)).map((w) => ({ name: w.name, folder: w.folder, canvasAssignmentId: w.canvasAssignmentId, path: w.path, hasRubric: w.hasRubric }));
    } catch {
      list = [];
    }
    cached = { at: Date.now(), list };
    workspaceCache.set(unit, cached);
  }
  const hit = workspaceOfAssessment(cached.list, { id: row.source === 'canvas' ? row.id : '', name: row.assessment.name });
  return hit ? { path: hit.path, hasRubric: hit.hasRubric } : null;
}

type RubricState = { state: 'reading' } | { state: 'read'; count: number } | { state: 'failed' } | { state: 'outside' };

function useCanvasRubric(row: DeadlineRow): RubricState | null {
  const [rubric, setRubric] = useState<RubricState | null>(null);
  useEffect(() => {
    if (row.source !== 'canvas') return setRubric(null);
    if (!isDesktop()) return setRubric({ state: 'outside' });
    const [course, assignment] = row.id.split(':');
    let live = true;
    setRubric({ state: 'reading' });
    import('@/domain/canvas/client')
      .then(({ rubric: read }) => read(course, assignment))
      .then(
        (r) => live && setRubric({ state: 'read', count: r.rubric.length }),
        () => live && setRubric({ state: 'failed' }),
      );
    return () => {
      live = false;
    };
  }, [row.id, row.source]);
  return rubric;
}

function rubricText(row: DeadlineRow, workspace: WorkspaceHit | null, rubric: RubricState | null): string {
  if (workspace?.hasRubric) return 'In your workspace';
  if (row.source === 'manual') return 'None, you added this one';
  switch (rubric?.state) {
    case 'read':
      return rubric.count === 0 ? 'None on Canvas yet' : `${rubric.count} ${rubric.count === 1 ? 'criterion' : 'criteria'} · from Canvas`;
    case 'failed':
      return 'Could not read it from Canvas';
    case 'outside':
      return 'Not read yet';
    default:
      return 'Checking Canvas';
  }
}

export function DeadlineDetails({
  row,
  held,
  onClose,
  onEdit,
  onMark,
  blocked,
}: {
  row: DeadlineRow;
  held: boolean;
  onClose: () => void;
  onEdit: () => void;
  onMark: () => void;
  /** A menu or dialog is open over the page: Escape is theirs. */
  blocked: boolean;
}) {
  const { today, unitTone } = useStudyData();
  const navigate = useNavigate();
  const close = useRef<HTMLButtonElement>(null);
  const [workspace, setWorkspace] = useState<WorkspaceHit | null>(null);
  const rubric = useCanvasRubric(row);
  const a = row.assessment;
  const exam = row.kind === 'exam';
  const due = toDate(row.due);
  const status = effectiveStatus(row, today);

  useEffect(() => close.current?.focus(), [row.id]);
  useEffect(() => {
    let live = true;
    setWorkspace(null);
    if (row.source !== 'exam') void workspaceOf(row).then((w) => live && setWorkspace(w));
    return () => {
      live = false;
    };
  }, [row]);

  const kindLabel = row.source === 'exam' ? 'Exam timetable' : (ASSESSMENT_KINDS.find((k) => k.kind === row.kind)?.label ?? 'Other');
  const when = due ? `${dateLabel(due, today)}, ${timeLabel(due)}` : exam ? 'Not out yet' : 'No due date';
  const facts: Array<[string, string]> = [[exam ? 'When' : 'Due', when], ['Weight', weightText(a, 'Not stated')]];
  if (a.note && !(a.manual && exam)) facts.push(['Note', a.note]);
  if (row.exam?.venue) facts.push(['Venue', row.exam.venue]);
  if (row.exam?.seat) facts.push(['Seat', row.exam.seat]);
  if (exam) facts.push(['Status', status === 'marked' ? 'Marked' : status === 'submitted' ? 'Done' : STATUS_LABELS[status]]);
  else {
    facts.push(['Rubric', rubricText(row, workspace, rubric)]);
    facts.push(['Status', STATUS_LABELS[status]]);
  }
  const plan = timeline(due, row.kind, a.groupWork === true, today);
  const markValue = a.mark;

  return (
    <aside
      role="complementary"
      aria-label="Deadline details"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !blocked) {
          e.stopPropagation();
          onClose();
        }
      }}
      className="flex w-[380px] max-w-[50%] shrink-0 flex-col gap-4 overflow-y-auto border-l border-[var(--line)] bg-[var(--surface)] p-5"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-1">
          <span className="flex flex-wrap items-center gap-1.5 text-small text-[var(--text-3)]">
            <UnitChip tone={unitTone(a.unit)}>{a.unit}</UnitChip>
            <span>{kindLabel}</span>
            {a.groupWork && <span>· Group work</span>}
            {a.manual && <span>· Added by you</span>}
          </span>
          <h2 className="text-section text-[var(--ink)]">{a.name}</h2>
        </div>
        <IconButton ref={close} label="Close" variant="ghost" size="icon-sm" onClick={onClose}>
          <X className="size-4" />
        </IconButton>
      </div>

      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-2 text-small">
        {facts.map(([term, value]) => (
          <div key={term} className="contents">
            <dt className="text-[var(--text-2)]">{term}</dt>
            <dd className="text-[var(--ink)]">{value}</dd>
          </div>
        ))}
        <dt className="text-[var(--text-2)]">Mark</dt>
        <dd className="flex flex-wrap items-center gap-2 text-[var(--ink)]">
          {held ? (
            <>
              <span className="font-semibold">New mark</span>
              <Button size="xs" variant="secondary" onClick={() => revealAssessment(a.id)}>
                Open to see
              </Button>
            </>
          ) : markValue !== null && markValue !== undefined ? (
            <span>{typeof markValue === 'number' ? `${markValue} · ${bandName(band(markValue))}` : String(markValue)}</span>
          ) : (
            <span className="text-[var(--text-2)]">None yet</span>
          )}
          <Button size="xs" variant="ghost" onClick={onMark}>
            {markValue !== null && markValue !== undefined ? 'Edit mark' : 'Add mark'}
          </Button>
        </dd>
      </dl>

      <div className="flex flex-wrap gap-2">
        {exam ? (
          <Button size="sm" variant="secondary" onClick={() => navigate(revise(a.unit))}>
            Plan revision
          </Button>
        ) : (
          <>
            <Button size="sm" variant="secondary" onClick={() => navigate(unitAssessments(a.unit, a.id))}>
              {workspace ? 'Open workspace' : 'Start workspace'}
            </Button>
            {workspace && (
              <Button size="sm" variant="ghost" onClick={() => navigate(`${unitAssessments(a.unit, a.id)}?tab=mark`)}>
                Check against rubric
              </Button>
            )}
          </>
        )}
        {a.manual && (
          <Button size="sm" variant="ghost" onClick={onEdit}>
            Edit
          </Button>
        )}
      </div>

      <AiUseSection assessment={a} workspaceDir={workspace?.path ?? null} />

      <section aria-label="If something goes wrong" className="flex flex-col gap-2">
        <h3 className="text-small font-semibold text-[var(--ink)]">If something goes wrong</h3>
        {!plan ? (
          <p className="text-small text-[var(--text-2)]">{NO_DATE_TIMELINE}</p>
        ) : (
          <>
            <p className="text-small text-[var(--text-2)]">{plan.extension}</p>
            <p className="text-small text-[var(--text-2)]">{plan.consideration}</p>
            <ol aria-label="Days around the due date" className="flex flex-wrap gap-1">
              {plan.days.map((d) => (
                <li
                  key={d.date.getTime()}
                  title={[dateLabel(d.date, today), d.holiday].filter(Boolean).join(' · ')}
                  className={cn(
                    'flex h-9 w-8 flex-col items-center justify-center rounded-md text-[11px] leading-tight text-[var(--text-2)]',
                    d.due && 'bg-[var(--urgent)] text-white',
                    d.consideration && 'bg-[var(--surface-2)] text-[var(--ink)]',
                    d.window && 'bg-[repeating-linear-gradient(135deg,var(--surface-2)_0_3px,transparent_3px_6px)] text-[var(--ink)]',
                    d.today && 'outline outline-2 outline-[var(--focus-ring)]',
                    d.holiday && 'italic',
                  )}
                >
                  <span>{SHORT_WEEKDAYS[d.date.getDay()][0]}</span>
                  <span>{d.date.getDate()}</span>
                </li>
              ))}
            </ol>
            <p className="text-small text-[var(--text-3)]">{plan.legend.join(' · ')}</p>
          </>
        )}
      </section>
    </aside>
  );
}
