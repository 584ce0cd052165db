export type Surface = 'workspace' | 'orb' | 'popover';

/** The window's surface from its query; the match is exact, letter case included. */
export function surfaceOf(search: string): Surface {
  const value = new URLSearchParams(search).get('surface');
  if (value === 'orb' || value === 'popover') return value;
  return 'workspace';
}
