// The header every section of a unit's hub shares, and the route guard that
// turns a route code into one of the student's units.
import type { ReactNode } from 'react';
import { Link, Navigate, useParams } from 'react-router';
import { Card, PageHeader, Skeleton, cn } from '@/ui';
import { useOnBand } from '@/ui/theme';
import { routes } from '@/platform/routes/routes';
import { useStudyData, type Unit } from '@/domain/study';
import { hubTitle, routeUnitCode } from '@/domain/units/rules';

export type HubSection = 'overview' | 'weeks' | 'assessments' | 'files';

const SECTIONS: Array<{ id: HubSection; label: string; to: (code: string) => string }> = [
  { id: 'overview', label: 'Overview', to: routes.unit },
  { id: 'weeks', label: 'Weeks', to: (c) => routes.unitWeeks(c) },
  { id: 'assessments', label: 'Assessments', to: (c) => routes.unitAssessments(c) },
  { id: 'files', label: 'Files', to: routes.unitFiles },
];

export function HubHeader({ code, unit, section, title, actions }: { code: string; unit: Unit | null; section: HubSection; title?: string; actions?: ReactNode }) {
  const onBand = useOnBand();
  return (
    <div className="flex flex-col gap-3">
      <PageHeader
        onBand={onBand}
        crumb={
          <>
            <Link to={routes.units()} className="hover:underline">
              Units
            </Link>
            {' / '}
            {code}
          </>
        }
        title={hubTitle(code, unit, title)}
        meta={unit?.campus ? `${code} · ${unit.campus}` : code}
        actions={actions}
      />
      <nav aria-label={`${code} sections`} className="flex gap-1 border-b border-[var(--line)]">
        {SECTIONS.map((s) => (
          <Link
            key={s.id}
            to={s.to(code)}
            aria-current={s.id === section ? 'page' : undefined}
            className={cn(
              '-mb-px border-b-2 px-3 py-2 text-small',
              s.id === section ? 'border-[var(--ink)] text-[var(--ink)]' : 'border-transparent text-[var(--text-2)] hover:text-[var(--ink)]',
            )}
          >
            {s.label}
          </Link>
        ))}
      </nav>
    </div>
  );
}

export function UnitNotFound() {
  const onBand = useOnBand();
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader title="Unit not found" onBand={onBand} />
      <Card className="flex max-w-[40rem] flex-col gap-2" aria-label="Unit">
        <h2 className="text-section text-[var(--ink)]">Unit</h2>
        <p className="text-body text-[var(--ink)]">That unit is not in your enrolments.</p>
        <p className="text-body text-[var(--text-2)]">Units come from Canvas. If you have just enrolled, the next sync brings it in.</p>
        <Link to={routes.units()} className="text-small text-[var(--link)] hover:underline">
          Back to units
        </Link>
      </Card>
    </div>
  );
}

export function HubSkeleton() {
  return (
    <div className="flex flex-col gap-4" aria-busy="true">
      <Skeleton className="h-10 w-64" />
      <Skeleton className="h-8 w-96" />
      <Skeleton className="h-40 w-full" />
    </div>
  );
}

export type Guarded = { state: 'redirect' } | { state: 'loading' } | { state: 'missing'; code: string } | { state: 'none'; code: string } | { state: 'unit'; code: string; unit: Unit };

/** Where the route's code leads: a unit, "not found", still loading, or back to the list. */
export function useGuardedUnit(): Guarded {
  const { code: raw } = useParams();
  const { units, live } = useStudyData();
  const code = routeUnitCode(raw);
  if (!code) return { state: 'redirect' };
  const unit = units.find((u) => u.code.toUpperCase() === code);
  if (unit) return { state: 'unit', code, unit };
  if (units.length === 0 && live.state === 'syncing') return { state: 'loading' };
  if (units.length === 0) return { state: 'none', code };
  return { state: 'missing', code };
}

/** The guard of the overview, assessments and files routes. */
export function UnitGuard({ children }: { children: (code: string, unit: Unit) => ReactNode }) {
  const guarded = useGuardedUnit();
  if (guarded.state === 'redirect') return <Navigate to={routes.units()} replace />;
  if (guarded.state === 'loading') return <HubSkeleton />;
  if (guarded.state !== 'unit') return <UnitNotFound />;
  return <>{children(guarded.code, guarded.unit)}</>;
}
