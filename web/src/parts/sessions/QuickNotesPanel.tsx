// "Notes without a week": the one-line form, the list and the note editor.
import { Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { Button, IconButton } from '@/ui/Button';
import { EmptyState } from '@/ui/Card';
import { SearchField } from '@/ui/Feedback';
import { shortDate } from '@/ui/dates';
import {
  isEmptyNote,
  listNotes,
  matchesSearch,
  newNoteId,
  quickNotes,
  splitTyped,
  UNTITLED,
  wordLabel,
  type QuickNote,
  type QuickNotesStore,
} from '@/domain/sessions/quickNotes';
import { NOT_SAVED } from '@/platform/shell/keep';

export interface QuickNotesPanelProps {
  /** The unit the panel files under, or null for all notes. */
  unit: string | null;
  /** The student's unit codes, for the editor's unit choice. */
  units: string[];
  desktop: boolean;
  toast(text: string): void;
  now?: () => number;
  store?: QuickNotesStore;
  /** Opens a note in a page's own editor; without it the editor opens inside the panel. */
  onOpen?: (note: QuickNote) => void;
}

const SEARCH_FROM = 7;
const GROW_LIMIT_PX = 200;

const savedToast = (note: QuickNote) => (note.path ? `Filed in ${note.path}` : `${note.title.trim() || UNTITLED}: saved`);

export function QuickNotesPanel({ unit, units, desktop, toast, now = Date.now, store = quickNotes, onOpen }: QuickNotesPanelProps) {
  const [map, setMap] = useState(() => store.store());
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const [query, setQuery] = useState('');
  const [editingHere, setEditingHere] = useState<QuickNote | null>(null);
  const editing = onOpen ? null : editingHere;
  const setEditing = (note: QuickNote | null) => (onOpen && note ? onOpen(note) : setEditingHere(note));
  const field = useRef<HTMLTextAreaElement>(null);
  const reload = useCallback(() => setMap(store.store()), [store]);

  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, GROW_LIMIT_PX)}px`;
  }, [typed]);

  const notes = listNotes(map, unit);
  const shown = notes.filter((n) => matchesSearch(n, query));
  const { title: typedTitle, text: typedText } = splitTyped(typed);

  const file = async () => {
    if (busy || typedTitle === '') return;
    setBusy(true);
    const time = now();
    const { note, kept } = await store.save({ id: newNoteId(time), unit, title: typedTitle, text: typedText, createdAt: time, updatedAt: time, path: null });
    setBusy(false);
    // Not on the list: what was typed stays in the field to file again.
    if (!kept) {
      toast(NOT_SAVED);
      return;
    }
    setTyped('');
    reload();
    toast(savedToast(note));
    field.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    void file();
  };

  const remove = async (note: QuickNote) => {
    if (!(await store.remove(note))) {
      toast(NOT_SAVED);
      return;
    }
    reload();
    toast(`${note.title.trim() || UNTITLED}: deleted`);
  };

  const blankNote = () => {
    const time = now();
    setEditing({ id: newNoteId(time), unit, title: '', text: '', createdAt: time, updatedAt: time, path: null });
  };

  return (
    <section aria-label="Notes without a week" className="flex flex-col gap-3">
      <div className="flex items-center justify-between">
        <h2 className="font-medium text-[var(--ink)]">Notes without a week</h2>
        <Button size="sm" variant="secondary" onClick={blankNote}>
          Blank note
        </Button>
      </div>
      <div className="flex flex-col gap-1">
        <textarea
          ref={field}
          rows={1}
          aria-label="Quick note"
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={onKeyDown}
          placeholder={unit ? `Something from ${unit}. Enter files it.` : 'Type a note. Enter files it, shift Enter starts a line.'}
          className="w-full resize-none overflow-y-auto rounded-lg border border-[var(--line-control)] bg-[var(--surface)] px-2.5 py-1.5 text-body text-[var(--ink)]"
        />
        <div className="flex items-center justify-between gap-2">
          <p className="text-sm text-[var(--text-2)]">
            {unit ? `Filed under ${unit}. The first line is the title.` : 'The first line is the title. Pick a unit above to file it under one.'}
          </p>
          <Button size="sm" disabled={busy || typedTitle === ''} onClick={() => void file()}>
            {busy ? 'Filing' : 'Save note'}
          </Button>
        </div>
      </div>
      {notes.length >= SEARCH_FROM && <SearchField label="Search notes" placeholder="Search these notes" value={query} onChange={setQuery} />}
      {shown.length === 0 ? (
        notes.length > 0 ? (
          <EmptyState title="Nothing matches" body="No note here has those words in its title or body." />
        ) : (
          <EmptyState
            title="No loose notes yet"
            body="Anything that is not a lecture or a tutorial goes here: what the tutor said, a reading, a plan for the group."
          />
        )
      ) : (
        <ul className="flex flex-col gap-1">
          {shown.map((note) => {
            const title = note.title.trim() || UNTITLED;
            return (
              <li key={note.id} className="flex items-center gap-2">
                <button type="button" className="flex min-w-0 flex-1 flex-col text-left" onClick={() => setEditing(note)}>
                  <span className="text-xs text-[var(--text-3)]">{note.unit ?? 'No unit'}</span>
                  <span className="truncate text-[var(--ink)]">{title}</span>
                  <span className="text-sm text-[var(--text-2)]">
                    {wordLabel(note.text)} · {shortDate(new Date(note.updatedAt))}
                    {desktop && note.path === null ? ' · not filed yet' : ''}
                  </span>
                </button>
                <IconButton label={`Delete ${title}`} size="icon-sm" onClick={() => void remove(note)}>
                  <Trash2 className="size-3.5" />
                </IconButton>
              </li>
            );
          })}
        </ul>
      )}
      {!desktop && (
        <p className="text-sm text-[var(--text-2)]">
          In the desktop app these are written into your notes folder as ordinary markdown files. Here they are kept in this browser.
        </p>
      )}
      {editing && (
        <NoteEditor
          note={editing}
          saved={map[editing.id] ?? null}
          units={units}
          desktop={desktop}
          store={store}
          toast={toast}
          onSaved={reload}
          onClose={() => {
            setEditing(null);
            reload();
          }}
        />
      )}
    </section>
  );
}

export interface NoteEditorProps {
  note: QuickNote;
  /** The note as last saved, or null when it never was. */
  saved: QuickNote | null;
  units: string[];
  desktop: boolean;
  store: QuickNotesStore;
  toast(text: string): void;
  onSaved(): void;
  onClose(): void;
}

const same = (a: QuickNote, b: QuickNote | null) => b !== null && a.title === b.title && a.text === b.text && a.unit === b.unit;

export function NoteEditor({ note, saved: savedAtOpen, units, desktop, store, toast, onSaved, onClose }: NoteEditorProps) {
  const [draft, setDraft] = useState(note);
  const [saved, setSaved] = useState(savedAtOpen);
  const [busy, setBusy] = useState(false);
  const [unwritten, setUnwritten] = useState(false);
  const empty = isEmptyNote(draft);
  const unsaved = !same(draft, saved);

  const save = async (): Promise<boolean> => {
    if (empty || busy) return false;
    setBusy(true);
    const { note: stored, error, kept } = await store.save({ ...draft, path: saved?.path ?? draft.path });
    setBusy(false);
    // Not kept: the editor keeps the text, still unsaved, and stays open.
    if (!kept) {
      toast(NOT_SAVED);
      return false;
    }
    setDraft(stored);
    setSaved(stored);
    setUnwritten(desktop && error !== null);
    onSaved();
    toast(savedToast(stored));
    return true;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if ((event.metaKey || event.ctrlKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === 's') {
      event.preventDefault();
      void save();
    }
  };

  const close = async () => {
    if (unsaved && !empty && !(await save())) return;
    onClose();
  };

  const shownPath = saved?.path ?? null;
  return (
    <div role="dialog" aria-label="Note" onKeyDown={onKeyDown} className="flex flex-col gap-2 rounded-xl border border-[var(--line-control)] bg-[var(--surface)] p-3">
      <div className="flex items-center gap-2">
        <input
          aria-label="Title"
          value={draft.title}
          placeholder={UNTITLED}
          onChange={(e) => setDraft({ ...draft, title: e.target.value })}
          className="min-w-0 flex-1 bg-transparent text-[var(--ink)] outline-none"
        />
        <select
          aria-label="Unit"
          value={draft.unit ?? ''}
          onChange={(e) => setDraft({ ...draft, unit: e.target.value === '' ? null : e.target.value })}
          className="rounded-md border border-[var(--line-control)] bg-transparent px-1"
        >
          <option value="">No unit</option>
          {[...new Set([...units, ...(draft.unit ? [draft.unit] : [])])].map((code) => (
            <option key={code} value={code}>
              {code}
            </option>
          ))}
        </select>
        {unsaved && <span className="text-sm text-[var(--text-2)]">Unsaved</span>}
      </div>
      <textarea
        aria-label="Note text"
        value={draft.text}
        placeholder="Markdown. Headings, lists and [[wikilinks]] all work."
        onChange={(e) => setDraft({ ...draft, text: e.target.value })}
        className="min-h-40 w-full rounded-md border border-[var(--line-control)] bg-transparent p-2"
      />
      {shownPath && <p className="text-sm text-[var(--text-2)]">{shownPath}</p>}
      {unwritten && (
        <p className="text-sm text-[var(--text-2)]">Kept in the app. Choose your notes folder in Settings and save again to write it to disk.</p>
      )}
      {empty && <p className="text-sm text-[var(--text-2)]">Give it a title or some text and it will be filed.</p>}
      <div className="flex justify-end gap-2">
        <Button size="sm" variant="ghost" onClick={onClose}>
          Cancel
        </Button>
        <Button size="sm" variant="secondary" disabled={busy || empty} onClick={() => void save()}>
          Save
        </Button>
        <Button size="sm" disabled={busy || empty} onClick={() => void close()}>
          {busy ? 'Filing' : unsaved ? 'Save and close' : 'Close'}
        </Button>
      </div>
    </div>
  );
}
