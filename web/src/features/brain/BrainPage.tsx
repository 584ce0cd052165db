// Brain: the notes folder as a page. The notes tab lists, searches, reads and
// changes notes; the graph, memory and chats tabs sit beside it. Everything
// is read from the notes index, which the writers mark stale after a change.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { ChevronDown, ChevronRight } from 'lucide-react';
import { deleteNote, listNotes, readNote, search, type NoteHit, type ReadNote } from '@/domain/notes';
import { pim as pimRoute, settings as settingsRoute } from '@/platform/routes/routes';
import { useAssistant } from '@/domain/assistant/conversation';
import { useStudyData } from '@/domain/study';
import { dayLabel, timeLabel } from '@/domain/semester';
import { useOnBand } from '@/ui/theme';
import { Button, Card, EmptyState, PageHeader, SearchField, SegmentTabs, SectionHeader, SectionLabel, Skeleton, TextField, cn, useNow } from '@/ui';
import { QuickCapture } from './QuickCapture';
import { MarkdownView } from './MarkdownView';
import { GraphTab, useGraph } from './GraphTab';
import { MemoryTab } from './MemoryTab';
import { ChatsTab } from './ChatsTab';
import { createNote, renameNote } from './noteOps';
import {
  buildTree,
  checkName,
  cut,
  dayMonth,
  fileNameOf,
  foldersAbove,
  messageOf,
  mostRecentOther,
  plural,
  protectedReason,
  recentNotes,
  SEARCH_DELAY_MS,
  writtenTitle,
  type FolderNode,
  type ListedNote,
} from './noteRules';

export const TABS = [
  { id: 'notes', label: 'Notes' },
  { id: 'graph', label: 'Graph' },
  { id: 'memory', label: 'Memory' },
  { id: 'chats', label: 'Chats' },
] as const;
export type TabId = (typeof TABS)[number]['id'];
export const INDEX_NOTE = '_Brain/Index.md';

export function tabOf(value: string | null): TabId {
  return TABS.some((t) => t.id === value) ? (value as TabId) : 'notes';
}

// ---------------------------------------------------------------- reader state

interface Reader {
  notes: ListedNote[];
  name: string | null;
  loading: boolean;
  error: string | null;
  openPath: string | null;
  note: ReadNote | null;
  open(path: string | null): void;
  reload(): void;
}

function useReader(hasFolder: boolean, wanted: string | null): Reader {
  const [notes, setNotes] = useState<ListedNote[]>([]);
  const [name, setName] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [openPath, setOpenPath] = useState<string | null>(null);
  const [note, setNote] = useState<ReadNote | null>(null);
  const [counter, setCounter] = useState(0);
  const listed = useRef(false);
  const wantedRef = useRef(wanted);
  wantedRef.current = wanted;

  useEffect(() => {
    if (!hasFolder) {
      setNotes([]);
      setName(null);
      setNote(null);
      setOpenPath(null);
      setError(null);
      listed.current = false;
      return;
    }
    let live = true;
    setLoading(true);
    listNotes().then(
      (result) => {
        if (!live) return;
        setNotes(result.notes);
        setName(result.name);
        setLoading(false);
        if (!listed.current) {
          listed.current = true;
          if (!wantedRef.current) {
            const first = result.notes.find((n) => n.path === INDEX_NOTE) ?? recentNotes(result.notes, 1)[0];
            setOpenPath((current) => current ?? first?.path ?? null);
          }
        }
      },
      (e: unknown) => {
        if (!live) return;
        setLoading(false);
        setError(messageOf(e));
      },
    );
    return () => {
      live = false;
    };
  }, [hasFolder, counter]);

  useEffect(() => {
    if (!hasFolder || !openPath) {
      setNote(null);
      return;
    }
    let live = true;
    readNote(openPath).then(
      (read) => {
        if (!live) return;
        setNote(read);
        setError(null);
      },
      (e: unknown) => {
        if (!live) return;
        setNote(null);
        setError(messageOf(e));
      },
    );
    return () => {
      live = false;
    };
  }, [hasFolder, openPath, counter]);

  const open = useCallback((path: string | null) => {
    setError(null);
    setOpenPath(path);
  }, []);
  const reload = useCallback(() => setCounter((n) => n + 1), []);
  return { notes, name, loading, error, openPath, note, open, reload };
}

