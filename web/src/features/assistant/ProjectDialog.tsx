// Making, editing and removing a Pim project.
import { useEffect, useId, useState } from 'react';
import { createProject, removeProject, updateProject, type FolderChoice, type Project } from '@/domain/ai/projects/projectStore';
import { listWorkspaces, type WorkspaceRecord } from '@/domain/assignments/workspace';
import { Button, Dialog } from '@/ui';

export const FOLDER_KIND: Record<Project['source'], string> = {
  assessment: "An assessment's folder",
  unit: "The unit's folder",
  new: 'A folder of its own',
};

const DESCRIPTION = 'A project keeps chats, files and your instructions for Pim together, in one folder in your notes.';
const REMOVE_TEXT =
  "Removing takes it off Pim's list. The folder and every file in it stay in your notes, and its chats stay in Recent chats, outside any project, with their artifacts.";

export interface ProjectDialogProps {
  /** The project edited; none makes a new one. */
  project: Project | null;
  units: readonly string[];
  onClose(): void;
  onMade(project: Project): void;
  onSaved(project: Project): void;
  onRemoved(project: Project): void;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ProjectDialog(props: ProjectDialogProps) {
  const editing = props.project;
  const titleId = useId();
  const [name, setName] = useState(editing?.name ?? '');
  const [about, setAbout] = useState(editing?.description ?? '');
  const [instructions, setInstructions] = useState(editing?.instructions ?? '');
  const [kind, setKind] = useState<'new' | 'unit' | 'assessment'>('new');
  const [unit, setUnit] = useState('');
  const [folders, setFolders] = useState<WorkspaceRecord[] | null>(null);
  const [folder, setFolder] = useState('');
  const [tried, setTried] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [removing, setRemoving] = useState(false);

  useEffect(() => {
    if (kind !== 'assessment' || folders) return;
    listWorkspaces().then(setFolders, () => setFolders([]));
  }, [kind, folders]);


  const nameError = tried && !name.trim() ? 'Give the project a name.' : null;

  async function save() {
    setTried(true);
    setError(null);
    if (!name.trim()) return;
    if (!editing && kind === 'assessment' && !folder) {
      setError('Choose an assessment folder.');
      return;
    }
    setSaving(true);
    try {
      if (editing) {
        props.onSaved(await updateProject(editing.id, { name, description: about, instructions }));
      } else {
        const choice: FolderChoice =
          kind === 'new'
            ? { kind: 'new', unit: unit || null }
            : kind === 'unit'
              ? { kind: 'unit', unit }
              : { kind: 'assessment', folder, unit: folders?.find((f) => f.id === folder)?.unit ?? null };
        props.onMade(await createProject({ name, description: about, instructions, folder: choice }));
      }
    } catch (e) {
      setError(message(e));
    } finally {
      setSaving(false);
    }
  }

  async function remove() {
    if (!editing) return;
    try {
      await removeProject(editing.id);
      props.onRemoved(editing);
    } catch (e) {
      setError(message(e));
    }
  }

  const control = 'rounded-lg border border-[var(--line-control)] bg-[var(--surface)] px-2.5 py-1.5 text-body text-[var(--ink)] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]';
  const field = `w-full ${control}`;
  return (
    <Dialog
      labelledBy={titleId}
      onClose={props.onClose}
      layerClassName="z-50 flex items-center justify-center p-4"
      backdropClassName="bg-black/30"
      closeOnBackdrop={false}
      overWindow
      className="mat-panel relative flex max-h-full w-full max-w-lg flex-col gap-3 overflow-y-auto rounded-2xl border border-[var(--line)] p-5 shadow-[var(--shadow-panel)]"
    >
      <h2 id={titleId} className="text-section text-[var(--ink)]">
        {editing ? 'Edit project' : 'New project'}
      </h2>
      <p className="text-meta text-[var(--text-2)]">{DESCRIPTION}</p>
      <div className="flex flex-col gap-1 text-meta">
        <label className="flex flex-col gap-1">
          Name
          <input className={field} value={name} maxLength={60} onChange={(e) => setName(e.target.value)} aria-invalid={!!nameError} />
        </label>
        {nameError && <span className="text-[var(--urgent,red)]">{nameError}</span>}
      </div>
      <label className="flex flex-col gap-1 text-meta">
        About it
        <input className={field} value={about} maxLength={280} placeholder="One line, for you. Optional." onChange={(e) => setAbout(e.target.value)} />
      </label>
      <label className="flex flex-col gap-1 text-meta">
        Instructions for Pim
        <textarea
          className={field}
          rows={4}
          value={instructions}
          maxLength={4000}
          placeholder="Answer as a tutor would. Cite the file and page."
          onChange={(e) => setInstructions(e.target.value)}
        />
      </label>
      <span className="-mt-2 text-meta text-[var(--text-2)]">Pim follows these in every chat in this project, where they fit the unit's rules. Optional.</span>
      {editing ? (
        <p className="text-meta text-[var(--text-2)]">
          {FOLDER_KIND[editing.source]}: {editing.folder}. A project's folder does not move.
        </p>
      ) : (
        <fieldset className="flex flex-col gap-1.5 text-meta">
          <legend className="mb-1">Folder</legend>
          <label className="flex items-center gap-2">
            <input type="radio" name="folder" checked={kind === 'new'} onChange={() => setKind('new')} /> New folder
          </label>
          {kind === 'new' && (
            <p className="ml-6 text-[var(--text-2)]">
              Made at Pim/Projects/{name.trim() || '…'}, with a Knowledge folder for what you add. A unit here holds the project to that unit's AI switch.
            </p>
          )}
          <label className="flex items-center gap-2">
            <input type="radio" name="folder" checked={kind === 'unit'} onChange={() => setKind('unit')} /> A unit's folder
          </label>
          {kind === 'unit' && (
            <p className="ml-6 text-[var(--text-2)]">
              Pim reads that unit's folder, its weeks and files included, and holds to the unit's AI switch. The folder of an assessment that allows no AI stays closed to Pim.
            </p>
          )}
          {(kind === 'new' || kind === 'unit') && (
            <select aria-label="Unit" className={`${control} ml-6 max-w-[calc(100%-1.5rem)] self-start`} value={unit} onChange={(e) => setUnit(e.target.value)}>
              <option value="">{kind === 'new' ? 'No unit' : 'Choose a unit'}</option>
              {props.units.map((u) => (
                <option key={u} value={u}>
                  {u}
                </option>
              ))}
            </select>
          )}
          <label className="flex items-center gap-2">
            <input type="radio" name="folder" checked={kind === 'assessment'} onChange={() => setKind('assessment')} /> An assessment's
          </label>
          {kind === 'assessment' && (
            <div className="ml-6 flex flex-col gap-1">
              {folders === null ? (
                <span className="text-[var(--text-2)]">Reading your folders</span>
              ) : folders.length === 0 ? (
                <span className="text-[var(--text-2)]">No assessment folders yet</span>
              ) : (
                <select aria-label="Assessment folder" className={`${field} w-auto`} value={folder} onChange={(e) => setFolder(e.target.value)}>
                  <option value="">Choose an assessment folder</option>
                  {folders.map((f) => (
                    <option key={f.id} value={f.id}>
                      {f.unit} {f.name}
                    </option>
                  ))}
                </select>
              )}
              <span className="text-[var(--text-2)]">
                Pim holds to the assessment's AI rule, and every answer in this project goes in its AI-use log. Make a folder for an assessment from its unit's Assessments tab.
              </span>
            </div>
          )}
        </fieldset>
      )}
      {error && (
        <p role="alert" className="text-meta text-[var(--urgent,red)]">
          {error}
        </p>
      )}
      {removing && editing ? (
        <div role="alertdialog" aria-label="Remove project" className="flex flex-col gap-2 rounded-lg border border-[var(--line)] p-3 text-meta">
          <p>{REMOVE_TEXT}</p>
          <div className="flex gap-2">
            <Button size="sm" variant="destructive" onClick={() => void remove()}>
              Remove
            </Button>
            <Button size="sm" variant="ghost" onClick={() => setRemoving(false)}>
              Keep
            </Button>
          </div>
        </div>
      ) : (
        <div className="flex items-center gap-2">
          {editing && (
            <Button size="sm" variant="destructive" onClick={() => setRemoving(true)}>
              Remove project
            </Button>
          )}
          <span className="flex-1" />
          <Button size="sm" variant="ghost" onClick={props.onClose}>
            Cancel
          </Button>
          <Button size="sm" disabled={saving} onClick={() => void save()}>
            {editing ? 'Save' : 'Make project'}
          </Button>
        </div>
      )}
    </Dialog>
  );
}
