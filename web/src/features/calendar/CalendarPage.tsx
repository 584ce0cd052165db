// The calendar page: the week or month with classes, deadlines, kept study
// blocks and exam-plan blocks on layers that can be hidden; the planner's
// suggestions for the shown week, accepted or skipped one by one; and the
// timetable's import and subscription controls.
import { memo, useCallback, useEffect, useEffectEvent, useLayoutEffect, useMemo, useRef, useState, type ChangeEvent } from 'react';
import { Link } from 'react-router';
import { ChevronLeft, ChevronRight, Trash2, X } from 'lucide-react';
import { ClassList, type ClassSource } from '@/domain/calendars/classes';
import { readTimetableFile } from '@/domain/calendars/timetable';
import { reasonText } from '@/domain/calendars/errors';
import { TIMETABLE_NAME, TIMETABLE_SIGN_IN } from '@/platform/institution';
import {
  allBlocks,
  blockSpan,
  dayOfKey,
  plan,
  keepBlockRemoved,
  keepBlocks,
  totalMinutes,
  type StudyBlock,
  type UnitBlock,
} from '@/domain/planning/blocks';
import { examsOf, totalHours } from '@/domain/planning/exams';
import { revise, settings } from '@/platform/routes/routes';
import { SHORT_WEEKDAYS, addDays, dateLabel, dayLabel, hourLabel, minutesNow, sameDay, startOfDay, timeLabel } from '@/domain/semester';
import { NOT_SAVED, studyEnv, useStudyData, type TimetableEvent } from '@/domain/study';
import { useOnBand } from '@/ui/theme';
import { useDrawnInRuns } from '@/ui/useDrawnInRuns';
import { useLetGoBeforeLeaving } from '@/ui/useLetGoBeforeLeaving';
import { BusyButton, Button, Card, EmptyState, IconButton, PageHeader, SegmentedControl, Skeleton, TextField, UnitChip, cn, platformText } from '@/ui';
import {
  GRID_END_HOUR,
  GRID_START_HOUR,
  HOUR_PX,
  LAYERS,
  classCountOn,
  classesOfDay,
  daySummary,
  isBreakWeek,
  isExamPlanBlock,
  itemsOfDay,
  mondayOf,
  monthDays,
  monthRange,
  placement,
  readHidden,
  sideBySide,
  weekLabel,
  weekRange,
  writeHidden,
  type Across,
  type ClassItem,
  type DayItems,
  type DeadlineItem,
  type DrawnSpan,
  type Hidden,
  type Layer,
} from './model';

type View = 'week' | 'month';
const MAX_FILE_BYTES = 5_242_880;
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function textOf(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(new Error('That file could not be read.'));
    reader.readAsText(file);
  });
}

function minutes(text: string): number {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text);
  return m ? Number(m[1]) * 60 + Number(m[2]) : 0;
}

