// The week session at "/units/:code/weeks/:week?stream=lecture|tutorial":
// the page's inputs gathered from the week session store, the Canvas
// materials of that week, the materials index and the notes folder.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Navigate, useNavigate, useParams, useSearchParams } from 'react-router';
import { canvasEnv, download as downloadFile, modulesOfWeek, moduleTree, readManifest, type Manifest, type ModuleTree } from '@/domain/canvas';
import { useAssistantOpen } from '@/domain/assistant/AssistantOpen';
import { usePolicy } from '@/domain/ai/policy/aiPolicy';
import { sessionFolder } from '@/domain/notes';
import { openHttpsLink } from '@/parts/document-viewer/companions';
import { isDesktop } from '@/platform/shell/core';
import { readSettings } from '@/platform/settings/settingsAccess';
import { isStream, isUnitCode, routes, teachingWeek, unitWeeks } from '@/platform/routes/routes';
import { NOT_SAVED, useStudyData } from '@/domain/study';
import { classifyItem, emptyRecord, isDownloadable, itemFileId, streamFolder, type DocRef, type SessionKind } from '@/domain/sessions/records';
import { useWeekSession, useWeekSessionsLoaded, weekSessions, type SessionFields } from '@/domain/sessions/sessionStore';
import { Skeleton } from '@/ui';
import { SessionPage, type MaterialsState, type WeekItem } from './SessionPage';

/** The items of the week's modules, as the session page lists them. */
export function weekItems(tree: ModuleTree | null, week: number): WeekItem[] {
  if (!tree) return [];
  return modulesOfWeek(tree, week).flatMap((m) =>
    m.items.map((i) => ({ id: i.id, type: i.type, title: i.title, contentId: i.contentId, embeddedFileIds: i.fileIds, externalUrl: i.externalUrl })),
  );
}

/**
 * The best downloaded material of the week for the stream: 2 for a file in
 * the stream's own folder, 1 more when its title reads as the stream's kind;
 * the first one wins a tie.
 */
export function suggestedDocument(unit: string, kind: SessionKind, items: readonly WeekItem[], manifest: Manifest): DocRef | null {
  let best: { score: number; doc: DocRef } | null = null;
  for (const item of items) {
    if (!isDownloadable(item)) continue;
    const ids = item.type === 'File' ? [itemFileId(item)] : (item.embeddedFileIds ?? []);
    for (const id of ids) {
      if (!id) continue;
      const entry = manifest.files[`${unit}:${id}`];
      if (!entry || entry.path.startsWith('/')) continue;
      let score = entry.kind === streamFolder(kind) ? 2 : 0;
      if (classifyItem(item.title) === (kind === 'lecture' ? 'slides' : 'questions')) score += 1;
      if (!best || score > best.score) best = { score, doc: { name: entry.name, path: entry.path } };
    }
  }
  return best?.doc ?? null;
}

interface Materials {
  state: MaterialsState;
  tree: ModuleTree | null;
  manifest: Manifest;
}

const EMPTY_MANIFEST: Manifest = { version: 1, files: {} };

function useMaterials(unit: string): Materials {
  const [materials, setMaterials] = useState<Materials>({ state: 'loading', tree: null, manifest: EMPTY_MANIFEST });
  useEffect(() => {
    let live = true;
    setMaterials({ state: 'loading', tree: null, manifest: EMPTY_MANIFEST });
    void (async () => {
      const manifest = isDesktop() ? await readManifest().catch(() => EMPTY_MANIFEST) : EMPTY_MANIFEST;
      const token = isDesktop() && (await canvasEnv().tokenStored().catch(() => false));
      if (!token) {
        if (live) setMaterials({ state: 'off', tree: null, manifest });
        return;
      }
      try {
        const tree = await moduleTree(unit);
        if (live) setMaterials({ state: 'ready', tree, manifest });
      } catch {
        if (live) setMaterials({ state: 'error', tree: null, manifest });
      }
    })();
    return () => {
      live = false;
    };
  }, [unit]);
  return materials;
}

