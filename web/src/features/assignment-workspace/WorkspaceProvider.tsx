// One assignment workspace as its pages see it: the files read from the
// notes folder, what the student changed and has not saved yet, the text of
// the included files, and the operations that write back. Nothing is written
// until the student saves, adds a file or takes a snapshot.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type Dispatch, type ReactNode, type SetStateAction } from 'react';
import {
  addFile,
  downloadCanvasFile,
  readWorkspace,
  saveDraft,
  saveMarkingRun,
  saveRubric,
  saveState,
  takeSnapshot as writeSnapshot,
  walkFiles,
  workspaceFolder,
  studentFiles,
  type WorkspaceFile,
  type WorkspaceRead,
  type WorkspaceRecord,
  type MarkingRunEntry,
} from '@/domain/assignments/workspace';
import { writeState, type MarkTarget, type WorkspaceState } from '@/domain/assignments/workspaceState';
import type { Rubric } from '@/domain/assignments/rubric';
import { compareRubric, type Comparison } from '@/domain/assignments/compare';
import { runSummary, type MarkingResult, type MergedCriterion } from '@/domain/assistant/marking/marking';
import { extraction } from '@/domain/ai/projects/extraction';
import { rubric as canvasRubric, submission as canvasSubmission } from '@/domain/canvas/client';
import { useWorkspacePageEnv, type WorkspacePageEnv } from './env';
import { reportError, reportTo } from '@/platform/shell/report';

export const OUTSIDE_PROVIDER = 'useWorkspace must be used inside WorkspaceProvider';

/** 'changing': the file is being written, and is read once it holds still. */
export type Extraction = 'idle' | 'changing' | 'pending' | 'done' | 'failed';

export interface WorkspaceFileView extends WorkspaceFile {
  label: string;
  include: boolean;
  chars: number;
  kind: string;
  text: string;
  pages: number | null;
  truncated: boolean;
  extraction: Extraction;
  source: 'workspace';
  error?: string;
}

export interface SnapshotView {
  snapshot: WorkspaceRead['snapshots'][number];
  /** Only snapshots taken in this session have their text at hand. */
  text: string | null;
}

export interface Overlay extends WorkspaceState {
  rubric: Rubric | null;
}

export interface WorkspaceValue {
  id: string;
  root: string;
  loading: boolean;
  error: string | null;
  workspace: WorkspaceRecord | null;
  doc: WorkspaceRead | null;
  rubric: Rubric | null;
  files: WorkspaceFileView[];
  folderFiles: WorkspaceFile[];
  draft: string;
  savedDraft: string;
  snapshots: SnapshotView[];
  runs: MarkingRunEntry[];
  results: MergedCriterion[];
  lastResult: MarkingResult | null;
  marked: Comparison | null;
  overlay: Overlay;
  dirty: boolean;
  saving: boolean;
  toastText: string | null;
  toast(text: string): void;
  setDraft(text: string): void;
  patchOverlay(patch: Partial<Overlay>): void;
  addDroppedFiles(files: readonly File[]): Promise<void>;
  addPastedText(text: string): Promise<void>;
  addCanvasFile(fileId: string, title: string): Promise<void>;
  setFileLabel(rel: string, label: string): void;
  setFileInclude(rel: string, include: boolean): void;
  save(): Promise<void>;
  takeSnapshot(): Promise<void>;
  setResult(result: MarkingResult): void;
  clearResults(): void;
  saveRun(): Promise<boolean>;
  pullActualMark(): Promise<void>;
  reload(): Promise<void>;
  refreshFiles(): Promise<void>;
  markTarget: MarkTarget;
  setMarkTarget(target: MarkTarget): void;
}

const Ctx = createContext<WorkspaceValue | null>(null);

export function useWorkspace(): WorkspaceValue {
  const value = useContext(Ctx);
  if (!value) throw new Error(OUTSIDE_PROVIDER);
  return value;
}

/** Why something failed; a failure that says nothing still gets a reason. */
const message = (e: unknown) => {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : e === undefined || e === null ? '' : String(e);
  return text.trim() || 'Tessel could not write it.';
};
const pad = (n: number) => String(n).padStart(2, '0');

export function pastedName(now: Date): string {
  return `Pasted ${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} ${pad(now.getHours())}${pad(now.getMinutes())}.md`;
}

