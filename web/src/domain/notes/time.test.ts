import { describe, expect, it } from 'vitest';
import { dateStamp, minuteStamp, universityFormat, universityParts } from './time';

// Each moment is read on the university's clock whatever the machine's zone.
describe('the university clock', () => {
  it.each([
    // [UTC moment, date stamp, minute stamp, weekday, month name]
    [Date.UTC(2026, 11, 9, 22, 5), '2026-12-10', '2026-12-10 09:05', 'Thursday', 'December'],
    [Date.UTC(2026, 11, 31, 13, 0), '2027-01-01', '2027-01-01 00:00', 'Friday', 'January'],
    // daylight saving ends 5 April 2026: 02:59 summer time, then 02:00 standard
    [Date.UTC(2026, 3, 4, 15, 59), '2026-04-05', '2026-04-05 02:59', 'Sunday', 'April'],
    [Date.UTC(2026, 3, 4, 16, 0), '2026-04-05', '2026-04-05 02:00', 'Sunday', 'April'],
    [Date.UTC(2026, 5, 30, 14, 0), '2026-07-01', '2026-07-01 00:00', 'Wednesday', 'July'],
  ])('%i is %s', (at, date, minute, weekday, monthName) => {
    expect(dateStamp(at)).toBe(date);
    expect(minuteStamp(at)).toBe(minute);
    expect(universityParts(at)).toMatchObject({ weekday, monthName });
    expect(universityParts(new Date(at))).toEqual(universityParts(at));
  });

  it('pads every field but the year, on a 24-hour clock', () => {
    expect(universityParts(Date.UTC(2026, 0, 1, 21, 3, 7))).toEqual({ year: '2026', month: '01', day: '02', hour: '08', minute: '03', second: '07', weekday: 'Friday', monthName: 'January' });
  });

  it('words a moment in the locale asked for, on the same clock', () => {
    const at = Date.UTC(2026, 11, 9, 22, 5);
    expect(universityFormat(at, { day: 'numeric', month: 'long', year: 'numeric' }, 'en-GB')).toBe('10 December 2026');
    expect(universityFormat(at, { day: 'numeric', month: 'long', year: 'numeric' }, 'en-GB')).toBe('10 December 2026');
  });

  it('refuses a time that is not one', () => {
    expect(() => universityParts(Number.NaN)).toThrow(RangeError);
  });
});
