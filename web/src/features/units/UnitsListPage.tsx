// "/units": a card per enrolled unit, then the degree-level marks panels.
import { Link, useNavigate } from 'react-router';
import { Button, Card, EmptyState, PageHeader, Skeleton, URGENCY_CLASS, cn, dueState, useNow } from '@/ui';
import { useOnBand } from '@/ui/theme';
import { routes } from '@/platform/routes/routes';
import { useStudyData, type Unit } from '@/domain/study';
import { FinishedUnitsCard, MarksCard, WhatIfCard, unitMark, useMarksView } from '@/parts/deadlines/MarksCards';
import { openByDue } from '@/domain/units/rules';

/** Four columns on very wide windows only when they fill every row. */
export function gridColumns(count: number): 3 | 4 {
  return count > 0 && count % 4 === 0 ? 4 : 3;
}

function UnitCard({ unit }: { unit: Unit }) {
  const { assessments } = useMarksView();
  const now = useNow();
  const mark = unitMark(unit, assessments);
  const next = openByDue(assessments.filter((a) => a.unit === unit.code))[0];
  const due = next ? dueState(next.due, now) : null;
  return (
    <Link to={routes.unit(unit.code)} className="block" aria-label={`${unit.code} ${unit.name}`}>
      <Card className="flex h-full flex-col gap-2 hover:border-[var(--ink)]">
        <span className="text-label text-[var(--text-3)]">{unit.code}</span>
        <span className="text-section text-[var(--ink)]">{unit.name || unit.code}</span>
        <span className="text-small text-[var(--text-2)]">
          {next && due ? (
            <>
              Next: {next.name} <span className={URGENCY_CLASS[due.urgency]}>{due.text}</span>
            </>
          ) : (
            'Nothing open with a date'
          )}
        </span>
        <span className="mt-auto text-small tabular-nums text-[var(--text-2)]">{mark ? `${mark.value.toFixed(1)} · ${mark.band} · ${mark.label}` : 'No marks yet'}</span>
      </Card>
    </Link>
  );
}

export function UnitsListPage() {
  const { units, live, refresh } = useStudyData();
  const onBand = useOnBand();
  const navigate = useNavigate();
  const syncing = live.state === 'syncing';
  if (syncing && units.length === 0) {
    return (
      <div className="flex flex-col gap-[var(--gap-group)]" aria-busy="true">
        <PageHeader title="Units" onBand={onBand} />
        <div className="grid grid-cols-1 gap-[var(--gap-card)] md:grid-cols-3">
          {[0, 1, 2].map((i) => (
            <Skeleton key={i} className="h-36" />
          ))}
        </div>
      </div>
    );
  }
  const columns = gridColumns(units.length);
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader
        title="Units"
        onBand={onBand}
        meta={units.length > 0 ? `${units.length} this semester` : undefined}
        actions={
          live.canvasConfigured ? (
            <Button size="sm" variant="secondary" disabled={syncing} onClick={() => void refresh()}>
              {syncing ? 'Refreshing' : 'Refresh from Canvas'}
            </Button>
          ) : undefined
        }
      />
      {live.state === 'error' && units.length === 0 && (
        <Card className="flex flex-col gap-2" role="alert">
          <EmptyState
            title="Canvas sync failed"
            body={live.error || 'Retry, or check your token in Settings.'}
            action={
              <Button size="sm" onClick={() => void refresh()}>
                Retry
              </Button>
            }
          />
        </Card>
      )}
      {units.length > 0 ? (
        <>
          <div
            data-columns={columns}
            className={cn('grid grid-cols-1 gap-[var(--gap-card)] md:grid-cols-2 lg:grid-cols-3', columns === 4 && '2xl:grid-cols-4')}
          >
            {units.map((u) => (
              <UnitCard key={u.code} unit={u} />
            ))}
          </div>
          <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-2">
            <MarksCard />
            <WhatIfCard />
          </div>
        </>
      ) : (
        live.state !== 'error' && (
          <Card className="flex flex-col gap-3" aria-label="Your units">
            <h2 className="text-section text-[var(--ink)]">Your units</h2>
            <EmptyState
              title="No units yet"
              body="Connect Canvas in Settings and your units appear here, each with what is next and where its mark stands."
              action={
                <Button size="sm" onClick={() => navigate(routes.settings())}>
                  Open settings
                </Button>
              }
            />
          </Card>
        )
      )}
      <FinishedUnitsCard />
    </div>
  );
}
