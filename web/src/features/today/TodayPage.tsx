// The Today page: the workspace's landing page. A greeting, one sentence on
// what comes next, the ask box, and the cards of the Today layout. It only
// reads the study data; it writes nothing but its layout and the day it waved.
import { lazy, Suspense, useMemo, useRef, useState, type ReactNode } from 'react';
import { useSearchParams } from 'react-router';
import { Hand } from 'lucide-react';
import { useNotesRecount, useStudyData } from '@/domain/study';
import { useOnBand } from '@/ui/theme';
import { useRegistry, type FeatureDescriptor } from '@/platform/routes/features';
import { useReviseDueCount } from '@/domain/revision/hooks';
import { useNoAi } from '@/domain/ai/policy/aiPolicy';
import { Button, Card, Skeleton, StatTile, cn, startOfDay } from '@/ui';
import { Guard } from '@/ui/Guard';
import { teachingWeek } from '@/domain/semester';
import { degreeWam, semesterAverage } from '@/domain/deadlines/marks';
import { brain, revise, units as unitsRoute } from '@/platform/routes/routes';
import { cardCatalogue, packRows, tileCatalogue, type Catalogues, type EffectiveItem } from './layout';
import { useLayoutModel, type LayoutModel } from './layoutStore';
import {
  cardsDueLabel,
  decideWave,
  dueThisWeek,
  greetingName,
  longDate,
  nextUpChoice,
  openDeadlineOrder,
  starters,
  statement,
  todaysClasses,
  type TodayClass,
} from './dayRules';
import { useDigest } from '@/domain/deadlines/digest';
import { useDeadlineList } from '@/domain/deadlines/deadlineList';
import { useMarksView } from '@/domain/deadlines/useMarksView';
import { NextUpCard } from './NextUpCard';
import { DueCard } from './DueCard';
import { ChangedCard } from './ChangedCard';
import { AskBox } from './AskBox';
import { CardLink, SectionCard, type DayPicture } from './parts';

const DeadlineDialog = lazy(() => import('@/parts/deadlines/dialogs').then((m) => ({ default: m.DeadlineDialog })));
const AnnouncementsSheet = lazy(() => import('./AnnouncementsSheet').then((m) => ({ default: m.AnnouncementsSheet })));

/** Every glance the registry offers, in registry order; each feature's hook runs in a fixed order. */
function useGlances(features: readonly FeatureDescriptor[]) {
  const out: Array<{ feature: string; label: string; order: number }> = [];
  for (const f of features) {
    if (!f.useGlance) continue;
    for (const g of f.useGlance()) out.push({ feature: f.id, label: g.label, order: g.order });
  }
  return out;
}

function useCatalogues(): Catalogues {
  const features = useRegistry();
  const glances = useGlances(features);
  const tileKey = glances.map((g) => `${g.feature}:${g.label}:${g.order}`).join('|');
  const cards = useMemo(() => cardCatalogue(features), [features]);
  // Rebuilt only when the glances themselves change.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const tiles = useMemo(() => tileCatalogue(glances), [tileKey]);
  return useMemo(() => ({ cards, tiles }), [cards, tiles]);
}

