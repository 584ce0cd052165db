// "/units/:code/files" and "/units/:code/file": the unit's course-site modules
// as a tree, their files downloaded into the notes folder and opened in the
// document viewer.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Link, useNavigate, useParams, useSearchParams } from 'react-router';
import { Badge, BusyButton, Button, Card, EmptyState, PageHeader, SectionHeader, Skeleton, platformText } from '@/ui';
import { useOnBand } from '@/ui/theme';
import { routes, withQuery } from '@/platform/routes/routes';
import { download, moduleTree, readManifest, type ModuleItem, type ModuleRecord, type ModuleTree } from '@/domain/canvas';
import { useStudyData, type Unit } from '@/domain/study';
import { teachingWeek } from '@/domain/semester';
import { DocumentViewer } from '@/parts/document-viewer/DocumentViewer';
import { MaterialRow } from '@/parts/document-viewer/companions';
import { HubHeader, UnitGuard } from './UnitHub';
import { KIND_FOLDER, filesFooter, filesMeta, plural, downloadKind, itemFileIds, itemSession, itemTypeLabel, routeUnitCode, unitFilePath } from '@/domain/units/rules';
import { messageOf, useCanvasToken } from './useUnitData';
import { useNewFileIds } from './newFiles';

export const unitFile = (code: string, path: string) => withQuery(`/units/${code.toUpperCase()}/file`, [['path', path]]);

type Load = { state: 'loading' } | { state: 'error'; error: string } | { state: 'ready'; tree: ModuleTree | null };

/** File id → notes-folder path: the materials index's entries of this unit, plus what this page downloaded. */
function useDownloaded(code: string, attempt: number) {
  const [index, setIndex] = useState<Record<string, string>>({});
  const [mine, setMine] = useState<Record<string, string>>({});
  useEffect(() => {
    let live = true;
    readManifest().then(
      (m) => {
        const out: Record<string, string> = {};
        for (const e of Object.values(m.files)) if (e.unit === code && !e.path.startsWith('/')) out[e.fileId] = e.path;
        if (live) setIndex(out);
      },
      () => live && setIndex({}),
    );
    return () => {
      live = false;
    };
  }, [code, attempt]);
  const all = useMemo(() => ({ ...index, ...mine }), [index, mine]);
  const add = useCallback((entries: Record<string, string>) => setMine((m) => ({ ...m, ...entries })), []);
  return { all, add };
}

function ItemRow({ code, item, module, downloaded, isNew, busy, onDownload }: { code: string; item: ModuleItem; module: ModuleRecord; downloaded: Record<string, string>; isNew: boolean; busy: boolean; onDownload: () => void }) {
  const navigate = useNavigate();
  if (item.type === 'SubHeader') return <li className="pt-2 text-label text-[var(--text-3)]">{item.title}</li>;
  const ids = itemFileIds(item);
  const path = ids.map((id) => downloaded[id]).find(Boolean) ?? (item.contentId ? downloaded[`content:${item.contentId}`] : undefined);
  const session = itemSession(item, module);
  let type = itemTypeLabel(item.type);
  if (item.type === 'Page' && item.fileIds.length > 0) type += `, ${item.fileIds.length} attached`;
  if (path) type += platformText(', on this Mac');
  const title = (
    <span className="flex min-w-0 items-center gap-2">
      {path ? (
        <Link to={unitFile(code, path)} className="truncate text-body text-[var(--ink)] hover:underline">
          {item.title}
        </Link>
      ) : (
        <span className="truncate text-body text-[var(--ink)]">{item.title}</span>
      )}
      {isNew && !path && <Badge variant="action">New</Badge>}
    </span>
  );
  return (
    <MaterialRow
      data-item={item.id}
      className="border-t border-[var(--line)] py-2 pl-4"
      title={title}
      type={type}
      action={
        <>
          {path ? (
            <Button size="xs" variant="secondary" onClick={() => navigate(unitFile(code, path))}>
              Open
            </Button>
          ) : (
            ids.length > 0 && (
              <BusyButton size="xs" variant="secondary" busy={busy} busyLabel="Saving" onClick={onDownload}>
                Download
              </BusyButton>
            )
          )}
          <Button size="xs" variant="ghost" onClick={() => navigate(session.week !== null ? routes.unitWeeks(code, session.week, session.stream) : routes.unitWeeks(code))}>
            Start a session
          </Button>
        </>
      }
    />
  );
}

