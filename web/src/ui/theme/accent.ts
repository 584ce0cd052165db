// The persona's accent: recolours the action colours of a page.

export interface Accent {
  id: 'navy' | 'teal' | 'moss' | 'violet';
  label: string;
  light: string;
  dark: string;
}

export const ACCENTS: readonly Accent[] = [
  { id: 'navy', label: 'Navy', light: '#183864', dark: '#3969C0' },
  { id: 'teal', label: 'Teal', light: '#0F5D55', dark: '#23766B' },
  { id: 'moss', label: 'Moss', light: '#2C5A1E', dark: '#447531' },
  { id: 'violet', label: 'Violet', light: '#553094', dark: '#7559B3' },
];

export const REFERENCE_SURFACES = {
  light: { surface: '#FFFFFF', ground: '#F6F6F6', surface2: '#F8F8F8', ink1: '#191919' },
  dark: { surface: '#262626', ground: '#1D1D1D', surface2: '#2E2E2E', ink1: '#F5F5F5' },
} as const;

export const ACCENT_VARIABLES = [
  '--action',
  '--action-hover',
  '--action-pressed',
  '--action-tint',
  '--action-tint-solid',
  '--action-text',
  '--action-edge',
  '--focus-ring',
] as const;

export function accentById(id: unknown): Accent {
  return ACCENTS.find((a) => a.id === id) ?? ACCENTS[0];
}

function channels(hex: string): [number, number, number] {
  const h = hex.replace('#', '');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16)) as [number, number, number];
}

/** a + (b − a) × t per channel, clamped, rounded half up, as upper-case hex. */
export function mix(a: string, b: string, t: number): string {
  const ca = channels(a);
  const cb = channels(b);
  return (
    '#' +
    ca
      .map((v, i) => {
        const value = Math.min(255, Math.max(0, v + (cb[i] - v) * t));
        // Nudge before flooring so that binary fractions like x.4999999 that
        // are really halves still round up.
        const rounded = Math.floor(value + 0.5 + 1e-9);
        return Math.min(255, rounded).toString(16).toUpperCase().padStart(2, '0');
      })
      .join('')
  );
}

export function accentVars(accent: Accent | string, mode: 'light' | 'dark'): Record<string, string> {
  const a = typeof accent === 'string' ? accentById(accent) : accentById(accent.id);
  if (a.id === 'navy') return {};
  const base = mode === 'light' ? a.light : a.dark;
  if (mode === 'light') {
    const tint = mix(base, REFERENCE_SURFACES.light.surface, 0.86);
    return {
      '--action': base,
      '--action-hover': mix(base, '#000000', 0.27),
      '--action-pressed': mix(base, '#000000', 0.36),
      '--action-tint': tint,
      '--action-tint-solid': tint,
      '--action-text': base,
      '--action-edge': 'transparent',
      '--focus-ring': base,
    };
  }
  const tint = mix(base, REFERENCE_SURFACES.dark.surface, 0.7);
  const ink = mix(base, '#FFFFFF', 0.45);
  return {
    '--action': base,
    '--action-hover': mix(base, '#FFFFFF', 0.08),
    '--action-pressed': mix(base, '#000000', 0.18),
    '--action-tint': tint,
    '--action-tint-solid': tint,
    '--action-text': ink,
    '--action-edge': ink,
    '--focus-ring': ink,
  };
}

export function applyAccent(element: HTMLElement, accent: Accent | string, mode: 'light' | 'dark'): void {
  const vars = accentVars(accent, mode);
  for (const name of ACCENT_VARIABLES) {
    if (name in vars) element.style.setProperty(name, vars[name]);
    else element.style.removeProperty(name);
  }
}
