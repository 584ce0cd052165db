// What the ask takes from the artifact store and the conversation scope, in
// the shapes the tool loop uses.
import { UNIVERSITY_CITY } from '@/domain/notes/time';
import type { ToolSpec } from '@/domain/ai/prompt/builder';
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
import { scopeMaterial as buildScopeMaterial, scopePreface as prefaceOf } from '../scope/material';
import { isWorkspaceDir, list_project_files, listProjectFilesTool, read_project_file, readProjectFileTool } from '../scope/projectTools';
import type { Scope } from '../scope/scope';

export type AskScope = Scope;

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
  return [list_project_files, read_project_file];
}

/** A project tool's result, or null when the name is not a project tool. */
export async function runProjectTool(name: string, input: unknown, scope: AskScope): Promise<[string, string] | null> {
  let out;
  if (name === 'list_project_files') out = await listProjectFilesTool(scope);
  else if (name === 'read_project_file') out = await readProjectFileTool(scope, input);
  else return null;
  return [out.content, out.label];
}

export async function scopeMaterial(scope: AskScope): Promise<{ text: string } | null> {
  return buildScopeMaterial(scope);
}

/** The first line of the scope material's section of the system prompt. */
export async function scopePreface(scope: AskScope): Promise<string> {
  const folderIsWorkspace = scope.kind === 'project' && scope.pimProject ? await isWorkspaceDir(scope.dir).catch(() => false) : false;
  return prefaceOf(scope, folderIsWorkspace);
}
