// The course-site files that are new since the last sync: the what-changed
// digest records each one it saw appear.
import { useMemo } from 'react';
import { useDigest } from '@/domain/deadlines/digest';

export function useNewFileIds(code: string): Set<string> {
  const digest = useDigest();
  return useMemo(() => {
    const prefix = `file:${code}:`;
    return new Set(digest.items.filter((i) => i.kind === 'file' && i.id.startsWith(prefix)).map((i) => i.id.slice(prefix.length)));
  }, [digest, code]);
}