export function CalendarPage() {
  const study = useStudyData();
  const { today, timetable, timetableRead, assessments, live, toast, unitTone } = study;
  const onBand = useOnBand();
  const [view, setView] = useState<View>('week');
  const [offset, setOffset] = useState(0);
  const [hidden, setHidden] = useState<Hidden>(readHidden);
  const [importing, setImporting] = useState(false);
  const [kept, setKept] = useState<UnitBlock[]>(allBlocks);
  const [suggestions, setSuggestions] = useState<StudyBlock[]>([]);
  const [selected, setSelected] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  // "Plan my week" pressed while the kept timetable is still being read: the week is planned once its classes are known.
  const [planAsked, setPlanAsked] = useState(false);

  const events = timetable?.events ?? ClassList.EMPTY;
  const exams = useMemo(() => examsOf(assessments, events, today), [assessments, events, today]);
  const thisMonday = mondayOf(today);
  const monday = addDays(thisMonday, 7 * offset);
  const monthFirst = new Date(today.getFullYear(), today.getMonth() + offset, 1);
  const weekOver = addDays(monday, 7).getTime() <= startOfDay(today).getTime();

  const clearSuggestions = () => {
    setSuggestions([]);
    setSelected(null);
    setPlanAsked(false);
  };
  const move = (by: number) => {
    setOffset((o) => o + by);
    clearSuggestions();
  };
  const toggleLayer = (key: Layer) => {
    const next = { ...hidden };
    if (next[key]) delete next[key];
    else next[key] = true;
    setHidden(next);
    writeHidden(next);
  };

  const planWeek = () => {
    if (!timetableRead) return setPlanAsked(true);
    // The real clock, not the moment the store last loaded: a window left open overnight plans from now.
    const now = new Date(studyEnv().now());
    const blocks = plan({
      now,
      from: monday,
      events,
      kept: allBlocks(),
      assessments: assessments.map((a) => ({ id: a.id, unit: a.unit, name: a.name, due: a.due, weight: a.weight, status: a.status, kind: a.kind, group: a.group })),
    });
    setSuggestions(blocks);
    setSelected(blocks[0]?.id ?? null);
    if (blocks.length > 0 && hidden.study) toggleLayer('study');
    if (blocks.length === 0) toast('Nothing to suggest. No open deadline this week fits the hours you have free');
  };

  const planAskedWeek = useEffectEvent(() => {
    setPlanAsked(false);
    planWeek();
  });
  useEffect(() => {
    if (planAsked && timetableRead) planAskedWeek();
  }, [planAsked, timetableRead]);

  const keep = async (chosen: StudyBlock[]) => {
    const items = chosen.flatMap((block) => (block.unit ? [{ unit: block.unit, block: { ...block, source: 'week' as const } }] : []));
    // Not kept: the suggestions stay, so nothing is said to be on the calendar that a restart would lose.
    if (!(await keepBlocks(items))) return toast(NOT_SAVED);
    setKept(allBlocks());
    const ids = new Set(chosen.map((b) => b.id));
    const rest = suggestions.filter((s) => !ids.has(s.id));
    setSuggestions(rest);
    setSelected(rest[0]?.id ?? null);
    toast(chosen.length === 1 ? 'Study block added' : `${chosen.length} study blocks added`);
  };
  const skip = (block: StudyBlock) => {
    const index = suggestions.findIndex((s) => s.id === block.id);
    const rest = suggestions.filter((s) => s.id !== block.id);
    setSuggestions(rest);
    setSelected(rest[Math.min(index, rest.length - 1)]?.id ?? null);
  };
  const remove = async ({ unit, block }: UnitBlock) => {
    if (!(await keepBlockRemoved(unit, block.id))) return toast(NOT_SAVED);
    setKept(allBlocks());
    toast(isExamPlanBlock(block) ? `${unit} exam plan block removed` : `${unit} study block removed`);
  };

  // The week's classes are drawn apart from the day's other items (see WeekGrid), which are worked out again as the minute turns.
  const dayItems = useCallback(
    (day: Date) => itemsOfDay(day, { events, blocks: kept, assessments, exams, hidden: { ...hidden, timetable: true }, now: today }),
    [events, kept, assessments, exams, hidden, today],
  );
  // A month cell shows how many classes, never which: it counts them and leaves the classes unmade.
  const monthDay = useCallback(
    (day: Date) => ({
      items: itemsOfDay(day, { events, blocks: kept, assessments, exams, hidden: { ...hidden, timetable: true }, now: today }),
      classes: hidden.timetable ? 0 : classCountOn(events, day),
    }),
    [events, kept, assessments, exams, hidden, today],
  );

  const current = suggestions.find((s) => s.id === selected) ?? suggestions[0] ?? null;
  const showSuggestions = view === 'week' && suggestions.length > 0;
  const primary: 'accept' | 'plan' | 'import' | null = showSuggestions ? 'accept' : importing ? null : timetable ? 'plan' : 'import';

  const range = view === 'week' ? weekRange(monday, today) : monthRange(monthFirst, today);
  const label = view === 'week' ? weekLabel(monday) : null;
  const meta = [range, label].filter(Boolean).join(' · ');

  const refresh = async () => {
    if (!timetable?.source.url) return;
    setRefreshing(true);
    try {
      await study.subscribeTimetable(timetable.source.url, timetable.source.label);
      toast('Timetable refreshed');
    } catch (error) {
      toast(`The timetable did not refresh: ${reasonText(error)}`);
    } finally {
      setRefreshing(false);
    }
  };

  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader
        title="Calendar"
        meta={meta}
        onBand={onBand}
        actions={
          <>
            <SegmentedControl<View>
              label="View"
              value={view}
              options={[
                { value: 'week', label: 'Week' },
                { value: 'month', label: 'Month' },
              ]}
              onChange={(v) => {
                setView(v);
                setOffset(0);
                clearSuggestions();
              }}
            />
          </>
        }
      />

      <div className="flex flex-wrap items-center gap-2">
        <IconButton label={view === 'week' ? 'Previous week' : 'Previous month'} variant="secondary" size="icon-sm" onClick={() => move(-1)}>
          <ChevronLeft className="size-4" />
        </IconButton>
        <IconButton label={view === 'week' ? 'Next week' : 'Next month'} variant="secondary" size="icon-sm" onClick={() => move(1)}>
          <ChevronRight className="size-4" />
        </IconButton>
        <Button variant="secondary" size="sm" disabled={offset === 0} onClick={() => move(-offset)}>
          Today
        </Button>
        {view === 'week' && (
          <BusyButton variant={primary === 'plan' ? 'default' : 'secondary'} size="sm" disabled={weekOver} busy={planAsked} busyLabel="Reading timetable" onClick={planWeek}>
            Plan my week
          </BusyButton>
        )}
        {!timetable && !importing && (
          <Button variant={primary === 'import' ? 'default' : 'secondary'} size="sm" onClick={() => setImporting(true)}>
            Import timetable
          </Button>
        )}
        <div className="ml-auto flex flex-wrap items-center gap-1.5" role="group" aria-label="Show on the calendar">
          <span className="text-small text-[var(--text-3)]">Show on the calendar</span>
          {LAYERS.map(({ key, label: name }) => (
            <button
              key={key}
              type="button"
              aria-pressed={!hidden[key]}
              onClick={() => toggleLayer(key)}
              className={cn(
                'h-7 rounded-md border px-2 text-control transition-colors',
                hidden[key] ? 'border-[var(--line)] text-[var(--text-3)] line-through' : 'border-[var(--line-control)] bg-[var(--surface)] text-[var(--ink)]',
              )}
            >
              {name}
            </button>
          ))}
        </div>
      </div>

      {timetable ? (
        <TimetableLine
          refreshing={refreshing}
          onRefresh={live.desktop && timetable.source.kind === 'subscription' ? refresh : undefined}
          onReplace={() => setImporting(true)}
          onRemove={() => {
            study.setTimetable(null).then(
              () => toast('Timetable removed'),
              (error: unknown) => toast(reasonText(error)),
            );
          }}
        />
      ) : live.state === 'syncing' || !timetableRead ? (
        <Skeleton className="h-10 w-full max-w-[40rem]" />
      ) : (
        !importing && (
          <Card tier="quiet">
            <EmptyState
              layout="split"
              title="No classes yet"
              body={`Import your timetable from ${TIMETABLE_NAME} to see your classes here and plan study time around them.`}
              action={
                <Button variant="default" size="sm" onClick={() => setImporting(true)}>
                  Import timetable
                </Button>
              }
            />
          </Card>
        )
      )}

      {importing && <ImportPanel onClose={() => setImporting(false)} />}

      {showSuggestions && current && (
        <SuggestionBar
          current={current}
          index={suggestions.indexOf(current)}
          suggestions={suggestions}
          today={today}
          onSkip={() => skip(current)}
          onAccept={() => void keep([current])}
          onSkipAll={clearSuggestions}
          onAcceptAll={() => void keep(suggestions)}
        />
      )}

      {view === 'week' ? (
        <WeekGrid
          monday={monday}
          today={today}
          events={hidden.timetable ? ClassList.EMPTY : events}
          dayItems={dayItems}
          suggestions={hidden.study ? [] : suggestions}
          selected={current?.id ?? null}
          onSelect={setSelected}
          onRemove={(item) => void remove(item)}
          unitTone={unitTone}
        />
      ) : (
        <MonthGrid
          first={monthFirst}
          today={today}
          monthDay={monthDay}
          unitTone={unitTone}
          onOpenDay={(day) => {
            setView('week');
            setOffset(Math.round((mondayOf(day).getTime() - thisMonday.getTime()) / (7 * 86_400_000)));
            clearSuggestions();
          }}
        />
      )}
    </div>
  );
}

