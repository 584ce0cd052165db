// Study planning: study blocks and their planner, exams and their plans, and
// the calendar file writer.
export * from './blocks';
export * from './exams';
export * from './icsWriter';