const NO_RESULTS: MergedCriterion[] = [];

const stateOf = (o: Overlay): WorkspaceState => {
  const { rubric: _unsaved, ...state } = o;
  return state;
};

interface TextInfo {
  text: string;
  kind: string;
  chars: number;
  pages: number | null;
  truncated: boolean;
  extraction: Extraction;
  error?: string;
}

type Live = { current: boolean };

/** The page's one-line notice, which clears itself after five seconds. */
function useWorkspaceToast(live: Live) {
  const [toastText, setToastText] = useState<string | null>(null);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const toast = useCallback((text: string) => {
    setToastText(text);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => live.current && setToastText(null), 5000);
  }, [live]);
  return { toastText, toast, toastTimer };
}

/** A file's size and time as the folder listing gave them: a new stamp means new contents. */
export const stampOf = (f: { size: number; mtime: number | null }) => `${f.size}:${f.mtime ?? ''}`;

const NOTHING_READ = { text: '', kind: '', chars: 0, pages: null, truncated: false };

/**
 * One file's reading. Its phase: just begun ('looking', the reader not yet
 * heard from), waiting for a file seen changing to hold still, reading, or
 * over.
 */
interface Run {
  phase: 'looking' | 'changing' | 'reading' | 'over';
  /** The file's stamp in the last listing this run followed. */
  listed: string;
  /** The stamp of the file as it held still and was read; empty before that. */
  found: string;
  stop: AbortController;
}

/**
 * The text read out of each file, read on demand and again whenever the
 * folder listing shows the file changed, so what goes to Pim is the file as
 * it is now. A file is read once it holds still: one being copied in or
 * rewritten is read when it is whole, not at every step of the writing. Only
 * the latest read of a file is taken: an older one that ends later must not
 * put back text the file no longer has.
 */
function useFileTexts(root: string, id: string, live: Live) {
  const [texts, setTexts] = useState<Record<string, TextInfo>>({});
  const runs = useRef(new Map<string, Run>());

  /** Reads the file now, or once it holds still; a wait already under way looks at the file itself. */
  const extract = useCallback(
    (rel: string, stamp: string) => {
      if (!root) return;
      const before = runs.current.get(rel);
      if (before?.phase === 'changing') {
        before.listed = stamp;
        return;
      }
      before?.stop.abort();
      // A listing that moves on before its file was even looked at shows a file being written.
      const run: Run = { phase: before?.phase === 'looking' ? 'changing' : 'looking', listed: stamp, found: '', stop: new AbortController() };
      runs.current.set(rel, run);
      const latest = () => live.current && runs.current.get(rel) === run;
      const name = rel.slice(rel.lastIndexOf('/') + 1);
      // The last text stays for Pim while the new one is read; a failure before it is no longer news.
      const show = (extraction: Extraction, unlessChanging = false) => {
        if (!latest()) return;
        setTexts((t) => {
          if (unlessChanging && t[rel]?.extraction === 'changing') return t;
          const { error: _before, ...last } = t[rel] ?? NOTHING_READ;
          return { ...t, [rel]: { ...last, extraction } };
        });
      };
      // A file seen changing a moment ago is changing still until it is found holding still.
      show(run.phase === 'changing' ? 'changing' : 'pending', true);
      const whenStill = {
        signal: run.stop.signal,
        onChanging: () => {
          run.phase = 'changing';
          show('changing');
        },
        onReading: (found: { size: number; mtime: number | null }) => {
          run.phase = 'reading';
          run.found = stampOf(found);
          show('pending');
        },
      };
      extraction()
        .extractText(`${root}/${id}/${rel}`, { whenStill })
        .then(
          (r) => {
            run.phase = 'over';
            if (!latest()) return;
            const info = r as { text: string; kind: string; pages?: number; truncated?: boolean };
            setTexts((t) => ({ ...t, [rel]: { text: info.text ?? '', kind: info.kind ?? '', chars: (info.text ?? '').length, pages: info.pages ?? null, truncated: !!info.truncated, extraction: 'done' } }));
          },
          (e: unknown) => {
            run.phase = 'over';
            if (!latest()) return;
            setTexts((t) => ({ ...t, [rel]: { ...NOTHING_READ, extraction: 'failed', error: `Could not read ${name}: ${message(e)}` } }));
          },
        );
    },
    [root, id, live],
  );

  /** Reads the file when the listing shows it as it was not last read. */
  const follow = useCallback(
    (rel: string, stamp: string) => {
      const run = runs.current.get(rel);
      if (run && (run.listed === stamp || (run.found === stamp && (run.phase === 'reading' || run.phase === 'over')))) {
        // A listing that lagged behind the read shows the file as it was read: nothing new.
        run.listed = stamp;
        return;
      }
      extract(rel, stamp);
    },
    [extract],
  );

  // Waits end with the page: a file still changing after it is closed is nobody's business.
  useEffect(() => {
    const all = runs.current;
    return () => {
      for (const r of all.values()) r.stop.abort();
    };
  }, []);
  return { texts, extract, follow };
}

