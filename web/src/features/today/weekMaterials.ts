// What a class's week has on Canvas in the stream's kind of material (slides
// for a lecture, questions for a tutorial), and whether the student already
// has it in the notes folder.
import type { UnitModule } from '@/domain/canvas';
import type { Stream } from '@/platform/routes/routes';
import { classifyItem, isDownloadable, itemFileId } from '@/domain/sessions/records';

export type Material = 'slides' | 'questions';
/** "none": nothing of that kind on Canvas; "here": one of them is downloaded; "canvas": only on Canvas. */
export type MaterialStatus = 'none' | 'here' | 'canvas';

export function streamMaterial(stream: Stream): Material {
  return stream === 'tutorial' ? 'questions' : 'slides';
}

/** The status of the week's files of that kind; null when the unit has no modules to tell from. */
export function materialStatus(modules: readonly UnitModule[], week: number, material: Material, downloaded: ReadonlySet<string>): MaterialStatus | null {
  if (modules.length === 0) return null;
  const files: string[] = [];
  for (const mod of modules) {
    if (mod.week !== week) continue;
    for (const item of mod.items) {
      if (!isDownloadable(item) || classifyItem(item.title) !== material) continue;
      const id = itemFileId(item);
      if (id) files.push(id);
    }
  }
  if (files.length === 0) return 'none';
  return files.some((id) => downloaded.has(id)) ? 'here' : 'canvas';
}

/** The line under a class: the week's material, then whether its notes are started. */
export function materialsLine(week: number, material: Material, status: MaterialStatus | null, notesStarted: boolean): string {
  const notes = notesStarted ? 'notes started' : 'no notes yet';
  switch (status) {
    case 'here':
      return `Week ${week} ${material} ready, ${notes}`;
    case 'canvas':
      return `Week ${week} ${material} on Canvas only, ${notes}`;
    case 'none':
      return `No Week ${week} ${material} on Canvas yet, ${notes}`;
    default:
      return `Week ${week}: ${notes}`;
  }
}
