// What the workspace pages reach outside themselves beyond the workspace
// files: the folder watcher, the clock and the reveal service. Tests replace it.
import { watchWorkspace } from '@/assignments/workspace';
import { invoke } from '@/shell/core';
import { secretExists } from '@/settings-access/secrets';

export interface WorkspacePageEnv {
  watch(id: string, onChange: () => void): Promise<() => Promise<void>>;
  now(): number;
  /** Shows a notes-folder file in the file manager, or opens it in its application. */
  reveal(rel: string, action: 'reveal' | 'open'): Promise<void>;
  hasKey(): Promise<boolean>;
}

const shellPageEnv: WorkspacePageEnv = {
  watch: (id, onChange) => watchWorkspace(id, () => onChange()),
  now: () => Date.now(),
  reveal: async (rel, action) => {
    await invoke('vault_reveal', { rel, action });
  },
  hasKey: () => secretExists('anthropic_api_key'),
};

let current = shellPageEnv;

export function workspaceEnv(): WorkspacePageEnv {
  return current;
}

export function setWorkspacePageEnv(next: Partial<WorkspacePageEnv> | null): void {
  current = next ? { ...shellPageEnv, ...next } : shellPageEnv;
}