/** Watches the folder: files saved from Word or the file manager show up on their own. */
function useFolderWatch(root: string, id: string, refreshFiles: () => Promise<void>, pageEnv: WorkspacePageEnv) {
  useEffect(() => {
    if (!root) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stop: (() => Promise<void>) | null = null;
    let gone = false;
    const later = () => {
      clearTimeout(timer);
      timer = setTimeout(() => void refreshFiles(), 250);
    };
    pageEnv
      .watch(id, later)
      .then((s) => (gone ? void s().catch(reportTo('stopping the workspace watch')) : (stop = s)))
      .catch(reportTo('watching the workspace folder'));
    window.addEventListener('focus', later);
    return () => {
      gone = true;
      clearTimeout(timer);
      window.removeEventListener('focus', later);
      void stop?.().catch(reportTo('stopping the workspace watch'));
    };
  }, [root, id, refreshFiles, pageEnv]);
}

/** The files the student sees, each with what was read out of it; included files are read as soon as they are known. */
function useFileViews(
  folderFiles: WorkspaceFile[],
  overlay: Overlay,
  texts: Record<string, TextInfo>,
  follow: (rel: string, stamp: string) => void,
) {
  const shown = useMemo(() => studentFiles(folderFiles, stateOf(overlay)), [folderFiles, overlay]);

  // Included files are read as soon as they are known, and again each time the listing shows them changed.
  useEffect(() => {
    for (const f of shown) if (f.include) follow(f.rel, stampOf(f));
  }, [shown, follow]);

  const files: WorkspaceFileView[] = useMemo(
    () =>
      shown.map((f) => {
        const t = texts[f.rel];
        return {
          ...f,
          chars: t?.chars ?? 0,
          kind: t?.kind ?? '',
          text: t?.text ?? '',
          pages: t?.pages ?? null,
          truncated: t?.truncated ?? false,
          extraction: t?.extraction ?? 'idle',
          source: 'workspace' as const,
          ...(t?.error ? { error: t.error } : {}),
        };
      }),
    [shown, texts],
  );
  return files;
}

/** Adding files to files/: dropped, pasted as text, or downloaded from Canvas. */
function useFileAdding(id: string, root: string, toast: (text: string) => void, refreshFiles: () => Promise<void>, pageEnv: WorkspacePageEnv) {
  const addDroppedFiles = useCallback(
    async (list: readonly File[]) => {
      const added: string[] = [];
      for (const file of list) {
        try {
          const bytes = new Uint8Array(await file.arrayBuffer());
          added.push((await addFile(id, file.name, bytes)).rel);
        } catch (e) {
          toast(`Could not add ${file.name}: ${message(e)}`);
        }
      }
      if (added.length === 1) toast(`Added ${id}/${added[0]}`);
      else if (added.length > 1) toast(`Added ${added.length} files to files/`);
      if (added.length) await refreshFiles();
    },
    [id, toast, refreshFiles],
  );

  const addPastedText = useCallback(
    async (text: string) => {
      const name = pastedName(new Date(pageEnv.now()));
      try {
        const r = await addFile(id, name, new TextEncoder().encode(text));
        toast(`Added ${id}/${r.rel}`);
        await refreshFiles();
      } catch (e) {
        toast(`Could not add ${name}: ${message(e)}`);
      }
    },
    [id, toast, refreshFiles, pageEnv],
  );

  const addCanvasFile = useCallback(
    async (fileId: string, title: string) => {
      try {
        const r = await downloadCanvasFile(id, fileId, title);
        toast(`Added ${root && r.path.startsWith(`${root}/`) ? r.path.slice(root.length + 1) : r.path}`);
        await refreshFiles();
      } catch (e) {
        toast(`Could not add ${title}: ${message(e)}`);
      }
    },
    [id, root, toast, refreshFiles],
  );
  return { addDroppedFiles, addPastedText, addCanvasFile };
}

