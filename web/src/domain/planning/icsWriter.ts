// The calendar file writer: study and exam plans as iCalendar text that a
// phone or desktop calendar imports. Times are floating local times, so a
// block at 16:00 stays at 16:00 wherever the file is opened, the way the
// student planned it.
import { dialog, fs, isDesktop } from '@/platform/shell';
import { addDays, dateKey } from '@/domain/semester';
import { blockSpan, dayOfKey, type UnitBlock } from './blocks';

/** The fixed host-like name after "@" in every event's UID. */
export const UID_HOST = 'study-plan.tessel.app';

const FIRST_LINE_CHARS = 73;
const NEXT_LINE_CHARS = 72;
/** The longest a content line may be in octets, line break not counted. */
const LINE_OCTETS = 75;

/**
 * A text value with "\", ";" and "," escaped and every line break written as
 * "\n". Other control characters are dropped: they are not allowed in a text
 * value, and a bare CR would end the line for some readers, so a title can
 * never start a property of its own.
 */
export function escapeText(value: string): string {
  return value
    .replace(/\r\n|\r|\n|\u2028|\u2029/g, '\n')
    .replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, '')
    .replace(/\\/g, '\\\\')
    .replace(/;/g, '\\;')
    .replace(/,/g, '\\,')
    .replace(/\n/g, '\\n');
}

const encoder = new TextEncoder();
const octets = (text: string) => encoder.encode(text).length;

function characters(line: string): string[] {
  const Segmenter = (Intl as unknown as { Segmenter?: new (l?: string, o?: { granularity: string }) => { segment(t: string): Iterable<{ segment: string }> } }).Segmenter;
  if (Segmenter) {
    const out: string[] = [];
    for (const { segment } of new Segmenter(undefined, { granularity: 'grapheme' }).segment(line)) {
      // A cluster too long for a line of its own is split between code points, the least harm left.
      if (octets(segment) > LINE_OCTETS - 1) out.push(...Array.from(segment));
      else out.push(segment);
    }
    return out;
  }
  return Array.from(line);
}

/**
 * Folds a content line: the first 73 characters, then continuation lines of
 * a space and the next 72. A line never passes 75 octets and a fold never
 * falls inside a character, so accented letters and emoji arrive whole.
 */
export function foldLine(line: string): string[] {
  if (line.length <= FIRST_LINE_CHARS && octets(line) <= LINE_OCTETS) return [line];
  const out: string[] = [];
  let current = '';
  let count = 0;
  let bytes = 0;
  for (const ch of characters(line)) {
    const first = out.length === 0;
    const maxChars = first ? FIRST_LINE_CHARS : NEXT_LINE_CHARS;
    const maxBytes = first ? LINE_OCTETS : LINE_OCTETS - 1;
    const size = octets(ch);
    if (count > 0 && (count + 1 > maxChars || bytes + size > maxBytes)) {
      out.push(first ? current : ` ${current}`);
      current = '';
      count = 0;
      bytes = 0;
    }
    current += ch;
    count += 1;
    bytes += size;
  }
  if (current !== '' || out.length === 0) out.push(out.length === 0 ? current : ` ${current}`);
  return out;
}

const pad = (n: number) => String(n).padStart(2, '0');

function utcStamp(date: Date): string {
  return (
    `${date.getUTCFullYear()}${pad(date.getUTCMonth() + 1)}${pad(date.getUTCDate())}` +
    `T${pad(date.getUTCHours())}${pad(date.getUTCMinutes())}${pad(date.getUTCSeconds())}Z`
  );
}

function floating(day: Date, minutes: number): string {
  // "24:00" is written as midnight of the next day, the end of the block's day.
  const when = minutes >= 24 * 60 ? addDays(day, 1) : day;
  const m = minutes % (24 * 60);
  return `${dateKey(when).replace(/-/g, '')}T${pad(Math.floor(m / 60))}${pad(m % 60)}00`;
}

/** The plan as iCalendar text, CR LF after every line. Blocks whose date or times do not read are left out. */
export function calendarText(name: string, items: readonly UnitBlock[], now: Date): string {
  const lines = [
    'BEGIN:VCALENDAR',
    'VERSION:2.0',
    'PRODID:-//Tessel//Study plan//EN',
    'CALSCALE:GREGORIAN',
    'METHOD:PUBLISH',
    `X-WR-CALNAME:${escapeText(name)}`,
  ];
  const stamp = utcStamp(now);
  for (const { unit, block } of items) {
    const day = dayOfKey(block.date);
    const span = blockSpan(block);
    if (!day || !span) continue;
    lines.push(
      'BEGIN:VEVENT',
      `UID:${escapeText(block.id)}@${UID_HOST}`,
      `DTSTAMP:${stamp}`,
      `DTSTART:${floating(day, span.start)}`,
      `DTEND:${floating(day, span.end)}`,
      `SUMMARY:${escapeText(`${unit} ${String(block.title ?? '').toLowerCase()}`)}`,
      `DESCRIPTION:${escapeText(`${block.why ?? ''}. Planned by Tessel.`)}`,
      'END:VEVENT',
    );
  }
  lines.push('END:VCALENDAR');
  return lines.flatMap(foldLine).map((line) => `${line}\r\n`).join('');
}

// ---------------------------------------------------------------- save or copy

export type SaveOutcome = 'saved' | 'cancelled' | 'copied' | 'failed';

export interface SaveEnv {
  isDesktop: () => boolean;
  pickPath: (fileName: string) => Promise<string | null>;
  /** Writes the whole file or nothing: the shell saves through a temporary file. */
  writeFile: (path: string, text: string) => Promise<void>;
  download: (fileName: string, text: string) => void;
  copy: (text: string) => Promise<void>;
}

export const shellSaveEnv: SaveEnv = {
  isDesktop,
  pickPath: (fileName) => dialog.save({ defaultPath: fileName, filters: [{ name: 'Calendar file', extensions: ['ics'] }] }),
  writeFile: (path, text) => fs.writeTextFile(path, text),
  download: (fileName, text) => {
    const url = URL.createObjectURL(new Blob([text], { type: 'text/calendar;charset=utf-8' }));
    try {
      const link = document.createElement('a');
      link.href = url;
      link.download = fileName;
      document.body.append(link);
      link.click();
      link.remove();
    } finally {
      setTimeout(() => URL.revokeObjectURL(url), 0);
    }
  },
  copy: async (text) => {
    if (!navigator.clipboard) throw new Error('No clipboard');
    await navigator.clipboard.writeText(text);
  },
};

async function copyInstead(text: string, env: SaveEnv): Promise<SaveOutcome> {
  try {
    await env.copy(text);
    return 'copied';
  } catch {
    return 'failed';
  }
}

/** Saves the calendar text where the student picks (a download outside the desktop app), or copies it when saving fails. */
export async function saveOrCopy(name: string, text: string, fileName = `${name.toLowerCase()}-study-plan.ics`, env: SaveEnv = shellSaveEnv): Promise<SaveOutcome> {
  if (!env.isDesktop()) {
    try {
      env.download(fileName, text);
      return 'saved';
    } catch {
      return copyInstead(text, env);
    }
  }
  let path: string | null;
  try {
    path = await env.pickPath(fileName);
  } catch {
    return copyInstead(text, env);
  }
  if (path === null || path === undefined || path === '') return 'cancelled';
  try {
    await env.writeFile(path, text);
    return 'saved';
  } catch {
    return copyInstead(text, env);
  }
}
