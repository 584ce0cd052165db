// The workspace keeps the native notch's picture of the day current: it
// rebuilds the snapshot from the study data and the kept study blocks on
// every minute tick and on every change of the data, and sends it only when
// its text differs from the last one sent.
import { useEffect, useMemo, useRef } from 'react';
import { allBlocks } from '@/domain/planning/blocks';
import { useStudyData } from '@/domain/study';
import { useNow } from '@/ui/useNow';
import { isDesktop } from '@/platform/shell/core';
import { notchPublish } from '@/domain/companion/bridge';
import { notchSnapshot, type SnapshotBlock } from '@/domain/companion/snapshot';

export interface NotchPublisherOptions {
  /** The unit files dropped on the notch go under. */
  unit: string | null;
  /** Whether dropped files may go to the assistant. */
  ask: boolean;
}

function storedBlocks(): SnapshotBlock[] {
  return allBlocks().map(({ unit, block }) => ({
    id: block.id,
    title: block.title,
    unit,
    date: block.date,
    start: block.start,
    end: block.end,
  }));
}

/** Publishes the notch's snapshot while the workspace runs; nothing outside the desktop app. */
export function useNotchPublisher({ unit, ask }: NotchPublisherOptions): void {
  const { units, assessments, timetable } = useStudyData();
  // The shared clock only wakes this up; the minute is read fresh, so the
  // first snapshot is not built from a clock reading older than the page.
  useNow();
  const minute = Math.floor(Date.now() / 60_000);
  const codes = useMemo(() => units.map((u) => u.code), [units]);
  const last = useRef('');

  useEffect(() => {
    if (!isDesktop()) return;
    const content = notchSnapshot({
      now: new Date(minute * 60_000),
      units: codes,
      events: timetable?.events ?? [],
      blocks: storedBlocks(),
      assessments,
      unit,
      ask,
    });
    const text = JSON.stringify(content);
    if (text === last.current) return;
    last.current = text;
    void notchPublish(content);
  }, [minute, codes, timetable, assessments, unit, ask]);
}
