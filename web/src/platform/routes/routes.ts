// The route builder: the one place where in-app paths are spelled.

export type Stream = 'lecture' | 'tutorial';
export const SETTINGS_SECTIONS = [
  { id: 'connections', label: 'Connections' },
  { id: 'general', label: 'General' },
  { id: 'pim', label: 'Pim' },
  { id: 'ai', label: 'AI' },
  { id: 'memory', label: 'Memory' },
  { id: 'privacy', label: 'Privacy' },
] as const;
export type SettingsSection = (typeof SETTINGS_SECTIONS)[number]['id'];

export function isUnitCode(value: unknown): value is string {
  return typeof value === 'string' && /^[A-Za-z]{4}\d{4}$/.test(value);
}

/** A teaching week 1..13 from a number or its text; null otherwise. */
export function teachingWeek(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && /^\s*\d+\s*$/.test(value) ? Number(value) : NaN;
  return Number.isInteger(n) && n >= 1 && n <= 13 ? n : null;
}

export function isStream(value: unknown): value is Stream {
  return value === 'lecture' || value === 'tutorial';
}

export function isSettingsSection(value: unknown): value is SettingsSection {
  return SETTINGS_SECTIONS.some((s) => s.id === value);
}

/** Form-encoded query from ordered pairs, leaving out missing and empty values. */
export function withQuery(path: string, pairs: Array<[string, string | number | null | undefined]>): string {
  const params = new URLSearchParams();
  for (const [key, value] of pairs) {
    if (value === null || value === undefined || value === '') continue;
    params.append(key, String(value));
  }
  const query = params.toString();
  return query ? `${path}?${query}` : path;
}

export const today = () => '/today';
export const calendar = () => '/calendar';
export const deadlines = (id?: string | null) => withQuery('/deadlines', [['id', id]]);
export const units = () => '/units';
export const unit = (code: string) => `/units/${code.toUpperCase()}`;

export function unitWeeks(code: string, week?: number | string | null, stream?: Stream | null): string {
  const w = teachingWeek(week);
  const base = `/units/${code.toUpperCase()}/weeks`;
  if (w === null) return base;
  return withQuery(`${base}/${w}`, [['stream', stream]]);
}

export function unitAssessments(code: string, id?: string | null): string {
  const base = `/units/${code.toUpperCase()}/assessments`;
  return id ? `${base}/${encodeURIComponent(id)}` : base;
}

export const unitFiles = (code: string) => `/units/${code.toUpperCase()}/files`;
export const revise = (unitCode?: string | null, tab?: string | null) =>
  withQuery('/revise', [['unit', unitCode ? unitCode.toUpperCase() : unitCode], ['tab', tab]]);
export const brain = (note?: string | null, tab?: string | null) => withQuery('/brain', [['tab', tab], ['note', note]]);
export const pim = (project?: string | null) => withQuery('/pim', [['project', project]]);
export const settings = (section?: SettingsSection | string | null) => `/settings/${section || 'connections'}`;
export const wizard = (restart?: boolean) => (restart ? withQuery('/wizard', [['restart', 1]]) : '/wizard');

export const document = (path: string) => withQuery('/document', [['path', path]]);

export const routes = { document, today, calendar, deadlines, units, unit, unitWeeks, unitAssessments, unitFiles, revise, brain, pim, settings };

export type PageWidth = 'bleed' | 'reading' | 'full';

export function pageWidth(path: string): PageWidth {
  const p = path.split('?')[0];
  if (p === '/pim') return 'bleed';
  if (p === '/today' || p === '/revise' || p === '/settings' || p.startsWith('/settings/')) return 'reading';
  return 'full';
}
