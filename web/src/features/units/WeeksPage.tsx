// "/units/:code/weeks" and "/units/:code/weeks/:week": the unit's thirteen
// teaching weeks with what Canvas filed under each and what needs attention
// this week; with a week and stream, that week's lecture or tutorial page.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { useStore } from '@/ui/store';
import { Navigate, useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import { Badge, Button, Card, EmptyState, PageHeader, SectionHeader, Skeleton, cn, useNow } from '@/ui';
import { useOnBand } from '@/ui/theme';
import { isStream, routes, teachingWeek as routeWeek } from '@/platform/routes/routes';
import { moduleTree, modulesOfWeek, type ModuleTree } from '@/domain/canvas';
import { useStudyData, type Unit } from '@/domain/study';
import { useUnitReviseGlance } from '@/domain/revision/hooks';
import { weekSessions, weekSessionHasNotes } from '@/domain/sessions/sessionStore';
import { NoteEditor, QuickNotesPanel } from '@/parts/sessions/QuickNotesPanel';
import { quickNotes, type QuickNote } from '@/domain/sessions/quickNotes';
import { startOfDay, teachingWeek, weekOrPrevious } from '@/domain/semester';
import { HubHeader, HubSkeleton, UnitNotFound } from './UnitHub';
import { isAutoStartState } from './autostart';
import { useNewFileIds } from './newFiles';
import { canvasMeta, dueWords, folding, itemFileIds, plural, routeUnitCode, thisWeekItems, type ThisWeekItem } from '@/domain/units/rules';
import { useCanvasToken, useWorkspaces } from './useUnitData';
import { NotesImport } from './NotesImport';

type MaterialsState = 'off' | 'loading' | 'ready' | 'error';

function useModuleTree(code: string): { state: MaterialsState; tree: ModuleTree | null } {
  const token = useCanvasToken();
  const [got, setGot] = useState<{ code: string; state: MaterialsState; tree: ModuleTree | null }>({ code, state: 'loading', tree: null });
  useEffect(() => {
    if (token === null) return;
    if (!token) {
      setGot({ code, state: 'off', tree: null });
      return;
    }
    let live = true;
    setGot({ code, state: 'loading', tree: null });
    moduleTree(code).then(
      (tree) => live && setGot({ code, state: 'ready', tree }),
      () => live && setGot({ code, state: 'error', tree: null }),
    );
    return () => {
      live = false;
    };
  }, [code, token]);
  return got.code === code ? got : { state: 'loading', tree: null };
}

/** Re-renders when any week session changes, so the dots follow what is written. */
function useSessionsVersion(): number {
  return useStore(weekSessions.changes);
}

const two = (n: number) => String(n).padStart(2, '0');

function ThisWeekPanel({ code, items, anchor }: { code: string; items: ThisWeekItem[]; anchor: number | null }) {
  const navigate = useNavigate();
  const now = useNow();
  return (
    <Card className="flex flex-col gap-3 self-start" aria-label="This week">
      <SectionHeader title="This week" meta={`${items.length} to do`} />
      {items.length === 0 ? (
        <EmptyState
          title="Nothing needs you here today"
          body="Every week so far has notes, and nothing in this unit is due soon."
          action={
            <Button size="sm" variant="secondary" onClick={() => navigate(routes.unitWeeks(code, anchor ?? 1, 'lecture'))}>
              {`Open week ${anchor ?? 1} lecture`}
            </Button>
          }
        />
      ) : (
        <ul className="flex flex-col gap-3">
          {items.map((item, i) => {
            const variant = i === 0 ? 'primary' : 'secondary';
            if (item.kind === 'assessment') {
              const a = item.assessment;
              const to = item.action === 'Open exams' ? routes.revise(code) : item.workspace ? routes.unitAssessments(code, item.workspace.id) : routes.unitAssessments(code, a.id);
              return (
                <li key="a" className="flex items-center justify-between gap-2">
                  <span className="flex flex-col">
                    <span className="text-small text-[var(--ink)]">{a.name}</span>
                    <span className="text-small text-[var(--text-2)]">{dueWords(a, now)}</span>
                  </span>
                  <Button size="sm" variant={variant} onClick={() => navigate(to)}>
                    {item.action}
                  </Button>
                </li>
              );
            }
            if (item.kind === 'cards')
              return (
                <li key="c" className="flex items-center justify-between gap-2">
                  <span className="flex flex-col">
                    <span className="text-small text-[var(--ink)]">{`${plural(item.count, 'card')} due`}</span>
                    <span className="text-small text-[var(--text-2)]">In this unit</span>
                  </span>
                  <Button size="sm" variant={variant} onClick={() => navigate(routes.revise(code))}>
                    Review
                  </Button>
                </li>
              );
            return (
              <li key={`l${item.week}`} className="flex items-center justify-between gap-2">
                <span className="flex flex-col">
                  <span className="text-small text-[var(--ink)]">{`Week ${item.week} lecture`}</span>
                  <span className="text-small text-[var(--text-2)]">{item.sub}</span>
                </span>
                <Button size="sm" variant={variant} onClick={() => navigate(routes.unitWeeks(code, item.week, 'lecture'))}>
                  Open notes
                </Button>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

function Dot({ on, label }: { on: boolean; label: string }) {
  return (
    <span className="flex items-center gap-1 text-small text-[var(--text-3)]">
      <span aria-hidden className={cn('inline-block h-2 w-2 rounded-full border border-[var(--text-3)]', on && 'bg-[var(--ink)]')} />
      <span className="sr-only">{label}</span>
    </span>
  );
}

function WeeksList({ code, unit }: { code: string; unit: Unit }) {
  const study = useStudyData();
  const navigate = useNavigate();
  const now = useNow();
  useSessionsVersion();
  const materials = useModuleTree(code);
  const workspaces = useWorkspaces(code);
  const glance = useUnitReviseGlance(code, startOfDay(now));
  const newIds = useNewFileIds(code);
  const [extra, setExtra] = useState<'loose' | 'import' | null>(null);
  const [editing, setEditing] = useState<QuickNote | null>(null);
  const [expanded, setExpanded] = useState(false);
  const anchor = weekOrPrevious(now);
  const tw = teachingWeek(now);
  const current = typeof tw === 'number' ? tw : null;
  const weeks = Array.from({ length: 13 }, (_, i) => i + 1);
  const modulesBy = (w: number) => (materials.state === 'ready' && materials.tree ? modulesOfWeek(materials.tree, w) : []);
  const withModules = weeks.filter((w) => modulesBy(w).length > 0);
  const hasContent = (w: number) => weekSessionHasNotes(code, 'lecture', w) || weekSessionHasNotes(code, 'tutorial', w);
  const hasLecture = (w: number) => weekSessionHasNotes(code, 'lecture', w);
  const { foldedTo } = folding(anchor);
  const items = useMemo(
    () =>
      thisWeekItems({
        assessments: study.assessments.filter((a) => a.unit === code),
        now,
        anchor,
        hasLecture,
        weeksWithModules: withModules,
        cardsDue: glance.due,
        workspaces: workspaces.list,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [study.assessments, code, now, anchor, withModules.join(','), glance.due, workspaces.list],
  );
  const meta = canvasMeta(materials.state, withModules.length);
  const newCount = materials.state === 'ready' && materials.tree ? materials.tree.modules.reduce((n, m) => n + m.items.filter((i) => itemFileIds(i).some((id) => newIds.has(id))).length, 0) : 0;
  const row = (w: number) => {
    const mods = modulesBy(w);
    const files = mods.reduce((n, m) => n + m.items.filter((i) => i.type === 'File' || (i.type === 'Page' && i.fileIds.length > 0)).length, 0);
    return (
      <li
        key={w}
        data-week={w}
        aria-current={w === current ? 'true' : undefined}
        className={cn('flex flex-wrap items-center gap-3 border-t border-[var(--line)] py-2', w === current && 'bg-[var(--surface-2)]')}
      >
        <span className="w-12 text-small tabular-nums text-[var(--text-3)]">{`Wk ${two(w)}`}</span>
        <span className="min-w-0 flex-1 truncate text-body text-[var(--ink)]">{mods.length > 0 ? mods.map((m) => m.name).join(', ') : `Week ${w}`}</span>
        {w === current && <Badge variant="action">This week</Badge>}
        <Dot on={hasContent(w)} label={hasContent(w) ? 'Has notes' : 'No notes'} />
        <Dot on={glance.weeks.has(w)} label={glance.weeks.has(w) ? 'Has cards' : 'No cards'} />
        {materials.state === 'ready' &&
          (mods.length > 0 ? (
            <span className="text-small tabular-nums text-[var(--text-2)]">{plural(files, 'file')}</span>
          ) : (
            withModules.length > 0 && <span className="text-small text-[var(--text-3)]">Nothing on Canvas yet</span>
          ))}
        <span className="flex gap-1">
          <Button size="xs" variant="secondary" onClick={() => navigate(routes.unitWeeks(code, w, 'lecture'))}>
            Lecture
          </Button>
          <Button size="xs" variant="secondary" onClick={() => navigate(routes.unitWeeks(code, w, 'tutorial'))}>
            Tutorial
          </Button>
        </span>
      </li>
    );
  };
  if (extra === 'import')
    return (
      <div className="flex flex-col gap-[var(--gap-group)]">
        <HubHeader code={code} unit={unit} section="weeks" />
        <NotesImport units={study.units.map((u) => u.code)} desktop={study.live.desktop} live={study.live} toast={study.toast} onClose={() => setExtra(null)} />
      </div>
    );
  if (editing)
    return (
      <div className="flex flex-col gap-[var(--gap-group)]">
        <HubHeader code={code} unit={unit} section="weeks" />
        <QuickNoteEditor note={editing} units={study.units.map((u) => u.code)} onClose={() => setEditing(null)} />
      </div>
    );
  const folded = foldedTo !== null ? weeks.filter((w) => w <= foldedTo) : [];
  const rest = foldedTo !== null ? weeks.filter((w) => w > foldedTo) : weeks;
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <HubHeader code={code} unit={unit} section="weeks" />
      <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-[2fr_1fr]">
        <Card className="flex flex-col gap-2" aria-label="Weeks">
          <SectionHeader title="Weeks" meta={meta ?? undefined} />
          <ul className="flex flex-col">
            {folded.length > 0 && (
              <li className="flex items-center justify-between gap-2 border-t border-[var(--line)] py-2">
                <span className="text-small text-[var(--text-2)]">
                  {`Earlier weeks, 1 to ${foldedTo}`} · {`${folded.filter(hasContent).length} of ${folded.length} with notes`}
                </span>
                <Button size="xs" variant="ghost" aria-expanded={expanded} onClick={() => setExpanded((v) => !v)}>
                  {expanded ? 'Hide earlier weeks' : 'Show'}
                </Button>
              </li>
            )}
            {expanded && folded.map(row)}
            {rest.map(row)}
          </ul>
          <div className="flex flex-wrap items-center justify-between gap-2 pt-2">
            <span className="text-small text-[var(--text-2)]">{newCount > 0 ? `${newCount}${newCount === 1 ? ' file is' : ' files are'} new since your last sync` : ''}</span>
            <span className="flex gap-1">
              <Button size="xs" variant="ghost" onClick={() => setExtra('import')}>
                Dump notes
              </Button>
              <Button size="xs" variant="ghost" onClick={() => setExtra((e) => (e === 'loose' ? null : 'loose'))}>
                {extra === 'loose' ? 'Hide notes without a week' : 'Notes without a week'}
              </Button>
            </span>
          </div>
        </Card>
        <ThisWeekPanel code={code} items={items} anchor={anchor} />
      </div>
      {extra === 'loose' && <QuickNotesPanel unit={code} units={study.units.map((u) => u.code)} desktop={study.live.desktop} toast={study.toast} onOpen={setEditing} />}
    </div>
  );
}

/** A quick note open in the full editor, in place of the weeks page until it is closed. */
function QuickNoteEditor({ note, units, onClose }: { note: QuickNote; units: string[]; onClose: () => void }) {
  const study = useStudyData();
  const [saved] = useState(() => quickNotes.store()[note.id] ?? null);
  return <NoteEditor note={note} saved={saved} units={units} desktop={study.live.desktop} store={quickNotes} toast={study.toast} onSaved={() => {}} onClose={onClose} />;
}

function UnitPicker() {
  const study = useStudyData();
  const navigate = useNavigate();
  const onBand = useOnBand();
  const [loose, setLoose] = useState(false);
  const [importing, setImporting] = useState(false);
  const [editing, setEditing] = useState<QuickNote | null>(null);
  if (importing) return <NotesImport units={[]} desktop={study.live.desktop} live={study.live} toast={study.toast} onClose={() => setImporting(false)} />;
  if (editing) return <QuickNoteEditor note={editing} units={[]} onClose={() => setEditing(null)} />;
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader
        title="Pick a unit"
        onBand={onBand}
        actions={
          <>
            <Button size="sm" variant="ghost" onClick={() => setImporting(true)}>
              Dump notes
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setLoose((v) => !v)}>
              {loose ? 'Hide notes without a week' : 'Notes without a week'}
            </Button>
          </>
        }
      />
      <Card className="flex flex-col gap-3" aria-label="Notes">
        <h2 className="text-section text-[var(--ink)]">Notes</h2>
        <EmptyState
          title="No units yet"
          body="Connect Canvas in Settings to see your units, then pick one to take notes in."
          action={
            <Button size="sm" onClick={() => navigate(routes.settings())}>
              Open settings
            </Button>
          }
        />
      </Card>
      {loose && <QuickNotesPanel unit={null} units={[]} desktop={study.live.desktop} toast={study.toast} onOpen={setEditing} />}
    </div>
  );
}

function AutoStartNotice({ code, stream }: { code: string; stream: string }) {
  const location = useLocation();
  const navigate = useNavigate();
  const state = location.state;
  if (!isAutoStartState(state) || state.autoStart.unit !== code) return null;
  return (
    <Card tier="quiet" role="status" className="mb-4 flex items-center justify-between gap-3">
      <p className="text-small text-[var(--ink)]">{`Opened your ${code} ${stream} notes because it is on now.`}</p>
      <Button size="sm" variant="secondary" onClick={() => navigate(state.autoStart.from, { replace: true })}>
        Not now
      </Button>
    </Card>
  );
}

/** The week's session page comes from the registry: a page never imports another page. */
export function WeeksPage({ sessionPage }: { sessionPage?: ReactNode }) {
  const { code: raw, week } = useParams();
  const [params] = useSearchParams();
  const { units, live } = useStudyData();
  const code = routeUnitCode(raw);
  if (!code) return <Navigate to={routes.units()} replace />;
  const unit = units.find((u) => u.code.toUpperCase() === code) ?? null;
  const stream = params.get('stream');
  const session = week !== undefined && routeWeek(week) !== null && isStream(stream);
  // A session's notes live in the notes folder, not in Canvas: without any units
  // (Canvas not connected) the session still opens.
  if (session && (unit || (units.length === 0 && live.state !== 'syncing'))) {
    return (
      <>
        <AutoStartNotice code={code} stream={stream} />
        {sessionPage}
      </>
    );
  }
  if (!unit) {
    if (units.length === 0 && live.state === 'syncing') return <HubSkeleton />;
    if (units.length === 0) return <UnitPicker />;
    return <UnitNotFound />;
  }
  if (week !== undefined) return <Navigate to={routes.unitWeeks(code)} replace />;
  return <WeeksList key={code} code={code} unit={unit} />;
}

export function WeeksSkeleton() {
  return <Skeleton className="h-64 w-full" />;
}
