// "/units/:code/assessments": the unit's assessments with their dates, weights,
// AI rules, marks and workspaces, a drawer per assessment, and the student's
// own workspace folders that stand for no assessment.
import { useMemo, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { AssessmentStatusChip, Badge, BusyButton, Button, Card, EmptyState, SectionHeader, TextField, URGENCY_CLASS, clockTime, dueState, useNow, Sheet } from '@/ui';
import { routes } from '@/platform/routes/routes';
import { useStudyData, type Assessment, type Unit } from '@/domain/study';
import { heldMarks, revealAssessment, useDigest } from '@/domain/deadlines/digest';
import { readMarks } from '@/domain/study/storage';
import { band } from '@/domain/deadlines/marks';
import { extensionWindow } from '@/domain/deadlines/extensions';
import { AiUseBadge } from '@/parts/deadlines/AiUseBadge';
import { AiUseSection } from '@/parts/deadlines/AiUseSection';
import { assessmentKind } from '@/domain/calendars/kinds';
import { createWorkspace, type WorkspaceRecord } from '@/domain/assignments/workspace';
import { SHORT_MONTHS, SHORT_WEEKDAYS } from '@/domain/semester';
import { HubHeader, UnitGuard } from './UnitHub';
import { byDueThenName, figure, workspaceBelongs, workspaceOfAssessment } from '@/domain/units/rules';
import { messageOf, useWorkspaces } from './useUnitData';

const KIND_LABEL: Record<string, string> = { exam: 'Exam', quiz: 'Quiz', assignment: 'Assignment', participation: 'Participation', other: 'Assessment' };
const BAND_TEXT: Record<string, string> = { HD: 'text-[var(--good)]', D: 'text-[var(--good)]', CR: 'text-[var(--ink)]', P: 'text-[var(--ink)]', F: 'text-[var(--urgent)]' };

export interface AssessmentRow {
  assessment: Assessment;
  workspace: WorkspaceRecord | null;
}

const dueOf = (a: Assessment) => {
  const t = a.due ? Date.parse(a.due) : Number.NaN;
  return Number.isNaN(t) ? Number.POSITIVE_INFINITY : t;
};

/** The unit's assessments, earliest due first (no date last), then by name, each with its workspace. */
export function assessmentRows(assessments: readonly Assessment[], workspaces: readonly WorkspaceRecord[]): AssessmentRow[] {
  return [...assessments]
    .sort(byDueThenName)
    .map((assessment) => ({ assessment, workspace: workspaceOfAssessment(workspaces, assessment) }));
}

export function dayText(date: Date, now: Date): string {
  const base = `${SHORT_WEEKDAYS[date.getDay()]} ${date.getDate()} ${SHORT_MONTHS[date.getMonth()]}`;
  return date.getFullYear() === now.getFullYear() ? base : `${base} ${date.getFullYear()}`;
}

const isOpenStatus = (a: Assessment) => a.status === 'todo' || a.status === 'doing';

function Mark({ a, held, now }: { a: Assessment; held: boolean; now: Date }) {
  if (held) return <Badge variant="action">New mark</Badge>;
  if (typeof a.mark === 'number') return <span className={BAND_TEXT[band(a.mark)]}>{figure(a.mark)}</span>;
  if (typeof a.mark === 'string' && a.mark) return <>{a.mark}</>;
  return <AssessmentStatusChip status={a.status} overdue={isOpenStatus(a) && dueOf(a) < now.getTime()} />;
}

function Drawer({ code, row, held, onClose, onStart, starting }: { code: string; row: AssessmentRow; held: boolean; onClose: () => void; onStart: () => void; starting: boolean }) {
  const navigate = useNavigate();
  const now = useNow();
  const a = row.assessment;
  const kind = assessmentKind({ name: a.name, group: a.group, kind: a.kind });
  const due = a.due ? new Date(a.due) : null;
  const window = extensionWindow(due && !Number.isNaN(due.getTime()) ? due : null, kind, !!a.groupWork);
  const rows: Array<[string, React.ReactNode]> = [
    ['Due', due && !Number.isNaN(due.getTime()) ? `${dayText(due, now)}, ${clockTime(due)}` : a.dueText || 'No date'],
    ['Weight', typeof a.weight === 'number' ? `${figure(a.weight)}% of ${code}` : 'Not on Canvas'],
    [
      'Mark',
      held ? (
        <span className="flex items-center gap-2">
          New mark
          <Button size="xs" variant="ghost" onClick={() => revealAssessment(a.id)}>
            Open to see
          </Button>
        </span>
      ) : typeof a.mark === 'number' ? (
        figure(a.mark)
      ) : typeof a.mark === 'string' && a.mark ? (
        a.mark
      ) : (
        'Not marked'
      ),
    ],
    [
      'Simple extension',
      window.eligible
        ? `${dayText(window.opens, now)} to ${dayText(window.closes, now)}`
        : kind === 'exam'
          ? 'Not for exams'
          : a.groupWork
            ? 'Not for group work'
            : !due
              ? 'No due date yet'
              : window.reason,
    ],
    ['Workspace', row.workspace ? row.workspace.path : 'Not started'],
  ];
  return (
    <Sheet label="Assessment details" onClose={onClose} className="z-50 w-[28rem] border-l border-[var(--line)] p-6 pt-16 shadow-xl">
        <div className="flex items-start justify-between gap-2">
          <div className="flex flex-col gap-1">
            <span className="text-small text-[var(--text-3)]">{`${code} · ${KIND_LABEL[kind] ?? 'Assessment'}`}</span>
            <h2 className="text-section text-[var(--ink)]">{a.name}</h2>
          </div>
          <Button size="xs" variant="ghost" onClick={onClose} aria-label="Close">
            ×
          </Button>
        </div>
        {row.workspace ? (
          <Button size="sm" variant="primary" className="self-start" onClick={() => navigate(routes.unitAssessments(code, row.workspace!.id))}>
            Open workspace
          </Button>
        ) : (
          <BusyButton size="sm" variant="primary" className="self-start" busy={starting} busyLabel="Starting" onClick={onStart}>
            Start workspace
          </BusyButton>
        )}
        <dl className="flex flex-col gap-2 text-small">
          {rows.map(([k, v]) => (
            <div key={k} className="flex justify-between gap-3">
              <dt className="text-[var(--text-2)]">{k}</dt>
              <dd className="text-right text-[var(--ink)]">{v}</dd>
            </div>
          ))}
        </dl>
        <AiUseSection assessment={a} workspaceDir={row.workspace?.path ?? null} />
    </Sheet>
  );
}

function Assessments({ code, unit }: { code: string; unit: Unit }) {
  const study = useStudyData();
  const digest = useDigest();
  const now = useNow();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const workspaces = useWorkspaces(code);
  const [starting, setStarting] = useState(false);
  const [making, setMaking] = useState(false);
  const [folderName, setFolderName] = useState('');
  const mine = useMemo(() => study.assessments.filter((a) => a.unit === code), [study.assessments, code]);
  const held = useMemo(() => heldMarks(digest, mine, new Set(Object.keys(readMarks()))), [digest, mine]);
  const rows = assessmentRows(mine, workspaces.list);
  const own = workspaces.list.filter((w) => !mine.some((a) => workspaceBelongs(a, w)));
  const selected = rows.find((r) => r.assessment.id === params.get('id')) ?? null;
  const done = mine.filter((a) => !isOpenStatus(a)).length;
  const failed = (error: unknown) => study.toast(`The workspace was not made: ${messageOf(error)}. Check the notes folder in Settings.`);

  // Makes a workspace folder, then opens it once the list has it.
  const openMade = async (setBusy: (busy: boolean) => void, make: () => Promise<WorkspaceRecord>) => {
    setBusy(true);
    try {
      const made = await make();
      await workspaces.reload();
      navigate(routes.unitAssessments(code, made.id));
    } catch (error) {
      failed(error);
    } finally {
      setBusy(false);
    }
  };
  const start = ({ assessment: a }: AssessmentRow) =>
    openMade(setStarting, () =>
      createWorkspace(code, a.name, {
        id: a.id,
        courseId: a.id.includes(':') ? a.id.split(':')[0] : undefined,
        name: a.name,
        due: a.due ?? undefined,
        weight: a.weight ?? undefined,
        url: a.url ?? undefined,
      }),
    );
  const makeFolder = async () => {
    const name = folderName.trim();
    if (!name || making) return;
    await openMade(setMaking, () => createWorkspace(code, name));
  };

  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <HubHeader code={code} unit={unit} section="assessments" />
      {workspaces.error && (
        <Card role="alert">
          <EmptyState
            title="The workspace folders could not be read"
            body={workspaces.error}
            action={
              <Button size="sm" onClick={() => void workspaces.reload()}>
                Retry
              </Button>
            }
          />
        </Card>
      )}
      <Card className="flex flex-col gap-3">
        <SectionHeader title="Assessments" meta={`${mine.length} in this unit · ${done} done`} />
        {rows.length === 0 ? (
          <EmptyState title="No assessments yet" body="They appear here as Canvas publishes them for this unit, or as you add them in Deadlines." />
        ) : (
          <table className="w-full text-small" aria-label={`${code} assessments`}>
            <thead>
              <tr className="text-left text-[var(--text-3)]">
                {['Due', 'Assessment', 'Weight', 'AI use', 'Mark', 'Workspace'].map((h) => (
                  <th key={h} className="py-1 font-normal">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => {
                const a = r.assessment;
                const date = a.due ? new Date(a.due) : null;
                const valid = date && !Number.isNaN(date.getTime());
                const d = dueState(a.due, now);
                return (
                  <tr
                    key={a.id}
                    tabIndex={0}
                    aria-haspopup="dialog"
                    className="cursor-pointer border-t border-[var(--line)] outline-none hover:bg-[var(--surface-2)] focus-visible:outline-[length:var(--focus-w)] focus-visible:-outline-offset-2 focus-visible:outline-solid focus-visible:outline-[var(--focus-ring)]"
                    onClick={() => setParams({ id: a.id }, { replace: true })}
                    onKeyDown={(e) => {
                      if (e.target !== e.currentTarget || (e.key !== 'Enter' && e.key !== ' ')) return;
                      e.preventDefault();
                      setParams({ id: a.id }, { replace: true });
                    }}
                  >
                    <td className="py-2">
                      {valid ? (
                        <span className="flex flex-col">
                          <span className="text-[var(--ink)]">{dayText(date, now)}</span>
                          {isOpenStatus(a) && <span className={URGENCY_CLASS[d.urgency]}>{d.text}</span>}
                        </span>
                      ) : (
                        a.dueText || 'No date'
                      )}
                    </td>
                    <td className="py-2 text-[var(--ink)]">
                      {a.name} {a.groupWork && <Badge>Group</Badge>}
                    </td>
                    <td className="py-2 tabular-nums">{typeof a.weight === 'number' ? `${figure(a.weight)}%` : 'None'}</td>
                    <td className="py-2">
                      <AiUseBadge assessment={a} />
                    </td>
                    <td className="py-2 tabular-nums">
                      <Mark a={a} held={held.has(a.id)} now={now} />
                    </td>
                    <td className="py-2">{r.workspace ? 'Started' : 'Not started'}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Card>
      <Card className="flex flex-col gap-3" aria-label="Your own folders">
        <SectionHeader title="Your own folders" meta={`${own.length} not tied to an assessment`} />
        {own.length > 0 && (
          <ul className="flex flex-col gap-1">
            {own.map((w) => (
              <li key={w.id}>
                <button type="button" className="flex w-full justify-between gap-2 text-left text-small hover:underline" onClick={() => navigate(routes.unitAssessments(code, w.id))}>
                  <span className="text-[var(--ink)]">{w.name}</span>
                  <span className="text-[var(--text-3)]">{w.path}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        <p className="text-small text-[var(--text-2)]">A folder for work no assessment above stands for: a reading log, a group's shared notes.</p>
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            void makeFolder();
          }}
        >
          <TextField value={folderName} onChange={(e) => setFolderName(e.target.value)} placeholder="For example Reading log" aria-label="Folder name" />
          <BusyButton size="sm" type="submit" busy={making} busyLabel="Making" disabled={!folderName.trim()}>
            Make a folder
          </BusyButton>
        </form>
      </Card>
      {selected && (
        <Drawer
          code={code}
          row={selected}
          held={held.has(selected.assessment.id)}
          starting={starting}
          onStart={() => void start(selected)}
          onClose={() => {
            const next = new URLSearchParams(params);
            next.delete('id');
            setParams(next, { replace: true });
          }}
        />
      )}
    </div>
  );
}

export function AssessmentsPage() {
  return <UnitGuard>{(code, unit) => <Assessments key={code} code={code} unit={unit} />}</UnitGuard>;
}