function useModulePage(courseId: string | null): string | null {
  const [base, setBase] = useState<string | null>(null);
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    void readSettings().then(
      (s) => live && setBase(typeof s.canvasBaseUrl === 'string' ? s.canvasBaseUrl : null),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (!base || !courseId) return null;
  return `${base.replace(/\/+$/, '')}/courses/${courseId}/modules`;
}

function WeekSession({ unit, week, kind }: { unit: string; week: number; kind: SessionKind }) {
  const navigate = useNavigate();
  const study = useStudyData();
  const policy = usePolicy();
  const { openAssistant } = useAssistantOpen();
  const stored = useWeekSession(unit, kind, week);
  const record = stored ?? emptyRecord(unit, kind, week);
  const materials = useMaterials(unit);
  const items = useMemo(() => weekItems(materials.tree, week), [materials.tree, week]);
  const suggested = useMemo(() => suggestedDocument(unit, kind, items, materials.manifest), [unit, kind, items, materials.manifest]);
  const courseId = study.units.find((u) => u.code === unit)?.courseId ?? null;
  const modulePage = useModulePage(courseId);
  const { toast } = study;

  // Said once while patches keep failing; the header keeps saying the changes are unsaved.
  const failing = useRef(false);
  const patch = useCallback(
    async (fields: SessionFields) => {
      const kept = await weekSessions.patch(unit, kind, week, fields);
      if (!kept && !failing.current) toast(NOT_SAVED);
      failing.current = !kept;
      return kept;
    },
    [unit, kind, week, toast],
  );
  const makeFolder = useCallback(async () => {
    try {
      return (await sessionFolder(unit, kind, week)).path;
    } catch (error) {
      toast(`Session folder not created: ${error instanceof Error ? error.message : String(error)}`);
      return null;
    }
  }, [unit, kind, week, toast]);
  const download = useCallback(
    async (item: WeekItem): Promise<DocRef | null> => {
      try {
        const got = await downloadFile(itemFileId(item), unit, streamFolder(kind));
        toast(`Saved to ${got.relativePath}`);
        // The file's own name, so the viewer can tell what kind of file it is.
        return { name: got.name, path: got.relativePath };
      } catch (error) {
        toast(`Download failed: ${error instanceof Error ? error.message : String(error)}`);
        return null;
      }
    },
    [unit, kind, toast],
  );

  return (
    <SessionPage
      unit={unit}
      week={week}
      kind={kind}
      record={record}
      suggested={suggested}
      items={items}
      materials={materials.state}
      mayGenerate={!policy.unitsOff.includes(unit)}
      onBack={() => navigate(unitWeeks(unit))}
      download={download}
      patch={patch}
      makeFolder={makeFolder}
      modulePage={modulePage}
      openAssistant={openAssistant}
      openExternal={(url) => void openHttpsLink(url).then((opened) => opened || toast('That link could not be opened'))}
      toast={toast}
    />
  );
}

/** The page starts from the stored record, so it waits until the sessions are read. */
function WhenSessionsRead({ children }: { children: ReactNode }) {
  const loaded = useWeekSessionsLoaded();
  if (loaded) return children;
  return (
    <div className="flex flex-col gap-3" aria-busy="true">
      <Skeleton className="h-8 w-2/3" />
      <Skeleton className="h-64 w-full" />
    </div>
  );
}

/** A week's session page; an address that names no unit, week and stream goes to the units list. */
export default function WeekSessionRoute() {
  const { code, week } = useParams();
  const [params] = useSearchParams();
  const stream = params.get('stream');
  const n = teachingWeek(week);
  if (!isUnitCode(code) || n === null || !isStream(stream)) return <Navigate to={routes.units()} replace />;
  return (
    <WhenSessionsRead>
      <WeekSession key={`${code.toUpperCase()}|${stream}|${n}`} unit={code.toUpperCase()} week={n} kind={stream} />
    </WhenSessionsRead>
  );
}
