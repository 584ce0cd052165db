// What the slide-in assistant panel holds once it opens: its header actions
// and the conversation. Loaded only when the panel first opens.
import { useEffect, useLayoutEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { useLocation, useNavigate } from 'react-router';
import { Maximize2, Plus } from 'lucide-react';
import { useAssistant } from '@/domain/assistant/conversation';
import { isPimProject, scopeFromRoute } from '@/domain/assistant/scope/scope';
import { useAssistantOpen } from '@/domain/assistant/AssistantOpen';
import { useStudyData } from '@/domain/study';
import { routes } from '@/platform/routes/routes';
import { IconButton } from '@/ui';
import { useFileDrop } from '@/ui/useFileDrop';
import { ChatView, IncognitoSwitch } from './ChatView';
import { readFiles } from '@/parts/composer/Composer';
import { chatBusy } from '@/domain/assistant/conversation/chatList';

/** Keeps the scope on the page the student is on, outside the Pim page and its projects. */
export function useRouteScope(): void {
  const a = useAssistant();
  const { assessments } = useStudyData();
  const location = useLocation();
  const { followScope, scope } = a;
  const inProject = isPimProject(scope);
  useEffect(() => {
    if (location.pathname === '/pim' || inProject) return;
    followScope(scopeFromRoute(location.pathname, location.search, { workspaces: [], assessments }));
    // the scope follows the route; a scope picked by hand stays until the route changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [location.pathname, location.search, inProject]);
}

export default function ChatPanel({ onClose }: { onClose: () => void }) {
  const a = useAssistant();
  const opener = useAssistantOpen();
  const navigate = useNavigate();
  // The header's actions sit beside its close button. Looked up once the panel
  // is in the document: when this part is already loaded it renders in the
  // same pass as the header, before the header's slot is there to be found.
  const [actions, setActions] = useState<HTMLElement | null>(null);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const slot = document.getElementById('agent-panel-actions');
    if (slot !== actions) setActions(slot);
  });
  useRouteScope();
  // The panel took the focus before this part had loaded: move it to where one types.
  useEffect(() => {
    const panel = document.getElementById('agent-panel');
    const active = document.activeElement;
    if (!panel || (active && active !== document.body && !panel.contains(active))) return;
    panel.querySelector<HTMLTextAreaElement>('textarea:not([disabled])')?.focus({ preventScroll: true });
  }, []);
  useEffect(() => {
    const request = opener.takeQueued();
    if (request) void a.receive(request);
    // takes a request queued while the panel was closed, and each one after
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [opener.queued]);
  const busy = chatBusy(a);
  const drop = useFileDrop((files) => void readFiles(files).then((read) => a.addFiles(read)));
  return (
    <div
      className="relative flex min-h-0 flex-1 flex-col"
      {...drop.handlers}
    >
      {actions &&
        createPortal(
          <>
            {a.chat.length > 0 && (
              <IconButton label="New conversation" disabled={busy} onClick={() => void a.newChat()}>
                <Plus className="size-4" />
              </IconButton>
            )}
            <IconButton
              label="Open full page"
              onClick={() => {
                onClose();
                navigate(routes.pim());
              }}
            >
              <Maximize2 className="size-4" />
            </IconButton>
          </>,
          actions,
        )}
      <ChatView
        compact
        onOpenArtifact={(id, version) => {
          a.openVersion(id, version);
          onClose();
          navigate(routes.pim());
        }}
        onOpenAttachment={(path, name, held) => {
          a.showDoc({ path, name, held });
          onClose();
          navigate(routes.pim());
        }}
      />
      <div className="border-t border-[var(--line)] px-4 py-2">
        <IncognitoSwitch />
      </div>
      {drop.dragging && (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center border-2 border-dashed border-[var(--action)] bg-[var(--surface)]/90 text-body">
          Drop to attach
        </div>
      )}
    </div>
  );
}
