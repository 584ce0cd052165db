import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCanvasStandin, FEED_PATH, TIMETABLE_PATH, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { CANVAS_HOST } from '@/platform/institution';
import { platformText } from '@/platform/platformWords';
import { installCalendarStandin, type TestCalendar } from './testing';
import { ClassList } from './classes';
import {
  CalendarError,
  FEED_INSTRUCTIONS,
  FEED_KEY,
  FeedError,
  calendarProblem,
  checkFeedLink,
  connectFeed,
  disconnectFeed,
  droppedNote,
  feedDeadlines,
  feedSummary,
  readFeed,
  readTimetableFile,
  readTimetable,
  refreshFeed,
  setCalendarEnv,
  subscribe,
  subscribeFeed,
  type CalendarEvent,
} from './index';

const NOW = Date.UTC(2026, 2, 10, 1, 0, 0);
const BASE = `https://${CANVAS_HOST}`;
const FEED = `${BASE}${FEED_PATH}`;
let standin: CanvasStandin;
let t: TestCalendar;

beforeAll(async () => {
  standin = await startCanvasStandin({ now: NOW });
});
afterAll(async () => {
  setCalendarEnv(null);
  await standin?.close();
});
beforeEach(() => {
  standin.failures.clear();
  localStorage.clear();
  t = installCalendarStandin(standin, NOW);
});

describe('timetable subscription', () => {
  it('fetches a webcal link as https, parses it and keeps the link as typed', async () => {
    const typed = `  webcal://mytimetable.harbourside.edu.au${TIMETABLE_PATH} `;
    const timetable = await subscribe(typed, 'Semester timetable');
    expect(t.fetched).toEqual([`https://mytimetable.harbourside.edu.au${TIMETABLE_PATH}`]);
    expect(timetable.source).toEqual({
      kind: 'subscription',
      label: 'Semester timetable',
      url: typed.trim(),
      importedAt: new Date(NOW).toISOString(),
    });
    const titles = new Set(timetable.events.all().map((e) => `${e.unit} ${e.title}`));
    expect(titles).toEqual(new Set(['ABCD1234 Lecture', 'ABCD1234 Tutorial', 'BIOL2001 Laboratory']));
    // 8 lectures (one moved), 8 tutorials less one excluded, 8 labs; the cancelled class is gone.
    expect(timetable.events).toHaveLength(23);
    expect(timetable.events.all().filter((e) => e.where === 'Great Hall')).toHaveLength(1);
    // The calendar text is what is kept, so an unchanged feed is seen as one.
    expect(timetable.calendar).toContain('BEGIN:VCALENDAR');
  });

  it.each([
    ['http://mytimetable.harbourside.edu.au/x.ics', "Use an https:// or webcal:// calendar link"],
    ['https://', 'Use an https:// or webcal:// calendar link'],
    ['ftp://example.org/cal.ics', 'Use an https:// or webcal:// calendar link'],
  ])('refuses %s before fetching', async (link, message) => {
    await expect(subscribe(link)).rejects.toThrow(message);
    expect(t.fetched).toEqual([]);
  });

  it.each([
    ['a native refusal passes through', "You didn't allow a calendar download from that server", "You didn't allow a calendar download from that server"],
    ['an empty refusal', '', "Couldn't reach the calendar server (unknown error)"],
    ['a page that is no calendar', { text: '<html>Sign in</html>', content_type: 'text/html' }, "That link didn't return a calendar (.ics) file"],
    ['a reply without text', { text: null }, "That link didn't return a calendar (.ics) file"],
    ['a calendar without events', { text: 'BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n' }, 'That calendar has no events in it'],
    ['the server\'s own status', 'The calendar server returned 404', 'The calendar server returned 404'],
  ])('%s fails as a CalendarError', async (_, answer, message) => {
    t.script.push(answer);
    const failure = await subscribe('https://mytimetable.harbourside.edu.au/x.ics').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CalendarError);
    expect((failure as CalendarError).message).toBe(message);
  });

  it('needs the desktop app to subscribe, not to read a file', async () => {
    t.desktop = false;
    await expect(subscribe('https://mytimetable.harbourside.edu.au/x.ics')).rejects.toThrow(
      'Subscribing needs the Tessel desktop app. You can upload the .ics file instead.',
    );
    const file = await readTimetableFile('BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20260302T090000\nSUMMARY:ABCD1234 Lecture\nEND:VEVENT\nEND:VCALENDAR', 'timetable.ics');
    expect(file.source).toEqual({ kind: 'file', label: 'timetable.ics', importedAt: new Date(NOW).toISOString() });
    await expect(readTimetableFile('not a calendar', 'x.ics')).rejects.toThrow("That isn't a calendar (.ics) file");
  });

  it('a calendar kept whole says nothing; one cut at the bound says so, and the record keeps the count', async () => {
    const file = await readTimetableFile('BEGIN:VCALENDAR\nBEGIN:VEVENT\nDTSTART:20260302T090000\nSUMMARY:ABCD1234 Lecture\nEND:VEVENT\nEND:VCALENDAR', 'timetable.ics');
    expect(file.dropped).toBeUndefined();
    expect(droppedNote(file)).toBeNull();
    const events = [{ uid: 'a#0', start: '2026-03-02T09:00:00.000Z', end: '2026-03-02T10:00:00.000Z', title: 'Lecture', unit: null, where: null }];
    const cut = { events: ClassList.of(events), dropped: 1_234_567, source: file.source };
    expect(droppedNote(cut)).toBe('This calendar is too large to keep whole: Tessel kept its 1 earliest events of 1,234,568, up to 2 Mar 2026.');
    expect(readTimetable(JSON.parse(JSON.stringify(cut)))).toMatchObject({ dropped: 1_234_567 });
    expect(readTimetable({ ...cut, dropped: 'many' })?.dropped).toBeUndefined();
  });
});

