// "/units/:code": what to do now in this unit, where its marks stand, what is
// coming up, its project folders, its outline and its latest announcements.
import { useEffect, useMemo, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { Badge, Button, Card, EmptyState, SectionHeader, Skeleton, URGENCY_CLASS, dueState, platformText, shortDate, useNow } from '@/ui';
import { routes } from '@/platform/routes/routes';
import { NOT_SAVED, useStudyData, type Assessment, type Unit } from '@/domain/study';
import { heldMarks, useDigest } from '@/domain/deadlines/digest';
import { readMarks } from '@/domain/study/storage';
import { band, bandName, bandToShow, needSentence, unitProjection, BAND_NAMES } from '@/domain/deadlines/marks';
import { overWeightText } from '@/domain/calendars/kinds';
import { AiUseBadge } from '@/parts/deadlines/AiUseBadge';
import { ruleOf, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { getAnnouncements } from '@/domain/canvas';
import { useUnitReviseGlance } from '@/domain/revision/hooks';
import { useWeekSessionsLoaded, weekSessionHasNotes } from '@/domain/sessions/sessionStore';
import { phaseLabel, startOfDay, weekOrPrevious } from '@/domain/semester';
import { HubHeader, UnitGuard } from './UnitHub';
import { keepHurdle, useHurdles } from '@/domain/study/hurdles';
import { byDueThenName, examName, figure, hoursUntil, isExam, isFinalExamName, mainExam, openByDue, plural, primaryVerb, weeksToWriteUp, workspaceOfAssessment, type Verb } from '@/domain/units/rules';
import { messageOf, useCanvasToken, useWorkspaces } from './useUnitData';
import { calendarDaysBetween } from '@/ui/dates';

const BAND_TEXT: Record<string, string> = { HD: 'text-[var(--good)]', D: 'text-[var(--good)]', CR: 'text-[var(--ink)]', P: 'text-[var(--ink)]', F: 'text-[var(--urgent)]' };

function markText(mark: Assessment['mark'], held: boolean) {
  if (held) return <Badge variant="action">New mark</Badge>;
  if (typeof mark === 'number') return <span className={BAND_TEXT[band(mark)]}>{mark.toFixed(1)}</span>;
  if (typeof mark === 'string' && mark) return mark;
  return 'Not marked';
}

/** The unit's total as Canvas reports it, kept back while a released mark is still unopened. */
export function canvasTotal(score: number | null | undefined, anyHeld: boolean): string {
  if (anyHeld) return 'New mark, open to see';
  if (typeof score !== 'number' || !Number.isFinite(score)) return 'Not released yet';
  return `${score.toFixed(1)}%`;
}

function WhatToDo({ code, assessments, anchor, cardsDue }: { code: string; assessments: Assessment[]; anchor: number | null; cardsDue: number }) {
  const now = useNow();
  const navigate = useNavigate();
  // The lecture records as they stand when the page opens (once they are read).
  const loaded = useWeekSessionsLoaded();
  const [write, setWrite] = useState(() => weeksToWriteUp(anchor, (w) => weekSessionHasNotes(code, 'lecture', w)));
  const [counted, setCounted] = useState(loaded);
  if (loaded && !counted) {
    setCounted(true);
    setWrite(weeksToWriteUp(anchor, (w) => weekSessionHasNotes(code, 'lecture', w)));
  }
  const open = openByDue(assessments);
  const work = open.filter((a) => !isExam(a));
  const exams = open.filter((a) => isExam(a));
  const within14 = work.filter((a) => calendarDaysBetween(now, new Date(Date.parse(a.due as string))) <= 14);
  const nextWork = work[0] ?? null;
  const nextExam = exams[0] ?? null;
  const primary = primaryVerb({
    anchor,
    weeksToWrite: write.count,
    nextAssignmentHours: nextWork ? hoursUntil(nextWork, now) : null,
    assignmentsWithin14: within14.length,
    nextExamHours: nextExam ? hoursUntil(nextExam, now) : null,
    cardsDue,
  });
  const verbs: Array<{ id: Verb; count: number; label: string; sub: string; action: string; to: string }> = [
    {
      id: 'notes',
      count: write.count,
      label: write.count === 1 ? 'Week to write up' : 'Weeks to write up',
      sub: write.next !== null ? `Week ${write.next} lecture: no notes` : anchor === null ? 'No teaching week is running' : 'Every week so far is written up',
      action: write.next !== null ? `Open week ${write.next}` : 'Open weeks',
      to: write.next !== null ? routes.unitWeeks(code, write.next, 'lecture') : routes.unitWeeks(code),
    },
    {
      id: 'assignments',
      count: within14.length,
      label: 'Due in 2 weeks',
      sub: nextWork ? `${nextWork.name} ${dueState(nextWork.due, now).text}` : 'Nothing open with a due date',
      action: 'Open assessments',
      to: routes.unitAssessments(code),
    },
    {
      id: 'exams',
      count: cardsDue,
      label: cardsDue === 1 ? 'Card due' : 'Cards due',
      sub: nextExam ? `${nextExam.name} ${dueState(nextExam.due, now).text}` : cardsDue > 0 ? 'Review them in Revise' : 'Nothing due',
      action: cardsDue > 0 ? 'Review cards' : 'Exam prep',
      to: routes.revise(code),
    },
  ];
  return (
    <Card className="flex flex-col gap-3" aria-label="What to do now">
      <SectionHeader title="What to do now" />
      <div className="grid grid-cols-1 gap-3 md:grid-cols-3">
        {verbs.map((v) => (
          <div key={v.id} data-verb={v.id} data-primary={v.id === primary || undefined} className="flex flex-col gap-1">
            <span className="text-title tabular-nums text-[var(--ink)]">{v.count}</span>
            <span className="text-small text-[var(--ink)]">{v.label}</span>
            <span className="text-small text-[var(--text-2)]">{v.sub}</span>
            <Button size="sm" variant={v.id === primary ? 'primary' : 'secondary'} className="mt-1 self-start" onClick={() => navigate(v.to)}>
              {v.action}
            </Button>
          </div>
        ))}
      </div>
    </Card>
  );
}

function Hurdles({ assessments, projection }: { assessments: Assessment[]; projection: ReturnType<typeof unitProjection> }) {
  const { toast } = useStudyData();
  const stored = useHurdles();
  const [adding, setAdding] = useState(false);
  const free = assessments.filter((a) => !Object.hasOwn(stored, a.id));
  const [chosen, setChosen] = useState('');
  const [min, setMin] = useState('40');
  const [saving, setSaving] = useState(false);
  const value = Number(min);
  const valid = chosen !== '' && min.trim() !== '' && Number.isFinite(value) && value >= 0 && value <= 100;
  const recorded = projection.hurdles.filter((h) => Object.hasOwn(stored, h.assessment.id));
  return (
    <div className="flex flex-col gap-2">
      <h3 className="text-label text-[var(--text-3)]">Hurdles</h3>
      {recorded.length === 0 ? (
        <p className="text-small text-[var(--text-2)]">None recorded. If the unit outline sets a minimum on a task, add it and the planner holds you to it.</p>
      ) : (
        <ul className="flex flex-col gap-1">
          {recorded.map((h) => (
            <li key={h.assessment.id} className="flex items-center justify-between gap-2 text-small">
              <span className="text-[var(--ink)]">
                {h.assessment.name} · at least {h.min}
              </span>
              <span className="flex items-center gap-2">
                <Badge variant={h.state === 'met' ? 'good' : h.state === 'missed' ? 'warn' : 'neutral'}>{h.state === 'met' ? 'Met' : h.state === 'missed' ? 'Missed' : 'Not sat yet'}</Badge>
                <Button size="xs" variant="ghost" aria-label={`Remove the hurdle on ${h.assessment.name}`} onClick={() => void keepHurdle(h.assessment.id, null).then((kept) => kept || toast(NOT_SAVED))}>
                  ×
                </Button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {recorded.some((h) => h.state === 'missed') && (
        <p className="text-small text-[var(--urgent)]">A hurdle was missed. Check the unit outline for what that means for this unit, and ask the coordinator.</p>
      )}
      {free.length > 0 && !adding && (
        <Button
          size="xs"
          variant="ghost"
          className="self-start"
          onClick={() => {
            setChosen(free[0].id);
            setMin('40');
            setAdding(true);
          }}
        >
          Add a hurdle
        </Button>
      )}
      {adding && (
        <form
          className="flex flex-wrap items-end gap-2 text-small"
          onSubmit={(e) => {
            e.preventDefault();
            if (!valid || saving) return;
            setSaving(true);
            // Not kept: the form stays open with what was typed.
            void keepHurdle(chosen, value).then((kept) => {
              setSaving(false);
              if (kept) setAdding(false);
              else toast(NOT_SAVED);
            });
          }}
        >
          <label className="flex flex-col gap-1">
            Assessment
            <select aria-label="Assessment with a hurdle" value={chosen} onChange={(e) => setChosen(e.target.value)} className="rounded border border-[var(--line)] bg-transparent px-2 py-1">
              {free.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
          <label className="flex flex-col gap-1">
            At least
            <input type="number" min={0} max={100} value={min} onChange={(e) => setMin(e.target.value)} className="w-20 rounded border border-[var(--line)] bg-transparent px-2 py-1" />
          </label>
          <Button size="sm" type="submit" disabled={!valid || saving}>
            Save hurdle
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setAdding(false)}>
            Cancel
          </Button>
        </form>
      )}
    </div>
  );
}

function WhereYouStand({ assessments, held }: { assessments: Assessment[]; held: Set<string> }) {
  const hurdles = useHurdles();
  const [expect, setExpect] = useState<number | null>(null);
  const shown = useMemo(() => assessments.map((a) => (held.has(a.id) ? { ...a, mark: null } : a)), [assessments, held]);
  const p = useMemo(() => unitProjection(shown, { hurdles, expect }), [shown, hurdles, expect]);
  const title = <SectionHeader title="Where you stand" meta={p.markedW > 0 ? `${figure(p.markedW)}% marked, ${figure(p.banked)} banked` : 'Nothing marked yet'} />;
  if (assessments.length === 0)
    return (
      <Card className="flex flex-col gap-3" aria-label="Where you stand">
        <SectionHeader title="Where you stand" />
        <EmptyState title="No assessments yet" body="The planner works out what you need once Canvas lists this unit's assessments." />
      </Card>
    );
  if (p.totalW === 0)
    return (
      <Card className="flex flex-col gap-3" aria-label="Where you stand">
        <SectionHeader title="Where you stand" />
        <EmptyState
          title="No weights for this unit yet"
          body="Canvas has not given these assessments a weight, so there is nothing to plan on. They appear here once the unit sets them."
        />
      </Card>
    );
  const allSecured = p.needs.every((n) => n.state === 'secured');
  const show = bandToShow(p);
  const headline = allSecured ? 'Every band is secured.' : show ? needSentence(p, show) : null;
  const stillToCome = shown.filter((a) => typeof a.weight === 'number' && a.weight > 0 && typeof a.mark !== 'number').length;
  const solveName = p.solveFor ? (isFinalExamName(p.solveFor.name) ? 'the final exam' : p.solveFor.name) : null;
  const rows = [...assessments].sort(byDueThenName);
  return (
    <Card className="flex flex-col gap-4" aria-label="Where you stand">
      {title}
      {overWeightText(p.totalW) && <p className="text-small text-[var(--warn)]">{overWeightText(p.totalW)}</p>}
      {headline && <p className="text-body text-[var(--ink)]">{headline}</p>}
      <dl className="grid grid-cols-1 gap-3 sm:grid-cols-3">
        <div>
          <dt className="text-small text-[var(--text-2)]">{p.current === null ? 'Average so far' : `Average on the ${figure(p.markedW)}% marked`}</dt>
          <dd className="text-section tabular-nums text-[var(--ink)]">{p.current === null ? 'No marks yet' : figure(Math.round(p.current * 10) / 10)}</dd>
          {p.current !== null && <dd className="text-small text-[var(--text-2)]">{bandName(band(p.current))}</dd>}
        </div>
        <div>
          <dt className="text-small text-[var(--text-2)]">{p.remainingW > 0 ? `If you average ${p.expect} on the rest` : 'Final mark'}</dt>
          <dd className="text-section tabular-nums text-[var(--ink)]">{p.projected === null ? '—' : figure(Math.round(p.projected * 10) / 10)}</dd>
          {p.projected !== null && <dd className="text-small text-[var(--text-2)]">{bandName(band(p.projected))}</dd>}
        </div>
        <div>
          <dt className="text-small text-[var(--text-2)]">Still to come</dt>
          <dd className="text-section tabular-nums text-[var(--ink)]">{figure(p.remainingW)}%</dd>
          <dd className="text-small text-[var(--text-2)]">{plural(stillToCome, 'assessment')}</dd>
        </div>
      </dl>
      {p.remainingW > 0 && (
        <div className="flex flex-col gap-1">
          <h3 className="text-label text-[var(--text-3)]">What each band needs</h3>
          <ul className="grid grid-cols-2 gap-2 sm:grid-cols-4">
            {p.needs.map((n) => (
              <li key={n.band} className="flex flex-col text-small">
                <span className="text-[var(--text-2)]">
                  {BAND_NAMES[n.band]}, {n.floor} and up
                </span>
                <span className="text-[var(--ink)] tabular-nums">{n.state === 'needed' ? n.need : n.state === 'secured' ? 'Secured' : n.state === 'missed' ? 'Missed' : 'Out of reach'}</span>
                {n.state === 'needed' && <span className="text-[var(--text-3)]">{solveName ? `on ${solveName}` : 'across what is left'}</span>}
              </li>
            ))}
          </ul>
        </div>
      )}
      {p.otherW > 0 && (
        <label className="flex flex-col gap-1 text-small text-[var(--text-2)]">
          {`Expecting ${p.expect} on the ${figure(Math.round(p.otherW * 10) / 10)}% still to come before ${p.solveFor ? p.solveFor.name : 'the end'}`}
          <span className="flex items-center gap-2">
            <input type="range" min={40} max={100} value={p.expect} onChange={(e) => setExpect(Number(e.target.value))} className="flex-1" />
            {expect !== null && (
              <Button size="xs" variant="ghost" onClick={() => setExpect(null)}>
                Use my average
              </Button>
            )}
          </span>
        </label>
      )}
      <Hurdles assessments={assessments} projection={p} />
      <table className="w-full text-small" aria-label="Marks">
        <thead>
          <tr className="text-left text-[var(--text-3)]">
            <th className="font-normal">Assessment</th>
            <th className="font-normal">Weight</th>
            <th className="font-normal">Mark</th>
            <th className="font-normal">Counts for</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((a) => {
            const isHeld = held.has(a.id);
            const w = typeof a.weight === 'number' ? a.weight : null;
            return (
              <tr key={a.id} className="border-t border-[var(--line)]">
                <td className="py-1 text-[var(--ink)]">{a.name}</td>
                <td className="tabular-nums">{w !== null ? `${figure(w)}%` : 'No weight'}</td>
                <td className="tabular-nums">{markText(a.mark, isHeld)}</td>
                <td className="tabular-nums">{!isHeld && typeof a.mark === 'number' && w !== null ? `${((a.mark * w) / 100).toFixed(1)} of ${figure(w)}` : ''}</td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <p className="text-small text-[var(--text-3)]">
        {platformText('Worked out on this Mac from the weights on Canvas. Not an official result.')}
        {p.unweighted.length > 0 && ` ${p.unweighted.length} with no weight left out.`}
      </p>
    </Card>
  );
}

function Announcements({ code }: { code: string }) {
  const token = useCanvasToken();
  const [state, setState] = useState<{ loading: boolean; error: string | null; items: Array<{ title: string; at: string | null; message: string }> }>({ loading: true, error: null, items: [] });
  const [all, setAll] = useState(false);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!token) return;
    let live = true;
    setState({ loading: true, error: null, items: [] });
    getAnnouncements({ unit_code: code, limit: 8 }).then(
      ([json]) => {
        let parsed: unknown = [];
        try {
          parsed = JSON.parse(json);
        } catch {
          parsed = [];
        }
        const list = Array.isArray(parsed) ? parsed : [];
        const items = list.map((x: Record<string, unknown>) => ({
          title: typeof x?.title === 'string' && x.title ? x.title : 'Untitled announcement',
          at: typeof x?.posted_at === 'string' ? x.posted_at : null,
          message: typeof x?.message === 'string' ? x.message : '',
        }));
        if (live) setState({ loading: false, error: null, items });
      },
      (error) => live && setState({ loading: false, error: messageOf(error), items: [] }),
    );
    return () => {
      live = false;
    };
  }, [code, token, attempt]);
  let body;
  if (!token) body = <p className="text-small text-[var(--text-2)]">Announcements are read from Canvas each time. Connect Canvas in Settings to see this unit's.</p>;
  else if (state.loading) body = [0, 1].map((i) => <Skeleton key={i} className="h-10" />);
  else if (state.error)
    body = (
      <EmptyState
        title="Announcements did not load"
        body={state.error}
        action={
          <Button size="sm" onClick={() => setAttempt((n) => n + 1)}>
            Retry
          </Button>
        }
      />
    );
  else if (state.items.length === 0) body = <EmptyState title="No announcements in the last 30 days" body="New ones from this unit appear here as they are posted." />;
  else
    body = (
      <>
        <ul className="flex flex-col gap-3">
          {(all ? state.items : state.items.slice(0, 3)).map((a, i) => (
            <li key={i} className="flex flex-col gap-1">
              <span className="text-body text-[var(--ink)]">{a.title}</span>
              {a.at && <span className="text-small text-[var(--text-3)]">{shortDate(new Date(a.at))}</span>}
              <p className="line-clamp-3 text-small text-[var(--text-2)]">{a.message}</p>
            </li>
          ))}
        </ul>
        {state.items.length > 3 && (
          <Button size="xs" variant="ghost" className="self-start" onClick={() => setAll((v) => !v)}>
            {all ? 'Show fewer' : `Show all ${state.items.length}`}
          </Button>
        )}
      </>
    );
  return (
    <Card className="flex flex-col gap-3" aria-label="Announcements">
      <SectionHeader title="Announcements" />
      {body}
    </Card>
  );
}

function Overview({ code, unit }: { code: string; unit: Unit }) {
  const study = useStudyData();
  const now = useNow();
  const digest = useDigest();
  const navigate = useNavigate();
  usePolicy();
  const hurdles = useHurdles();
  const assessments = useMemo(() => study.assessments.filter((a) => a.unit === code), [study.assessments, code]);
  const held = useMemo(() => heldMarks(digest, assessments, new Set(Object.keys(readMarks()))), [digest, assessments]);
  const anchor = weekOrPrevious(now);
  const { due: cardsDue } = useUnitReviseGlance(code, startOfDay(now));
  const workspaces = useWorkspaces(code);
  const coming = openByDue(assessments).sort(byDueThenName).slice(0, 4);
  const exam = mainExam(assessments);
  const weights = assessments.reduce((s, a) => s + (typeof a.weight === 'number' && a.weight > 0 ? a.weight : 0), 0);
  const hurdleCount = assessments.filter((a) => Object.hasOwn(hurdles, a.id) || (a as { hurdle?: boolean }).hurdle).length;
  const rules = { allowed: 0, limited: 0, none: 0, check: 0 };
  for (const a of assessments) {
    const r = ruleOf(a.id);
    if (r === 'allowed' || r === 'allowed-acknowledge') rules.allowed += 1;
    else if (r === 'limited') rules.limited += 1;
    else if (r === 'not-allowed') rules.none += 1;
    else rules.check += 1;
  }
  const aiParts = [
    rules.allowed && `${rules.allowed} allowed`,
    rules.limited && `${rules.limited} limited`,
    rules.none && `${rules.none} no AI`,
    rules.check && `${rules.check} to check`,
  ].filter(Boolean);
  const groups = assessments.filter((a) => a.groupWork).length;
  const outline: Array<[string, string]> = [
    ['Assessments', assessments.length > 0 ? `${assessments.length} · ${figure(Math.round(weights * 10) / 10)}% of the mark` : 'None listed yet'],
    [
      'Exam',
      exam
        ? `${examName(exam.name)}${typeof exam.weight === 'number' ? `, ${figure(exam.weight)}%` : ''}${exam.due ? `, ${shortDate(new Date(exam.due))}` : ''}`
        : 'None listed',
    ],
    ['Hurdles', hurdleCount > 0 ? `${hurdleCount} recorded` : 'None recorded'],
    ['AI use', aiParts.length > 0 ? aiParts.join(' · ') : 'None listed'],
  ];
  if (groups > 0) outline.push(['Group work', `${plural(groups, 'task')}, no simple extension`]);
  outline.push(
    ['Canvas total', canvasTotal(unit.score, held.size > 0)],
    // Canvas does not say a unit's credit points; every unit here counts as the usual six.
    ['Credit points', '6, assumed'],
    ['Teaching week', phaseLabel(now).label],
  );
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <HubHeader
        code={code}
        unit={unit}
        section="overview"
        actions={
          <Button size="sm" variant="secondary" onClick={() => navigate(routes.revise(code))}>
            Exam prep
          </Button>
        }
      />
      <div className="flex w-full max-w-[968px] flex-col gap-[var(--gap-card)]">
        <WhatToDo key={code} code={code} assessments={assessments} anchor={anchor} cardsDue={cardsDue} />
        <WhereYouStand assessments={assessments} held={held} />
        <div className="grid grid-cols-1 gap-[var(--gap-card)] md:grid-cols-2">
          <div className="flex flex-col gap-[var(--gap-card)]">
            <Card className="flex flex-col gap-2" aria-label="Coming up">
              <SectionHeader title="Coming up" action={<Link className="text-small text-[var(--link)]" to={routes.unitAssessments(code)}>All assessments</Link>} />
              {coming.length === 0 ? (
                <p className="text-small text-[var(--text-2)]">Nothing open with a date. New assessments appear here as Canvas publishes them.</p>
              ) : (
                <ul className="flex flex-col gap-2">
                  {coming.map((a) => {
                    const d = dueState(a.due, now);
                    const ws = workspaceOfAssessment(workspaces.list, a);
                    return (
                      <li key={a.id}>
                        <Link to={`${routes.unitAssessments(code)}?id=${encodeURIComponent(a.id)}`} className="flex flex-col gap-0.5 hover:underline">
                          <span className="text-small text-[var(--ink)]">{a.name}</span>
                          <span className="flex flex-wrap items-center gap-1 text-small">
                            <span className={URGENCY_CLASS[d.urgency]}>{d.text}</span>
                            {typeof a.weight === 'number' && a.weight > 0 && <span className="text-[var(--text-2)]">{` · ${figure(a.weight)}%`}</span>}
                            {ws?.hasRubric && <Badge>Rubric</Badge>}
                            <AiUseBadge assessment={a} />
                          </span>
                        </Link>
                      </li>
                    );
                  })}
                </ul>
              )}
            </Card>
            <Card className="flex flex-col gap-2" aria-label="Project folders">
              <SectionHeader title="Project folders" action={<Link className="text-small text-[var(--link)]" to={routes.unitAssessments(code)}>Assessments</Link>} />
              {workspaces.list.length === 0 ? (
                <p className="text-small text-[var(--text-2)]">No folders yet. Start one from an assessment and its brief, rubric and drafts are kept together here.</p>
              ) : (
                <ul className="flex flex-col gap-2">
                  {workspaces.list.map((w) => (
                    <li key={w.id}>
                      <Link to={routes.unitAssessments(code, w.id)} className="flex items-center justify-between gap-2 text-small hover:underline">
                        <span className="text-[var(--ink)]">{w.name}</span>
                        <span className="flex items-center gap-1 text-[var(--text-2)]">
                          {w.updatedAt > 0 ? `Edited ${shortDate(new Date(w.updatedAt))}` : 'Nothing written yet'}
                          {w.hasRubric && <Badge>Rubric</Badge>}
                        </span>
                      </Link>
                    </li>
                  ))}
                </ul>
              )}
            </Card>
          </div>
          <Card className="flex flex-col gap-2" aria-label="Unit outline">
            <SectionHeader title="Unit outline" />
            <dl className="flex flex-col gap-2 text-small">
              {outline.map(([k, v]) => (
                <div key={k} className="flex flex-col">
                  <dt className="text-[var(--text-3)]">{k}</dt>
                  <dd className="text-[var(--ink)]">{v}</dd>
                </div>
              ))}
            </dl>
          </Card>
        </div>
        <Announcements code={code} />
      </div>
    </div>
  );
}

export function UnitOverviewPage() {
  return <UnitGuard>{(code, unit) => <Overview key={code} code={code} unit={unit} />}</UnitGuard>;
}
