import { describe, expect, it } from 'vitest';
import { formatTyped, readTyped, typedPattern } from './typedDate';

const at = (t: ReturnType<typeof readTyped>) => (t.kind === 'date' ? [t.date.getFullYear(), t.date.getMonth() + 1, t.date.getDate(), t.date.getHours(), t.date.getMinutes()] : t.kind);

describe('a typed date and time', () => {
  it.each([
    ['en-AU', '05/03/2026 14:30', [2026, 3, 5, 14, 30]],
    ['en-US', '05/03/2026 14:30', [2026, 5, 3, 14, 30]],
    ['en-AU', '5/3/26, 2:30 pm', [2026, 3, 5, 14, 30]],
    ['en-AU', '5.3.2026 9:05am', [2026, 3, 5, 9, 5]],
    ['en-AU', '12/3/2026 12:00 am', [2026, 3, 12, 0, 0]],
    ['de-DE', '05.03.2026 14:30', [2026, 3, 5, 14, 30]],
    ['en-US', '2026-03-05T14:30', [2026, 3, 5, 14, 30]],
    ['en-AU', '2026-03-05 14:30', [2026, 3, 5, 14, 30]],
    ['en-AU', '', 'empty'],
    ['en-AU', '   ', 'empty'],
    ['en-AU', '05/03/2026', 'invalid'],
    ['en-AU', '31/02/2026 10:00', 'invalid'],
    ['en-AU', '05/13/2026 10:00', 'invalid'],
    ['en-AU', '05/03/2026 24:00', 'invalid'],
    ['en-AU', '05/03/2026 13:00 pm', 'invalid'],
    ['en-AU', '05/03/2026 14', 'invalid'],
    ['en-AU', 'next friday', 'invalid'],
  ])('%s reads %j', (locale, text, expected) => {
    expect(at(readTyped(text, locale))).toEqual(expected);
  });

  it('shows a date in the order it reads it, and reads what it shows', () => {
    const date = new Date(2026, 11, 3, 9, 5);
    expect(formatTyped(date, 'en-AU')).toBe('03/12/2026 09:05');
    expect(formatTyped(date, 'en-US')).toBe('12/03/2026 09:05');
    for (const locale of ['en-AU', 'en-US', 'de-DE', 'ja-JP']) expect(at(readTyped(formatTyped(date, locale), locale))).toEqual([2026, 12, 3, 9, 5]);
  });

  it('names its pattern in words, never in digits', () => {
    expect(typedPattern('en-AU')).toBe('dd/mm/yyyy hh:mm');
    expect(typedPattern('en-US')).toBe('mm/dd/yyyy hh:mm');
    expect(typedPattern('de-DE')).toBe('dd.mm.yyyy hh:mm');
  });
});