describe('the Canvas feed link', () => {
  it.each([
    [`webcal://${CANVAS_HOST}${FEED_PATH}`, BASE, FEED],
    [`https://${CANVAS_HOST}/feeds/calendars/user_X.ICS`, `${BASE}/`, `${BASE}/feeds/calendars/user_X.ICS`],
    [`https://canvas.example.edu:8443/feeds/calendars/a.ics`, 'https://canvas.example.edu:8443', 'https://canvas.example.edu:8443/feeds/calendars/a.ics'],
  ])('accepts %s on %s', (link, base, address) => {
    expect(checkFeedLink(link, base)).toBe(address);
  });

  it.each([
    ['   ', BASE, 'Paste the feed link first.'],
    ['feeds/calendars/user_X.ics', BASE, "That isn't a link."],
    [`http://${CANVAS_HOST}${FEED_PATH}`, BASE, "That link isn't from your Canvas."],
    [`https://evil.example${FEED_PATH}`, BASE, "That link isn't from your Canvas."],
    [`https://${CANVAS_HOST}${FEED_PATH}`, 'not a base', "That link isn't from your Canvas."],
    [`https://${CANVAS_HOST}${FEED_PATH}`, `${BASE}:8443`, "That link isn't from your Canvas."],
    [`https://${CANVAS_HOST}/feeds/other/user_X.ics`, BASE, "That's a Canvas link, but not the calendar feed."],
    [`https://${CANVAS_HOST}/feeds/calendars/extra/user_X.ics`, BASE, "That's a Canvas link, but not the calendar feed."],
    [`https://${CANVAS_HOST}/feeds/calendars/user_X.ics.html`, BASE, "That's a Canvas link, but not the calendar feed."],
  ])('refuses %s on %s: %s', (link, base, title) => {
    let thrown: unknown;
    try {
      checkFeedLink(link, base);
    } catch (error) {
      thrown = error;
    }
    expect(thrown).toBeInstanceOf(FeedError);
    expect((thrown as FeedError).name).toBe('FeedError');
    expect((thrown as FeedError).fix).toEqual({ title, body: FEED_INSTRUCTIONS });
  });
});