/** Saves the last marking run once, and takes the saved runs up again. */
function useSaveRun(id: string, doc: WorkspaceRead | null, draft: string, lastResult: MarkingResult | null, toast: (text: string) => void, setDoc: Dispatch<SetStateAction<WorkspaceRead | null>>, live: Live) {
  const [savedResult, setSavedResult] = useState<MarkingResult | null>(null);
  const saveRun = useCallback(async (): Promise<boolean> => {
    const result = lastResult;
    if (!result || !doc) return false;
    // The same estimate is written once: a second press would only make a duplicate run.
    if (savedResult === result) return false;
    const summary = runSummary(result);
    try {
      const r = await saveMarkingRun(id, {
        total: summary.estimatedTotal,
        outOf: summary.totalPoints,
        band: summary.band,
        model: result.model,
        draftWords: draft.split(/\s+/).filter(Boolean).length,
        criteria: result.criteria.map((c) => ({
          id: c.id,
          criterion: c.name,
          band: c.level,
          points: c.median,
          outOf: c.outOf,
          evidence: c.evidence.filter((e) => e.verified).map((e) => e.quote),
          missing: c.missing,
          fix: c.nextLevel,
        })),
        priorities: summary.priorities,
      });
      setSavedResult(result);
      toast(`Run saved to ${r.path}`);
      const read = await readWorkspace(id).catch(() => null);
      if (read && live.current) setDoc((d) => (d ? { ...d, markingRuns: read.markingRuns } : d));
      return true;
    } catch (e) {
      toast(`Could not save the run: ${message(e)}`);
      return false;
    }
  }, [lastResult, savedResult, doc, id, draft, toast, live, setDoc]);
  return saveRun;
}

/** Reads the released Canvas mark and compares it with the rubric and the latest run. */
function useActualMark(doc: WorkspaceRead | null, rubric: Rubric | null, toast: (text: string) => void) {
  const [marked, setMarked] = useState<Comparison | null>(null);
  const pullActualMark = useCallback(async () => {
    const ws = doc?.workspace;
    let course = ws?.canvasCourseId ?? '';
    let assignment = ws?.canvasAssignmentId ?? '';
    const pair = /^(\d+):(\d+)$/.exec(assignment);
    if (pair) [course, assignment] = [pair[1], pair[2]];
    if (!ws || !course || !assignment) {
      toast('This workspace is not linked to a Canvas assignment');
      return;
    }
    if (!rubric) return;
    try {
      const sub = await canvasSubmission(course, assignment);
      const latest = doc?.markingRuns[0];
      const predicted = latest ? latest.criteria.map((c) => ({ id: c.id, name: c.name, points: c.points, band: c.band })) : [];
      if (sub.rubricAssessment.length === 0 && sub.score === null) {
        setMarked(null);
        toast('Canvas has no mark for this yet');
        return;
      }
      // Canvas keys its marks by its own criterion ids; a rubric set up here has others, so those go by name.
      const ours = new Set(rubric.criteria.map((c) => c.id));
      const names = new Map<string, string>();
      if (sub.rubricAssessment.some((r) => !ours.has(r.criterionId))) {
        const theirs = await canvasRubric(course, assignment).catch(() => null);
        for (const c of theirs?.rubric ?? []) names.set(c.id, c.description);
      }
      const rows = sub.rubricAssessment.map((r) => ({
        criterionId: ours.has(r.criterionId) ? r.criterionId : (names.get(r.criterionId) ?? r.criterionId),
        points: r.points,
        ratingId: r.ratingId,
        comments: r.comments,
      }));
      setMarked(compareRubric(rubric, rows, predicted, { submission: { workflow_state: sub.workflowState, graded_at: sub.gradedAt, score: sub.score, grade: sub.grade } }));
      toast('Canvas mark loaded');
    } catch (e) {
      toast(`Could not read the Canvas mark: ${message(e)}`);
    }
  }, [doc, rubric, toast]);
  return { marked, pullActualMark };
}

