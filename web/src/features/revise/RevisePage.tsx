// The Revise page: cards, the exam plan and coverage in tabs for one unit or
// all of them, with the review run taking over the page while it runs. The
// address holds the unit, the tab, the run and any open sheet, so a reload or
// a link lands on the same view.
import { useCallback, useMemo, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { dayKey, minutesFor, minutesLabel, type DeckEntry } from '@/domain/revision';
import { ClassList } from '@/domain/calendars/classes';
import { examsOf } from '@/domain/planning/exams';
import { NOT_SAVED, useStudyData } from '@/domain/study';
import { useOnBand } from '@/ui/theme';
import { PageHeader, SegmentTabs, UnitChip, cn } from '@/ui';
import { CardsTab } from './CardsTab';
import { CoverageTab } from './CoverageTab';
import { ExamPlanTab } from './ExamPlanTab';
import { PracticeTab } from './PracticeTab';
import type { PracticeMisses } from './CoverageTab';
import { ExamDetailsSheet } from './ExamDetailsSheet';
import { ReviewRun, gradeEntry } from './ReviewRun';
import { SetSheet } from './SetSheet';
import { useDeck } from './useDeck';

export const TABS = [
  { id: 'cards', label: 'Cards' },
  { id: 'practice', label: 'Practice' },
  { id: 'plan', label: 'Exam plan' },
  { id: 'coverage', label: 'Coverage' },
] as const;
export type TabId = (typeof TABS)[number]['id'];

const SHEETS = ['set', 'exam', 'week'];

export function tabOf(value: string | null): TabId {
  return TABS.some((t) => t.id === value) ? (value as TabId) : 'cards';
}

export function RevisePage() {
  const study = useStudyData();
  const { today: now, units, assessments, timetable, unitTone, toast, live } = study;
  const onBand = useOnBand();
  const [params, setParams] = useSearchParams();
  const codes = useMemo(() => units.map((u) => u.code), [units]);
  const asked = params.get('unit')?.toUpperCase() ?? null;
  const unit = asked && codes.includes(asked) ? asked : null;
  const tab = tabOf(params.get('tab'));
  const reviewing = params.get('review') === '1';
  const today = dayKey(now);
  const deck = useDeck(unit, now, today);
  const [graded, setGraded] = useState(0);
  const [mounted, setMounted] = useState<Set<TabId>>(() => new Set([tab]));
  const [examsVersion, setExamsVersion] = useState(0);
  const [misses, setMisses] = useState<PracticeMisses | null>(null);
  if (!mounted.has(tab)) setMounted(new Set([...mounted, tab]));

  const events = timetable?.events ?? ClassList.EMPTY;
  const exams = useMemo(
    () => examsOf(assessments, events, now).filter((e) => !unit || e.assessment.unit === unit),
    // examsVersion: the plan tab changed stored dates or details.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [assessments, events, now, unit, examsVersion],
  );

  const change = useCallback(
    (edit: (p: URLSearchParams) => void) => {
      setParams(
        (old) => {
          const next = new URLSearchParams(old);
          edit(next);
          return next;
        },
        { replace: false },
      );
    },
    [setParams],
  );
  const closeSheets = (p: URLSearchParams) => SHEETS.forEach((k) => p.delete(k));
  const setTab = (id: TabId) =>
    change((p) => {
      if (id === 'cards') p.delete('tab');
      else p.set('tab', id);
      closeSheets(p);
    });
  const setUnit = (code: string | null) =>
    change((p) => {
      if (code) p.set('unit', code);
      else p.delete('unit');
    });
  const start = useCallback(() => {
    setGraded(0);
    change((p) => {
      p.set('review', '1');
      closeSheets(p);
    });
  }, [change]);
  const stop = useCallback(() => change((p) => p.delete('review')), [change]);
  // One grade at a time: a second key press while the first is being kept
  // would grade the same card twice.
  const grading = useRef(false);
  const onGrade = useCallback(
    async (entry: DeckEntry, value: number) => {
      if (grading.current) return;
      grading.current = true;
      try {
        // An unsaved grade leaves the card where it was, to be graded again.
        if (!(await gradeEntry(entry, value, today))) return toast(NOT_SAVED);
        setGraded((n) => n + 1);
      } finally {
        grading.current = false;
      }
    },
    [today, toast],
  );
  const openSheet = (key: string, value: string) =>
    change((p) => {
      closeSheets(p);
      p.set(key, value);
    });
  const closeSheet = (key: string) => change((p) => p.delete(key));

  const tone = (code: string) => unitTone(code);
  const queue = deck.queue;
  const meta = reviewing
    ? unit
      ? `Reviewing ${unit}`
      : 'Reviewing every unit'
    : deck.loading
      ? null
      : queue.length > 0
        ? `${queue.length} ${queue.length === 1 ? 'card due' : 'cards due'} · ${minutesLabel(minutesFor(queue))}`
        : 'Nothing due today';

  const setPath = params.get('set');
  const openSet = setPath ? deck.sets.find((s) => s.path === setPath) ?? null : null;
  const examId = params.get('exam');
  const openExam = examId ? exams.find((e) => e.assessment.id === examId) ?? null : null;
  const weekParam = params.get('week');

  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader title="Revise" meta={meta} onBand={onBand} />
      {reviewing ? (
        <ReviewRun queue={queue} graded={graded} today={today} now={now} nextDue={deck.nextDue} tone={tone} onGrade={onGrade} onStop={stop} />
      ) : (
        <>
          <div className="flex flex-wrap items-center justify-between gap-3">
            <SegmentTabs label="Revise view" prefix="revise" tabs={TABS} current={tab} onChoose={setTab} />
            {codes.length > 1 && (
              <div role="group" aria-label="Unit" className="flex flex-wrap gap-1.5">
                <button type="button" aria-pressed={unit === null} onClick={() => setUnit(null)} className={chipClass(unit === null)}>
                  All units
                </button>
                {codes.map((code) => (
                  <button key={code} type="button" aria-pressed={unit === code} onClick={() => setUnit(unit === code ? null : code)} className={chipClass(unit === code)}>
                    <UnitChip tone={tone(code)}>{code}</UnitChip>
                  </button>
                ))}
              </div>
            )}
          </div>
          {TABS.map((t) =>
            mounted.has(t.id) ? (
              <div key={t.id} role="tabpanel" id={`revise-panel-${t.id}`} aria-labelledby={`revise-tab-${t.id}`} hidden={t.id !== tab}>
                {t.id === 'cards' && (
                  <CardsTab unit={unit} units={units} live={live} deck={deck} today={today} now={now} tone={tone} toast={toast} onStart={start} onOpenSet={(path) => openSheet('set', path)} />
                )}
                {t.id === 'practice' && (
                  <PracticeTab
                    units={units}
                    fixedUnit={unit}
                    assessments={assessments}
                    live={live}
                    now={now}
                    tone={tone}
                    toast={toast}
                    onMisses={(code, byWeek) => setMisses({ unit: code, byWeek })}
                  />
                )}
                {t.id === 'plan' && (
                  <ExamPlanTab exams={exams} events={events} now={now} tone={tone} toast={toast} onChanged={() => setExamsVersion((n) => n + 1)} onOpenExam={(id) => openSheet('exam', id)} />
                )}
                {t.id === 'coverage' && (
                  <CoverageTab
                    unit={unit}
                    units={units}
                    deck={deck.deck}
                    exams={exams}
                    now={now}
                    today={today}
                    live={live}
                    tone={tone}
                    toast={toast}
                    week={weekParam}
                    misses={misses}
                    onChooseUnit={(code, week) =>
                      change((p) => {
                        p.set('unit', code);
                        closeSheets(p);
                        if (week !== undefined) p.set('week', String(week));
                      })
                    }
                    onOpenWeek={(week) => openSheet('week', String(week))}
                    onCloseWeek={() => closeSheet('week')}
                    onStart={start}
                  />
                )}
              </div>
            ) : null,
          )}
        </>
      )}
      {!reviewing && openSet && (
        <SetSheet
          key={openSet.path}
          set={openSet}
          store={deck.store}
          pending={deck.pending}
          today={today}
          tone={tone}
          toast={toast}
          onClose={() => closeSheet('set')}
          onChanged={deck.reload}
          onDeleted={() => {
            closeSheet('set');
            deck.reload();
          }}
        />
      )}
      {!reviewing && openExam && (
        <ExamDetailsSheet key={openExam.assessment.id} exam={openExam} now={now} tone={tone} toast={toast} onClose={() => closeSheet('exam')} onChanged={() => setExamsVersion((n) => n + 1)} />
      )}
    </div>
  );
}

function chipClass(on: boolean): string {
  return cn(
    'inline-flex h-7 items-center rounded-md px-2 text-control outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
    on ? 'bg-[var(--surface)] text-[var(--ink)] shadow-[var(--shadow-thumb)] ring-1 ring-[var(--line-control)]' : 'text-[var(--text-2)] hover:bg-[var(--hover)]',
  );
}
