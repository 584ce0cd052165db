// Calendars: the parser, the class timetable, the Canvas calendar feed, the
// advice for a calendar that did not load, and the assessment kinds.
export * from './errors';
export { calendarEnv, setCalendarEnv, shellCalendarEnv, type CalendarEnv, type IcsReply } from './env';
export * from './ics';
export * from './timetable';
export * from './problems';
export * from './canvasFeed';
export * from './kinds';
export * from './classes';
export { readFeedOffThread } from './readOffThread';
