// Clock times in named zones, for checks that start the app in one zone and
// read its timetable in another.

export const two = (n) => String(n).padStart(2, '0');

/** The instant of a clock time in a zone, found from the zone's rules. */
export function zonedInstant(zone, y, mo, d, h, mi) {
  const format = new Intl.DateTimeFormat('en-US', { timeZone: zone, hourCycle: 'h23', year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric' });
  let guess = Date.UTC(y, mo - 1, d, h, mi);
  for (let i = 0; i < 3; i += 1) {
    const p = Object.fromEntries(format.formatToParts(guess).map((x) => [x.type, x.value]));
    const shown = Date.UTC(Number(p.year), Number(p.month) - 1, Number(p.day), Number(p.hour), Number(p.minute));
    guess += Date.UTC(y, mo - 1, d, h, mi) - shown;
  }
  return guess;
}
export const clockIn = (zone, time) => new Intl.DateTimeFormat('en-GB', { timeZone: zone, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).format(time);

/** The Wednesday of this week (weeks from Monday) as the clock of a zone reads it: [year, month, day]. */
export function wednesdayIn(zone) {
  const parts = Object.fromEntries(new Intl.DateTimeFormat('en-US', { timeZone: zone, year: 'numeric', month: 'numeric', day: 'numeric', weekday: 'short' }).formatToParts(new Date()).map((x) => [x.type, x.value]));
  const fromMonday = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'].indexOf(parts.weekday);
  const day = new Date(Date.UTC(Number(parts.year), Number(parts.month) - 1, Number(parts.day) + 2 - fromMonday));
  return [day.getUTCFullYear(), day.getUTCMonth() + 1, day.getUTCDate()];
}