describe('advice for a calendar that did not load', () => {
  const mac = (text: string) => platformText(text);
  it.each([
    ['The calendar server returned 404', 'feed', 'The link stopped working.', FEED_INSTRUCTIONS, 'replace'],
    ['The calendar server returned 410', 'timetable', 'The link stopped working.', 'In MyTimetable open your timetable, copy the calendar link again, and paste it here.', 'replace'],
    ['The calendar server returned 4040', 'feed', 'The calendar server answered with an error.', 'Refresh again in a few minutes. If it keeps failing, paste a fresh link.', 'both'],
    ['The calendar server returned 500', 'feed', 'The calendar server answered with an error.', 'Refresh again in a few minutes. If it keeps failing, paste a fresh link.', 'both'],
    ["That link didn't return a calendar (.ics) file", 'outlook', "That link isn't a calendar.", 'Copy the ICS link Outlook shows after you publish the calendar, not the HTML one.', 'replace'],
    ['That calendar has NO EVENTS in it', 'feed', 'That calendar is empty.', 'Canvas lists nothing due on it yet. Check the link is your own feed.', 'replace'],
    ['Use an https:// or webcal:// calendar link', 'feed', "That isn't a calendar link.", FEED_INSTRUCTIONS, 'replace'],
    ["You didn't allow a calendar download from that server", 'feed', "The download wasn't allowed.", mac('Try again and choose Allow when your Mac asks.'), 'retry'],
    ['Too many new calendar servers this session. Restart Tessel and try again', 'feed', 'Too many new calendar servers this session.', 'Quit and reopen Tessel, then try again.', 'retry'],
    ['Too many calendar fetches at once. Wait a few minutes and try again', 'feed', 'Too many refreshes in a row.', 'Wait a few minutes, then refresh again.', 'retry'],
    ['That calendar link is too long', 'feed', 'That link is too long to be a calendar link.', FEED_INSTRUCTIONS, 'replace'],
    ["Couldn't find that calendar's server", 'feed', "That link doesn't lead anywhere Tessel can reach.", FEED_INSTRUCTIONS, 'replace'],
    ['That link points at a private network address', 'feed', "That link doesn't lead anywhere Tessel can reach.", FEED_INSTRUCTIONS, 'replace'],
    ["Couldn't reach the calendar server (timed out)", 'feed', "The calendar server didn't answer.", mac('Check your internet, then refresh again. The copy on this Mac stays.'), 'retry'],
    ['The calendar server took too long to respond', 'timetable', "The calendar server didn't answer.", mac('Check your internet, then refresh again. The copy on this Mac stays.'), 'retry'],
    ['That calendar is larger than 5 MB', 'feed', 'That calendar is too big to be a timetable.', FEED_INSTRUCTIONS, 'replace'],
    ['Subscribing needs the Tessel desktop app. You can upload the .ics file instead.', 'feed', 'This needs the Tessel desktop app.', mac('Open Tessel on your Mac to connect it.'), 'replace'],
    ['Subscribing needs the Tessel desktop app. You can upload the .ics file instead.', 'timetable', 'This needs the Tessel desktop app.', 'Upload the .ics file instead.', 'replace'],
    ['  Something odd  ', 'feed', 'Something odd.', FEED_INSTRUCTIONS, 'replace'],
    ['Stopped!', 'feed', 'Stopped!', FEED_INSTRUCTIONS, 'replace'],
    ['', 'feed', "The calendar didn't load.", FEED_INSTRUCTIONS, 'replace'],
    ['too many calendar fetches', 'feed', 'Too many refreshes in a row.', 'Wait a few minutes, then refresh again.', 'retry'],
    ['use an https:// or webcal:// link', 'feed', 'use an https:// or webcal:// link.', FEED_INSTRUCTIONS, 'replace'],
  ] as const)('"%s" (%s) gives "%s"', (text, kind, title, body, next) => {
    expect(calendarProblem(text, kind)).toEqual({ title, body, next });
  });

  it('reads errors, objects with a message and other values alike', () => {
    expect(calendarProblem(new Error('The calendar server returned 403'), 'feed').title).toBe('The link stopped working.');
    expect(calendarProblem({ message: 'That calendar is larger than 5 MB' }, 'feed').title).toBe('That calendar is too big to be a timetable.');
    expect(calendarProblem(undefined, 'feed').title).toBe("The calendar didn't load.");
  });
});

