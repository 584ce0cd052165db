import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it, vi } from 'vitest';
import { parseCalendar } from '@/domain/calendars/ics';
import { calendarText, escapeText, foldLine, saveOrCopy, type SaveEnv } from './icsWriter';
import type { StudyBlock, UnitBlock } from './blocks';

const block = (id: string, date: string, start: string, end: string, title: string, why: string): StudyBlock => ({
  id, assessmentId: 'a', date, start, end, title, why, week: null, kind: 'review',
});

const PLAN: UnitBlock[] = [
  { unit: 'ABCD1234', block: block('exam:42:2026-11-10', '2026-11-10', '16:00', '17:30', 'Revise weeks 1 to 4', '5 days before ABCD1234 Final exam') },
  { unit: 'EFGH5678', block: block('EFGH5678-2026-11-11-0915', '2026-11-11', '09:15', '10:45', 'Prep Report; draft, v2\\final', 'Due tomorrow, worth 30%') },
  {
    unit: 'EFGH5678',
    block: block('x', '2026-11-12', '22:00', '23:30', 'Prep Essay\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nSUMMARY:injected', 'Due in 3 days'),
  },
  {
    unit: 'IJKL9012',
    block: block('IJKL9012-2026-11-13-1300', '2026-11-13', '13:00', '14:00', 'Prep the long group presentation on coastal erosion 🌊🏖️ and café réglages', 'Due in 4 days, worth 25%'),
  },
];
const GOLDEN = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'exam-plan.ics');
const NOW = new Date(Date.UTC(2026, 10, 5, 3, 4, 5));

describe('the calendar file writer', () => {
  it('writes a plan exactly as the golden file holds it', () => {
    const golden = readFileSync(GOLDEN, 'utf8');
    expect(calendarText('Exam plan', PLAN, NOW)).toBe(golden);
  });

  it('reads back through the calendar parser as the same events, nothing injected', () => {
    const events = parseCalendar(calendarText('Exam plan', PLAN, NOW));
    expect(events.map((e) => [e.start, e.end, e.unit, e.title])).toEqual(
      PLAN.map(({ unit, block: b }) => [
        new Date(`${b.date}T${b.start}:00`).toISOString(),
        new Date(`${b.date}T${b.end}:00`).toISOString(),
        unit,
        b.title.toLowerCase().replace(/\r\n/g, '\n'),
      ]),
    );
  });

  it.each([
    ['a\\b;c,d', 'a\\\\b\\;c\\,d'],
    ['one\ntwo\r\nthree\rfour', 'one\\ntwo\\nthree\\nfour'],
    ['bell\u0007 and nul\u0000 dropped', 'bell and nul dropped'],
  ])('escapes %j', (value, escaped) => {
    expect(escapeText(value)).toBe(escaped);
  });

  it.each([
    ['ASCII: 73 then 72 characters', 'S'.repeat(73 + 72 + 10), [73, 73, 11]],
    ['exactly 73 characters stays whole', 'S'.repeat(73), [73]],
    ['emoji at the fold stay whole', `${'S'.repeat(71)}${'🌊'.repeat(6)}`, null],
    ['accented letters at the fold stay whole', `${'S'.repeat(72)}${'é'.repeat(80)}`, null],
    ['a combining accent stays with its letter', `${'S'.repeat(72)}${'e\u0301'.repeat(40)}`, null],
  ])('folds %s', (_name, line, lengths) => {
    const folded = foldLine(line);
    if (lengths) expect(folded.map((l) => l.length)).toEqual(lengths);
    for (const [i, l] of folded.entries()) {
      expect(new TextEncoder().encode(l).length).toBeLessThanOrEqual(75);
      if (i > 0) expect(l.startsWith(' ')).toBe(true);
      // No lone surrogate and no line opening on a combining mark.
      expect(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(l)).toBe(false);
      expect(/^ ?\u0301/.test(l)).toBe(false);
    }
    expect(folded.map((l, i) => (i === 0 ? l : l.slice(1))).join('')).toBe(line);
  });

  it('writes a block stored across midnight as ending at the end of its day', () => {
    const text = calendarText('Study', [{ unit: 'ABCD1234', block: block('b', '2026-11-10', '23:00', '00:30', 'Late', 'Why') }], NOW);
    expect(text).toContain('DTSTART:20261110T230000\r\nDTEND:20261111T000000\r\n');
  });
});

describe('save or copy', () => {
  const env = (over: Partial<SaveEnv>): SaveEnv & { written: string[]; copied: string[] } => {
    const written: string[] = [];
    const copied: string[] = [];
    return {
      isDesktop: () => true,
      pickPath: async () => '/home/s/exam-plan.ics',
      writeFile: async (path, text) => void written.push(`${path}:${text}`),
      download: () => undefined,
      copy: async (text) => void copied.push(text),
      written,
      copied,
      ...over,
    };
  };

  it.each([
    ['a picked path is written', {}, 'saved', 1, 0],
    ['a cancelled dialog does nothing', { pickPath: async () => null }, 'cancelled', 0, 0],
    ['a failed write copies the text', { writeFile: async () => Promise.reject(new Error('denied')) }, 'copied', 0, 1],
    [
      'a failed copy after that fails',
      { writeFile: async () => Promise.reject(new Error('denied')), copy: async () => Promise.reject(new Error('no')) },
      'failed',
      0,
      0,
    ],
    ['outside the desktop app the text is downloaded', { isDesktop: (): boolean => false }, 'saved', 0, 0],
    ['a download that throws copies instead', { isDesktop: (): boolean => false, download: (): void => { throw new Error('x'); } }, 'copied', 0, 1],
  ] as const)('%s', async (_name, over, outcome, writes, copies) => {
    const e = env(over as Partial<SaveEnv>);
    expect(await saveOrCopy('Exam plan', 'TEXT', 'exam-plan.ics', e)).toBe(outcome);
    expect(e.written.length).toBe(writes);
    expect(e.copied.length).toBe(copies);
  });

  it('names the file after the plan', async () => {
    const pickPath = vi.fn(async () => null);
    await saveOrCopy('Week', 'TEXT', undefined, env({ pickPath }));
    expect(pickPath).toHaveBeenCalledWith('week-study-plan.ics');
  });
});
