// Which assessment a workspace folder stands for. Every page that pairs the
// two (the unit's assessments, the workspace route, the deadline details)
// asks here, so a folder never counts as started on one page and missing on
// another.

/** What the rule reads of a workspace record. */
export interface WorkspaceKey {
  name: string;
  /** The folder's own name; a full notes path is read by its last part. */
  folder: string;
  canvasAssignmentId: string | null;
}

/** What the rule reads of an assessment: ids are the course id, ":" and the assignment id. */
export interface AssessmentKey {
  id: string;
  name: string;
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();
const leaf = (path: string) => path.split('/').filter(Boolean).pop() ?? '';
/** The assignment part of an id, whether or not the course part is written in front of it. */
const assignmentPart = (id: string) => (id.includes(':') ? id.slice(id.indexOf(':') + 1) : id).trim();

/** The workspace stands for the assessment by its Canvas assignment id. */
export function belongsById(a: AssessmentKey, w: WorkspaceKey): boolean {
  if (!a.id.includes(':') || !w.canvasAssignmentId) return false;
  const mine = assignmentPart(a.id);
  return mine !== '' && assignmentPart(w.canvasAssignmentId) === mine;
}

/** The workspace stands for the assessment by its name or its folder's name, in any case. */
export function belongsByName(a: AssessmentKey, w: WorkspaceKey): boolean {
  if (a.name.trim() === '') return false;
  return same(a.name, w.name) || same(a.name, leaf(w.folder));
}

export function workspaceBelongs(a: AssessmentKey, w: WorkspaceKey): boolean {
  return belongsById(a, w) || belongsByName(a, w);
}

/** The assessment's workspace: one linked by id wins over one that only shares the name. */
export function workspaceOfAssessment<W extends WorkspaceKey>(list: readonly W[], a: AssessmentKey): W | null {
  return list.find((w) => belongsById(a, w)) ?? list.find((w) => belongsByName(a, w)) ?? null;
}
