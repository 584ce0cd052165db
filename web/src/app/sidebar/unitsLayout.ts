// How many units the sidebar can show in the height it has, as rows or as a
// strip of badges, with the rest behind "+N".

export const UNITS_LAYOUT = {
  headLabel: 33,
  headBare: 9,
  headRail: 15,
  row: 32,
  rowGap: 2,
  spacer: 12,
  badge: 28,
  badgeGap: 4,
  stripPad: 4,
} as const;

export interface UnitsLayout {
  layout: 'rows' | 'badges';
  label: boolean;
  shown: number;
  more: number;
  spacer: boolean;
}

const C = UNITS_LAYOUT;
const rows = (k: number) => (k >= 1 ? k * C.row + (k - 1) * C.rowGap : 0);
const strip = (k: number) => (k >= 1 ? C.stripPad + k * C.badge + (k - 1) * C.badgeGap : C.stripPad);

export function badgesPerRow(width: number | null | undefined): number {
  const w = typeof width === 'number' && Number.isFinite(width) ? width : 196;
  return Math.max(1, Math.floor((w - 8 + C.badgeGap) / (C.badge + C.badgeGap)));
}

export function unitsLayout(n: number, height: number | null | undefined, open: boolean, perRow: number): UnitsLayout {
  const h = typeof height === 'number' && Number.isFinite(height) ? height : null;
  if (h === null) return { layout: 'rows', label: open, shown: n, more: 0, spacer: true };
  if (!open) {
    if (C.headRail + rows(n) + C.spacer <= h) return { layout: 'rows', label: false, shown: n, more: 0, spacer: true };
    let k = 0;
    while (k + 1 <= n && C.headRail + rows(k + 1) <= h) k += 1;
    if (k === 0) return { layout: 'rows', label: false, shown: 0, more: 0, spacer: false };
    return { layout: 'rows', label: false, shown: k - 1, more: n - k + 1, spacer: false };
  }
  if (C.headLabel + rows(n) + C.spacer <= h) return { layout: 'rows', label: true, shown: n, more: 0, spacer: true };
  const r = Math.ceil(n / perRow);
  if (C.headLabel + strip(r) <= h) return { layout: 'badges', label: true, shown: n, more: 0, spacer: false };
  if (C.headBare + strip(r) <= h) return { layout: 'badges', label: false, shown: n, more: 0, spacer: false };
  let fit = 0;
  for (let k = r - 1; k >= 1; k -= 1) {
    if (C.headBare + strip(k) <= h) {
      fit = k;
      break;
    }
  }
  if (fit === 0) return { layout: 'badges', label: false, shown: 0, more: 0, spacer: false };
  const shown = fit * perRow - 1;
  return { layout: 'badges', label: false, shown, more: n - shown, spacer: false };
}
