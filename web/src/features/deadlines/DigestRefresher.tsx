// Keeps the what-changed digest in step with Canvas: after each sync of the
// study data store it reads each unit's files and announcements, takes a
// snapshot at the sync time and folds the changes into the digest.
import { useEffect, useRef } from 'react';
import { useStudyData, type Unit } from '@/domain/study';
import { readMarks } from '@/domain/study/storage';
import { makeSnapshot, readDigest, updateDigest, writeDigest, type SnapshotInput } from '@/domain/deadlines/digest';
import { reportError } from '@/platform/shell/report';

const timeOf = (iso: string | null | undefined) => (iso ? Date.parse(iso) : Number.NaN);

async function unitFiles(units: readonly Unit[]): Promise<SnapshotInput['files']> {
  const { moduleFileItems } = await import('@/domain/canvas/client');
  const out: Record<string, Record<string, string>> = {};
  await Promise.all(
    units.map(async (u) => {
      if (!u.courseId) return;
      try {
        const items = await moduleFileItems(u.courseId);
        out[u.code] = Object.fromEntries(items.map((f) => [f.fileId, f.title]));
      } catch (error) {
        // A unit whose files could not be read keeps what the baseline had.
        reportError("reading a unit's files for the digest", error);
      }
    }),
  );
  return out;
}

async function unitAnnouncements(units: readonly Unit[]): Promise<SnapshotInput['announcements']> {
  const { announcementsFetch } = await import('@/domain/canvas/client');
  const codes = units.filter((u) => u.courseId).map((u) => u.code);
  const out: Record<string, Array<{ title: string; at: string | null }>> = {};
  if (codes.length === 0) return out;
  try {
    const { posts, failed } = await announcementsFetch(codes, 20);
    for (const code of codes) if (!failed.includes(code)) out[code] = [];
    for (const p of posts) out[p.unit]?.push({ title: p.title, at: p.posted ? p.posted.toISOString() : null });
  } catch (error) {
    // Every unit failed: the baseline's announcements stand.
    reportError('reading announcements for the digest', error);
  }
  return out;
}

export function DigestRefresher() {
  const { live, units, assessments } = useStudyData();
  const running = useRef<string | null>(null);
  const latest = useRef({ units, assessments });
  latest.current = { units, assessments };

  useEffect(() => {
    const syncedAt = live.syncedAt;
    if (live.state !== 'live' || !live.canvasConfigured || !syncedAt) return;
    const baselineAt = timeOf(readDigest().baseline?.at);
    if (!Number.isNaN(baselineAt) && !(timeOf(syncedAt) > baselineAt)) return;
    if (running.current === syncedAt) return;
    running.current = syncedAt;
    const { units: unitList, assessments: list } = latest.current;
    void (async () => {
      try {
        const [files, announcements] = await Promise.all([unitFiles(unitList), unitAnnouncements(unitList)]);
        const state = readDigest();
        const newer = timeOf(state.baseline?.at);
        if (!Number.isNaN(newer) && newer >= timeOf(syncedAt)) return;
        const typed = new Set(Object.keys(readMarks()));
        const snap = makeSnapshot({ at: syncedAt, assessments: list, typed, files, announcements, previous: state.baseline });
        writeDigest(updateDigest(state, snap));
      } catch (error) {
        // The digest stays as it was; the next sync tries again.
        reportError('refreshing the digest', error);
      } finally {
        if (running.current === syncedAt) running.current = null;
      }
    })();
  }, [live.state, live.canvasConfigured, live.syncedAt]);

  return null;
}
