// What the ask takes from the artifact store and the conversation scope,
// behind one small interface. The scope bodies answer the way a workspace
// without scopes answers until the scope module takes their place.
import { UNIVERSITY_CITY } from '@/notes/time';
import type { ToolSpec } from '../prompt/builder';
import type { ArtifactKind } from '../artifacts/artifactContent';
import {
  applyArtifactOp,
  artifactConfirmation as confirmStored,
  createArtifactTool,
  update_artifact,
  validateArtifact as validateStored,
  VERSION_LIMIT,
  type Artifact,
  type ArtifactOp,
} from '../artifacts/artifactStore';

export type AskScope =
  | { kind: 'none' }
  | { kind: 'unit'; unit: string; week?: number; assessmentId?: string; label?: string }
  | { kind: 'project'; unit: string; dir: string; assessmentId?: string; label?: string; projectId?: string };

/** The loop's view of an artifact. */
export interface ArtifactView {
  id: string;
  kind: string;
  title: string;
  version: number;
}

export type { ArtifactOp as ArtifactOperation } from '../artifacts/artifactStore';
export { ArtifactError } from '../artifacts/artifactStore';

export function artifactToolSpecs(): ToolSpec[] {
  return [createArtifactTool(UNIVERSITY_CITY), update_artifact];
}

/**
 * The store's artifacts as far as the loop knows them: versions are numbered
 * one after another and at most 20 are kept, so the newest number tells how
 * many there are.
 */
function asArtifacts(views: readonly ArtifactView[]): Artifact[] {
  return views.map((v) => ({
    id: v.id,
    kind: v.kind as ArtifactKind,
    title: v.title,
    language: null,
    versions: Array.from({ length: Math.min(Math.max(v.version, 1), VERSION_LIMIT) }, (_, i) => ({ n: v.version - i, content: '', at: '', turn: 0 })).reverse(),
  }));
}

export function validateArtifact(name: string, input: unknown, current: readonly ArtifactView[]): ArtifactOp {
  return validateStored(name, input, asArtifacts(current));
}

export function artifactConfirmation(op: ArtifactOp, current: readonly ArtifactView[]): string {
  return confirmStored(op, applyArtifactOp(asArtifacts(current), op, '', 0));
}

export function projectToolSpecs(): ToolSpec[] {
  return [];
}

/** A project tool's result, or null when the name is not a project tool. */
export async function runProjectTool(_name: string, _input: unknown, _scope: AskScope): Promise<[string, string] | null> {
  return null;
}

export async function scopeMaterial(_scope: AskScope): Promise<{ text: string } | null> {
  return null;
}

export function scopePreface(_scope: AskScope): string {
  return '';
}
