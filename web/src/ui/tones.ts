// Unit tones and initials: every unit keeps one hue, chosen from its place
// among the sorted codes so that a unit's colour does not depend on the order
// the data arrived in.

export const TONES = ['olive', 'green', 'teal', 'cyan', 'blue', 'violet', 'magenta', 'rose'] as const;
export type Tone = (typeof TONES)[number];

// Spreads neighbouring codes across the wheel rather than walking it.
const SPREAD = [0, 4, 2, 6, 1, 5, 3, 7];

function sortedUnique(codes: readonly string[]): string[] {
  return [...new Set(codes.filter((c) => typeof c === 'string' && c !== ''))].sort();
}

export function unitTones(current: readonly string[], earlier: readonly string[] = []): Map<string, Tone> {
  const tones = new Map<string, Tone>();
  const now = sortedUnique(current);
  const before = sortedUnique(earlier).filter((code) => !now.includes(code));
  [...now, ...before].forEach((code, index) => {
    tones.set(code, TONES[SPREAD[index % 8]]);
  });
  return tones;
}

function mark(code: string): string {
  const upper = code.toUpperCase();
  return upper.length === 0 ? '' : upper[0] + upper[upper.length - 1];
}

/** The two-letter mark of a unit; its last two characters when another code shares the mark. */
export function unitInitials(code: string, all: readonly string[]): string {
  const own = mark(code);
  const clash = all.some((other) => other.toLowerCase() !== code.toLowerCase() && mark(other) === own);
  return clash ? code.slice(-2).toUpperCase() : own;
}

// Written out in full: the style sheet is built from the class names it can
// find in the source, so a name put together at run time would have no rule.
const TONE_DOT: Record<Tone, string> = {
  olive: 'bg-[var(--u-olive-ink)]',
  green: 'bg-[var(--u-green-ink)]',
  teal: 'bg-[var(--u-teal-ink)]',
  cyan: 'bg-[var(--u-cyan-ink)]',
  blue: 'bg-[var(--u-blue-ink)]',
  violet: 'bg-[var(--u-violet-ink)]',
  magenta: 'bg-[var(--u-magenta-ink)]',
  rose: 'bg-[var(--u-rose-ink)]',
};
const TONE_TINT: Record<Tone, string> = {
  olive: 'bg-[var(--u-olive-tint)]',
  green: 'bg-[var(--u-green-tint)]',
  teal: 'bg-[var(--u-teal-tint)]',
  cyan: 'bg-[var(--u-cyan-tint)]',
  blue: 'bg-[var(--u-blue-tint)]',
  violet: 'bg-[var(--u-violet-tint)]',
  magenta: 'bg-[var(--u-magenta-tint)]',
  rose: 'bg-[var(--u-rose-tint)]',
};
const TONE_INK: Record<Tone, string> = {
  olive: 'text-[var(--u-olive-ink)]',
  green: 'text-[var(--u-green-ink)]',
  teal: 'text-[var(--u-teal-ink)]',
  cyan: 'text-[var(--u-cyan-ink)]',
  blue: 'text-[var(--u-blue-ink)]',
  violet: 'text-[var(--u-violet-ink)]',
  magenta: 'text-[var(--u-magenta-ink)]',
  rose: 'text-[var(--u-rose-ink)]',
};

/** Class names for a tone's roles; neutral surface with secondary ink without one. */
export function toneClasses(tone: Tone | undefined, role: 'chip' | 'dot' | 'tint' | 'ink' = 'chip'): string {
  if (!tone) {
    return role === 'dot' ? 'bg-[var(--text-3)]' : role === 'ink' ? 'text-[var(--text-2)]' : 'bg-[var(--surface-2)] text-[var(--text-2)]';
  }
  switch (role) {
    case 'dot':
      return TONE_DOT[tone];
    case 'tint':
      return TONE_TINT[tone];
    case 'ink':
      return TONE_INK[tone];
    default:
      return `${TONE_TINT[tone]} ${TONE_INK[tone]}`;
  }
}
