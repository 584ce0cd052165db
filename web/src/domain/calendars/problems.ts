// Advice for a calendar that did not load: the failure's text turned into a
// short title, a next step and what the student can do about it. The
// timetable, a published Outlook calendar and the Canvas feed share the rules;
// only the words on where to copy the link from differ.
import { TIMETABLE_NAME } from '@/platform/institution';
import { platformText } from '@/platform/platformWords';
import { reasonText } from './errors';

export interface Fix {
  title: string;
  body: string;
  next?: 'retry' | 'replace' | 'both';
}

export type CalendarKind = 'timetable' | 'outlook' | 'feed';

export const FEED_INSTRUCTIONS = 'In Canvas open Calendar, then Calendar Feed, copy the link it shows, and paste it here.';

const RECOPY: Record<CalendarKind, string> = {
  timetable: `In ${TIMETABLE_NAME} open your timetable, copy the calendar link again, and paste it here.`,
  outlook:
    'In Outlook on the web open Calendar, then Settings, then Shared calendars. Publish the calendar again, copy the ICS link, and paste it here.',
  feed: FEED_INSTRUCTIONS,
};

const NOT_A_CALENDAR_BODY: Record<CalendarKind, string> = {
  timetable: 'Copy the subscribe or calendar link, not the page address. It ends in .ics.',
  outlook: 'Copy the ICS link Outlook shows after you publish the calendar, not the HTML one.',
  feed: FEED_INSTRUCTIONS,
};

const EMPTY_BODY: Record<CalendarKind, string> = {
  timetable: 'Check the link is for this semester.',
  outlook: 'Check the calendar you published has events in it.',
  feed: 'Canvas lists nothing due on it yet. Check the link is your own feed.',
};

/** The text with a full stop unless it already ends a sentence. */
export function asSentence(text: string, empty: string): string {
  const trimmed = text.trim();
  if (trimmed === '') return `${empty}.`;
  return /[.!?]$/.test(trimmed) ? trimmed : `${trimmed}.`;
}

function failureText(failure: unknown): string {
  if (failure === null || failure === undefined) return '';
  return reasonText(failure);
}

function rawProblem(text: string, kind: CalendarKind): Fix {
  const recopy = RECOPY[kind];
  if (/returned (?:404|410|401|403)(?!\d)/.test(text)) return { title: 'The link stopped working.', body: recopy, next: 'replace' };
  if (/didn't return a calendar|isn't a calendar/i.test(text)) return { title: "That link isn't a calendar.", body: NOT_A_CALENDAR_BODY[kind], next: 'replace' };
  if (/no events/i.test(text)) return { title: 'That calendar is empty.', body: EMPTY_BODY[kind], next: 'replace' };
  if (text.includes('Use an https:// or webcal://')) return { title: "That isn't a calendar link.", body: recopy, next: 'replace' };
  if (/didn't allow/i.test(text)) return { title: "The download wasn't allowed.", body: platformText('Try again and choose Allow when your Mac asks.'), next: 'retry' };
  if (/Too many new calendar servers/i.test(text)) {
    return { title: 'Too many new calendar servers this session.', body: 'Quit and reopen Tessel, then try again.', next: 'retry' };
  }
  if (/Too many calendar fetches/i.test(text)) return { title: 'Too many refreshes in a row.', body: 'Wait a few minutes, then refresh again.', next: 'retry' };
  if (/link is too long/i.test(text)) return { title: 'That link is too long to be a calendar link.', body: recopy, next: 'replace' };
  if (/find that calendar's server|private network/i.test(text)) {
    return { title: "That link doesn't lead anywhere Tessel can reach.", body: recopy, next: 'replace' };
  }
  if (/took too long|couldn't reach/i.test(text)) {
    return { title: "The calendar server didn't answer.", body: platformText('Check your internet, then refresh again. The copy on this Mac stays.'), next: 'retry' };
  }
  if (/larger than 5 MB/i.test(text)) return { title: 'That calendar is too big to be a timetable.', body: recopy, next: 'replace' };
  if (/desktop app/i.test(text)) {
    return {
      title: 'This needs the Tessel desktop app.',
      body: kind === 'feed' ? platformText('Open Tessel on your Mac to connect it.') : 'Upload the .ics file instead.',
      next: 'replace',
    };
  }
  if (/returned \d/.test(text)) {
    return {
      title: 'The calendar server answered with an error.',
      body: 'Refresh again in a few minutes. If it keeps failing, paste a fresh link.',
      next: 'both',
    };
  }
  return { title: asSentence(text, "The calendar didn't load"), body: recopy, next: 'replace' };
}

/** The fix for a calendar failure (an error, a text or an object with a message), worded for this computer. */
export function calendarProblem(failure: unknown, kind: CalendarKind): Fix {
  const fix = rawProblem(failureText(failure), kind);
  return { ...fix, title: platformText(fix.title), body: platformText(fix.body) };
}
