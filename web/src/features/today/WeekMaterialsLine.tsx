import { useEffect, useState } from 'react';
import { downloadedIds, unitModules } from '@/domain/canvas';
import { useWeekSession, weekSessionHasNotes } from '@/domain/sessions/sessionStore';
import type { Stream } from '@/platform/routes/routes';
import { materialStatus, materialsLine, streamMaterial, type MaterialStatus } from './weekMaterials';

/** Looks the week's material up on Canvas and in the notes folder; null when that cannot be told. */
async function lookUp(unit: string, week: number, stream: Stream): Promise<MaterialStatus | null> {
  try {
    const modules = await unitModules(unit);
    if (modules.length === 0) return null;
    return materialStatus(modules, week, streamMaterial(stream), await downloadedIds(unit));
  } catch {
    return null;
  }
}

/** The week's line under a class: its slides or questions, and whether notes for that week are started. */
export function WeekMaterialsLine({ unit, week, stream }: { unit: string; week: number; stream: Stream }) {
  useWeekSession(unit, stream, week); // follows the session as it changes
  const [{ status, known }, setFound] = useState<{ status: MaterialStatus | null; known: boolean }>({ status: null, known: false });
  useEffect(() => {
    let live = true;
    setFound({ status: null, known: false });
    void lookUp(unit, week, stream).then((status) => live && setFound({ status, known: true }));
    return () => {
      live = false;
    };
  }, [unit, week, stream]);
  const line = materialsLine(week, streamMaterial(stream), status, weekSessionHasNotes(unit, stream, week));
  return (
    <p className="text-small text-[var(--text-2)]" data-testid="week-materials" aria-busy={!known}>
      {line}
    </p>
  );
}