interface DraftSaving {
  id: string;
  doc: WorkspaceRead | null;
  draft: string;
  savedDraft: string;
  overlay: Overlay;
  stateText: string;
  savedState: string;
  toast: (text: string) => void;
  live: Live;
  setSavedDraft: (draft: string) => void;
  setSavedState: (state: string) => void;
  setOverlay: Dispatch<SetStateAction<Overlay>>;
  setDoc: Dispatch<SetStateAction<WorkspaceRead | null>>;
  setSessionSnapshots: Dispatch<SetStateAction<Record<string, string>>>;
}

/** Saving the draft, the rubric and the workspace state together, and snapshotting the draft. */
function useDraftSaving({ id, doc, draft, savedDraft, overlay, stateText, savedState, toast, live, setSavedDraft, setSavedState, setOverlay, setDoc, setSessionSnapshots }: DraftSaving) {
  const [saving, setSaving] = useState(false);
  const save = useCallback(async () => {
    if (!doc) return;
    const draftChanged = draft !== savedDraft;
    const rubric = overlay.rubric;
    const stateChanged = stateText !== savedState;
    if (!draftChanged && !rubric && !stateChanged) {
      toast('Nothing to save');
      return;
    }
    setSaving(true);
    const written: string[] = [];
    try {
      if (draftChanged) {
        const r = await saveDraft(id, draft);
        written.push(r.path);
        setSavedDraft(draft);
        if (r.snapshot) setSessionSnapshots((s) => ({ ...s, [r.snapshot!.slice(id.length + 1)]: savedDraft }));
      }
      if (rubric) {
        const r = await saveRubric(id, rubric);
        if (r.changed) written.push(r.path);
        setOverlay((o) => ({ ...o, rubric: null }));
        setDoc((d) => (d ? { ...d, rubric, workspace: { ...d.workspace, hasRubric: rubric.criteria.length > 0 } } : d));
      }
      if (stateChanged) {
        await saveState(id, stateOf(overlay));
        written.push(`${id}/_workspace.json`);
        setSavedState(stateText);
      }
      if (written.length === 0) toast('Nothing to save');
      else if (written.length === 1) toast(`Saved to ${written[0]}`);
      else toast(`Saved ${written.length} files in ${id}`);
      if (draftChanged) {
        const read = await readWorkspace(id).catch(() => null);
        if (read && live.current) setDoc((d) => (d ? { ...d, snapshots: read.snapshots } : d));
      }
    } catch (e) {
      toast(`Could not save: ${message(e)}`);
    } finally {
      if (live.current) setSaving(false);
    }
  }, [doc, draft, savedDraft, overlay, stateText, savedState, id, toast, live, setDoc, setOverlay, setSavedDraft, setSavedState, setSessionSnapshots]);

  const takeSnapshot = useCallback(async () => {
    try {
      const snaps: Record<string, string> = {};
      if (draft !== savedDraft) {
        const first = await saveDraft(id, draft);
        if (first.snapshot) snaps[first.snapshot.slice(id.length + 1)] = savedDraft;
        setSavedDraft(draft);
      }
      const r = await writeSnapshot(id);
      const read = await readWorkspace(id);
      if (!live.current) return;
      setSessionSnapshots((s) => ({ ...s, ...snaps, [r.path.slice(id.length + 1)]: draft }));
      setDoc((d) => (d ? { ...d, snapshots: read.snapshots } : d));
      toast(`Snapshot saved to ${r.path}`);
    } catch (e) {
      toast(`Could not snapshot: ${message(e)}`);
    }
  }, [draft, savedDraft, id, toast, live, setDoc, setSavedDraft, setSessionSnapshots]);
  return { saving, save, takeSnapshot };
}