// ---------------------------------------------------------------- timetable line

function TimetableLine({ refreshing, onRefresh, onReplace, onRemove }: { refreshing: boolean; onRefresh?: () => void; onReplace: () => void; onRemove: () => void }) {
  const { timetable, live } = useStudyData();
  if (!timetable) return null;
  const timed = timetable.events.timedCount();
  const units = timetable.events.units();
  const imported = new Date(timetable.source.importedAt);
  return (
    <div className="flex flex-col gap-1">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1 text-small text-[var(--text-2)]">
        <span>
          {live.timetableError && (
            <>
              <span aria-hidden className="mr-1 inline-block size-2 rounded-full bg-[var(--urgent)]" />
              <Link to={settings('connections')} className="text-[var(--urgent)] underline">
                Fix in Connections
              </Link>
              {' · '}
            </>
          )}
          {timetable.source.kind === 'subscription' ? 'Subscribed to your timetable' : `Imported ${timetable.source.label}`}
          {` · ${plural(timed, 'class', 'classes')}`}
          {units.size > 0 && ` across ${plural(units.size, 'unit', 'units')}`}
          {!Number.isNaN(imported.getTime()) && ` · updated ${dayLabel(imported)} ${timeLabel(imported)}`}
        </span>
        <span className="flex gap-1">
          {onRefresh && (
            <Button variant="ghost" size="xs" disabled={refreshing} onClick={onRefresh}>
              {refreshing ? 'Refreshing' : 'Refresh'}
            </Button>
          )}
          <Button variant="ghost" size="xs" onClick={onReplace}>
            Replace
          </Button>
          <Button variant="ghost" size="xs" onClick={onRemove}>
            Remove
          </Button>
        </span>
      </div>
      <p className="text-small text-[var(--text-3)]">
        {platformText("Times are in your Mac's time zone. Exam plan blocks come from the exam plan in")}{' '}
        <Link to={revise(null, 'exam-plan')} className="underline">
          Revise
        </Link>
        .
      </p>
    </div>
  );
}

// ---------------------------------------------------------------- import panel

