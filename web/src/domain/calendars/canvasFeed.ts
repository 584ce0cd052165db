// The Canvas calendar feed: the student's personal feed link, which lists
// assignment due dates without any token. The link must be the feed address
// on the configured Canvas host; it is fetched through the native feed fetch,
// parsed, reduced to assignment deadlines and kept in local storage with the
// time it was read and, after a failed refresh, the advice to show.
import { calendarEnv } from './env';
import { reasonText } from './errors';
import type { FeedDeadline } from './feedDeadlines';
import { calendarProblem, FEED_INSTRUCTIONS, type Fix } from './problems';
import { readFeedOffThread } from './readOffThread';
import { fetchCalendar } from './timetable';
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';

export const FEED_KEY = 'tessel-canvas-feed';

export { feedDeadlines, feedTitle, type FeedDeadline } from './feedDeadlines';

export interface FeedRecord {
  url: string;
  deadlines: FeedDeadline[];
  fetchedAt: string;
  error: Fix | null;
}

export class FeedError extends Error {
  readonly fix: Fix;

  constructor(fix: Fix) {
    super(fix.title);
    this.name = 'FeedError';
    this.fix = fix;
  }
}

const refusal = (title: string) => new FeedError({ title, body: FEED_INSTRUCTIONS });

// ---------------------------------------------------------------- the link

/** The feed address of a pasted link, or a FeedError saying what is wrong with it. */
export function checkFeedLink(pasted: string, canvasBaseUrl: string): string {
  let link = pasted.trim();
  if (link === '') throw refusal('Paste the feed link first.');
  if (/^webcal:\/\//i.test(link)) link = `https://${link.slice('webcal://'.length)}`;
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    throw refusal("That isn't a link.");
  }
  let baseHost: string | null = null;
  try {
    baseHost = new URL(canvasBaseUrl.trim()).host;
  } catch {
    baseHost = null;
  }
  if (url.protocol !== 'https:' || baseHost === null || baseHost === '' || url.host !== baseHost) {
    throw refusal("That link isn't from your Canvas.");
  }
  if (!/^\/feeds\/calendars\/[^/]+\.ics$/i.test(url.pathname)) throw refusal("That's a Canvas link, but not the calendar feed.");
  return url.href;
}

// ---------------------------------------------------------------- deadlines

async function fetchDeadlines(address: string): Promise<FeedDeadline[]> {
  try {
    const { ics } = await fetchCalendar(address);
    return await readFeedOffThread(ics);
  } catch (error) {
    throw new FeedError(calendarProblem(error, 'feed'));
  }
}

// ---------------------------------------------------------------- the record

type Listener = () => void;
// Another window's change is heard only while someone follows the feed.
const changes = whileWatched(createChanges(), () =>
  onStorageKey(FEED_KEY, () => {
    unsaved = undefined;
    bump(changes);
  }),
);
let kept: { text: string | null; record: FeedRecord | null } = { text: null, record: null };
// The record of a write local storage refused, shown in this window until the next write.
let unsaved: FeedRecord | null | undefined;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function isFix(value: unknown): value is Fix {
  return typeof value === 'object' && value !== null && typeof (value as Fix).title === 'string' && typeof (value as Fix).body === 'string';
}

function parseRecord(text: string | null): FeedRecord | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.url !== 'string' || !Array.isArray(v.deadlines) || typeof v.fetchedAt !== 'string') return null;
  return { url: v.url, deadlines: v.deadlines as FeedDeadline[], fetchedAt: v.fetchedAt, error: isFix(v.error) ? v.error : null };
}

/** The stored feed, or null. The same object comes back until the stored text changes. */
export function readFeed(): FeedRecord | null {
  if (unsaved !== undefined) return unsaved;
  let text: string | null = null;
  try {
    text = storage()?.getItem(FEED_KEY) ?? null;
  } catch {
    text = null;
  }
  if (text !== kept.text) kept = { text, record: parseRecord(text) };
  return kept.record;
}

function write(record: FeedRecord | null): void {
  try {
    const store = storage();
    if (!store) throw new Error('no storage');
    if (record === null) store.removeItem(FEED_KEY);
    else store.setItem(FEED_KEY, JSON.stringify(record));
    unsaved = undefined;
  } catch {
    unsaved = record;
  }
  bump(changes);
}

/** Calls the listener after every write in this window and when another window changes the feed. */
export function subscribeFeed(listener: Listener): () => void {
  return changes.subscribe(() => listener());
}

const nowIso = () => new Date(calendarEnv().now()).toISOString();

/** Tests the pasted link, reads the feed and keeps it; throws FeedError with the advice. */
export async function connectFeed(pasted: string, canvasBaseUrl: string): Promise<FeedRecord> {
  const url = checkFeedLink(pasted, canvasBaseUrl);
  const deadlines = await fetchDeadlines(url);
  const record: FeedRecord = { url, deadlines, fetchedAt: nowIso(), error: null };
  write(record);
  return record;
}

/** Reads the kept feed again; a failure keeps its deadlines and records the advice. Never throws. */
export async function refreshFeed(): Promise<FeedRecord | null> {
  const old = readFeed();
  if (!old) return null;
  let record: FeedRecord;
  try {
    record = { url: old.url, deadlines: await fetchDeadlines(old.url), fetchedAt: nowIso(), error: null };
  } catch (error) {
    record = { ...old, error: error instanceof FeedError ? error.fix : calendarProblem(reasonText(error), 'feed') };
  }
  write(record);
  return record;
}

export function disconnectFeed(): void {
  write(null);
}

const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

/** "Found 3 deadlines across 2 units". */
export function feedSummary(deadlines: readonly FeedDeadline[]): string {
  const units = new Set(deadlines.map((d) => d.unit).filter((u): u is string => typeof u === 'string' && u !== ''));
  return `Found ${counted(deadlines.length, 'deadline')}${units.size > 0 ? ` across ${counted(units.size, 'unit')}` : ''}`;
}

/** The kept feed, following every change. */
export function useCanvasFeed(): FeedRecord | null {
  return useStore(changes, readFeed);
}

/** The title of the advice after a failed refresh, or null. */
export function useCanvasFeedError(): string | null {
  return useCanvasFeed()?.error?.title ?? null;
}