// ---------------------------------------------------------------- page

export function BrainPage() {
  const study = useStudyData();
  const assistant = useAssistant();
  const onBand = useOnBand();
  const navigate = useNavigate();
  const now = useNow();
  const [params, setParams] = useSearchParams();
  const tab = tabOf(params.get('tab'));
  const wanted = params.get('note');
  const summary = study.live.vault;
  const hasFolder = Boolean(summary?.name);
  const reader = useReader(hasFolder, wanted);
  const unitCodes = useMemo(() => study.units.map((u) => u.code), [study.units]);
  const graph = useGraph(tab === 'graph', hasFolder, unitCodes);
  const [mounted, setMounted] = useState<Set<TabId>>(() => new Set([tab]));
  if (!mounted.has(tab)) setMounted(new Set([...mounted, tab]));

  const { refreshMemories, refreshHistory } = assistant;
  useEffect(() => {
    if (!hasFolder) return;
    void refreshMemories();
    void refreshHistory();
    // Once per folder: the conversation keeps them current after its own writes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [hasFolder]);

  // A note named in the address opens once the folder is known, then leaves the address.
  const { open } = reader;
  useEffect(() => {
    if (!hasFolder || !wanted) return;
    open(wanted);
    setParams(
      (old) => {
        const next = new URLSearchParams(old);
        next.delete('note');
        return next;
      },
      { replace: true },
    );
  }, [hasFolder, wanted, open, setParams]);

  const setTab = (id: TabId) =>
    setParams(
      (old) => {
        const next = new URLSearchParams(old);
        if (id === 'notes') next.delete('tab');
        else next.set('tab', id);
        return next;
      },
      { replace: true },
    );

  const openFromGraph = (path: string) => {
    reader.open(path);
    setTab('notes');
    window.scrollTo?.(0, 0);
  };

  const noteCount = reader.name ? reader.notes.length : summary?.notes ?? 0;
  const meta = hasFolder
    ? [
        summary?.name ?? '',
        noteCount > 0 ? plural(noteCount, 'note', 'notes') : '',
        assistant.memories.length > 0 ? plural(assistant.memories.length, 'memory', 'memories') : '',
        assistant.history.length > 0 ? plural(assistant.history.length, 'chat', 'chats') : '',
      ]
        .filter(Boolean)
        .join(' · ')
    : undefined;

  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader
        title="Brain"
        meta={meta}
        onBand={onBand}
        actions={!hasFolder ? <Button variant="secondary" onClick={() => navigate(settingsRoute())}>Open settings</Button> : undefined}
      />
      <SegmentTabs label="Brain view" prefix="brain" tabs={TABS} current={tab} onChoose={setTab} className="self-start" />
      {TABS.map((t) =>
        mounted.has(t.id) ? (
          <div key={t.id} role="tabpanel" id={`brain-panel-${t.id}`} aria-labelledby={`brain-tab-${t.id}`} hidden={t.id !== tab}>
            {t.id === 'notes' && <NotesTab reader={reader} hasFolder={hasFolder} folderName={summary?.name ?? reader.name ?? ''} incognito={assistant.incognito} toast={study.toast} onSettings={() => navigate(settingsRoute())} />}
            {t.id === 'graph' && <GraphTab graph={graph} hasFolder={hasFolder} openPath={reader.openPath} onOpen={openFromGraph} />}
            {t.id === 'memory' && <MemoryTab assistant={assistant} hasFolder={hasFolder} tone={study.unitTone} />}
            {t.id === 'chats' && <ChatsTab assistant={assistant} hasFolder={hasFolder} now={now.getTime()} tone={study.unitTone} onOpenPim={() => navigate(pimRoute())} />}
          </div>
        ) : null,
      )}
    </div>
  );
}

// ---------------------------------------------------------------- notes tab

type Action = 'new' | 'rename' | 'delete' | null;

function NotesTab({
  reader,
  hasFolder,
  folderName,
  incognito,
  toast,
  onSettings,
}: {
  reader: Reader;
  hasFolder: boolean;
  folderName: string;
  incognito: boolean;
  toast: (text: string) => void;
  onSettings: () => void;
}) {
  const [action, setAction] = useState<Action>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const note = reader.note;
  const reason = note ? protectedReason(note.path, incognito) : null;

  const start = (next: Action) => {
    setFailure(null);
    setAction(next);
  };
  const done = () => {
    setAction(null);
    setFailure(null);
  };
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setFailure(null);
    try {
      await work();
    } catch (e) {
      setFailure(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  const create = (name: string) =>
    run(async () => {
      const path = await createNote(name);
      toast(`Created ${name}`);
      done();
      reader.open(path);
      reader.reload();
    });
  const rename = (name: string) =>
    run(async () => {
      if (!note) return;
      const result = await renameNote(note.path, name);
      done();
      if (!result) return;
      toast(result.titleKept ? `Renamed to ${name}` : `Renamed to ${name}, but Tessel couldn't update the title inside the note`);
      reader.open(result.path);
      reader.reload();
    });
  const remove = () =>
    run(async () => {
      if (!note) return;
      await deleteNote(note.path);
      toast(`Deleted ${note.title}`);
      done();
      reader.open(mostRecentOther(reader.notes, note.path)?.path ?? null);
      reader.reload();
    });

  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <QuickCapture onCaptured={reader.reload} />
      <div className="grid grid-cols-1 gap-[var(--gap-card)] lg:grid-cols-12">
        <Card tier="standard" className="flex flex-col gap-3 lg:col-span-4">
          <SectionHeader
            title="All notes"
            meta={hasFolder ? folderName : undefined}
            action={
              <Button size="sm" variant="secondary" onClick={() => start('new')} disabled={incognito || !hasFolder}>
                New note
              </Button>
            }
          />
          {action === 'new' && <NameForm label="Note name" placeholder="Reading list for week 9" submit="Create note" initial="" busy={busy} failure={failure} onSubmit={create} onCancel={done} />}
          <NotesList reader={reader} hasFolder={hasFolder} onSettings={onSettings} />
        </Card>
        <div className="flex flex-col gap-[var(--gap-card)] lg:col-span-8">
          <Card tier="standard" className="flex flex-col gap-3">
            <SectionHeader
              title="Note"
              meta={note ? cut(note.path, 44) : undefined}
              action={
                note ? (
                  <div className="flex gap-1.5">
                    <Button size="sm" variant="ghost" onClick={() => start('rename')} disabled={reason !== null} title={reason ?? undefined}>
                      Rename
                    </Button>
                    <Button size="sm" variant="ghost" onClick={() => start('delete')} disabled={reason !== null} title={reason ?? undefined}>
                      Delete
                    </Button>
                  </div>
                ) : undefined
              }
            />
            {note && reason && <p className="text-small text-[var(--text-2)]">{reason}</p>}
            {note && action === 'rename' && reason === null && (
              <RenameForm note={note} busy={busy} failure={failure} onSubmit={rename} onCancel={done} />
            )}
            {note && action === 'delete' && reason === null && (
              <DeleteAsk note={note} busy={busy} failure={failure} onDelete={remove} onKeep={done} />
            )}
            <ReaderBody reader={reader} hasFolder={hasFolder} />
          </Card>
          <Card tier="standard" className="flex flex-col gap-3">
            <SectionHeader title="Backlinks" meta={note ? note.backlinks.length : undefined} />
            <Backlinks reader={reader} hasFolder={hasFolder} />
          </Card>
        </div>
      </div>
    </div>
  );
}

function NameForm({
  label,
  placeholder,
  submit,
  initial,
  busy,
  failure,
  notes,
  onSubmit,
  onCancel,
}: {
  label: string;
  placeholder?: string;
  submit: string;
  initial: string;
  busy: boolean;
  failure: string | null;
  notes?: string[];
  onSubmit: (name: string) => void;
  onCancel: () => void;
}) {
  const [value, setValue] = useState(initial);
  const [invalid, setInvalid] = useState<string | null>(null);
  const send = (e: FormEvent) => {
    e.preventDefault();
    const checked = checkName(value);
    if ('error' in checked) {
      setInvalid(checked.error);
      return;
    }
    setInvalid(null);
    onSubmit(checked.name);
  };
  return (
    <form onSubmit={send} className="flex flex-col gap-2 rounded-md bg-[var(--surface-2)] p-3" aria-label={label}>
      <label className="flex flex-col gap-1 text-small text-[var(--text-2)]">
        {label}
        <TextField autoFocus value={value} placeholder={placeholder} onChange={(e) => setValue(e.target.value)} invalid={invalid !== null} />
      </label>
      {notes?.map((n) => (
        <p key={n} className="text-small text-[var(--text-2)]">
          {n}
        </p>
      ))}
      {(invalid ?? failure) && (
        <p role="alert" className="text-small text-[var(--ink)]">
          {invalid ?? failure}
        </p>
      )}
      <div className="flex gap-2">
        <Button type="submit" size="sm" disabled={busy}>
          {submit}
        </Button>
        <Button type="button" size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </form>
  );
}

function RenameForm({ note, busy, failure, onSubmit, onCancel }: { note: ReadNote; busy: boolean; failure: string | null; onSubmit: (name: string) => void; onCancel: () => void }) {
  const name = fileNameOf(note.path);
  const notes: string[] = [];
  const n = note.backlinks.length;
  if (n === 1) notes.push('1 note links to this one by name. Those links stop working until you update them.');
  else if (n > 1) notes.push(`${n} notes link to this one by name. Those links stop working until you update them.`);
  const title = writtenTitle(note.content);
  if (title !== null && title !== name) notes.push(`This note's title, ${title}, is written inside it and stays as it is. Only the file name changes.`);
  return <NameForm label="New name" submit="Rename" initial={name} busy={busy} failure={failure} notes={notes} onSubmit={onSubmit} onCancel={onCancel} />;
}

function DeleteAsk({ note, busy, failure, onDelete, onKeep }: { note: ReadNote; busy: boolean; failure: string | null; onDelete: () => void; onKeep: () => void }) {
  const n = note.backlinks.length;
  const links = n === 0 ? '' : n === 1 ? ' 1 note links to it and will show a link that goes nowhere.' : ` ${n} notes link to it and will show a link that goes nowhere.`;
  return (
    <div role="alertdialog" aria-label={`Delete ${note.title}?`} className="flex flex-col gap-2 rounded-md bg-[var(--surface-2)] p-3">
      <p className="text-body-strong text-[var(--ink)]">{`Delete ${note.title}?`}</p>
      <p className="text-small text-[var(--text-2)]">{`The file ${note.path} is removed from your notes folder.${links} This can't be undone.`}</p>
      {failure && (
        <p role="alert" className="text-small text-[var(--ink)]">
          {failure}
        </p>
      )}
      <div className="flex gap-2">
        <Button size="sm" variant="destructive" onClick={onDelete} disabled={busy}>
          Delete note
        </Button>
        <Button size="sm" variant="ghost" onClick={onKeep}>
          Keep it
        </Button>
      </div>
    </div>
  );
}

function ReaderBody({ reader, hasFolder }: { reader: Reader; hasFolder: boolean }) {
  const { note, error } = reader;
  if (!hasFolder) return <EmptyState title="No notes folder yet" body="Choose your notes folder in Settings to read your notes here." />;
  if (!note && error) return <EmptyState title="That note could not be read" body={error} action={<Button onClick={reader.reload}>Retry</Button>} />;
  if (!note) {
    if (reader.loading || (reader.openPath && !error)) return <Skeleton className="h-32 w-full" />;
    return <EmptyState title="Nothing open" body="Pick a note on the left to read it here." />;
  }
  const edited = new Date(note.mtime * 1000);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">
        {note.tags.slice(0, 10).map((t) => (
          <span key={t} className="rounded-md bg-[var(--surface-2)] px-1.5 py-0.5">
            #{t}
          </span>
        ))}
        {note.mtime > 0 && <span>{`Edited ${dayLabel(edited)} ${timeLabel(edited)}`}</span>}
      </div>
      <MarkdownView markdown={note.content} links={note.links} onOpen={reader.open} />
    </div>
  );
}

function Backlinks({ reader, hasFolder }: { reader: Reader; hasFolder: boolean }) {
  const { note } = reader;
  if (!hasFolder) return <EmptyState title="No backlinks yet" body="Choose your notes folder in Settings to see how your notes link to each other." />;
  if (!note) return <EmptyState title="Nothing open" body="Open a note and the notes linking to it appear here." />;
  if (note.backlinks.length === 0) return <EmptyState title="No backlinks yet" body="No other note links to this one. Add a wikilink and it shows up here." />;
  return (
    <ul className="flex flex-col gap-2">
      {note.backlinks.map((b) => (
        <li key={b.path} className="flex flex-col">
          <button type="button" className="self-start text-left text-body text-[var(--link)] hover:underline" onClick={() => reader.open(b.path)}>
            {b.title}
          </button>
          <p className="text-small text-[var(--text-2)]">{b.context.replace(/\[\[([^\]|]+)(?:\|([^\]]*))?\]\]/g, (_m, target: string, label?: string) => (label?.trim() ? label.trim() : target.trim()))}</p>
        </li>
      ))}
    </ul>
  );
}