describe('the Canvas calendar feed', () => {
  const event = (uid: string, title: string, start: string, unit: string | null = null): CalendarEvent => ({
    uid,
    title,
    start,
    end: start,
    unit,
    where: null,
  });

  it('keeps each assignment once, without its bracketed course, by due time', () => {
    const deadlines = feedDeadlines([
      event('event-assignment-7#0', 'Essay 2 [ABCD1234]', '2026-03-20T00:00:00.000Z', 'ABCD1234'),
      event('event-assignment-5#0', 'Quiz [Cell Bio]', '2026-03-12T00:00:00.000Z'),
      event('event-assignment-5#r1', 'Quiz (moved) [Cell Bio]', '2026-03-13T00:00:00.000Z'),
      event('event-calendar-event-1#0', 'Census date', '2026-03-01T00:00:00.000Z'),
      event('Event-ASSIGNMENT-9#12', '[Only brackets]', '2026-03-15T00:00:00.000Z', 'BIOL2001'),
    ]);
    expect(deadlines).toEqual([
      { id: 'feed:event-assignment-5', title: 'Quiz', unit: null, due: '2026-03-12T00:00:00.000Z' },
      { id: 'feed:Event-ASSIGNMENT-9', title: '[Only brackets]', unit: 'BIOL2001', due: '2026-03-15T00:00:00.000Z' },
      { id: 'feed:event-assignment-7', title: 'Essay 2', unit: 'ABCD1234', due: '2026-03-20T00:00:00.000Z' },
    ]);
  });

  it.each([
    [[['A', 'ABCD1234'], ['B', 'ABCD1234'], ['C', 'BIOL2001']], 'Found 3 deadlines across 2 units'],
    [[['A', null]], 'Found 1 deadline'],
    [[['A', 'ABCD1234']], 'Found 1 deadline across 1 unit'],
    [[], 'Found 0 deadlines'],
  ] as const)('summarises %j as "%s"', (list, text) => {
    expect(feedSummary(list.map(([title, unit], i) => ({ id: `feed:${i}`, title, unit, due: '' })))).toBe(text);
  });

  it('connects to the stand-in\'s feed, keeps the deadlines through a failed refresh and recovers', async () => {
    const heard = vi.fn();
    const stop = subscribeFeed(heard);
    const record = await connectFeed(`webcal://${CANVAS_HOST}${FEED_PATH}`, BASE);
    expect(t.fetched).toEqual([FEED]);
    expect(record.url).toBe(FEED);
    expect(record.error).toBeNull();
    expect(record.fetchedAt).toBe(new Date(NOW).toISOString());
    // Dated, published assignments of the small institution: the census date is no assignment.
    expect(record.deadlines.map((d) => d.title)).toEqual(expect.arrayContaining(['Essay 1', 'Lab report', 'Untitled', 'Sandbox task']));
    expect(record.deadlines.every((d) => d.id.startsWith('feed:event-assignment-'))).toBe(true);
    expect(record.deadlines.find((d) => d.title === 'Essay 1')?.unit).toBe('ABCD1234');
    expect(record.deadlines.find((d) => d.title === 'Lab report')?.unit).toBeNull();
    expect(readFeed()).toBe(readFeed());
    expect(readFeed()).toEqual(record);

    standin.failures.set(FEED_PATH, 404);
    t.time = NOW + 60_000;
    const failed = await refreshFeed();
    expect(failed?.deadlines).toEqual(record.deadlines);
    expect(failed?.fetchedAt).toBe(record.fetchedAt);
    expect(failed?.error).toEqual({ title: 'The link stopped working.', body: FEED_INSTRUCTIONS, next: 'replace' });
    expect(JSON.parse(localStorage.getItem(FEED_KEY) as string).error.title).toBe('The link stopped working.');

    t.script.push("Couldn't reach the calendar server (timed out)");
    expect((await refreshFeed())?.error).toMatchObject({ title: "The calendar server didn't answer.", next: 'retry' });

    standin.failures.clear();
    const recovered = await refreshFeed();
    expect(recovered?.error).toBeNull();
    expect(recovered?.fetchedAt).toBe(new Date(NOW + 60_000).toISOString());

    disconnectFeed();
    expect(readFeed()).toBeNull();
    expect(await refreshFeed()).toBeNull();
    expect(heard).toHaveBeenCalledTimes(5);
    stop();
  });

  it('throws the advice when connecting fails and stores nothing', async () => {
    await expect(connectFeed(`https://${CANVAS_HOST}/courses/101`, BASE)).rejects.toMatchObject({
      name: 'FeedError',
      message: "That's a Canvas link, but not the calendar feed.",
    });
    t.script.push({ text: '<html>Log in</html>' });
    await expect(connectFeed(FEED, BASE)).rejects.toMatchObject({ fix: { title: "That link isn't a calendar." } });
    expect(localStorage.getItem(FEED_KEY)).toBeNull();
  });

  it('reads a stored value only when it has the record\'s shape, and hears other windows', () => {
    const heard = vi.fn();
    const stop = subscribeFeed(heard);
    for (const bad of ['not json', '[]', '{"url":"x","deadlines":{},"fetchedAt":"y"}', '{"url":1,"deadlines":[],"fetchedAt":"y"}']) {
      localStorage.setItem(FEED_KEY, bad);
      expect(readFeed()).toBeNull();
    }
    localStorage.setItem(FEED_KEY, JSON.stringify({ url: FEED, deadlines: [], fetchedAt: 'then', error: 'not a fix' }));
    expect(readFeed()).toEqual({ url: FEED, deadlines: [], fetchedAt: 'then', error: null });
    window.dispatchEvent(new StorageEvent('storage', { key: FEED_KEY }));
    window.dispatchEvent(new StorageEvent('storage', { key: 'tessel-other' }));
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
  });

  it('keeps the new record in this window when local storage refuses the write', async () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    try {
      const record = await connectFeed(FEED, BASE);
      expect(readFeed()).toBe(record);
    } finally {
      setItem.mockRestore();
    }
    disconnectFeed();
    expect(readFeed()).toBeNull();
  });
});