function ImportPanel({ onClose }: { onClose: () => void }) {
  const study = useStudyData();
  const desktop = study.live.desktop;
  const [method, setMethod] = useState<'link' | 'file'>(desktop ? 'link' : 'file');
  const [link, setLink] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);

  const done = (classes: number) => {
    study.toast(`Timetable imported: ${plural(classes, 'class', 'classes')}`);
    onClose();
  };

  const subscribe = async () => {
    if (!/^(webcal|https):\/\//i.test(link.trim())) {
      setError('Paste a link that starts with webcal:// or https://');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const record = await study.subscribeTimetable(link.trim(), `${TIMETABLE_NAME} subscription`);
      done(record.events.timedCount());
    } catch (e) {
      setError(reasonText(e));
    } finally {
      setBusy(false);
    }
  };

  const readFile = async (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (!file) return;
    if (file.size > MAX_FILE_BYTES) {
      setError('That file is larger than 5 MB. Export one semester at a time.');
      return;
    }
    setError(null);
    try {
      const text = await textOf(file);
      const record = await readTimetableFile(text, file.name, new Date(studyEnv().now()).toISOString());
      await study.setTimetable(record);
      done(record.events.timedCount());
    } catch (e) {
      const message = reasonText(e);
      setError(message === 'That calendar has no events in it' ? `That file has no events in it. Export it again from ${TIMETABLE_NAME}.` : message);
    }
  };

  return (
    <Card tier="standard" className="flex max-w-[44rem] flex-col gap-4" aria-label="Import your timetable" role="region">
      <div className="flex items-center justify-between">
        <h2 className="text-section text-[var(--ink)]">Import your timetable</h2>
        <IconButton label="Close" variant="ghost" size="icon-sm" onClick={onClose}>
          <X className="size-4" />
        </IconButton>
      </div>
      <div className="flex items-center gap-3">
        <span className="text-small text-[var(--text-2)]">Import method</span>
        <SegmentedControl<'link' | 'file'>
          label="Import method"
          value={method}
          options={[
            { value: 'link', label: 'Subscription link' },
            { value: 'file', label: 'Upload .ics file' },
          ]}
          onChange={(m) => {
            setMethod(m);
            setError(null);
          }}
        />
      </div>
      {method === 'link' ? (
        <div className="flex flex-col gap-3">
          <ol className="list-decimal space-y-1 pl-5 text-body text-[var(--text-2)]">
            <li>
              Log in to {TIMETABLE_NAME} at{' '}
              <a href={TIMETABLE_SIGN_IN} className="underline" target="_blank" rel="noreferrer">
                {TIMETABLE_SIGN_IN.replace(/^https:\/\//, '')}
              </a>
              .
            </li>
            <li>Choose the option to sync your timetable with a calendar, and copy the link (it starts with webcal:// or https://).</li>
            <li>Paste it here. Tessel reads it again each time you open the app, so class changes come through.</li>
          </ol>
          {desktop ? (
            <form
              className="flex gap-2"
              onSubmit={(e) => {
                e.preventDefault();
                void subscribe();
              }}
            >
              <TextField aria-label="webcal:// or https:// link" placeholder="webcal:// or https:// link" value={link} onChange={(e) => setLink(e.target.value)} invalid={Boolean(error)} />
              <Button type="submit" variant="default" disabled={busy}>
                {busy ? 'Reading timetable' : 'Subscribe'}
              </Button>
            </form>
          ) : (
            <p className="text-body text-[var(--text-2)]">Subscribing needs the Tessel desktop app. You can upload the .ics file instead.</p>
          )}
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          <p className="text-body text-[var(--text-2)]">{platformText(`Any .ics export from ${TIMETABLE_NAME} works. The file is read on this Mac only.`)}</p>
          <input ref={fileInput} type="file" accept=".ics,text/calendar" hidden onChange={(e) => void readFile(e)} data-testid="ics-file" />
          <div>
            <Button variant="default" onClick={() => fileInput.current?.click()}>
              Choose .ics file
            </Button>
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="text-small text-[var(--urgent)]">
          {error}
        </p>
      )}
      <p className="text-small text-[var(--text-3)]">
        {platformText('A subscription link works like a password for your timetable. It is kept on this Mac only.')}{' '}
        <Link to={settings('connections')} className="underline">
          Open Connections
        </Link>
      </p>
    </Card>
  );
}

// ---------------------------------------------------------------- suggestions

function SuggestionBar({
  current,
  index,
  suggestions,
  today,
  onSkip,
  onAccept,
  onSkipAll,
  onAcceptAll,
}: {
  current: StudyBlock;
  index: number;
  suggestions: StudyBlock[];
  today: Date;
  onSkip: () => void;
  onAccept: () => void;
  onSkipAll: () => void;
  onAcceptAll: () => void;
}) {
  const day = dayOfKey(current.date);
  return (
    <Card tier="feature" className="flex flex-col gap-2" role="region" aria-label="Suggested study blocks">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <div className="flex min-w-0 flex-col gap-0.5">
          <p className="text-body text-[var(--ink)]">
            <span className="font-semibold">{current.unit}</span> {current.title}
          </p>
          <p className="text-small text-[var(--text-2)]">
            {day ? dateLabel(day, today) : current.date}, {current.start} to {current.end} · {current.why}
          </p>
          <p className="text-small tabular-nums text-[var(--text-3)]">
            {index + 1} of {suggestions.length}, {totalHours(totalMinutes(suggestions))}
          </p>
        </div>
        <div className="flex gap-2">
          <Button variant="secondary" size="sm" onClick={onSkip}>
            Skip
          </Button>
          <Button variant="default" size="sm" onClick={onAccept}>
            Accept
          </Button>
        </div>
      </div>
      <div className="flex flex-wrap items-center justify-between gap-2">
        <p className="text-small text-[var(--text-3)]">Nothing lands on your calendar until you accept it. Press a dashed block to see it here.</p>
        <div className="flex gap-2">
          <Button variant="ghost" size="xs" onClick={onSkipAll}>
            Skip all
          </Button>
          <Button variant="ghost" size="xs" onClick={onAcceptAll}>
            Accept all {suggestions.length}
          </Button>
        </div>
      </div>
    </Card>
  );
}

// ---------------------------------------------------------------- week grid

type ToneOf = ReturnType<typeof useStudyData>['unitTone'];

function DeadlineChip({ item, tone }: { item: DeadlineItem; tone: ToneOf }) {
  return (
    <span
      title={`${item.unit} ${item.name}`}
      className={cn(
        'flex min-w-0 items-center gap-1 truncate rounded-md border px-1 text-[11px] leading-5',
        item.done ? 'border-[var(--line)] text-[var(--text-3)] line-through' : item.urgent ? 'border-[var(--urgent)] text-[var(--urgent)] font-semibold' : 'border-[var(--line)] text-[var(--ink)]',
      )}
    >
      <UnitChip tone={tone(item.unit)} className="h-4 px-1 text-[10px]">
        {item.unit}
      </UnitChip>
      <span className="truncate">{item.name}</span>
    </span>
  );
}

/** Classes drawn in one task of the page; a week of a couple of hundred is drawn at once. */
const CLASSES_A_TASK = 200;
// A crowded week is let go of in pieces of 6,000 classes, about 100 ms each.
// In pieces of 2,000 the leaving took twice as many tasks, and the next page's
// first frame fell while the engine was still handing the freed memory back
// to the system, which made that frame up to twice as slow.
const LET_GO_A_TASK = 30 * CLASSES_A_TASK;

/** A list cut into runs of `size`. */
function runsOf<T>(items: readonly T[], size: number): T[][] {
  const runs: T[][] = [];
  for (let i = 0; i < items.length; i += size) runs.push(items.slice(i, i + size));
  return runs;
}

/** Text made safe to stand in markup, in an element or a quoted attribute. */
function escapeMarkup(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

const CLASS_BOX =
  'mx-0.5 min-w-0 self-start overflow-hidden rounded-md border border-[var(--line)] bg-[var(--surface)] px-1 text-[11px] leading-4 text-[var(--ink)] [grid-area:1/1]';
// A class sharing its day is narrow, and its unit, start and title fall on a line each: tighter
// lines keep the title of an hour's class inside its box, where it read half cut off.
const CLASS_BOX_BESIDE = CLASS_BOX.replace('leading-4', 'leading-[13px]');

/** A class with where the week draws it: its top and height, and its column among the boxes it clashes with. */
interface PlacedClass extends DrawnSpan {
  c: ClassItem;
  across: Across;
}

/** A day's classes laid out with the day's other boxes: the classes in runs of a task each, and the column of each other box. */
interface DayLayout {
  runs: PlacedClass[][];
  others: Across[];
}

/** A share of the day's width as a percentage, short enough for a style written thousands of times. */
const share = (n: number) => `${Math.round(n * 1e6) / 1e4}%`;

/**
 * Left and width of a box among `columns` clashing ones, keeping the gap of
 * two pixels each side that a box alone has; nothing for a box alone, which
 * keeps the day's whole width.
 */
function acrossStyle({ column, columns }: Across): { left: string; width: string } | null {
  if (columns <= 1) return null;
  return { left: `calc(${share(column / columns)} + 2px)`, width: `calc(${share(1 / columns)} - 4px)` };
}

/** A class as the week draws it: placed by its top margin in the day's one grid cell, and by its left margin beside the classes it clashes with. */
function classBox({ c, top, height, across }: PlacedClass): string {
  const title = [c.unit, c.title, `${c.start} to ${c.end}`, c.where].filter(Boolean).join(' · ');
  const side = acrossStyle(across);
  const style = side ? `margin-top:${top}px;height:${height}px;margin-left:${side.left};width:${side.width}` : `margin-top:${top}px;height:${height}px`;
  let box = `<div title="${escapeMarkup(title)}" class="${side ? CLASS_BOX_BESIDE : CLASS_BOX}" style="${style}"><span class="font-semibold">${escapeMarkup(c.unit ?? '')}</span> ${escapeMarkup(height > 84 ? c.title : `${c.start} ${c.title}`)}`;
  if (height > 84) box += `<div class="text-[var(--text-2)]">${escapeMarkup(`${c.start} to ${c.end}`)}</div>`;
  if (height > 62 && c.where) box += `<div class="truncate text-[var(--text-3)]">${escapeMarkup(c.where)}</div>`;
  return `${box}</div>`;
}

/**
 * One task's run of a day's classes. A crowded week is drawn a run a task,
 * and a run once drawn is left alone, so each task costs one run rather than
 * every class drawn so far. The classes are plain elements under one the
 * page keeps, and they sit in the day's one grid cell rather than being
 * positioned: to the engine each positioned box and each component is work
 * of its own. They are written as markup, every text escaped: an element
 * made from script carries a script object, and letting go of a crowded
 * week's left tens of thousands of them for the collector to sweep while the
 * next week was being drawn.
 */
const ClassRun = memo(function ClassRun({ classes }: { classes: readonly PlacedClass[] }) {
  const run = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (run.current) run.current.innerHTML = classes.map(classBox).join('');
  }, [classes]);
  return <div ref={run} className="contents" />;
});

/**
 * A week's classes as they are drawn: how many each day holds, counted from
 * the kept timetable without making them, and each day's classes, in runs,
 * made when the drawing first reaches the day. Making a crowded week's
 * classes at once held the page for half a second as the week arrows moved;
 * a day's are made in the task that draws its first run.
 */
class WeekClasses {
  readonly firsts: number[] = [];
  readonly total: number;
  readonly #days: Date[];
  readonly #events: ClassSource<TimetableEvent>;
  readonly #classes: Array<ClassItem[] | undefined>;
  readonly #laid: Array<{ key: string; layout: DayLayout } | undefined>;

  constructor(monday: Date, events: ClassSource<TimetableEvent>) {
    this.#days = Array.from({ length: 7 }, (_, i) => addDays(monday, i));
    this.#events = events;
    this.#classes = this.#days.map(() => undefined);
    this.#laid = this.#days.map(() => undefined);
    let total = 0;
    for (const day of this.#days) {
      // Where each day's classes begin in the week's order of drawing.
      this.firsts.push(total);
      total += classCountOn(events, day);
    }
    this.total = total;
  }

  /**
   * The day's classes laid out side by side with its other boxes (blocks and
   * suggestions, `others`), in runs of a task each. Asked again with the
   * other boxes where they were, it gives the same layout; a block coming or
   * going lays the day out again, and a run whose classes keep their columns
   * is handed back as it was, so it is not drawn again.
   */
  laidOut(index: number, others: readonly DrawnSpan[]): DayLayout {
    const key = others.map((o) => `${o.top}:${o.height}`).join(',');
    const kept = this.#laid[index];
    if (kept && kept.key === key) return kept.layout;
    let classes = this.#classes[index];
    if (!classes) {
      classes = classesOfDay(this.#days[index], this.#events);
      this.#classes[index] = classes;
    }
    const spans = classes.map((c) => placement(minutes(c.start), minutes(c.end)));
    const across = sideBySide(spans.length === 0 ? others : [...spans, ...others]);
    const runs = runsOf(
      classes.map((c, i) => ({ c, top: spans[i].top, height: spans[i].height, across: across[i] })),
      CLASSES_A_TASK,
    ).map((run, r) => {
      const before = kept?.layout.runs[r];
      const same =
        before !== undefined &&
        before.length === run.length &&
        run.every((p, i) => p.across.column === before[i].across.column && p.across.columns === before[i].across.columns);
      return same ? before : run;
    });
    const layout = { runs, others: across.slice(classes.length) };
    this.#laid[index] = { key, layout };
    return layout;
  }

  /** The day's runs as last laid out: a week being let go of is not laid out again. */
  drawnRuns(index: number): PlacedClass[][] {
    return this.#laid[index]?.layout.runs ?? [];
  }
}

/** A block or a suggestion in a day's column, with where the grid draws it. */
type DayBox = DrawnSpan & ({ block: UnitBlock; suggestion?: undefined } | { suggestion: StudyBlock; block?: undefined });

const WEEK_COLUMNS = 'grid grid-cols-[3.5rem_repeat(7,minmax(0,1fr))]';

function WeekGrid({
  monday,
  today,
  events,
  dayItems,
  suggestions,
  selected,
  onSelect,
  onRemove,
  unitTone,
}: {
  monday: Date;
  today: Date;
  events: ClassSource<TimetableEvent>;
  dayItems: (day: Date) => DayItems;
  suggestions: StudyBlock[];
  selected: string | null;
  onSelect: (id: string) => void;
  onRemove: (item: UnitBlock) => void;
  unitTone: ToneOf;
}) {
  const days = Array.from({ length: 7 }, (_, i) => addDays(monday, i));
  // Each day's deadlines and blocks once a draw. They follow the clock; the classes do not.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the week is named by its Monday's time
  const itemsOf = useMemo(() => days.map((day) => dayItems(day)), [dayItems, monday.getTime()]);
  // The classes are named by the week and the timetable alone, so the minute
  // turning leaves them drawn. A crowded week is drawn a run a task; moving to
  // another week, or to other classes, first lets the drawn one go in pieces,
  // as leaving the page does.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the week is named by its Monday's time
  const week = useMemo(() => new WeekClasses(monday, events), [events, monday.getTime()]);
  const drawing = useDrawnInRuns(week, week.total, CLASSES_A_TASK, LET_GO_A_TASK);
  const { firsts } = drawing.drawn;
  const page = useLetGoBeforeLeaving(drawing.shown, LET_GO_A_TASK);
  const shown = page.kept;
  const leaving = drawing.leaving || page.leaving;
  const hours = Array.from({ length: GRID_END_HOUR - GRID_START_HOUR }, (_, i) => GRID_START_HOUR + i);
  const breakWeek = isBreakWeek(monday);
  const bodyHeight = (GRID_END_HOUR - GRID_START_HOUR) * HOUR_PX;
  const nowMinutes = minutesNow(today);
  return (
    <Card tier="standard" className="overflow-x-auto p-0" role="grid" aria-label="Week">
      {/* The day names and the days' bodies are two grids of the same columns. In one
          grid, the new day names of the next week laid out every drawn class of the
          old one again (the whole of a crowded week, seconds), as the grid measured
          its rows; apart, a change to the day names leaves the bodies alone. */}
      <div className="min-w-[760px]">
        <div role="row" className={WEEK_COLUMNS}>
          <div />
          {days.map((day, index) => {
            const items = itemsOf[index];
            const isToday = sameDay(day, today);
            return (
              <div key={day.getTime()} role="columnheader" className="flex min-w-0 flex-col gap-1 border-b border-l border-[var(--line)] p-1.5">
                <span className={cn('text-small', isToday ? 'font-semibold text-[var(--action-text)]' : 'text-[var(--text-2)]')}>
                  {SHORT_WEEKDAYS[day.getDay()]} {day.getDate()}
                </span>
                {items.deadlines.map((d) => (
                  <DeadlineChip key={d.key} item={d} tone={unitTone} />
                ))}
              </div>
            );
          })}
        </div>
        <div role="row" className={WEEK_COLUMNS}>
          <div className="relative" style={{ height: bodyHeight }}>
            {hours.map((h) => (
              <span key={h} className="absolute right-1.5 text-[10px] tabular-nums text-[var(--text-3)]" style={{ top: (h - GRID_START_HOUR) * HOUR_PX - 1 }}>
                {hourLabel(h)}
              </span>
            ))}
          </div>
          {days.map((day, index) => {
            const items = itemsOf[index];
            const weekend = day.getDay() === 0 || day.getDay() === 6;
            const isToday = sameDay(day, today);
            const boxes: DayBox[] = [];
            for (const item of items.blocks) {
              const span = blockSpan(item.block);
              if (span) boxes.push({ ...placement(span.start, span.end), block: item });
            }
            for (const s of suggestions) {
              const span = dayOfKey(s.date)?.getTime() === startOfDay(day).getTime() ? blockSpan(s) : null;
              if (span) boxes.push({ ...placement(span.start, span.end), suggestion: s });
            }
            // The classes, blocks and suggestions of a day are laid out together once its classes are
            // drawn; until the drawing of a crowded week reaches the day, its blocks are laid out alone.
            // A week being let go of is hidden and keeps the layout it had.
            const drawingDay = !leaving && firsts[index] < shown;
            const layout = drawingDay ? drawing.drawn.laidOut(index, boxes) : null;
            const runs = layout ? layout.runs : leaving && firsts[index] < shown ? drawing.drawn.drawnRuns(index) : [];
            const across = layout ? layout.others : sideBySide(boxes);
            return (
              <div
                // By place in the week, not by day: the week's classes are let go in pieces, not with their cells.
                key={index}
                role="gridcell"
                aria-label={dayLabel(day)}
                className={cn(
                  'relative border-l border-[var(--line)]',
                  (weekend || breakWeek) && 'bg-[var(--surface-2)]',
                )}
                style={{
                  height: bodyHeight,
                  backgroundImage: `repeating-linear-gradient(to bottom, transparent 0, transparent ${HOUR_PX - 1}px, var(--line) ${HOUR_PX - 1}px, var(--line) ${HOUR_PX}px)`,
                }}
              >
                {/* The classes lie on a layer of their own over the day. Being let go of, it is
                    unseen, so what is left is not painted again as each piece goes (opacity,
                    unlike visibility, is not handed down to each class), and unheard under the
                    next week's day names; the day's lines and blocks stay. The layer is placed
                    over the day, not laid out in it, and keeps its classes inside it
                    (containment): a run drawn into a crowded day lays out that layer alone,
                    where it laid out the whole week, growing each step with every class
                    already drawn. */}
                <div
                  className={cn('absolute inset-0 grid grid-cols-[minmax(0,1fr)] grid-rows-[minmax(0,1fr)] [contain:strict]', leaving && 'opacity-0')}
                  aria-hidden={leaving || undefined}
                >
                  {runs.map((run, r) => (firsts[index] + r * CLASSES_A_TASK < shown ? <ClassRun key={r} classes={run} /> : null))}
                </div>
                {/* The day's own items lie on a second layer, laid out apart from the classes:
                    a block, a suggestion or the time line coming or going in a crowded day
                    laid out every class of it again (a fifth of a second a day). The layer
                    lets the pointer through to the classes' tooltips. */}
                <div className="pointer-events-none absolute inset-0 [contain:strict] *:pointer-events-auto">
                  {boxes.map(({ block: item, suggestion: s, top, height }, b) => {
                    if (item) {
                      return <BlockTile key={`${item.unit}:${item.block.id}`} item={item} across={across[b]} tone={unitTone} onRemove={() => onRemove(item)} />;
                    }
                    return (
                      <button
                        key={s.id}
                        type="button"
                        aria-label={`Suggested: ${s.unit} ${s.title}, ${s.start} to ${s.end}. ${s.why}`}
                        aria-pressed={selected === s.id}
                        onClick={() => onSelect(s.id)}
                        className={cn(
                          'absolute inset-x-0.5 overflow-hidden rounded-md border-2 border-dashed px-1 text-left text-[11px] leading-4',
                          selected === s.id ? 'border-[var(--action)] bg-[var(--surface)] text-[var(--ink)]' : 'border-[var(--line-control)] text-[var(--text-2)]',
                        )}
                        style={{ top, height, ...acrossStyle(across[b]) }}
                      >
                        <span className="font-semibold">{s.unit}</span> {s.start} {s.title}
                      </button>
                    );
                  })}
                  {isToday && nowMinutes >= GRID_START_HOUR * 60 && nowMinutes <= GRID_END_HOUR * 60 && (
                    // The line is a mark, not a target: a class or block under it keeps its tooltip and its press.
                    <div
                      aria-hidden
                      className="absolute inset-x-0 h-0.5 bg-[var(--urgent)]"
                      style={{ top: ((nowMinutes - GRID_START_HOUR * 60) / 60) * HOUR_PX, pointerEvents: 'none' }}
                    />
                  )}
                </div>
              </div>
            );
          })}
        </div>
      </div>
    </Card>
  );
}

function BlockTile({ item, across, tone, onRemove }: { item: UnitBlock; across: Across; tone: ToneOf; onRemove: () => void }) {
  const { unit, block } = item;
  const span = blockSpan(block);
  if (!span) return null;
  const { top, height } = placement(span.start, span.end);
  const exam = isExamPlanBlock(block);
  const layer = exam ? 'Exam plan' : 'Study';
  const t = tone(unit);
  return (
    <div
      title={`${unit} ${layer}: ${block.title} · ${block.start} to ${block.end} · ${block.why}`}
      className={cn(
        'group absolute inset-x-0.5 overflow-hidden rounded-md border-l-2 px-1 text-[11px] leading-4',
        !t && 'border-[var(--action)] bg-[var(--surface-2)] text-[var(--ink)]',
      )}
      // Tones are variables named at run time, which a class scan cannot see.
      style={{ top, height, ...acrossStyle(across), ...(t ? { background: `var(--u-${t}-tint)`, color: `var(--u-${t}-ink)`, borderColor: `var(--u-${t}-ink)` } : {}) }}
    >
      <div className={cn(height > 104 ? 'line-clamp-2' : 'truncate')}>
        <span className="font-semibold">{unit}</span> {height > 84 ? block.title : `${block.start} ${block.title}`}
      </div>
      {height > 84 && (
        <div>
          {block.start} to {block.end}
        </div>
      )}
      {height > 62 && <div className="opacity-75">{layer}</div>}
      <button
        type="button"
        aria-label={`Remove ${unit} ${block.title}, ${block.start} to ${block.end}`}
        onClick={onRemove}
        className="absolute right-0.5 top-0.5 hidden rounded p-0.5 hover:bg-[var(--hover)] group-hover:block group-focus-within:block focus:block"
      >
        <Trash2 className="size-3" />
      </button>
    </div>
  );
}

// ---------------------------------------------------------------- month grid

function MonthGrid({
  first,
  today,
  monthDay,
  unitTone,
  onOpenDay,
}: {
  first: Date;
  today: Date;
  monthDay: (day: Date) => { items: DayItems; classes: number };
  unitTone: ToneOf;
  onOpenDay: (day: Date) => void;
}) {
  const days = monthDays(first);
  return (
    <Card tier="standard" className="p-0" role="grid" aria-label="Month">
      <div className="grid grid-cols-7">
        {/* Rows hold the cells for assistive technology; the layout is the grid's alone. */}
        <div role="row" className="contents">
          {['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].map((d) => (
            <div key={d} role="columnheader" className="border-b border-[var(--line)] p-1.5 text-small text-[var(--text-3)]">
              {d}
            </div>
          ))}
        </div>
        {Array.from({ length: Math.ceil(days.length / 7) }, (_, week) => (
          <div key={week} role="row" className="contents">
            {days.slice(week * 7, week * 7 + 7).map((d) => {
              const { items, classes } = monthDay(d.date);
              const isToday = sameDay(d.date, today);
              const summary = daySummary(items, classes);
              return (
                <button
                  key={d.date.getTime()}
                  type="button"
                  role="gridcell"
                  aria-label={dayLabel(d.date)}
                  onClick={() => onOpenDay(d.date)}
                  className={cn('flex min-h-[6.5rem] min-w-0 flex-col gap-1 border-b border-l border-[var(--line)] p-1.5 text-left hover:bg-[var(--hover)]', d.isBreak && 'bg-[var(--surface-2)]')}
                >
                  <span className="flex items-baseline justify-between gap-1">
                    <span className={cn('text-small', isToday ? 'font-semibold text-[var(--action-text)]' : d.inMonth ? 'text-[var(--ink)]' : 'text-[var(--text-3)]')}>{d.date.getDate()}</span>
                    {d.marker && <span className="text-[10px] text-[var(--text-3)]">{d.marker}</span>}
                  </span>
                  {items.deadlines.slice(0, 2).map((item) => (
                    <DeadlineChip key={item.key} item={item} tone={unitTone} />
                  ))}
                  {items.deadlines.length > 2 && <span className="text-[10px] text-[var(--text-3)]">and {items.deadlines.length - 2} more</span>}
                  {summary && <span className="mt-auto text-[10px] text-[var(--text-2)]">{summary}</span>}
                </button>
              );
            })}
          </div>
        ))}
      </div>
    </Card>
  );
}