function Files({ code, unit }: { code: string; unit: Unit }) {
  const { toast } = useStudyData();
  const token = useCanvasToken();
  const [attempt, setAttempt] = useState(0);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [busy, setBusy] = useState<string | null>(null);
  const [downloadedHere, setDownloadedHere] = useState<Set<string>>(new Set());
  const newIds = useNewFileIds(code);
  const { all: downloaded, add } = useDownloaded(code, attempt);
  const tw = teachingWeek(new Date());
  const current = typeof tw === 'number' ? tw : null;

  useEffect(() => {
    if (token === null) return;
    if (!token) {
      setLoad({ state: 'ready', tree: null });
      return;
    }
    let live = true;
    setLoad({ state: 'loading' });
    moduleTree(code, { pageFiles: true, force: attempt > 0 }).then(
      (tree) => {
        if (!live) return;
        setLoad({ state: 'ready', tree });
        setOpen(Object.fromEntries(tree.modules.filter((m) => m.week !== null && m.week === current).map((m) => [m.id, true])));
      },
      (error) => live && setLoad({ state: 'error', error: messageOf(error) }),
    );
    return () => {
      live = false;
    };
  }, [code, token, attempt, current]);

  const save = async (item: ModuleItem, module: ModuleRecord) => {
    const ids = itemFileIds(item);
    if (ids.length === 0) {
      toast('Nothing to download on this item.');
      return;
    }
    setBusy(item.id);
    const kind = KIND_FOLDER[downloadKind(item.title, module)];
    try {
      const got: Record<string, string> = {};
      let first: string | null = null;
      for (const id of ids) {
        const d = await download(id, code, kind);
        got[id] = d.relativePath;
        first ??= d.relativePath;
      }
      if (item.contentId && first) got[`content:${item.contentId}`] = first;
      add(got);
      setDownloadedHere((s) => new Set([...s, ...ids]));
      toast(ids.length === 1 ? `Saved to ${first}` : `Saved ${ids.length} files in ${code}`);
    } catch (error) {
      toast(`Download failed: ${messageOf(error)}. Check your connection, then try again.`);
    } finally {
      setBusy(null);
    }
  };

  const tree = load.state === 'ready' ? load.tree : null;
  const modules = tree?.modules ?? [];
  const itemCount = modules.reduce((n, m) => n + m.items.filter((i) => i.type !== 'SubHeader').length, 0);
  const isNew = (item: ModuleItem) => itemFileIds(item).some((id) => newIds.has(id) && !downloaded[id] && !downloadedHere.has(id));
  const footer = filesFooter(!!token, modules, newIds, (id) => !!downloaded[id] || downloadedHere.has(id));

  let body;
  if (load.state === 'loading' || token === null) body = [0, 1, 2, 3, 4].map((i) => <Skeleton key={i} className="h-8" />);
  else if (load.state === 'error')
    body = (
      <EmptyState
        title="The files did not load"
        body={load.error}
        action={
          <Button size="sm" onClick={() => setAttempt((n) => n + 1)}>
            Retry
          </Button>
        }
      />
    );
  else if (modules.length === 0)
    body = token ? (
      <EmptyState title="No modules yet" body="Modules appear here as Canvas publishes them for this unit." />
    ) : (
      <EmptyState title="Canvas is not connected" body="Connect Canvas in Settings to see this unit's files." />
    );
  else
    body = (
      <ul className="flex flex-col">
        {modules.map((m) => {
          const shown = !!open[m.id];
          const fresh = m.items.filter(isNew).length;
          const count = m.items.filter((i) => i.type !== 'SubHeader').length;
          return (
            <li key={m.id} className="flex flex-col border-t border-[var(--line)]">
              <button type="button" aria-expanded={shown} onClick={() => setOpen((o) => ({ ...o, [m.id]: !shown }))} className="flex items-center gap-2 py-2 text-left">
                <span className="flex-1 text-body text-[var(--ink)]">{m.name}</span>
                {m.week !== null && m.week === current && <Badge variant="action">This week</Badge>}
                {fresh > 0 && <Badge variant="action">{`${fresh} new`}</Badge>}
                <span className="text-small tabular-nums text-[var(--text-3)]">{plural(count, 'item')}</span>
              </button>
              {shown && (
                <ul className="flex flex-col pb-2">
                  {m.items.length === 0 ? (
                    <li className="pl-4 text-small text-[var(--text-2)]">Nothing in this module yet.</li>
                  ) : (
                    m.items.map((item) => (
                      <ItemRow key={item.id} code={code} item={item} module={m} downloaded={downloaded} isNew={isNew(item)} busy={busy === item.id} onDownload={() => void save(item, m)} />
                    ))
                  )}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    );

  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <HubHeader code={code} unit={unit} section="files" />
      <Card className="flex flex-col gap-2" aria-label="Canvas files">
        <SectionHeader title="Canvas files" meta={filesMeta(modules.length, itemCount)} />
        {body}
        <p className="pt-2 text-small text-[var(--text-3)]">{footer}</p>
      </Card>
    </div>
  );
}

export function FilesPage() {
  return <UnitGuard>{(code, unit) => <Files key={code} code={code} unit={unit} />}</UnitGuard>;
}

export function FilePage() {
  const { code: raw } = useParams();
  const [params] = useSearchParams();
  const onBand = useOnBand();
  const code = routeUnitCode(raw) ?? '';
  const path = code ? unitFilePath(params.get('path'), code) : null;
  const name = path ? path.slice(path.lastIndexOf('/') + 1) : 'File';
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader
        onBand={onBand}
        crumb={
          <>
            <Link to={routes.units()} className="hover:underline">
              Units
            </Link>
            {' / '}
            <Link to={routes.unitFiles(code)} className="hover:underline">
              {code}
            </Link>
          </>
        }
        title={name}
        meta={path ?? undefined}
        actions={
          <Link to={routes.unitFiles(code)} className="text-small text-[var(--link)] hover:underline">
            Back to files
          </Link>
        }
      />
      {path ? (
        <Card tier="standard">
          <DocumentViewer source={{ name, path }} />
        </Card>
      ) : (
        <Card tier="standard" className="flex max-w-[40rem] flex-col gap-1" aria-label="File">
          <h2 className="text-section text-[var(--ink)]">File</h2>
          <p className="text-body text-[var(--ink)]">That file cannot be opened here</p>
          <p className="text-body text-[var(--text-2)]">Only files downloaded into this unit's own folder open in Tessel.</p>
        </Card>
      )}
    </div>
  );
}
