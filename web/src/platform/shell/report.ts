// The one place background failures go. Work the student did not start (a
// save behind a toggle's echo, a cleanup, a refresh) must not interrupt them,
// but it must not vanish either: each failure is written once to the app's
// log (the web view's console, which the shell keeps) with where it happened.

const seen = new Set<string>();
const SEEN_LIMIT = 200;

function describe(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// Test runs expect many failures on purpose; they stay quiet unless a run
// sets TESSEL_REPORT_ERRORS to see them.
function quiet(): boolean {
  const env = import.meta.env as Record<string, unknown>;
  return env.MODE === 'test' && !env.TESSEL_REPORT_ERRORS;
}

/** Logs a failure of background work once (the same failure at the same place is not repeated). */
export function reportError(where: string, error: unknown): void {
  const key = `${where}\u0000${describe(error)}`;
  if (seen.has(key)) return;
  if (seen.size >= SEEN_LIMIT) seen.clear();
  seen.add(key);
  if (quiet()) return;
  console.warn(`[Tessel] ${where} failed:`, error);
}

/** A rejection handler that reports under this name: `promise.catch(reportTo('saving the theme'))`. */
export function reportTo(where: string): (error: unknown) => void {
  return (error) => reportError(where, error);
}

/** A rejection handler that reports and then stands in this value, for reads whose failure has a sensible default. */
export function reportAnd<T>(where: string, fallback: T): (error: unknown) => T {
  return (error) => {
    reportError(where, error);
    return fallback;
  };
}
