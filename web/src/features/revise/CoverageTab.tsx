// The Coverage tab: every unit's teaching weeks against its Canvas modules,
// and for one unit the exam countdown, the week-by-week table, the ranked
// gaps and the sheet of one week.
import { useMemo, useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import {
  cardsByWeek,
  deckToCoverageCards,
  gaps as rankGaps,
  isDue,
  nextAction,
  summarise,
  useCoverage,
  weekRecords,
  type DeckEntry,
  type UnitCoverage,
  type WeekRecord,
} from '@/domain/revision';
import { timeUntil, type Exam } from '@/domain/planning/exams';
import { settings, unitWeeks } from '@/platform/routes/routes';
import { weekLabel } from '@/domain/sessions/records';
import { LONG_WEEKDAYS, SHORT_MONTHS, teachingWeek, timeLabel } from '@/domain/semester';
import type { Live, Unit } from '@/domain/study';
import { AlertCard, Button, Card, DefinitionList, EmptyState, SectionHeader, Skeleton, StatTile, UnitChip, cn, type Tone } from '@/ui';
import { Sheet } from './Sheet';
import { plural } from './text';

const w2 = (week: number) => String(week).padStart(2, '0');
const STATUS_NAME = { covered: 'Covered', thin: 'Thin', missing: 'Missing' } as const;
const GAP_NAME = { notes: 'Write up the lecture', tutorial: 'Work the tutorial', practice: 'Redo what you got wrong', flagged: 'Flagged for revision', cards: 'Make flashcards' } as const;
const MAX_GAPS = 7;
const URGENT_MS = 48 * 3_600_000;

/** Practice misses of the last marked paper, by week. */
export interface PracticeMisses {
  unit: string;
  byWeek: ReadonlyMap<number, number>;
}

/** A unit's weeks recomputed with the cards of the whole deck and the misses of the last paper. */
export function weeksWithDeck(coverage: UnitCoverage, deck: readonly DeckEntry[], today: string, misses: PracticeMisses | null = null): WeekRecord[] {
  const cards = deckToCoverageCards(deck).filter((c) => c.unit === coverage.unit);
  const wrong = misses && misses.unit === coverage.unit ? misses.byWeek : new Map<number, number>();
  return weekRecords(coverage.materials, coverage.notes, cardsByWeek(cards, today), wrong);
}

function examLine(exam: Exam | null, now: Date): string {
  if (!exam) return 'No exam to count to';
  let line: string;
  if (!exam.at || !exam.dated) line = 'Date not out yet';
  else {
    const at = exam.at;
    const day = `${LONG_WEEKDAYS[at.getDay()]} ${at.getDate()} ${SHORT_MONTHS[at.getMonth()]}${at.getFullYear() !== now.getFullYear() ? ` ${at.getFullYear()}` : ''}`;
    line = `${day}, ${timeLabel(at)}`;
  }
  if (exam.venue) line += ` · ${exam.venue}`;
  if (exam.seat) line += ` · Seat ${exam.seat}`;
  return line;
}

export function WeekBars({ weeks, current, onPick, size = 'large' }: { weeks: readonly WeekRecord[]; current: number | null; onPick?: (week: number) => void; size?: 'small' | 'large' }) {
  const height = size === 'small' ? 28 : 72;
  return (
    <div className="flex items-end gap-1" role={onPick ? 'group' : 'img'} aria-label={onPick ? 'Weeks' : weeks.map((w) => `${w.label}, ${w.status}, ${w.score} of 4`).join('; ')}>
      {weeks.map((w) => {
        const bar = (
          <>
            <span
              aria-hidden
              className="w-full rounded-sm"
              style={{ height: `${Math.max(6, (w.score / 4) * 100)}%`, background: w.status === 'covered' ? 'var(--chart-1)' : 'var(--chart-3)' }}
            />
          </>
        );
        const label = `${w.label}, ${w.status}, ${w.score} of 4`;
        return (
          <div key={w.week} className="flex w-6 flex-col items-center gap-1">
            {onPick ? (
              <button type="button" aria-label={label} title={label} onClick={() => onPick(w.week)} className="flex w-full items-end rounded-sm hover:bg-[var(--hover)]" style={{ height }}>
                {bar}
              </button>
            ) : (
              <div className="flex w-full items-end" style={{ height }} title={label}>
                {bar}
              </div>
            )}
            {size === 'large' && <span className={cn('text-[10px] tabular-nums text-[var(--text-3)]', current === w.week && 'underline')}>{`W${w2(w.week)}`}</span>}
          </div>
        );
      })}
    </div>
  );
}

function SummaryLine({ weeks }: { weeks: readonly WeekRecord[] }) {
  const s = summarise(weeks);
  const part = (n: number, text: string) => <span className={n > 0 ? 'font-semibold text-[var(--ink)]' : ''}>{`${n} ${text}`}</span>;
  return (
    <p className="flex flex-wrap gap-x-3 text-small text-[var(--text-2)]">
      {part(s.covered, 'covered')}
      {part(s.thin, 'thin')}
      {part(s.missing, 'missing')}
      <span>{`${s.percent}% of ${s.weeks} weeks`}</span>
    </p>
  );
}

function emptyHint(live: Live): { hint: string; settings: boolean } {
  if (!live.canvasConfigured) return { hint: 'Connect Canvas in Settings to pull your units, then take a set of notes.', settings: true };
  if (!live.vault) return { hint: 'Choose your notes folder in Settings and your notes are crossed against Canvas here.', settings: true };
  return { hint: 'Take a set of notes in a unit\'s Weeks and the map fills in a week at a time.', settings: false };
}

export function CoverageTab({
  unit,
  units,
  deck,
  exams,
  now,
  today,
  live,
  tone,
  toast,
  week,
  misses = null,
  onChooseUnit,
  onOpenWeek,
  onCloseWeek,
  onStart,
}: {
  unit: string | null;
  units: readonly Unit[];
  deck: readonly DeckEntry[];
  exams: readonly Exam[];
  now: Date;
  today: string;
  live: Live;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  week: string | null;
  misses?: PracticeMisses | null;
  onChooseUnit: (code: string, week?: number) => void;
  onOpenWeek: (week: number) => void;
  onCloseWeek: () => void;
  onStart: () => void;
}) {
  const codes = useMemo(() => (unit ? [unit] : units.map((u) => u.code)), [unit, units]);
  const coverage = useCoverage(codes, now);
  const byUnit = useMemo(() => {
    const out = new Map<string, WeekRecord[]>();
    for (const code of codes) {
      const c = coverage.byUnit[code];
      if (c) out.set(code, weeksWithDeck(c, deck, today, misses));
    }
    return out;
  }, [codes, coverage.byUnit, deck, today, misses]);
  const current = teachingWeek(now);
  const currentWeek = typeof current === 'number' ? current : null;
  const { hint, settings: needsSettings } = emptyHint(live);
  const empty = (title: string) => (
    <EmptyState
      title={title}
      body={hint}
      action={
        needsSettings ? (
          <Link to={settings()} className="text-control text-[var(--link)] underline underline-offset-2">
            Open settings
          </Link>
        ) : undefined
      }
    />
  );

  if (codes.length === 0) {
    return (
      <Card tier="standard" role="region" aria-label="Coverage">
        {live.state === 'syncing' ? <Skeleton className="h-24 w-full" /> : (
          <>
            <SectionHeader title="Coverage" />
            {empty('Coverage appears here once your units and notes are connected')}
          </>
        )}
      </Card>
    );
  }
  if (coverage.error) {
    return (
      <AlertCard
        title="Your notes could not be read"
        body={coverage.error}
        action={
          <Button variant="secondary" onClick={coverage.reload}>
            Retry
          </Button>
        }
      />
    );
  }
  if (coverage.loading && Object.keys(coverage.byUnit).length === 0) {
    return (
      <Card tier="standard" aria-busy="true">
        <Skeleton className="h-6 w-48" />
        <Skeleton className="h-24 w-full" />
      </Card>
    );
  }

  if (!unit) {
    const mapped = units.filter((u) => (byUnit.get(u.code)?.length ?? 0) > 0);
    const missingWeeks = mapped.reduce((s, u) => s + summarise(byUnit.get(u.code) ?? []).missing, 0);
    const due = deck.filter((e) => isDue(e.schedule, today)).length;
    return (
      <Card tier="standard" role="region" aria-label="Coverage by unit">
        <SectionHeader title="Coverage by unit" meta="Canvas modules against your notes" />
        {mapped.length === 0 ? (
          empty('Coverage appears here once your units and notes are connected')
        ) : (
          <>
            <div className="flex flex-wrap">
              <StatTile label="Units mapped" value={mapped.length} sub="Canvas weeks crossed with your notes" />
              <StatTile label="Weeks missing" value={missingWeeks} sub="Nothing written, no attempt, no card" />
              <StatTile label="Cards due" value={due} sub="Across every unit" />
            </div>
            <ul className="flex flex-col divide-y divide-[var(--line)]">
              {units.map((u) => {
                const weeks = byUnit.get(u.code) ?? [];
                const s = summarise(weeks);
                return (
                  <li key={u.code} className="flex flex-wrap items-center gap-4 py-3">
                    <button type="button" onClick={() => onChooseUnit(u.code)} className="flex min-w-48 items-center gap-2 rounded-md text-left hover:bg-[var(--hover)]">
                      <UnitChip tone={tone(u.code)}>{u.code}</UnitChip>
                      <span className="text-body text-[var(--ink)]">{u.name}</span>
                    </button>
                    {weeks.length > 0 ? (
                      <>
                        <WeekBars weeks={weeks} current={currentWeek} size="small" onPick={(w) => onChooseUnit(u.code, w)} />
                        <span className="text-small tabular-nums text-[var(--ink)]">{`${s.percent}%`}</span>
                        <span className="text-small text-[var(--text-2)]">{`${s.missing} missing`}</span>
                      </>
                    ) : (
                      <span className="text-small text-[var(--text-3)]">No weeks mapped yet</span>
                    )}
                  </li>
                );
              })}
            </ul>
            <p className="text-small text-[var(--text-3)]">Pick a unit for its week by week table and its gaps.</p>
          </>
        )}
      </Card>
    );
  }

  const weeks = byUnit.get(unit) ?? [];
  const unitExam = exams.find((e) => e.assessment.unit === unit) ?? null;
  if (weeks.length === 0 && unitExam) {
    // An exam still counts down before Canvas or the notes give the unit any weeks.
    return <ExamHero unit={unit} weeks={weeks} exam={unitExam} now={now} currentWeek={currentWeek} tone={tone} />;
  }
  if (weeks.length === 0) {
    return (
      <Card tier="standard" role="region" aria-label="Coverage">
        {empty('Coverage appears here once this unit has weeks and notes')}
      </Card>
    );
  }
  const openWeek = week ? weeks.find((w) => String(w.week) === week) ?? null : null;
  return (
    <UnitCoverageView
      unit={unit}
      weeks={weeks}
      coverage={coverage.byUnit[unit]}
      deck={deck}
      exam={unitExam}
      now={now}
      today={today}
      currentWeek={currentWeek}
      tone={tone}
      toast={toast}
      openWeek={openWeek}
      onOpenWeek={onOpenWeek}
      onCloseWeek={onCloseWeek}
      onStart={onStart}
    />
  );
}

function UnitCoverageView({
  unit,
  weeks,
  coverage,
  deck,
  exam,
  now,
  today,
  currentWeek,
  tone,
  toast,
  openWeek,
  onOpenWeek,
  onCloseWeek,
  onStart,
}: {
  unit: string;
  weeks: WeekRecord[];
  coverage: UnitCoverage | undefined;
  deck: readonly DeckEntry[];
  exam: Exam | null;
  now: Date;
  today: string;
  currentWeek: number | null;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  openWeek: WeekRecord | null;
  onOpenWeek: (week: number) => void;
  onCloseWeek: () => void;
  onStart: () => void;
}) {
  const navigate = useNavigate();
  const unitCards = deck.filter((e) => e.set.unit === unit && e.week !== null);
  const due = unitCards.filter((e) => isDue(e.schedule, today)).length;
  const ranked = rankGaps(weeks);
  const action = nextAction(due, ranked);
  const tutorialWeeks = weeks.filter((w) => w.tutorialItems.length > 0).length;
  const attempted = weeks.filter((w) => w.attempt).length;
  const words = weeks.reduce((s, w) => s + w.ownWords, 0);
  const wrong = weeks.reduce((s, w) => s + w.wrong, 0);
  const goWeek = (w: number) => navigate(unitWeeks(unit, w));

  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <ExamHero unit={unit} weeks={weeks} exam={exam} now={now} currentWeek={currentWeek} tone={tone}>
        {action ? (
          <Button variant="primary" onClick={() => (action.kind === 'cards' ? onStart() : goWeek(action.week))}>
            {action.label}
          </Button>
        ) : (
          <p className="text-body text-[var(--text-2)]">Every week has notes, an attempt and a card. Sit a practice paper under time.</p>
        )}
      </ExamHero>

      <Card tier="standard">
        <div className="flex flex-wrap">
          <StatTile label="Your notes" value={words.toLocaleString('en-AU')} sub={`words of your own across ${weeks.length} weeks`} />
          <StatTile
            label="Tutorials done"
            value={tutorialWeeks > 0 ? `${attempted} of ${tutorialWeeks}` : attempted}
            sub={tutorialWeeks > 0 ? 'Exams reuse tutorial questions' : 'No tutorial material on Canvas yet'}
          />
          <StatTile label="Cards due" value={due} sub={`of ${unitCards.length} in this unit`} />
          <StatTile label="Answered wrong" value={wrong} sub="Lapsed cards and self marked misses" />
        </div>
      </Card>

      <Card tier="standard" role="region" aria-label="Week by week" className="overflow-x-auto">
        <SectionHeader title="Week by week" />
        <table className="w-full text-small">
          <thead>
            <tr className="text-left text-label text-[var(--text-3)]">
              <th className="py-1.5 pr-3 font-normal">Week</th>
              <th className="py-1.5 pr-3 font-normal">Coverage</th>
              <th className="py-1.5 pr-3 font-normal">Your notes</th>
              <th className="py-1.5 pr-3 font-normal">Tutorial</th>
              <th className="py-1.5 pr-3 font-normal">Cards</th>
              <th className="py-1.5 font-normal">Canvas</th>
            </tr>
          </thead>
          <tbody>
            {weeks.map((w) => (
              <tr key={w.week} className="cursor-pointer border-t border-[var(--line)] hover:bg-[var(--hover)]" onClick={() => onOpenWeek(w.week)}>
                <td className="py-2 pr-3">
                  <button type="button" className="tabular-nums text-[var(--ink)] underline-offset-2 hover:underline" onClick={(e) => { e.stopPropagation(); onOpenWeek(w.week); }}>
                    {`W${w2(w.week)}`}
                  </button>
                </td>
                <td className="py-2 pr-3">
                  <span className={w.status === 'covered' ? 'text-[var(--good)]' : w.status === 'missing' ? 'text-[var(--warn)]' : 'text-[var(--ink)]'}>{STATUS_NAME[w.status]}</span>
                  <span className="text-[var(--text-3)]">{` ${w.score} of 4`}</span>
                  {w.missing.length > 0 && <span className="block text-[var(--text-2)]">{w.missing.join(', ')}</span>}
                </td>
                <td className="py-2 pr-3">{w.ownWords > 0 ? `${w.ownWords} words` : 'Nothing written'}</td>
                <td className="py-2 pr-3">{w.attempt ? (w.review ? 'Attempted, reviewed' : 'Attempted') : 'Not yet'}</td>
                <td className="py-2 pr-3">{w.cards > 0 ? `${w.cards}${w.cardsDue > 0 ? `, ${w.cardsDue} due` : ''}` : 'None'}</td>
                <td className="py-2 tabular-nums">{w.items.length}</td>
              </tr>
            ))}
          </tbody>
        </table>
        <p className="text-small text-[var(--text-3)]">A week counts as covered on your own notes, a tutorial attempt and one flashcard. AI files never count.</p>
      </Card>

      <Card tier="standard" role="region" aria-label="Gaps">
        <SectionHeader title="Gaps" />
        {ranked.length === 0 ? (
          <EmptyState title="Nothing is missing" body="Every week has your own notes, a tutorial attempt and a flashcard." />
        ) : (
          <>
            <table className="w-full text-small">
              <thead>
                <tr className="text-left text-label text-[var(--text-3)]">
                  <th className="py-1.5 pr-3 font-normal">Week</th>
                  <th className="py-1.5 font-normal">What to do</th>
                </tr>
              </thead>
              <tbody>
                {ranked.slice(0, MAX_GAPS).map((g, i) => (
                  <tr key={i} className="cursor-pointer border-t border-[var(--line)] hover:bg-[var(--hover)]" onClick={() => goWeek(g.week)}>
                    <td className="py-2 pr-3 tabular-nums">
                      <Link to={unitWeeks(unit, g.week)} onClick={(e) => e.stopPropagation()} className="text-[var(--ink)] underline-offset-2 hover:underline">
                        {`W${w2(g.week)}`}
                      </Link>
                    </td>
                    <td className="py-2">
                      <span className="text-[var(--ink)]">{GAP_NAME[g.kind]}</span>
                      <span className="text-[var(--text-2)]">{` ${g.detail}`}</span>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p className="text-small text-[var(--text-3)]">
              {ranked.length > MAX_GAPS ? `${ranked.length - MAX_GAPS} more behind these` : 'Worst first, from your notes and your own answers. A row opens that week.'}
            </p>
          </>
        )}
      </Card>

      {openWeek && <WeekSheet unit={unit} week={openWeek} coverage={coverage} toast={toast} onClose={onCloseWeek} onOpen={() => goWeek(openWeek.week)} />}
    </div>
  );
}

function WeekSheet({ unit, week, coverage, toast, onClose, onOpen }: { unit: string; week: WeekRecord; coverage: UnitCoverage | undefined; toast: (text: string) => void; onClose: () => void; onOpen: () => void }) {
  const [saving, setSaving] = useState(false);
  const files = week.items.filter((i) => i.type === 'File');
  const save = async () => {
    setSaving(true);
    try {
      const { fileList, downloadFiles } = await import('@/domain/canvas/materials');
      const entries = coverage?.materials ? fileList(coverage.materials).filter((f) => f.week === week.week && f.via === 'file-item') : [];
      const outcome = await downloadFiles(unit, entries);
      const n = outcome.saved.length;
      if (n === 0) toast(`${week.label} files could not be saved`);
      else {
        const last = outcome.saved[n - 1].relativePath;
        const folder = last.includes('/') ? last.slice(0, last.lastIndexOf('/')) : last;
        toast(`Saved ${n} ${n === 1 ? 'file' : 'files'} to ${folder}`);
      }
    } catch {
      toast(`${week.label} files could not be saved`);
    } finally {
      setSaving(false);
    }
  };
  const tutorial = week.attempt ? (week.review ? 'Attempted, reviewed' : 'Attempted') : week.tutorialItems.length > 0 ? 'Not attempted' : 'None on Canvas';
  const rows: Array<[string, string]> = [
    ['Coverage', `${STATUS_NAME[week.status]}, ${week.score} of 4`],
    ['Your notes', week.ownWords > 0 ? `${week.ownWords} words` : 'Nothing written'],
    ['Tutorial', tutorial],
    ['Flashcards', week.cards > 0 ? `${week.cards}${week.cardsDue > 0 ? `, ${week.cardsDue} due` : ''}` : 'None'],
    ['On Canvas', plural(week.items.length, 'item', 'items')],
  ];
  if (week.aiFiles > 0) rows.push(['AI files beside your notes', String(week.aiFiles)]);
  return (
    <Sheet
      label="Week details"
      title={weekLabel(week.week)}
      onClose={onClose}
      actions={
        <>
          <Button variant="primary" onClick={onOpen}>
            Open notes
          </Button>
          {files.length > 0 && (
            <Button variant="secondary" disabled={saving} onClick={() => void save()}>
              {saving ? 'Saving' : 'Save Canvas files'}
            </Button>
          )}
        </>
      }
    >
      <DefinitionList rows={rows} />
      {week.missing.length > 0 && (
        <section className="flex flex-col gap-1">
          <h3 className="text-body-strong text-[var(--ink)]">To do</h3>
          <ul className="list-disc pl-5 text-body text-[var(--text)]">
            {week.missing.map((m) => (
              <li key={m}>{m}</li>
            ))}
          </ul>
        </section>
      )}
      {week.items.length > 0 && (
        <section className="flex flex-col gap-1">
          <h3 className="text-body-strong text-[var(--ink)]">On Canvas</h3>
          <ul className="flex flex-col gap-1 text-small text-[var(--text-2)]">
            {week.items.slice(0, 12).map((item, i) => (
              <li key={i}>{item.title}</li>
            ))}
          </ul>
        </section>
      )}
    </Sheet>
  );
}

/** The unit's exam, counted down, over its week bars; the next action goes between them. */
function ExamHero({
  unit,
  weeks,
  exam,
  now,
  currentWeek,
  tone,
  children,
}: {
  unit: string;
  weeks: WeekRecord[];
  exam: Exam | null;
  now: Date;
  currentWeek: number | null;
  tone: (unit: string) => Tone | undefined;
  children?: ReactNode;
}) {
  const summary = summarise(weeks);
  const countdown = exam && exam.dated && exam.at ? exam.at : null;
  const urgent = countdown !== null && countdown.getTime() - now.getTime() < URGENT_MS && countdown.getTime() > now.getTime();
  return (
    <Card tier="hero" role="region" aria-label="Exam">
      <div className="flex flex-wrap items-start justify-between gap-4">
        <div className="flex flex-col gap-1">
          <div className="flex items-center gap-2">
            <UnitChip tone={tone(unit)}>{unit}</UnitChip>
            <h2 className="text-section text-[var(--ink)]">{exam ? exam.assessment.name : 'Coverage'}</h2>
          </div>
          <p className="text-small text-[var(--text-2)]">{examLine(exam, now)}</p>
        </div>
        <StatTile size="hero" urgent={urgent} label={countdown ? 'Time left' : 'Covered so far'} value={countdown ? timeUntil(now, countdown) : `${summary.percent}%`} />
      </div>
      {children && <div>{children}</div>}
      <div className="flex flex-col gap-2 border-t border-[var(--line)] pt-3">
        <SectionHeader title="Coverage by week" meta="Canvas modules against your notes" />
        {weeks.length > 0 ? (
          <>
            <WeekBars weeks={weeks} current={currentWeek} />
            <SummaryLine weeks={weeks} />
          </>
        ) : (
          <p className="text-body text-[var(--text-2)]">No weeks to map yet. Connect Canvas in Settings, then take a set of notes.</p>
        )}
      </div>
    </Card>
  );
}
