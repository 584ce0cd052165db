// Where a class leads: its unit's week page, on the stream its title names.
// The units list's autostart, the class nudges and the persona's next-up item
// all open a class through this one rule.
import { classStream } from '@/platform/routes/classes';
import { routes } from '@/platform/routes/routes';
import { termTable, weekOrPrevious, type Term } from '@/domain/semester';

export interface RoutedClass {
  unit: string | null;
  title: string;
}

const UNIT_CODE = /^[A-Z]{4}\d{4}$/;

/**
 * A unit that is not four capital letters and four digits goes to the units
 * list; otherwise the unit's weeks page, at the anchor week when there is one,
 * with the title's stream (a lecture when the title names none).
 */
export function classRoute(cls: RoutedClass, anchorWeek: number | null): string {
  const unit = cls.unit ?? '';
  if (!UNIT_CODE.test(unit)) return routes.units();
  if (anchorWeek === null) return routes.unitWeeks(unit);
  return routes.unitWeeks(unit, anchorWeek, classStream(cls.title) ?? 'lecture');
}

/** The same rule with the anchor week of a moment: the teaching week, or during the break the week before it. */
export function classRouteAt(cls: RoutedClass, moment: Date, terms: readonly Term[] = termTable()): string {
  return classRoute(cls, weekOrPrevious(moment, terms));
}
