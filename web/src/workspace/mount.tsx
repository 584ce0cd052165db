import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';
import { WorkspaceRoot } from './WorkspaceRoot';
import { firstLaunchRedirect } from '@/wizard/firstLaunch';

export function mount(root: Root): void {
  void firstLaunchRedirect();
  root.render(
    <StrictMode>
      <WorkspaceRoot />
    </StrictMode>,
  );
}
