// What several unit pages read besides the study store: the unit's workspace
// folders, and whether a Canvas token is stored.
import { useCallback, useEffect, useState } from 'react';
import { listWorkspaces, type WorkspaceRecord } from '@/domain/assignments/workspace';
import { canvasEnv } from '@/domain/canvas';
import { isDesktop } from '@/platform/shell/core';

export function useWorkspaces(code: string): { list: WorkspaceRecord[]; error: string | null; loading: boolean; reload: () => Promise<WorkspaceRecord[]> } {
  const [state, setState] = useState<{ list: WorkspaceRecord[]; error: string | null; loading: boolean }>({ list: [], error: null, loading: true });
  const reload = useCallback(async () => {
    if (!isDesktop()) {
      setState({ list: [], error: null, loading: false });
      return [];
    }
    try {
      const list = await listWorkspaces(code);
      setState({ list, error: null, loading: false });
      return list;
    } catch (error) {
      setState({ list: [], error: error instanceof Error ? error.message : String(error), loading: false });
      return [];
    }
  }, [code]);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { ...state, reload };
}

/** Whether the course site can be read: the desktop application with a token stored. */
export function useCanvasToken(): boolean | null {
  const [token, setToken] = useState<boolean | null>(isDesktop() ? null : false);
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    void canvasEnv()
      .tokenStored()
      .then(
        (t) => live && setToken(t),
        () => live && setToken(false),
      );
    return () => {
      live = false;
    };
  }, []);
  return token;
}

export const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));
