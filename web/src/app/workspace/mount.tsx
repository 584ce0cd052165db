import '@/app/boot/running';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { WorkspaceRoot } from './WorkspaceRoot';
import { firstLaunchRedirect } from '@/features/wizard/firstLaunch';

export function mount(element: HTMLElement): void {
  void firstLaunchRedirect();
  createRoot(element).render(
    <StrictMode>
      <WorkspaceRoot />
    </StrictMode>,
  );
}
