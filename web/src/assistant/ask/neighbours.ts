// What the ask takes from the artifact store and the conversation scope,
// behind one small interface. These bodies answer the way a workspace without
// artifacts and scopes answers; the artifact and scope modules take their place.
import type { ToolSpec } from '../prompt/builder';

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

export type ArtifactOperation =
  | { op: 'create'; id: string; kind: string; title: string; language: string | null; content: string }
  | { op: 'update'; id: string; content: string; title: string | null };

export class ArtifactError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ArtifactError';
  }
}

export function artifactToolSpecs(): ToolSpec[] {
  return [];
}

export function validateArtifact(_name: string, _input: unknown, _current: readonly ArtifactView[]): ArtifactOperation {
  throw new ArtifactError('Artifacts are not available here.');
}

export function artifactConfirmation(op: ArtifactOperation, version: number): string {
  return op.op === 'create' ? `Created artifact ${op.id}.` : `Updated artifact ${op.id} to version ${version}.`;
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
