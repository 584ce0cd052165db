// The Pim page: projects and saved chats in the rail, the conversation in the
// middle, and a side panel for artifacts, the open document, a project file or
// the project itself.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type Dispatch, type KeyboardEvent as ReactKeyboardEvent, type RefObject, type SetStateAction } from 'react';
import { Navigate, useSearchParams } from 'react-router';
import { PanelLeftClose, PanelLeftOpen, Pencil, Plus, X } from 'lucide-react';
import { useAssistant } from '@/domain/assistant/conversation';
import { ArtifactPanel } from '@/features/assistant/ArtifactPanel';
import { blockReason, BLOCK_TEXT, useNoAi } from '@/domain/ai/policy/aiPolicy';
import { MATERIAL_LIMIT, scopeMaterial } from '@/domain/assistant/scope/material';
import { pagesLabel } from '@/domain/assistant/scope/scope';
import { addFileToProject, walkFolder, formatSize, type ProjectFile } from '@/domain/ai/projects/folderFiles';
import { projectScope, readProjectMemory, removeProjectMemory, type Project } from '@/domain/ai/projects/projectStore';
import { DocumentViewer } from '@/parts/document-viewer/DocumentViewer';
import { openDocument, type DocumentSource } from '@/domain/documents/open';
import { heldBytes } from '@/domain/assistant/attachments/attachments';
import type { ShownDoc } from '@/domain/assistant/conversation/conversation';
import { blockedFiles } from '@/domain/assistant/scope/projectTools';
import { useStudyData } from '@/domain/study';
import { routes } from '@/platform/routes/routes';
import { Button, cn, IconButton, UnitChip, useNow } from '@/ui';
import { useFileDrop } from '@/ui/useFileDrop';
import { ChatList } from './ChatList';
import { ChatView, IncognitoSwitch } from './ChatView';
import { readFiles } from '@/parts/composer/Composer';
import { FOLDER_KIND, ProjectDialog } from './ProjectDialog';
import { ageLabel, chatBusy, NO_AI_HIDDEN, PANEL_MIN, readPanelWidth, readRail, writePanelWidth, writeRail } from '@/domain/assistant/conversation/chatList';

const WIDE_PX = 1180;
const RAIL_OPEN = 260;
const RAIL_CLOSED = 56;
const CHAT_MIN = 380;
// The documents, sheets, decks, texts and pictures the side panel shows.
const SHOWN_EXTENSIONS = new Set([
  ...['pdf', 'docx', 'doc', 'rtf', 'odt', 'pages'],
  ...['xlsx', 'xls', 'csv', 'numbers', 'ods'],
  ...['pptx', 'ppt', 'key', 'odp'],
  ...['md', 'markdown', 'txt'],
  ...['png', 'jpg', 'jpeg', 'gif', 'webp', 'heic'],
]);
const canShow = (name: string) => SHOWN_EXTENSIONS.has(name.toLowerCase().split('.').pop() ?? '');

type View = { kind: 'artifact'; id: string } | { kind: 'doc' } | { kind: 'file'; name: string; path: string } | { kind: 'project' } | null;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const HELD_GONE = 'This file was only held for the chat it came in, and it is gone now.';

/** The open document: an attachment kept in no folder has no path, and nothing left to show once its chat moved on. */
export function DocTab({ doc }: { doc: ShownDoc }) {
  const [ready, setReady] = useState<DocumentSource | null>(null);
  const source = useMemo<DocumentSource | null>(() => {
    if (doc.path) return { name: doc.name, path: doc.path };
    const bytes = doc.held ? heldBytes(doc.held) : undefined;
    return bytes && doc.held ? { key: doc.held, name: doc.name, bytes } : null;
  }, [doc]);
  useEffect(() => {
    if (!source) return;
    let live = true;
    void openDocument(source).then(() => {
      if (live) setReady(source);
    });
    return () => {
      live = false;
    };
  }, [source]);
  if (!source) return <p className="p-4 text-meta text-[var(--text-2)]">{HELD_GONE}</p>;
  if (ready !== source) return <p className="p-4 text-meta text-[var(--text-2)]" aria-busy="true">{`Opening ${doc.name}…`}</p>;
  return <DocumentViewer source={source} className="p-3" />;
}