// ---------------------------------------------------------------- list

function NotesList({ reader, hasFolder, onSettings }: { reader: Reader; hasFolder: boolean; onSettings: () => void }) {
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<NoteHit[] | null>(null);
  const searching = query.trim().length >= 2;
  // Large folders: sorted once per listing, not on every keystroke.
  const recent = useMemo(() => recentNotes(reader.notes), [reader.notes]);

  useEffect(() => {
    if (!searching || !hasFolder) {
      setHits(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      search(query).then(
        (found) => live && setHits(found),
        () => live && setHits([]),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, searching, hasFolder]);

  if (!hasFolder) {
    return <EmptyState title="No notes folder yet" body="Choose your notes folder in Settings to browse your notes here." action={<Button variant="secondary" onClick={onSettings}>Open settings</Button>} />;
  }
  if (reader.loading && reader.notes.length === 0) return <Skeleton className="h-40 w-full" />;
  if (reader.notes.length === 0) return <EmptyState title="No notes yet" body="This folder has no markdown notes in it. Add one, or choose a different folder in Settings." />;
  return (
    <div className="flex flex-col gap-3">
      <SearchField label="Search notes" placeholder="Search notes" value={query} onChange={setQuery} />
      {searching ? (
        hits === null ? (
          <Skeleton className="h-20 w-full" />
        ) : hits.length === 0 ? (
          <EmptyState title="No matches" body="Nothing in your notes matches that search." />
        ) : (
          <ul className="flex flex-col gap-1" aria-label="Search results">
            {hits.map((h) => (
              <li key={h.path}>
                <button type="button" onClick={() => reader.open(h.path)} className="flex w-full flex-col rounded-md px-2 py-1.5 text-left hover:bg-[var(--hover)]">
                  <span className="text-body text-[var(--ink)]">{h.title}</span>
                  <span className="truncate text-small text-[var(--text-3)]">{h.path}</span>
                  {h.snippet && <span className="text-small text-[var(--text-2)]">{h.snippet}</span>}
                </button>
              </li>
            ))}
          </ul>
        )
      ) : (
        <>
          <SectionLabel>Recently edited</SectionLabel>
          <ul className="flex flex-col" aria-label="Recently edited">
            {recent.map((n) => (
              <li key={n.path}>
                <button
                  type="button"
                  onClick={() => reader.open(n.path)}
                  aria-current={n.path === reader.openPath ? 'true' : undefined}
                  className={cn('flex w-full items-center justify-between gap-2 rounded-md px-2 py-1 text-left hover:bg-[var(--hover)]', n.path === reader.openPath && 'bg-[var(--hover)]')}
                >
                  <span className="min-w-0 truncate text-body text-[var(--ink)]">{n.title}</span>
                  <span className="shrink-0 text-small text-[var(--text-3)]">{dayMonth(n.mtime)}</span>
                </button>
              </li>
            ))}
          </ul>
          <SectionLabel>Folders</SectionLabel>
          <FolderTree notes={reader.notes} openPath={reader.openPath} onOpen={reader.open} />
        </>
      )}
    </div>
  );
}

export function FolderTree({ notes, openPath, onOpen }: { notes: ListedNote[]; openPath: string | null; onOpen: (path: string) => void }) {
  const tree = useMemo(() => buildTree(notes), [notes]);
  const [opened, setOpened] = useState<Set<string>>(() => new Set());
  // Every folder above the open note opens by itself.
  useEffect(() => {
    if (!openPath) return;
    setOpened((old) => {
      const above = foldersAbove(openPath).filter((p) => !old.has(p));
      return above.length ? new Set([...old, ...above]) : old;
    });
  }, [openPath]);
  const toggle = useCallback((path: string) => {
    setOpened((old) => {
      const next = new Set(old);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });
  }, []);
  return (
    <ul role="tree" aria-label="Folders" className="flex flex-col">
      <FolderItems node={tree} depth={0} opened={opened} openPath={openPath} onOpen={onOpen} onToggle={toggle} />
    </ul>
  );
}

function FolderItems({
  node,
  depth,
  opened,
  openPath,
  onOpen,
  onToggle,
}: {
  node: FolderNode;
  depth: number;
  opened: Set<string>;
  openPath: string | null;
  onOpen: (path: string) => void;
  onToggle: (path: string) => void;
}) {
  const pad = { paddingLeft: `${depth * 0.9 + 0.5}rem` };
  return (
    <>
      {node.folders.map((f) => {
        const isOpen = opened.has(f.path);
        return (
          <li key={f.path} role="treeitem" aria-expanded={isOpen} aria-label={f.name}>
            <button type="button" onClick={() => onToggle(f.path)} style={pad} className="flex w-full items-center gap-1 rounded-md py-1 pr-2 text-left hover:bg-[var(--hover)]">
              {isOpen ? <ChevronDown aria-hidden className="size-3.5 text-[var(--text-3)]" /> : <ChevronRight aria-hidden className="size-3.5 text-[var(--text-3)]" />}
              <span className="min-w-0 flex-1 truncate text-body text-[var(--ink)]">{f.name}</span>
              <span className="text-small tabular-nums text-[var(--text-3)]">{f.count}</span>
            </button>
            {isOpen && (
              <ul role="group" className="flex flex-col">
                <FolderItems node={f} depth={depth + 1} opened={opened} openPath={openPath} onOpen={onOpen} onToggle={onToggle} />
              </ul>
            )}
          </li>
        );
      })}
      {node.notes.map((n) => (
        <li key={n.path} role="treeitem" aria-label={n.title} aria-selected={n.path === openPath}>
          <button
            type="button"
            onClick={() => onOpen(n.path)}
            style={{ paddingLeft: `${depth * 0.9 + 1.5}rem` }}
            className={cn('flex w-full rounded-md py-1 pr-2 text-left text-body text-[var(--text-2)] hover:bg-[var(--hover)] hover:text-[var(--ink)]', n.path === openPath && 'bg-[var(--hover)] text-[var(--ink)]')}
          >
            <span className="truncate">{n.title}</span>
          </button>
        </li>
      ))}
    </>
  );
}
