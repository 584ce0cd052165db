// The Exam plan tab: tick exams, look over the spaced blocks the planner
// would place, skip any, and only then put them on the calendar, export them
// or copy them.
import { createContext, useContext, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { totalMinutes } from '@/domain/planning/blocks';
import { keepExamPlan, examDateLine, planMarkdown, totalHours, type Exam, type ExamClasses } from '@/domain/planning/exams';
import { calendarText, saveOrCopy, shellSaveEnv, type SaveEnv } from '@/domain/planning/icsWriter';
import { calendar, deadlines } from '@/platform/routes/routes';
import { dateLabel } from '@/domain/semester';
import { BusyButton, Button, Card, EmptyState, SectionHeader, UnitChip, type Tone } from '@/ui';
import { planPicture, type PlanOverrides } from './examPlan';
import { plural } from './text';
import { NOT_SAVED } from '@/domain/study';

const PREVIEW_ROWS = 5;

async function copyText(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** Where the exported calendar file goes; the app's save dialog unless a tree provides another. */
export const ExamPlanSaveEnv = createContext<SaveEnv>(shellSaveEnv);

function dayOf(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d);
}

export function ExamPlanTab({
  exams,
  events,
  now,
  tone,
  toast,
  onChanged,
  onOpenExam,
}: {
  exams: readonly Exam[];
  events: ExamClasses;
  now: Date;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  onChanged: () => void;
  onOpenExam: (id: string) => void;
}) {
  const saveEnv = useContext(ExamPlanSaveEnv);
  const [overrides, setOverrides] = useState<PlanOverrides>({ ticks: {}, skips: {} });
  const [showAll, setShowAll] = useState(false);
  const [busy, setBusy] = useState(false);
  const [version, setVersion] = useState(0);
  // The stored blocks are read afresh whenever the tab writes (version) or the exams change.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const picture = useMemo(() => planPicture(exams, events, now, overrides), [exams, events, now, overrides, version]);
  const { ticked, planned, preview, skipped, kept, inSync, onCalendar } = picture;

  const tick = (id: string, on: boolean) => setOverrides((o) => ({ ...o, ticks: { ...o.ticks, [id]: on } }));
  const skip = (id: string, on: boolean) => setOverrides((o) => ({ ...o, skips: { ...o.skips, [id]: on } }));

  const add = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const skippedIds = preview.filter(({ block }) => skipped.has(block.id)).map(({ block }) => block.id);
      // Not kept: the ticks and skips stay as they were, ready to try again.
      if (!(await keepExamPlan(picture.involved, kept.map(({ unit, block }) => ({ ...block, unit })), now, skippedIds))) return toast(NOT_SAVED);
      setOverrides({ ticks: {}, skips: {} });
      setVersion((n) => n + 1);
      onChanged();
      toast(kept.length === 0 ? 'Exam plan taken off your calendar' : kept.length === 1 ? '1 study block on your calendar' : `${kept.length} study blocks on your calendar`);
    } finally {
      setBusy(false);
    }
  };
  const copyPlan = async () => {
    toast((await copyText(planMarkdown('Exam plan', kept))) ? 'Plan copied as markdown' : 'The plan could not be copied to the clipboard');
  };
  const exportPlan = async () => {
    const outcome = await saveOrCopy('Exam plan', calendarText('Exam plan', kept, now), 'exam-plan.ics', saveEnv);
    if (outcome === 'saved') toast("Saved exam-plan.ics. Open it to add the blocks to your phone's calendar");
    else if (outcome === 'copied') toast('The file could not be saved, so the calendar text is on your clipboard');
    else if (outcome === 'failed') toast('That file could not be saved. Copy the plan instead');
  };

  const anyPlanned = exams.some((e) => planned.has(e.assessment.id));
  const addLabel = inSync && kept.length > 0 ? 'On your calendar' : anyPlanned ? 'Update calendar' : 'Add to calendar';
  const rows = showAll ? preview : preview.slice(0, PREVIEW_ROWS);
  const first = preview[0]?.block.date;
  const last = preview[preview.length - 1]?.block.date;
  const skippedCount = preview.filter(({ block }) => skipped.has(block.id)).length;

  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <Card tier="standard" role="region" aria-label="Exam plan">
        <SectionHeader title="Exam plan" meta="Spaced study blocks up to each exam" />
        {exams.length === 0 ? (
          <EmptyState
            title="No exams to plan for yet"
            body="An assessment called an exam or a final appears here once Canvas lists it, or once you add it in Deadlines."
            action={
              <Link to={deadlines()} className="text-control text-[var(--link)] underline underline-offset-2">
                Open Deadlines
              </Link>
            }
          />
        ) : (
          <>
            <ul className="flex flex-col divide-y divide-[var(--line)]">
              {exams.map((exam) => {
                const a = exam.assessment;
                const count = onCalendar.get(a.id) ?? 0;
                return (
                  <li key={a.id} className="flex flex-wrap items-center gap-3 py-2">
                    <input
                      type="checkbox"
                      className="size-4 accent-[var(--action)]"
                      aria-label={`Plan for ${a.unit} ${a.name}`}
                      checked={ticked.has(a.id)}
                      disabled={!exam.at}
                      onChange={(e) => tick(a.id, e.target.checked)}
                    />
                    <UnitChip tone={tone(a.unit)}>{a.unit}</UnitChip>
                    <div className="flex min-w-0 flex-1 flex-col">
                      <span className="text-body text-[var(--ink)]">{a.name}</span>
                      <span className="text-small text-[var(--text-2)]">
                        {examDateLine(exam, now)}
                        {count > 0 && ` · ${count} on your calendar`}
                      </span>
                    </div>
                    <Button size="sm" variant="ghost" onClick={() => onOpenExam(a.id)}>
                      {exam.dated ? 'Details' : 'Set date'}
                    </Button>
                  </li>
                );
              })}
            </ul>
            <p className="text-small text-[var(--text-3)]">
              Blocks are placed around your classes and your other study blocks, and nothing is written until you press Add to calendar.
            </p>
          </>
        )}
      </Card>

      {exams.length > 0 && (
        <Card tier="standard" role="region" aria-label="Plan preview">
          {preview.length > 0 ? (
            <>
              <p className="text-body text-[var(--ink)]" data-testid="plan-summary">
                {kept.length === 0
                  ? 'Every block is skipped, so nothing goes on your calendar'
                  : `${plural(preview.length, 'block', 'blocks')}, ${totalHours(totalMinutes(kept.map((k) => k.block)))} from ${dateLabel(dayOf(first as string), now)} to ${dateLabel(dayOf(last as string), now)}, around your classes${skippedCount > 0 ? `, ${skippedCount} skipped` : ''}`}
              </p>
              <ul className="flex flex-col divide-y divide-[var(--line)]">
                {rows.map(({ unit, block }) => {
                  const off = skipped.has(block.id);
                  const when = `${dateLabel(dayOf(block.date), now)}, ${block.start} to ${block.end}`;
                  return (
                    <li key={block.id} className={`flex flex-wrap items-center gap-3 py-2 ${off ? 'opacity-60' : ''}`}>
                      <input
                        type="checkbox"
                        className="size-4 accent-[var(--action)]"
                        checked={!off}
                        aria-label={`${off ? 'Skipping' : 'Keeping'} ${unit} ${block.title}, ${when}`}
                        onChange={(e) => skip(block.id, !e.target.checked)}
                      />
                      <span className="w-28 text-small text-[var(--text-2)]">{dateLabel(dayOf(block.date), now)}</span>
                      <span className="w-32 text-small tabular-nums text-[var(--text-2)]">{`${block.start} to ${block.end}`}</span>
                      <UnitChip tone={tone(unit)}>{unit}</UnitChip>
                      <span className={`text-body ${off ? 'line-through' : ''} text-[var(--ink)]`}>{block.title}</span>
                    </li>
                  );
                })}
              </ul>
              <div className="flex flex-wrap gap-2">
                {preview.length > PREVIEW_ROWS && (
                  <Button size="sm" variant="ghost" onClick={() => setShowAll(!showAll)}>
                    {showAll ? 'Show fewer' : `Show all ${preview.length}`}
                  </Button>
                )}
                {skippedCount > 0 && (
                  <Button size="sm" variant="ghost" onClick={() => setOverrides((o) => ({ ...o, skips: Object.fromEntries(preview.map(({ block }) => [block.id, false])) }))}>
                    Keep all
                  </Button>
                )}
              </div>
            </>
          ) : (
            <EmptyState title={ticked.size > 0 ? 'There is no room left before these exams for a study block.' : 'Tick an exam to see its plan.'} />
          )}
          <div className="flex flex-wrap gap-2 border-t border-[var(--line)] pt-3">
            <BusyButton variant="primary" busy={busy} busyLabel="Adding" disabled={inSync} onClick={() => void add()}>
              {addLabel}
            </BusyButton>
            <Button variant="secondary" disabled={kept.length === 0} onClick={() => void copyPlan()}>
              Copy plan as markdown
            </Button>
            <Button variant="secondary" disabled={kept.length === 0} onClick={() => void exportPlan()}>
              Export for your phone
            </Button>
            <Link to={calendar()} className="inline-flex h-8 items-center px-2 text-control text-[var(--link)] underline underline-offset-2">
              Open calendar
            </Link>
          </div>
        </Card>
      )}
    </div>
  );
}