export function TodayPage() {
  const study = useStudyData();
  const now = study.today;
  const onBand = useOnBand();
  const noAi = useNoAi();
  const [params, setParams] = useSearchParams();
  const catalogues = useCatalogues();
  const layout = useLayoutModel(catalogues);
  const digest = useDigest();
  const [wave] = useState(() => decideWave(now));
  const [editing, setEditing] = useState(false);
  const [adding, setAdding] = useState(false);
  const doneRef = useRef<HTMLButtonElement>(null);
  // The Notes tiles count the folder as Brain would while the page is shown.
  useNotesRecount(!!study.live.vault);

  const classes = useMemo(() => todaysClasses(study.timetable, now), [study.timetable, now]);
  const deadlines = useDeadlineList();
  const open = useMemo(() => openDeadlineOrder(deadlines, now), [deadlines, now]);
  const week = useMemo(() => dueThisWeek(open, now), [open, now]);
  const { next, later } = nextUpChoice(classes, open, now);
  const anything = deadlines.length > 0 || classes.length > 0;
  const said = statement(next, anything, now);
  const teaching = teachingWeek(now);

  const setRead = (read: string | null) => {
    const rest = new URLSearchParams(params);
    if (read === null) rest.delete('read');
    else rest.set('read', read);
    setParams(rest, { replace: true });
  };
  const picture: DayPicture = { study, now, classes, open, week, anything, digest, openSheet: setRead };

  if (study.live.state === 'syncing') return <TodaySkeleton />;

  const shown = layout.cards.filter((c) => !c.hidden);
  const spans = packRows(shown.map((c) => c.width));
  const read = params.get('read');

  return (
    <div className="flex flex-col gap-[var(--gap-group)]" data-testid="today">
      <div className={cn('flex flex-wrap items-center justify-between gap-3', onBand && 'on-band')}>
        <p className="text-body text-[var(--text-2)]">
          {greetingName(study.live.me?.name)}
          {wave && (
            <span aria-hidden className="ml-1 inline-flex translate-y-[2px]" data-testid="wave">
              <Hand className="size-4" />
            </span>
          )}
          {` · ${longDate(now)}`}
        </p>
        <div className="flex items-center gap-2">
          <Button variant="secondary" size="sm" onClick={() => setAdding(true)}>
            Add a deadline
          </Button>
          <Button
            ref={doneRef}
            variant={editing ? 'primary' : 'secondary'}
            size="sm"
            onClick={() => {
              if (editing) layout.dismissUndo();
              setEditing((e) => !e);
            }}
          >
            {editing ? 'Done' : 'Edit layout'}
          </Button>
        </div>
      </div>
      <h1 className={cn('text-title text-[var(--ink)]', onBand && 'on-band')}>
        {said.lead}
        {said.due && (
          <>
            {' '}
            <span className={said.urgent ? 'text-[var(--urgent)]' : undefined}>{said.due}</span>
          </>
        )}
        .
      </h1>
      {!noAi && <AskBox starters={starters({ dueThisWeek: week.length, week: typeof teaching === 'number' ? teaching : null, digestItems: digest.items.length })} />}
      {editing && <EditBar layout={layout} doneRef={doneRef} />}
      {shown.length === 0 ? (
        <Card tier="quiet">
          <p className="text-body text-[var(--text-2)]">Every section is hidden. Edit layout brings them back.</p>
        </Card>
      ) : (
        <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-12">
          {shown.map((card, i) => (
            <div key={card.id} className={SPAN[spans[i]] ?? 'lg:col-span-12'} data-card={card.id}>
              {editing && <CardControls layout={layout} card={card} index={i} count={shown.length} />}
              <Guard label={card.name}>
                <TodayCard card={card} picture={picture} next={next} later={later} />
              </Guard>
            </div>
          ))}
        </div>
      )}
      {editing && layout.cards.some((c) => c.hidden) && (
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-label text-[var(--text-3)]">Hidden</span>
          {layout.cards
            .filter((c) => c.hidden)
            .map((c) => (
              <Button
                key={c.id}
                variant="secondary"
                size="sm"
                aria-label={`Show ${c.name}`}
                onClick={() => {
                  layout.setHidden('cards', c.id, false);
                  focusLater(`[data-hide="${c.id}"]`);
                }}
              >
                {c.name}
              </Button>
            ))}
        </div>
      )}
      <p className="sr-only" role="status" aria-live="polite">
        {layout.message}
      </p>
      {adding && (
        <Suspense fallback={null}>
          <DeadlineDialog
            editing={null}
            unitCodes={study.units.map((u) => u.code)}
            onClose={() => setAdding(false)}
            onSave={async (input) => {
              if (!(await study.addAssessment(input))) return;
              study.toast(`${input.unit} ${input.name}: added`);
              setAdding(false);
            }}
          />
        </Suspense>
      )}
      {read !== null && (
        <Suspense fallback={null}>
          <AnnouncementsSheet read={read} onClose={() => setRead(null)} />
        </Suspense>
      )}
    </div>
  );
}

const SPAN: Record<number, string> = { 4: 'lg:col-span-4', 5: 'lg:col-span-5', 6: 'lg:col-span-6', 7: 'lg:col-span-7', 12: 'lg:col-span-12' };

function focusLater(selector: string): void {
  requestAnimationFrame(() => document.querySelector<HTMLElement>(selector)?.focus());
}