export function WorkspaceProvider({ id, children }: { id: string; children: ReactNode }) {
  const pageEnv = useWorkspacePageEnv();
  const [root, setRoot] = useState('');
  const [doc, setDoc] = useState<WorkspaceRead | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [draft, setDraftText] = useState('');
  const [savedDraft, setSavedDraft] = useState('');
  const [overlay, setOverlay] = useState<Overlay>({ v: 1, include: {}, labels: {}, self: {}, markTarget: null, submission: '', deliverables: [], outline: [], brainstorm: '', tasks: [], rubric: null });
  const [savedState, setSavedState] = useState('');
  const [folderFiles, setFolderFiles] = useState<WorkspaceFile[]>([]);
  const [sessionSnapshots, setSessionSnapshots] = useState<Record<string, string>>({});
  const [lastResult, setLastResult] = useState<MarkingResult | null>(null);
  const live = useRef(true);
  const { toastText, toast, toastTimer } = useWorkspaceToast(live);
  const { texts, extract, follow } = useFileTexts(root, id, live);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const where = await workspaceFolder(id);
      const read = await readWorkspace(id);
      if (!live.current) return;
      setRoot(where.root);
      setDoc(read);
      setDraftText(read.draft);
      setSavedDraft(read.draft);
      setOverlay({ ...read.state, rubric: null });
      setSavedState(writeState(read.state));
      setFolderFiles(read.folderFiles);
      setError(null);
    } catch (e) {
      if (live.current) setError(message(e));
    } finally {
      if (live.current) setLoading(false);
    }
  }, [id]);

  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
      // The timer to clear is the latest one set, not the one at mount.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      clearTimeout(toastTimer.current);
    };
  }, [load, live, toastTimer]);

  const refreshFiles = useCallback(async () => {
    if (!root) return;
    try {
      const all = await walkFiles(root, id);
      if (live.current) setFolderFiles(all);
    } catch (error) {
      // The last good list stays: a folder being moved mid-walk is not worth an alert.
      reportError('listing the workspace folder', error);
    }
  }, [root, id]);

  useFolderWatch(root, id, refreshFiles, pageEnv);

  const files = useFileViews(folderFiles, overlay, texts, follow);

  const stateText = writeState(stateOf(overlay));
  const dirty = draft !== savedDraft || overlay.rubric !== null || stateText !== savedState;

  const patchOverlay = useCallback((patch: Partial<Overlay>) => setOverlay((o) => ({ ...o, ...patch })), []);

  const setFileInclude = useCallback(
    (rel: string, include: boolean) => {
      setOverlay((o) => ({ ...o, include: { ...o.include, [rel]: include } }));
      const t = texts[rel];
      const file = folderFiles.find((f) => f.rel === rel);
      if (include && file && (!t || t.extraction === 'failed' || t.extraction === 'idle')) extract(rel, stampOf(file));
    },
    [texts, extract, folderFiles],
  );

  const setFileLabel = useCallback((rel: string, label: string) => {
    setOverlay((o) => ({ ...o, labels: { ...o.labels, [rel]: label.slice(0, 40) } }));
  }, []);

  const { saving, save, takeSnapshot } = useDraftSaving({ id, doc, draft, savedDraft, overlay, stateText, savedState, toast, live, setSavedDraft, setSavedState, setOverlay, setDoc, setSessionSnapshots });

  const { addDroppedFiles, addPastedText, addCanvasFile } = useFileAdding(id, root, toast, refreshFiles, pageEnv);

  const setResult = useCallback((result: MarkingResult) => setLastResult(result), []);
  const clearResults = useCallback(() => setLastResult(null), []);

  const saveRun = useSaveRun(id, doc, draft, lastResult, toast, setDoc, live);

  const rubric = overlay.rubric ?? doc?.rubric ?? null;

  const { marked, pullActualMark } = useActualMark(doc, rubric, toast);

  const sessionSnapshotList: SnapshotView[] = useMemo(
    () => (doc?.snapshots ?? []).map((s) => ({ snapshot: s, text: sessionSnapshots[s.rel] ?? null })),
    [doc, sessionSnapshots],
  );

  const value: WorkspaceValue = {
    id,
    root,
    loading,
    error,
    workspace: doc?.workspace ?? null,
    doc,
    rubric,
    files,
    folderFiles,
    draft,
    savedDraft,
    snapshots: sessionSnapshotList,
    runs: doc?.markingRuns ?? [],
    results: lastResult?.criteria ?? NO_RESULTS,
    lastResult,
    marked,
    overlay,
    dirty,
    saving,
    toastText,
    toast,
    setDraft: setDraftText,
    patchOverlay,
    addDroppedFiles,
    addPastedText,
    addCanvasFile,
    setFileLabel,
    setFileInclude,
    save,
    takeSnapshot,
    setResult,
    clearResults,
    saveRun,
    pullActualMark,
    reload: load,
    refreshFiles,
    markTarget: overlay.markTarget,
    setMarkTarget: (target) => patchOverlay({ markTarget: target }),
  };
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}
