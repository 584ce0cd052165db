// Seam: the result of the last API-key test, one value for the whole page.
export type KeyTestResult = { kind: 'passed' } | { kind: 'rejected' } | { kind: 'other' } | null;

export function useKeyTestResult(): KeyTestResult {
  return null;
}
