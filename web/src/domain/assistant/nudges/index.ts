export * from './builder';
export { useNudgeLoop, NudgeLoop, gatherNudgeInput, readNotifiedMarks, rememberMarks, MARKS_KEY, LOOP_MS } from './loop';
