// The errors of calendar subscriptions and imports: the message is the
// sentence the student sees.
export const NOT_A_CALENDAR = "That isn't a calendar (.ics) file";
export const BAD_LINK = 'Use an https:// or webcal:// calendar link';
export const LINK_NOT_A_CALENDAR = "That link didn't return a calendar (.ics) file";
export const NO_EVENTS = 'That calendar has no events in it';
export const DESKTOP_ONLY = 'Subscribing needs the Tessel desktop app. You can upload the .ics file instead.';
export const UNREACHABLE = "Couldn't reach the calendar server (unknown error)";
export const DEFAULT_LABEL = 'Calendar subscription';

export class CalendarError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CalendarError';
  }
}

/** The text of anything thrown: a string itself, an object's text `message`, else its text form. */
export function reasonText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason !== null && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}