function EditBar({ layout, doneRef }: { layout: LayoutModel; doneRef: React.RefObject<HTMLButtonElement | null> }) {
  return (
    <Card tier="well" size="sm" className="!flex-row flex-wrap items-center justify-between">
      <p className="text-small text-[var(--text-2)]">Move a section earlier or later, or hide the ones you do not use. Nothing is deleted.</p>
      <div className="flex items-center gap-2">
        {layout.undo && (
          <>
            <span className="text-small text-[var(--ink)]">{`${layout.undo.name} hidden`}</span>
            <Button
              variant="text"
              size="sm"
              data-undo=""
              onClick={() => {
                const id = layout.undo?.id;
                layout.undoHide();
                if (id) focusLater(`[data-hide="${id}"]`);
              }}
            >
              Undo
            </Button>
          </>
        )}
        <Button
          variant="secondary"
          size="sm"
          disabled={!layout.customised}
          onClick={() => {
            layout.reset();
            requestAnimationFrame(() => doneRef.current?.focus());
          }}
        >
          Reset
        </Button>
      </div>
    </Card>
  );
}

function CardControls({ layout, card, index, count }: { layout: LayoutModel; card: EffectiveItem; index: number; count: number }) {
  const move = (step: number, self: string, other: string) => {
    layout.moveBy('cards', card.id, step, 'visible');
    const to = index + step;
    const stuck = (step < 0 && to === 0) || (step > 0 && to === count - 1);
    focusLater(`[data-card="${card.id}"] [data-move="${stuck ? other : self}"]`);
  };
  return (
    <div className="mb-1.5 flex items-center justify-end gap-1">
      <Button variant="ghost" size="xs" data-move="earlier" disabled={index === 0} onClick={() => move(-1, 'earlier', 'later')}>
        {`Move ${card.name} earlier`}
      </Button>
      <Button variant="ghost" size="xs" data-move="later" disabled={index === count - 1} onClick={() => move(1, 'later', 'earlier')}>
        {`Move ${card.name} later`}
      </Button>
      <Button
        variant="ghost"
        size="xs"
        data-hide={card.id}
        aria-label={`Hide ${card.name}`}
        onClick={() => {
          layout.setHidden('cards', card.id, true);
          focusLater('[data-undo]');
        }}
      >
        Hide
      </Button>
    </div>
  );
}

function TodayCard({ card, picture, next, later }: { card: EffectiveItem; picture: DayPicture; next: ReturnType<typeof nextUpChoice>['next']; later: TodayClass[] }) {
  const features = useRegistry();
  switch (card.id) {
    case 'next-up':
      return <NextUpCard picture={picture} next={next} later={later} />;
    case 'semester':
      return <SemesterCard picture={picture} />;
    case 'due':
      return <DueCard picture={picture} />;
    case 'changed':
      return <ChangedCard picture={picture} />;
    default: {
      const feature = features.find((f) => `card:${f.id}` === card.id);
      const Component = feature?.todayCard?.component;
      return Component ? <Component /> : null;
    }
  }
}

function SemesterCard({ picture }: { picture: DayPicture }) {
  const { study } = picture;
  const { due, minutes } = useReviseDueCount(startOfDay(picture.now));
  const { units } = useMarksView();
  const average = semesterAverage(units);
  const wam = study.past.length > 0 ? degreeWam(study.past, units) : null;
  const notes = study.live.vault?.notes;
  const tiles: ReactNode[] = [];
  if (average) tiles.push(<StatTile key="avg" label="Semester average" value={average.value.toFixed(1)} to={unitsRoute()} />);
  if (wam) tiles.push(<StatTile key="wam" label="Degree WAM" value={wam.value.toFixed(1)} to={unitsRoute()} />);
  if (due > 0) tiles.push(<StatTile key="cards" label="Cards due" value={due} sub={cardsDueLabel(minutes)} to={revise()} />);
  if (typeof notes === 'number') tiles.push(<StatTile key="notes" label="Notes" value={notes} to={brain()} />);
  return (
    <SectionCard title="This semester" action={<CardLink to={unitsRoute()}>Units ›</CardLink>} testId="semester-card">
      {tiles.length > 0 ? (
        <div className="-mx-4 flex flex-wrap gap-y-3">{tiles}</div>
      ) : (
        <p className="text-body text-[var(--text-2)]">Your average shows here once a mark is released, and cards to revise once you make a study set.</p>
      )}
    </SectionCard>
  );
}

function TodaySkeleton() {
  return (
    <div className="flex flex-col gap-[var(--gap-group)]" aria-busy="true" data-testid="today-skeleton">
      <Skeleton className="h-4 w-64" />
      <Skeleton className="h-9 w-3/4" />
      <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-12">
        <Skeleton className="h-40 lg:col-span-7" />
        <Skeleton className="h-40 lg:col-span-5" />
        <Skeleton className="h-48 lg:col-span-12" />
      </div>
    </div>
  );
}

export default TodayPage;
