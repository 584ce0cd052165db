// Turning a model's reply into a rubric, and the standard bands a criterion
// gets when it has none of its own.
import { parseReplyJson, replyList } from '@/domain/assistant/marking/marking';
import { normalise, type Rubric } from '@/domain/assignments/rubric';

export const STANDARD_BANDS: Array<[string, number]> = [
  ['HD', 0.85],
  ['D', 0.75],
  ['C', 0.65],
  ['P', 0.5],
  ['F', 0],
];
export const MAX_CRITERIA = 20;
export const MAX_BANDS = 10;

const round = (n: number) => Math.round(n * 10000) / 10000;

export function standardBands(points: number) {
  return STANDARD_BANDS.map(([label, share]) => ({ label, points: round(points * share), description: '' }));
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number | null => {
  const n = typeof v === 'number' ? v : typeof v === 'string' ? Number(v.replace(/,/g, '')) : NaN;
  return Number.isFinite(n) ? n : null;
};

/** The first object of the reply read as a rubric, or null when it holds no criterion. */
export function rubricFromReply(reply: string, unit: string, source: 'pasted' | 'extracted'): Rubric | null {
  const start = reply.indexOf('{');
  const list = replyList(reply);
  // replyList gives the criteria list; the total sits beside it in the object.
  const obj = start >= 0 && reply.length <= 400_000 ? parseReplyJson(reply.slice(start, reply.lastIndexOf('}') + 1)) : null;
  const criteria = list
    .filter(isObj)
    .filter((c) => typeof c.name === 'string' && c.name.trim() !== '')
    .slice(0, MAX_CRITERIA)
    .map((c, i) => {
      const points = Math.max(0, num(c.points) ?? 0);
      const bands = (Array.isArray(c.bands) ? c.bands : [])
        .filter(isObj)
        .filter((b) => typeof b.label === 'string' && b.label.trim() !== '')
        .slice(0, MAX_BANDS)
        .map((b) => ({ label: String(b.label), points: Math.min(points, Math.max(0, num(b.points) ?? 0)), description: typeof b.description === 'string' ? b.description : '' }));
      return { id: `c${i + 1}`, name: String(c.name), description: typeof c.description === 'string' ? c.description : '', points, bands: bands.length ? bands : standardBands(points) };
    });
  if (criteria.length === 0) return null;
  const given = isObj(obj) ? num(obj.totalPoints) : null;
  const total = given !== null && given > 0 ? given : criteria.reduce((n, c) => n + c.points, 0);
  return normalise({ criteria, totalPoints: total }, { source, unit, totalPoints: total });
}

/** A hand-built criterion with the standard cut-offs. */
export function handCriterion(rubric: Rubric | null, name: string, points: number, unit: string): Rubric {
  const criteria = [...(rubric?.criteria ?? []), { id: `c${(rubric?.criteria.length ?? 0) + 1}`, name, points, bands: standardBands(points) }];
  return normalise({ criteria }, { source: 'manual', unit });
}
