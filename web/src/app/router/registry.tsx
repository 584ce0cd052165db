// The feature registry: one ordered list of feature descriptors from which
// the routes, the sidebar badges, the Find palette's pages, the tab titles
// and the Today glances are all taken.
import { useMemo } from 'react';
import { BookOpen, Brain, CalendarDays, ListChecks, Layers, Sparkles, Sun } from 'lucide-react';
import { lazyPage } from './lazyPage';
import { useDueThisWeek } from '@/domain/deadlines/deadlineList';
import { heldMarks, unitsWithHeldHidden, useDigest } from '@/domain/deadlines/digest';
import { band, bandName, degreeWam, semesterAverage } from '@/domain/deadlines/marks';
import { readMarks } from '@/domain/study/storage';
import { useStudyData } from '@/domain/study';
import { useReviseDueCount } from '@/domain/revision/hooks';
import { minutesLabel } from '@/domain/revision/schedule';
import { startOfDay, useNow } from '@/ui';
import { settings } from '@/platform/routes/routes';
import type { FeatureDescriptor, FeatureRoute, Glance } from '@/platform/routes/features';

export { RegistryProvider, useRegistry, type FeatureDescriptor, type FeatureRoute, type Glance } from '@/platform/routes/features';

const TodayPage = lazyPage(() => import('@/features/today/TodayPage').then((m) => m.TodayPage));
const CalendarPage = lazyPage(() => import('@/features/calendar/CalendarPage').then((m) => m.CalendarPage));
const DeadlinesPage = lazyPage(() => import('@/features/deadlines/DeadlinesPage').then((m) => m.DeadlinesPage));
const units = () => import('@/features/units/pages');
const UnitsListPage = lazyPage(() => units().then((m) => m.UnitsListPage));
const UnitOverviewPage = lazyPage(() => units().then((m) => m.UnitOverviewPage));
// The weeks page shows a week's session page, which belongs to sessions: both
// load together, as one page, and the registry hands the session in.
const WeeksPage = lazyPage(() =>
  Promise.all([units(), import('@/features/sessions/WeekSessionRoute')]).then(([m, s]) => {
    const { WeeksPage: Weeks } = m;
    const Session = s.default;
    return function WeeksWithSession() {
      return <Weeks sessionPage={<Session />} />;
    };
  }),
);
const AssessmentsPage = lazyPage(() => units().then((m) => m.AssessmentsPage));
const FilesPage = lazyPage(() => units().then((m) => m.FilesPage));
const FilePage = lazyPage(() => units().then((m) => m.FilePage));
const RevisePage = lazyPage(() => import('@/features/revise/RevisePage').then((m) => m.RevisePage));
const BrainPage = lazyPage(() => import('@/features/brain/BrainPage').then((m) => m.BrainPage));
const PimPage = lazyPage(() => import('@/features/assistant/PimPage').then((m) => m.default));
const SettingsPage = lazyPage(() => import('@/features/settings/SettingsPage').then((m) => m.SettingsPage));
const WizardPage = lazyPage(() => import('@/features/wizard/WizardPage').then((m) => m.WizardPage));
const WorkspaceRoute = lazyPage(() => import('@/features/assignment-workspace/WorkspaceRoute').then((m) => m.WorkspaceRoute));
const DocumentPage = lazyPage(() => import('@/features/document-viewer/DocumentPage').then((m) => m.default));

const UNIT_ROUTES: FeatureRoute[] = [
  { path: '/units', element: <UnitsListPage /> },
  { path: '/units/:code', element: <UnitOverviewPage /> },
  { path: '/units/:code/weeks', element: <WeeksPage /> },
  { path: '/units/:code/weeks/:week', element: <WeeksPage /> },
  { path: '/units/:code/assessments', element: <AssessmentsPage /> },
  { path: '/units/:code/assessments/:id', element: <WorkspaceRoute /> },
  { path: '/units/:code/files', element: <FilesPage /> },
  { path: '/units/:code/file', element: <FilePage /> },
];

function useDeadlinesBadge(): number | undefined {
  const count = useDueThisWeek().length;
  return count > 0 ? count : undefined;
}

function useDeadlinesGlance(): Glance[] {
  const due = useDueThisWeek();
  return [{ order: 1, label: 'Due this week', value: due.length, sub: due[0] ? `Next: ${due[0].name}` : 'Nothing due', to: '/deadlines' }];
}

function useReviseBadge(): number | undefined {
  const { due } = useReviseDueCount(startOfDay(useNow()));
  return due > 0 ? due : undefined;
}

