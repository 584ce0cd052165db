// The study data store and its records.
export { StudyDataProvider, useStudyData, TOAST_MS, type StudyData, type ManualInput, type PastInput } from './StudyDataProvider';
export * from './records';
export { KEYS as STUDY_KEYS, NOT_SAVED } from './storage';
export { studyEnv, setStudyEnv, shellStudyEnv, type StudyEnv } from './env';
export { TimetableNotSaved, TIMETABLE_FILE, type TimetableKeeper } from './timetableStore';
export { useNotesRecount } from './noteRecount';
