import type { FeatureDescriptor } from '@/app/router/registry';
import { brain, deadlines, unit as unitPath } from '@/platform/routes/routes';
import type { Assessment, Unit } from '@/domain/study';
import type { NoteHit } from '@/domain/notes/folderAccess';

export type EntryKind = 'page' | 'unit' | 'assessment' | 'note';

export interface FindEntry {
  id: string;
  kind: EntryKind;
  label: string;
  to: string;
  code?: string;
  right?: string;
  assessment?: Assessment;
}

export const MAX_ENTRIES = 40;

export function findEntries(
  query: string,
  features: readonly FeatureDescriptor[],
  units: readonly Unit[],
  assessments: readonly Assessment[],
  notes: readonly NoteHit[],
  noAi: boolean,
  statusLabel: (a: Assessment) => string,
): FindEntry[] {
  const q = query.trim().toLowerCase();
  const matches = (...fields: Array<string | undefined>) => q === '' || fields.some((f) => f !== undefined && f.toLowerCase().includes(q));
  const entries: FindEntry[] = [];
  for (const f of features) {
    if (f.fullscreen || f.routes.length === 0) continue;
    if (noAi && f.id === 'pim') continue;
    if (matches(f.label)) entries.push({ id: `page:${f.id}`, kind: 'page', label: f.label, to: f.path });
  }
  for (const u of units) {
    if (matches(u.code, u.name)) {
      entries.push({ id: `unit:${u.code}`, kind: 'unit', label: u.name === u.code ? 'Unit page' : u.name, code: u.code, to: unitPath(u.code) });
    }
  }
  for (const a of assessments) {
    if (matches(a.name, a.unit)) {
      entries.push({ id: `assessment:${a.id}`, kind: 'assessment', label: a.name, code: a.unit, right: statusLabel(a), to: deadlines(a.id), assessment: a });
    }
  }
  for (const n of notes) {
    entries.push({ id: `note:${n.path}`, kind: 'note', label: n.title, right: n.snippet, to: brain(n.path) });
  }
  return entries.slice(0, MAX_ENTRIES);
}

export const KIND_HEADING: Record<EntryKind, string> = { page: 'Pages', unit: 'Units', assessment: 'Assessments', note: 'Notes' };
