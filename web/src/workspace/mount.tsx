import { StrictMode } from 'react';
import type { Root } from 'react-dom/client';
import { WorkspaceRoot } from './WorkspaceRoot';

export function mount(root: Root): void {
  root.render(
    <StrictMode>
      <WorkspaceRoot />
    </StrictMode>,
  );
}
