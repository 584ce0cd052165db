// What the workspace pages reach outside themselves beyond the workspace
// files: the folder watcher, the clock and the reveal service. A tree may
// provide others (tests provide fakes).
import { createContext, useContext, useMemo } from 'react';
import { watchWorkspace } from '@/domain/assignments/workspace';
import { invoke } from '@/platform/shell/core';
import { secretExists } from '@/platform/settings/secrets';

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

/** The workspace pages' surroundings: the app's, with whatever a tree provides laid over them. */
export const WorkspacePageEnvContext = createContext<Partial<WorkspacePageEnv>>({});

export function useWorkspacePageEnv(): WorkspacePageEnv {
  const given = useContext(WorkspacePageEnvContext);
  return useMemo(() => ({ ...shellPageEnv, ...given }), [given]);
}
