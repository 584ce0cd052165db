// The units pages, loaded together when a units route is first visited.
export { UnitsListPage } from './UnitsListPage';
export { UnitOverviewPage } from './UnitOverviewPage';
export { WeeksPage } from './WeeksPage';
export { AssessmentsPage } from './AssessmentsPage';
export { FilesPage, FilePage } from './FilesPage';
