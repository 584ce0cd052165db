// Canvas: the client and snapshot, the assistant's Canvas tools and the materials downloader.
export * from './errors';
export { canvasEnv, setCanvasEnv, shellCanvasEnv, type CanvasEnv, type CanvasResponse, type DownloadResult } from './env';
export {
  CANVAS_SITE,
  pagedGet,
  nextPage,
  queryPairs,
  roundHalfEven,
  htmlToText,
  unitCodeIn,
  cleanUnitName,
  currentUnits,
  assessmentsOf,
  snapshot,
  forgetSnapshot,
  courseIdOf,
  moduleFileItems,
  rubric,
  pageFileIds,
  submission,
  announcementsFetch,
  type UnitRecord,
  type CurrentUnit,
  type AssessmentRecord,
  type AssessmentStatus,
  type CanvasSnapshot,
  type ModuleFileItem,
  type RubricRecord,
  type SubmissionRecord,
  type AnnouncementPost,
} from './client';
export { listUnits, listAssessments, getAssessmentDetails, getAnnouncements, listModules, type ToolResult } from './tools';
export * from './materials';
