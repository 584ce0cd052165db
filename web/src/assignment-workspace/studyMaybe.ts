export { useStudyDataIfAny as useStudyDataMaybe } from '@/study/StudyDataProvider';
