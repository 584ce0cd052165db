import { afterAll, describe, expect, it } from 'vitest';
import { clockFor, currentZone, localClock, zoneClock } from './wallClock';

const ZONE = process.env.TZ;
afterAll(() => {
  process.env.TZ = ZONE;
});

// Zones with daylight saving both ways round, a half-hour change, a zone
// without any, and one whose offset is not whole hours.
const zones = ['Australia/Sydney', 'Europe/London', 'America/Santiago', 'Australia/Lord_Howe', 'Asia/Kolkata', 'UTC'];

describe('a named zone\'s clock', () => {
  it.each(zones)('gives the instants and readings the engine gives in %s, every half hour of three years and at odd fields', (zone) => {
    process.env.TZ = zone;
    const clock = zoneClock(zone)!;
    expect(clock).not.toBeNull();
    const differ: string[] = [];
    for (let day = 0; day < 3 * 366; day += 1) {
      for (let half = 0; half < 48; half += 1) {
        const fields = [2025, 0, 1 + day, Math.floor(half / 2), (half % 2) * 30] as const;
        const engine = new Date(...fields).getTime();
        if (clock.time(...fields) !== engine) differ.push(`time ${fields.join(',')}`);
        if (JSON.stringify(clock.read(engine)) !== JSON.stringify(localClock.read(engine))) differ.push(`reading ${engine}`);
      }
    }
    expect(differ).toEqual([]);
    // Fields out of range roll over; two-digit years are of the 1900s; seconds and milliseconds count.
    for (const f of [[2026, 1, 31, 9], [2026, 11, 32, 25, 61], [99, 5, 1, 12], [2026, 3, 5, 2, 30, 15, 250], [1850, 0, 1, 0]]) {
      const [y, mo, d, h = 0, mi = 0, s = 0, ms = 0] = f;
      expect(clock.time(y, mo, d, h, mi, s, ms), f.join(',')).toBe(new Date(y, mo, d, h, mi, s, ms).getTime());
    }
    expect(clock.time(Number.NaN, 0, 1)).toBeNaN();
  });

  it('is this machine\'s own clock for this machine\'s zone, or for a zone the engine has no rules for', () => {
    process.env.TZ = 'Australia/Perth';
    expect(currentZone()).toBe('Australia/Perth');
    expect(clockFor('Australia/Perth')).toBe(localClock);
    expect(clockFor(undefined)).toBe(localClock);
    expect(clockFor('Nowhere/Atlantis')).toBe(localClock);
    expect(zoneClock('Nowhere/Atlantis')).toBeNull();
    // Another zone's 09:00 is not this machine's.
    expect(clockFor('Australia/Sydney').time(2026, 2, 2, 9)).toBe(Date.parse('2026-03-01T22:00:00Z'));
  });
});