function useStudyGlance(): Glance[] {
  const { due, minutes } = useReviseDueCount(startOfDay(useNow()));
  if (due <= 0) return [];
  return [{ order: 1.5, label: 'Cards due', value: due, sub: `${minutesLabel(minutes)} in Revise`, to: '/revise' }];
}

function useBrainGlance(): Glance[] {
  const summary = useStudyData().live.vault;
  if (!summary) return [];
  return [{ order: 3, label: 'Notes', value: summary.notes, sub: summary.name, to: '/brain' }];
}

function useMarksGlance(): Glance[] {
  const { units, past, assessments } = useStudyData();
  const digest = useDigest();
  const shownUnits = useMemo(() => {
    const typed = new Set(Object.keys(readMarks()));
    return unitsWithHeldHidden(units, assessments, heldMarks(digest, assessments, typed));
  }, [units, assessments, digest]);
  const semester = semesterAverage(shownUnits);
  const degree = past.length > 0 ? degreeWam(past, shownUnits) : null;
  const value = degree ?? semester;
  if (value === null) return [];
  return [
    {
      order: 2,
      label: past.length > 0 ? 'Degree WAM' : 'Average mark',
      value: value.value.toFixed(1),
      sub: semester !== null ? `${semester.value.toFixed(1)} this semester` : bandName(band(value.value)),
      to: '/units',
    },
  ];
}

export const FEATURES: readonly FeatureDescriptor[] = [
  { id: 'today', label: 'Today', icon: Sun, group: 'plan', order: 1, path: '/today', routes: [{ path: '/today', element: <TodayPage /> }] },
  { id: 'calendar', label: 'Calendar', icon: CalendarDays, group: 'plan', order: 2, path: '/calendar', routes: [{ path: '/calendar', element: <CalendarPage /> }] },
  {
    id: 'deadlines',
    label: 'Deadlines',
    icon: ListChecks,
    group: 'plan',
    order: 3,
    path: '/deadlines',
    routes: [{ path: '/deadlines', element: <DeadlinesPage /> }],
    useBadge: useDeadlinesBadge,
    useGlance: useDeadlinesGlance,
  },
  { id: 'units', label: 'Units', icon: BookOpen, group: 'plan', order: 4, path: '/units', routes: UNIT_ROUTES },
  { id: 'revise', label: 'Revise', icon: Layers, group: 'plan', order: 5, path: '/revise', routes: [{ path: '/revise', element: <RevisePage /> }], useBadge: useReviseBadge },
  { id: 'brain', label: 'Brain', icon: Brain, group: 'study', order: 2, path: '/brain', routes: [{ path: '/brain', element: <BrainPage /> }, { path: '/document', element: <DocumentPage /> }], useGlance: useBrainGlance },
  { id: 'pim', label: 'Pim', icon: Sparkles, group: 'study', order: 3, hidden: true, path: '/pim', routes: [{ path: '/pim', element: <PimPage /> }] },
  {
    id: 'settings',
    label: 'Settings',
    group: 'account',
    order: 2,
    hidden: true,
    path: settings(),
    activeFor: ['/settings'],
    routes: [{ path: '/settings/:section', element: <SettingsPage /> }],
  },
  { id: 'marks', label: 'Marks', group: 'plan', order: 4, hidden: true, path: '/marks', routes: [], useGlance: useMarksGlance },
  { id: 'study', label: 'Study', group: 'study', order: 99, hidden: true, path: '/study', routes: [], useGlance: useStudyGlance },
  { id: 'privacy', label: 'Privacy and data', group: 'account', order: 1, hidden: true, path: '/privacy', routes: [] },
  { id: 'wizard', label: 'Setup', group: 'account', order: 98, hidden: true, fullscreen: true, path: '/wizard', routes: [{ path: '/wizard', element: <WizardPage /> }] },
];

export interface NavEntry {
  id: string;
  label: string;
  path: string;
  group: 'plan' | 'study';
}

export const SIDEBAR_NAV: readonly NavEntry[] = [
  { id: 'today', label: 'Today', path: '/today', group: 'plan' },
  { id: 'calendar', label: 'Calendar', path: '/calendar', group: 'plan' },
  { id: 'deadlines', label: 'Deadlines', path: '/deadlines', group: 'plan' },
  { id: 'units', label: 'Units', path: '/units', group: 'study' },
  { id: 'revise', label: 'Revise', path: '/revise', group: 'study' },
  { id: 'brain', label: 'Brain', path: '/brain', group: 'study' },
];

export const NAV_GROUPS = [
  { id: 'plan', label: 'Plan' },
  { id: 'study', label: 'Study' },
] as const;

export const ASSISTANT_ENTRY = { id: 'pim', label: 'Pim', path: '/pim' } as const;