export function ProjectPanel({ project, onOpenFile, onClose, onEdit }: { project: Project; onOpenFile(file: ProjectFile): void; onClose(): void; onEdit(): void }) {
  const a = useAssistant();
  const { toast } = useStudyData();
  const [files, setFiles] = useState<ProjectFile[] | null>(null);
  const [memory, setMemory] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const [seen, setSeen] = useState<number | null>(null);
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const drop = useFileDrop((files) => void add(files));
  const picker = useRef<HTMLInputElement>(null);
  const blocked = blockReason({ unit: project.unit, assessmentId: project.assessmentId });
  const load = useCallback(() => {
    setSeen(null);
    scopeMaterial(projectScope(project)).then(
      (m) => setSeen(m ? m.text.length : 0),
      () => setSeen(0),
    );
    walkFolder(project.folder).then(
      (list) => {
        setFiles(list);
        blockedFiles(list.map((f) => f.path)).then(setHidden, () => setHidden(new Set()));
      },
      () => setFiles([]),
    );
    readProjectMemory(project).then(setMemory, () => setMemory([]));
  }, [project]);
  useEffect(load, [load]);

  async function add(list: FileList | File[]) {
    if (a.incognito) {
      setNotice('Incognito is on, so nothing is written to your notes.');
      return;
    }
    const read = await readFiles(list);
    let added = 0;
    let last = '';
    for (const f of read) {
      try {
        const made = await addFileToProject(project.folder, f);
        added += 1;
        last = made.name;
      } catch (e) {
        setNotice(message(e));
      }
    }
    if (added === 1) toast(`Added ${last} to the project`);
    else if (added > 1) toast(`Added ${added} files to the project`);
    load();
  }

  return (
    <section
      aria-label={project.name}
      className="relative flex flex-col gap-4 p-4"
      {...drop.handlers}
    >
      {drop.dragging && (
        <div className="pointer-events-none absolute inset-2 z-10 flex items-center justify-center rounded-lg border-2 border-dashed border-[var(--action)] bg-[var(--surface)]/90 text-body text-[var(--ink)]">
          Drop to add to the project
        </div>
      )}
      <header className="flex items-start gap-2">
        <div className="flex-1">
          <h3 className="text-section text-[var(--ink)]">{project.name}</h3>
          <p className="text-meta text-[var(--text-2)]">{project.folder}</p>
        </div>
        <IconButton label="Close the panel" onClick={onClose}>
          <X className="size-4" />
        </IconButton>
      </header>
      <div>
        <h4 className="text-meta font-medium text-[var(--text-2)]">What Pim can see</h4>
        <p className="text-body text-[var(--ink)]">{blocked ? 'Nothing' : seen === null ? 'Counting' : seen <= 0 ? 'Nothing yet' : `${pagesLabel(seen)} of ${pagesLabel(MATERIAL_LIMIT)}`}</p>
        <p className="text-meta text-[var(--text-2)]">
          {blocked
            ? `${BLOCK_TEXT[blocked]} Nothing in this folder goes to Pim, and a question here is not sent.`
            : "Every question here carries the folder's file list and the text of what you add below. Pim reads any other file only when a question needs it, and the answer says which."}
        </p>
      </div>
      <div className="flex flex-col gap-1">
        <div className="flex items-center">
          <h4 className="flex-1 text-meta font-medium text-[var(--text-2)]">Files</h4>
          <Button size="xs" variant="outline" onClick={() => picker.current?.click()}>
            Add files
          </Button>
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            onChange={(e) => {
              if (e.target.files?.length) void add(Array.from(e.target.files));
              e.target.value = '';
            }}
          />
        </div>
        {files === null ? null : files.length === 0 ? (
          <p className="text-meta text-[var(--text-2)]">
            No files yet. Drop files here, or add them, and Pim reads them with every question in this project.
          </p>
        ) : (
          <ul className="flex flex-col">
            {files.map((f) => (
              <li key={f.path}>
                <button type="button" onClick={() => onOpenFile(f)} className="flex w-full items-center gap-2 rounded px-1 py-1 text-left text-meta hover:bg-[var(--hover)]">
                  <span className="flex-1 truncate text-[var(--ink)]">{f.rel}</span>
                  {hidden.has(f.path) && <span className="shrink-0 text-[var(--text-2)]">Pim does not see this</span>}
                  <span className="text-[var(--text-2)]">{formatSize(f.size)}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {notice && <p className="text-meta text-[var(--text-2)]">{notice}</p>}
        <p className="text-meta text-[var(--text-2)]">
          Added files are copied into Knowledge in this folder. Pim writes here only when you press Save, never over a file, and never deletes one.
        </p>
      </div>
      <div>
        <div className="flex items-center">
          <h4 className="flex-1 text-meta font-medium text-[var(--text-2)]">Instructions for Pim</h4>
          <Button size="xs" variant="ghost" onClick={onEdit}>
            Edit
          </Button>
        </div>
        <p className="whitespace-pre-wrap text-meta text-[var(--ink)]">
          {project.instructions || 'None yet. Tell Pim how to work in this project, and it follows that in every chat here.'}
        </p>
      </div>
      <div>
        <h4 className="text-meta font-medium text-[var(--text-2)]">What Pim remembers here</h4>
        {memory.length === 0 ? (
          <p className="text-meta text-[var(--text-2)]">Nothing yet. What a chat here settles is kept, unless incognito is on.</p>
        ) : (
          <ul className="flex flex-col gap-1">
            {memory.map((item) => (
              <li key={item} className="flex items-start gap-2 text-meta">
                <span className="flex-1">{item}</span>
                <Button size="xs" variant="ghost" disabled={a.incognito} onClick={() => void removeProjectMemory(project, item).then(setMemory, (e: unknown) => setNotice(message(e)))}>
                  Forget this
                </Button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </section>
  );
}

/** The page's width, measured as it lays out and whenever it resizes; null before the first measure. */
function usePageWidth(page: RefObject<HTMLDivElement | null>): number | null {
  const [pageWidth, setPageWidth] = useState<number | null>(null);
  useLayoutEffect(() => {
    const el = page.current;
    if (!el) return;
    const measure = () => setPageWidth(el.clientWidth || null);
    measure();
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => observer?.disconnect();
  }, [page]);
  return pageWidth;
}

type Assistant = ReturnType<typeof useAssistant>;

/** Enters the project named in the address once the list holds it, then cleans the address. */
function useProjectFromAddress(a: Assistant) {
  const [params, setParams] = useSearchParams();
  const wanted = params.get('project');
  useEffect(() => {
    if (!wanted) return;
    const found = a.projects.find((p) => p.id === wanted);
    if (!found) return;
    void a.enterProject(found);
    setParams(
      (p) => {
        p.delete('project');
        return p;
      },
      { replace: true },
    );
  }, [wanted, a.projects, a, setParams]);
}

/** The side panel follows the conversation: a new chat, a project entered or left, a document or artifact shown. */
function usePanelFollowsChat(a: Assistant, project: Project | null, wide: boolean, setView: Dispatch<SetStateAction<View>>) {
  const lastArtifact = useRef<string | null>(null);
  const lastDoc = useRef<typeof a.doc>(null);
  const lastProject = useRef(project?.id ?? null);
  const lastChat = useRef(a.conversationId);
  useEffect(() => {
    if (a.conversationId !== lastChat.current) {
      lastChat.current = a.conversationId;
      setView((v) => (v && (v.kind === 'artifact' || v.kind === 'doc') ? (wide && project ? { kind: 'project' } : null) : v));
    }
    if ((project?.id ?? null) !== lastProject.current) {
      lastProject.current = project?.id ?? null;
      if (project && wide) setView({ kind: 'project' });
      else if (!project) setView((v) => (v && (v.kind === 'project' || v.kind === 'file') ? null : v));
    }
    if (a.doc && a.doc !== lastDoc.current) setView({ kind: 'doc' });
    lastDoc.current = a.doc;
    if (a.openArtifactId && a.openArtifactId !== lastArtifact.current) setView({ kind: 'artifact', id: a.openArtifactId });
    lastArtifact.current = a.openArtifactId;
  }, [a.conversationId, a.doc, a.openArtifactId, project, wide, setView]);
}

/** Resizing the side panel by keyboard or by dragging its edge; the width is kept once the drag ends. */
function usePanelResize(width: number, maxPanel: number, setPanelWidth: (width: number) => void) {
  const resizeBy = (delta: number) => {
    const next = Math.min(Math.max(width + delta, PANEL_MIN), maxPanel);
    setPanelWidth(next);
    writePanelWidth(next);
  };
  const startDrag = (e: React.PointerEvent) => {
    const startX = e.clientX;
    const startW = width;
    const move = (ev: PointerEvent) => {
      const next = Math.min(Math.max(startW + (startX - ev.clientX), PANEL_MIN), maxPanel);
      setPanelWidth(next);
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      writePanelWidth(Math.min(Math.max(startW + (startX - ev.clientX), PANEL_MIN), maxPanel));
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return { resizeBy, startDrag };
}

function ProjectHome({ project, onFiles, onEdit }: { project: Project; onFiles: () => void; onEdit: () => void }) {
  const study = useStudyData();
  return (
  <header className="mx-auto mb-4 flex w-full max-w-2xl flex-col gap-1">
    <div className="flex items-center gap-2">
      <h2 className="text-title text-[var(--ink)]">{project.name}</h2>
      {project.unit && <UnitChip tone={study.unitTone(project.unit)}>{project.unit}</UnitChip>}
    </div>
    <p className="text-meta text-[var(--text-2)]">
      {FOLDER_KIND[project.source]} · {project.folder}
    </p>
    {project.description && <p className="text-body text-[var(--text-2)]">{project.description}</p>}
    <div className="flex gap-2">
      <Button size="xs" variant="outline" onClick={onFiles}>
        Files
      </Button>
      <Button size="xs" variant="outline" onClick={onEdit}>
        Edit project
      </Button>
    </div>
  </header>
  );
}

function ProjectChatList({ chats, now, onResume }: { chats: Assistant['history']; now: Date; onResume: (id: string) => void }) {
  const projectChats = chats;
  return (
  <section aria-label="Chats in this project" className="flex flex-col gap-1">
    <h3 className="text-meta font-medium text-[var(--text-2)]">Chats in this project</h3>
    {projectChats.length === 0 ? (
      <p className="text-meta text-[var(--text-2)]">Chats you start here are kept with the project.</p>
    ) : (
      <ul className="flex flex-col">
        {projectChats.map((c) => (
          <li key={c.id}>
            <button type="button" onClick={() => onResume(c.id)} className="flex w-full flex-col rounded px-2 py-1.5 text-left hover:bg-[var(--hover)]">
              <span className="flex gap-2 text-body text-[var(--ink)]">
                <span className="flex-1 truncate">{c.title}</span>
                <span className="text-meta text-[var(--text-2)]">{ageLabel(c.updated, now.getTime())}</span>
              </span>
              <span className="truncate text-meta text-[var(--text-2)]">{c.preview}</span>
            </button>
          </li>
        ))}
      </ul>
    )}
  </section>
  );
}

function ChatRail({
  a,
  railOpen,
  railWidth,
  busy,
  noAi,
  project,
  setRailOpen,
  newChat,
  editProject,
}: {
  a: Assistant;
  railOpen: boolean;
  railWidth: number;
  busy: boolean;
  noAi: boolean;
  project: Project | null;
  setRailOpen: (open: boolean) => void;
  newChat: () => void;
  editProject: (project: Project | null) => void;
}) {
  const study = useStudyData();
  return (
  <nav aria-label="Chats and projects" style={{ width: railWidth }} className="flex shrink-0 flex-col gap-3 overflow-y-auto border-r border-[var(--line)] p-2">
    {railOpen ? (
      <>
        <div className="flex items-center gap-1">
          <Button size="sm" variant="outline" disabled={busy} onClick={newChat} className="flex-1">
            <Plus aria-hidden className="size-4" /> New chat
          </Button>
          <IconButton label="Hide chats and projects" onClick={() => setRailOpen(false)}>
            <PanelLeftClose className="size-4" />
          </IconButton>
        </div>
        {noAi ? (
          <p className="text-meta text-[var(--text-2)]">{NO_AI_HIDDEN}</p>
        ) : (
          <>
            <section aria-label="Projects" className="flex flex-col gap-1">
              <div className="flex items-center px-2">
                <h3 className="flex-1 text-meta font-medium text-[var(--text-2)]">Projects</h3>
                <IconButton label="New project" size="icon-xs" onClick={() => editProject(null)}>
                  <Plus className="size-3.5" />
                </IconButton>
              </div>
              {a.projects.length === 0 ? (
                <p className="px-2 text-meta text-[var(--text-2)]">A project keeps chats, files and instructions together in one folder.</p>
              ) : (
                <ul>
                  {a.projects.map((p) => (
                    <li key={p.id} className={cn('group flex items-center rounded-md hover:bg-[var(--hover)]', project?.id === p.id && 'bg-[var(--action-tint)]')}>
                      <button type="button" onClick={() => void a.enterProject(p)} className="flex min-w-0 flex-1 items-center gap-1.5 px-2 py-1.5 text-left text-body text-[var(--ink)]">
                        {p.unit && !p.name.startsWith(p.unit) && <UnitChip tone={study.unitTone(p.unit)}>{p.unit}</UnitChip>}
                        <span className="truncate">{p.name}</span>
                      </button>
                      <IconButton label={`Edit ${p.name}`} size="icon-xs" onClick={() => editProject(p)}>
                        <Pencil className="size-3" />
                      </IconButton>
                    </li>
                  ))}
                </ul>
              )}
            </section>
            <ChatList
              chats={a.history}
              projects={a.projects}
              openId={a.conversationId}
              incognito={a.incognito}
              error={a.historyError}
              onRetry={() => void a.refreshHistory()}
              onResume={(id) => void a.resume(id)}
              onPin={(id, pinned) => void a.pinChat(id, pinned).catch((e: unknown) => study.toast(message(e)))}
              onRename={(id, title) => void a.renameChat(id, title).catch((e: unknown) => study.toast(message(e)))}
              onDelete={(id) => {
                if (a.incognito) return;
                void a.removeChat(id).catch((e: unknown) => study.toast(message(e)));
              }}
            />
          </>
        )}
        <div className="mt-auto border-t border-[var(--line)] pt-2">
          <IncognitoSwitch
            hint={
              a.incognito
                ? 'Nothing from this chat is saved or remembered.'
                : a.offRecord
                  ? 'This chat stays off the record. New chats are kept in your notes and remembered.'
                  : 'Chats are kept in your notes and remembered.'
            }
          />
        </div>
      </>
    ) : (
      <div className="flex flex-col items-center gap-2">
        <IconButton label="Show chats and projects" onClick={() => setRailOpen(true)}>
          <PanelLeftOpen className="size-4" />
        </IconButton>
        <IconButton label="New chat" disabled={busy} onClick={newChat}>
          <Plus className="size-4" />
        </IconButton>
        <IconButton label="New project" onClick={() => editProject(null)}>
          <Pencil className="size-4" />
        </IconButton>
      </div>
    )}
  </nav>
  );
}

function ChatHeader({ a, project, openView }: { a: Assistant; project: Project | null; openView: (next: View) => void }) {
  if (a.chat.length === 0) return null;
  return (
  <header className="flex items-center gap-2 border-b border-[var(--line)] px-4 py-2 text-meta">
    {project && (
      <button type="button" onClick={() => void a.enterProject(project)} className="text-[var(--action-text)]">
        {project.name}
      </button>
    )}
    <h2 className="min-w-0 flex-1 truncate text-body font-medium text-[var(--ink)]">{a.title}</h2>
    {project && (
      <Button size="xs" variant="ghost" onClick={() => openView({ kind: 'project' })}>
        Files
      </Button>
    )}
    {a.artifacts.length > 0 && (
      <Button size="xs" variant="ghost" onClick={() => openView({ kind: 'artifact', id: a.artifacts[a.artifacts.length - 1].id })}>
        {a.artifacts.length === 1 ? '1 artifact' : `${a.artifacts.length} artifacts`}
      </Button>
    )}
  </header>
  );
}

function SidePanel({
  a,
  shown,
  project,
  width,
  maxPanel,
  tabs,
  setView,
  closePanel,
  onEditProject,
  resizeBy,
  startDrag,
}: {
  a: Assistant;
  shown: NonNullable<View>;
  project: Project | null;
  width: number;
  maxPanel: number;
  tabs: Array<{ key: string; label: string; view: View }>;
  setView: (view: View) => void;
  closePanel: () => void;
  onEditProject: (project: Project) => void;
  resizeBy: (delta: number) => void;
  startDrag: (e: React.PointerEvent) => void;
}) {
  const study = useStudyData();
  const unitCodes = study.units.map((u) => u.code);
  const onTabKey = (e: ReactKeyboardEvent) => {
    const at = tabs.findIndex((t) => t.key === tabKey(shown));
    let next = -1;
    if (e.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    e.preventDefault();
    setView(tabs[next].view);
  };
  return (
    <aside aria-label="Side panel" style={{ width }} className="relative flex shrink-0 flex-col border-l border-[var(--line)]">
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize the panel"
        aria-valuemin={PANEL_MIN}
        aria-valuemax={maxPanel}
        aria-valuenow={width}
        tabIndex={0}
        onPointerDown={startDrag}
        onKeyDown={(e) => {
          if (e.key === 'ArrowLeft') resizeBy(24);
          else if (e.key === 'ArrowRight') resizeBy(-24);
        }}
        className="absolute inset-y-0 -left-1 w-2 cursor-col-resize"
      />
      {tabs.length >= 2 && (
        <div role="tablist" aria-label="Side panel" className="flex gap-1 overflow-x-auto border-b border-[var(--line)] px-2 pt-2" onKeyDown={onTabKey}>
          {tabs.map((t) => {
            const selected = t.key === tabKey(shown);
            return (
              <button
                key={t.key}
                role="tab"
                aria-selected={selected}
                tabIndex={selected ? 0 : -1}
                onClick={() => setView(t.view)}
                className={cn('max-w-[10rem] truncate rounded-t-md px-2 py-1 text-meta', selected ? 'bg-[var(--action-tint)] text-[var(--action-text)]' : 'text-[var(--text-2)]')}
              >
                {t.label}
              </button>
            );
          })}
        </div>
      )}
      {(shown.kind === 'doc' || shown.kind === 'file') && (
        <div className="flex items-center gap-2 px-3 pt-2">
          <span className="min-w-0 flex-1 truncate text-meta font-medium text-[var(--ink)]">{shown.kind === 'doc' ? a.doc?.name : shown.name}</span>
          <IconButton label="Close the panel" onClick={closePanel}>
            <X className="size-4" />
          </IconButton>
        </div>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto">
        {shown.kind === 'artifact' && (
          <ArtifactPanel
            chatId={a.conversationId}
            artifacts={a.artifacts}
            artifactId={shown.id}
            version={a.openArtifactVersion}
            save={{ projectFolder: project?.folder ?? null, projectName: project?.name ?? null, unit: a.scope.kind === 'none' ? null : a.scope.unit }}
            incognito={a.incognito}
            units={unitCodes}
            toast={study.toast}
            onClose={closePanel}
          />
        )}
        {shown.kind === 'doc' && a.doc && <DocTab doc={a.doc} />}
        {shown.kind === 'file' &&
          (canShow(shown.name) ? (
            <DocumentViewer source={{ name: shown.name, path: shown.path }} className="p-3" />
          ) : (
            <p className="p-4 text-meta text-[var(--text-2)]">This kind of file cannot be shown here</p>
          ))}
        {shown.kind === 'project' && project && <ProjectPanel project={project} onClose={closePanel} onEdit={() => onEditProject(project)} onOpenFile={(f) => setView({ kind: 'file', name: f.name, path: f.path })} />}
      </div>
    </aside>
  );
}

const tabKey = (v: View) => (!v ? '' : v.kind === 'artifact' ? `artifact:${v.id}` : v.kind);

export default function PimPage() {
  const a = useAssistant();
  const study = useStudyData();
  const noAi = useNoAi();
  const now = useNow();
  const page = useRef<HTMLDivElement>(null);
  const pageWidth = usePageWidth(page);
  const [railOpen, setRailOpenState] = useState(readRail);
  const [view, setView] = useState<View>(null);
  const [panelWidth, setPanelWidth] = useState(readPanelWidth);
  const [dialog, setDialog] = useState<{ project: Project | null } | null>(null);
  const opener = useRef<HTMLElement | null>(null);

  const wide = pageWidth === null || pageWidth >= WIDE_PX;
  const railWidth = railOpen ? RAIL_OPEN : RAIL_CLOSED;
  const maxPanel = Math.max(PANEL_MIN, (pageWidth ?? 1600) - railWidth - CHAT_MIN);
  const width = Math.min(Math.max(panelWidth, PANEL_MIN), maxPanel);

  const project = a.project;
  useProjectFromAddress(a);
  usePanelFollowsChat(a, project, wide, setView);

  const setRailOpen = (open: boolean) => {
    setRailOpenState(open);
    writeRail(open);
    if (open && !wide) closePanel();
  };

  function closePanel() {
    setView(null);
    a.setOpenArtifact(null);
    a.showDoc(null);
    const back = opener.current;
    opener.current = null;
    if (back && back.isConnected) back.focus();
    else document.querySelector<HTMLTextAreaElement>('textarea[aria-label="Message Pim"]')?.focus();
  }

  const openView = (next: View) => {
    opener.current = document.activeElement as HTMLElement | null;
    setView(next);
  };

  const shown: View =
    view?.kind === 'artifact' && !a.artifacts.some((x) => x.id === view.id)
      ? null
      : view?.kind === 'doc' && !a.doc
        ? null
        : (view?.kind === 'project' || view?.kind === 'file') && !project
          ? null
          : view;

  const tabs: Array<{ key: string; label: string; view: View }> = [
    ...a.artifacts.map((x) => ({ key: `artifact:${x.id}`, label: x.title, view: { kind: 'artifact', id: x.id } as View })),
    ...(a.doc ? [{ key: 'doc', label: a.doc.name, view: { kind: 'doc' } as View }] : []),
    ...(shown?.kind === 'file' ? [{ key: 'file', label: shown.name, view: shown }] : []),
    ...(project ? [{ key: 'project', label: project.name, view: { kind: 'project' } as View }] : []),
  ];
  const { resizeBy, startDrag } = usePanelResize(width, maxPanel, setPanelWidth);

  useEffect(() => {
    if (!shown) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !document.querySelector('[aria-modal="true"]')) closePanel();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  useEffect(() => {
    if (noAi) study.toast(NO_AI_HIDDEN);
  }, [noAi, study]);
  if (noAi) return <Navigate to={routes.today()} replace />;

  const busy = chatBusy(a);
  const projectChats = project ? a.history.filter((c) => c.project === project.id) : [];
  const unitCodes = study.units.map((u) => u.code);

  const newChat = () => {
    if (project) a.clearScope();
    void a.newChat();
  };

  return (
    <div ref={page} className="flex min-h-0 w-full flex-1">
      <ChatRail a={a} railOpen={railOpen} railWidth={railWidth} busy={busy} noAi={noAi} project={project} setRailOpen={setRailOpen} newChat={newChat} editProject={(p) => setDialog({ project: p })} />

      <main className="flex min-h-0 min-w-0 flex-1 flex-col">
        <ChatHeader a={a} project={project} openView={openView} />
        <ChatView
          hero
          home={project && <ProjectHome project={project} onFiles={() => openView({ kind: 'project' })} onEdit={() => setDialog({ project })} />}
          belowComposer={project && <ProjectChatList chats={projectChats} now={now} onResume={(id) => void a.resume(id)} />}
          onOpenArtifact={(id, version) => {
            a.openVersion(id, version);
            openView({ kind: 'artifact', id });
          }}
        />
      </main>

      {shown && (
        <SidePanel
          a={a}
          shown={shown}
          project={project}
          width={width}
          maxPanel={maxPanel}
          tabs={tabs}
          setView={setView}
          closePanel={closePanel}
          onEditProject={(p) => setDialog({ project: p })}
          resizeBy={resizeBy}
          startDrag={startDrag}
        />
      )}

      {dialog && (
        <ProjectDialog
          project={dialog.project}
          units={unitCodes}
          onClose={() => setDialog(null)}
          onMade={(p) => {
            setDialog(null);
            study.toast(`Made ${p.name}`);
            void a.refreshProjects().then(() => a.enterProject(p));
          }}
          onSaved={(p) => {
            setDialog(null);
            study.toast(project?.id === p.id ? 'Saved. The next question uses it.' : 'Project saved');
            void a.refreshProjects();
            if (project?.id === p.id) void a.enterProject(p);
          }}
          onRemoved={(p) => {
            setDialog(null);
            study.toast(`${p.name} is off Pim's list. Its folder is still in your notes.`);
            if (project?.id === p.id) a.clearScope();
            void a.refreshProjects();
          }}
        />
      )}
    </div>
  );
}

