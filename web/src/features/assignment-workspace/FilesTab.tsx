// The Files tab: everything in the workspace folder, what is sent to Pim,
// the draft editor, files pulled from the unit's Canvas modules, and the
// estimate of what Pim sees.
import { useEffect, useMemo, useState } from 'react';
import { Button, OnOffSwitch } from '@/ui';
import { useFileDrop } from '@/ui/useFileDrop';
import { platformText } from '@/platform/platformWords';
import { downloadedIds, fileList, moduleTree } from '@/domain/canvas/materials';
import { useWorkspace } from './WorkspaceProvider';
import { useWorkspacePageEnv } from './env';
import { canMark, fileOrder, kindLabel, OPENS_IN_APP, sizeText, timeText } from '@/parts/assignment/format';
import { DraftEditor } from './DraftEditor';
import { useContextEstimate } from './workspaceHooks';
import { pagesLabel } from '@/domain/assistant/scope/scope';

const ALWAYS = new Set(['draft.md', 'brief.md', 'rubric.md']);

export const FOLDER_NOTE =
  platformText('Drop or paste anything here and it is copied into files/. Files you save into this folder from Word or the Finder appear on their own. Nothing here is ever deleted or overwritten.');

export function FilesTab({ onOpenDraft: _unused }: { onOpenDraft?: () => void }) {
  const ws = useWorkspace();
  const pageEnv = useWorkspacePageEnv();
  const [editing, setEditing] = useState(false);
  const drop = useFileDrop((files) => void ws.addDroppedFiles(files));
  const estimate = useContextEstimate();
  const byRel = useMemo(() => new Map(ws.files.map((f) => [f.rel, f])), [ws.files]);
  const rows = useMemo(() => [...ws.folderFiles].sort((a, b) => fileOrder(a.rel, b.rel)), [ws.folderFiles]);
  const sent = ws.files.filter((f) => f.include).length + rows.filter((r) => ALWAYS.has(r.rel)).length;
  const target = ws.markTarget;
  const targetName = target?.kind === 'file' ? target.rel.slice(target.rel.lastIndexOf('/') + 1) : null;

  const open = (rel: string) => {
    if (rel === 'draft.md') {
      setEditing(true);
      return;
    }
    void pageEnv
      .reveal(`${ws.id}/${rel}`, 'open')
      .catch((e: unknown) => ws.toast(e instanceof Error ? e.message : String(e)));
  };

  return (
    <div
      className="relative flex flex-col gap-4"
      {...drop.handlers}
    >
      {drop.dragging && <div className="absolute inset-0 z-10 flex items-center justify-center rounded-[var(--radius)] border-2 border-dashed bg-[var(--surface-2)]">Drop to copy into files/</div>}
      {editing && <DraftEditor onClose={() => setEditing(false)} />}
      {targetName && (
        <p className="text-small">
          {`Mark my work marks ${targetName}.`}{' '}
          <Button size="xs" variant="ghost" onClick={() => ws.setMarkTarget({ kind: 'draft' })}>
            Use draft.md instead
          </Button>
        </p>
      )}
      <section aria-label="Files">
        <h2 className="text-heading">Files</h2>
        <p className="text-small text-[var(--text-2)]">{`${rows.length} in the folder, ${sent} sent to Pim`}</p>
        {rows.length === 0 ? (
          <div className="py-4">
            <p className="text-body-strong">Nothing in this folder yet</p>
            <p className="text-small text-[var(--text-2)]">Drop the brief, readings, data or your own draft here, or add a file from this unit's Canvas modules below.</p>
          </div>
        ) : (
          // Fixed columns: a file's reading ("Reading" turning into its character
          // count) must not widen a column and move the buttons under the pointer.
          <table className="w-full table-fixed text-small">
            <colgroup>
              <col />
              <col className="w-24" />
              <col className="w-[4.5rem]" />
              <col className="w-32" />
              <col className="w-20" />
              <col className="w-60" />
            </colgroup>
            <thead>
              <tr className="text-left text-[var(--text-3)]">
                <th>Name</th>
                <th>Kind</th>
                <th>Size</th>
                <th>Modified</th>
                <th>Send</th>
                <th>Actions</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => {
                const f = byRel.get(r.rel);
                const isTarget = (target?.kind === 'file' && target.rel === r.rel) || (r.rel === 'draft.md' && (!target || target.kind === 'draft'));
                return (
                  <tr key={r.rel} className="border-t border-[var(--line)] align-top">
                    <td className="py-1 pr-2 [overflow-wrap:anywhere]">
                      <div>{r.rel}</div>
                      {f?.include &&
                        (f.error ? (
                          // In place of its reading line, on one line of its own: an error that
                          // appears while the student reaches for a button moves nothing.
                          <div role="alert" title={f.error} className="truncate text-[var(--urgent)]">
                            {f.error}
                          </div>
                        ) : (
                          <div className="text-[var(--text-3)]">{readingText(f)}</div>
                        ))}
                    </td>
                    <td>{kindLabel(r.name)}</td>
                    <td>{sizeText(r.size)}</td>
                    <td>{timeText(r.mtime)}</td>
                    <td>
                      {ALWAYS.has(r.rel) ? (
                        'Always'
                      ) : f ? (
                        <OnOffSwitch size="sm" on={f.include} onChange={(on) => ws.setFileInclude(r.rel, on)} label={f.include ? `Stop sending ${r.name} to Pim` : `Send ${r.name} to Pim`} />
                      ) : null}
                    </td>
                    <td>
                      <div className="flex flex-wrap gap-1">
                        {(r.rel === 'draft.md' || OPENS_IN_APP.test(r.name)) && (
                          <Button size="xs" variant="ghost" onClick={() => open(r.rel)}>
                            Open
                          </Button>
                        )}
                        <Button size="xs" variant="ghost" onClick={() => void pageEnv.reveal(`${ws.id}/${r.rel}`, 'reveal').catch((e: unknown) => ws.toast(e instanceof Error ? e.message : String(e)))}>
                          {platformText('Show in Finder')}
                        </Button>
                        {canMark(r.rel) &&
                          (isTarget ? (
                            <span className="text-[var(--text-3)]">Marked by Mark my work</span>
                          ) : (
                            <Button size="xs" variant="ghost" onClick={() => ws.setMarkTarget(r.rel === 'draft.md' ? { kind: 'draft' } : { kind: 'file', rel: r.rel })}>
                              Mark this
                            </Button>
                          ))}
                      </div>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        <p className="mt-2 text-small text-[var(--text-3)]">{platformText(FOLDER_NOTE)}</p>
      </section>
      <CanvasMaterials />
      <section aria-label="What Pim sees">
        <h2 className="text-heading">What Pim sees</h2>
        <p className="text-small text-[var(--text-2)]">{`Sent with each question: ${estimate.pages} (about ${estimate.tokens.toLocaleString('en-AU')} tokens)`}</p>
        {estimate.over && <p className="text-small text-[var(--urgent)]">Over the context window</p>}
        <ul className="text-small text-[var(--text-2)]">
          {estimate.pieces.map((p) => (
            <li key={p.label} className="flex justify-between gap-2">
              <span>{p.label}</span>
              <span>{pagesLabel(p.chars)}</span>
            </li>
          ))}
        </ul>
      </section>
    </div>
  );
}

/** Under a file that is being written: it is read once, when it stops changing. */
export const CHANGING = 'Changing, read when it stops';

export function readingText(f: { extraction: string; kind: string; chars: number; name: string }): string {
  if (f.extraction === 'changing') return CHANGING;
  if (f.extraction === 'pending' || f.extraction === 'idle') return 'Reading';
  if (f.extraction === 'failed') return 'Could not read';
  if (f.kind === 'image') return 'Image, sent as vision';
  if (f.chars === 0 && /\.pdf$/i.test(f.name)) return 'Scanned, no text';
  return f.chars > 0 ? `${f.chars.toLocaleString('en-AU')} characters` : 'No text found';
}

export interface CanvasItem {
  fileId: string;
  title: string;
  module: string;
  inPage: boolean;
  isNew: boolean;
}

/** The unit's module files and the files its pages link to, each once, with whether they were ever downloaded. */
export async function unitMaterials(unit: string): Promise<CanvasItem[]> {
  const tree = await moduleTree(unit, { pageFiles: true });
  const have = await downloadedIds(unit).catch(() => new Set<string>());
  return fileList(tree).map((f) => ({ fileId: f.fileId, title: f.title, module: f.module, inPage: f.via === 'page', isNew: !have.has(f.fileId) }));
}

function CanvasMaterials() {
  const ws = useWorkspace();
  const [open, setOpen] = useState(false);
  const [items, setItems] = useState<CanvasItem[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  const unit = ws.workspace?.unit ?? '';
  useEffect(() => {
    if (!open || items) return;
    let live = true;
    unitMaterials(unit).then(
      (list) => live && setItems(list),
      (e: unknown) => live && setError(e instanceof Error ? e.message : String(e)),
    );
    return () => {
      live = false;
    };
  }, [open, items, unit]);
  const have = new Set(ws.folderFiles.map((f) => f.name.toLowerCase()));
  return (
    <section aria-label="Canvas materials">
      <div className="flex items-center justify-between">
        <h2 className="text-heading">Canvas materials</h2>
        <Button size="sm" variant="ghost" onClick={() => setOpen(!open)}>
          {open ? 'Hide' : 'Add from Canvas'}
        </Button>
      </div>
      {!open && <p className="text-small text-[var(--text-2)]">Pull the unit outline, a reading or a data file out of the unit's modules and into this folder's files/.</p>}
      {open && error && <p className="text-small text-[var(--urgent)]">{/token/i.test(error) ? 'Connect Canvas in Settings to pull this unit\'s materials.' : error}</p>}
      {open && !error && items?.length === 0 && <p className="text-small">No modules for this unit yet</p>}
      {open && !error && items && items.length > 0 && (
        <ul className="flex flex-col gap-1 text-small">
          {items.map((it) => {
            const inFiles = have.has(it.title.toLowerCase());
            return (
              <li key={it.fileId} className="flex items-center justify-between gap-2">
                <span>
                  {it.title} <span className="text-[var(--text-3)]">{it.module}</span>
                  {it.isNew && <span className="ml-2 text-[var(--action)]">New</span>}
                  {it.inPage && <span className="ml-2 text-[var(--text-3)]">In a page</span>}
                </span>
                {inFiles ? (
                  <span className="text-[var(--text-3)]">In files</span>
                ) : (
                  <Button
                    size="xs"
                    variant="secondary"
                    disabled={adding === it.fileId}
                    onClick={() => {
                      setAdding(it.fileId);
                      void ws.addCanvasFile(it.fileId, it.title).finally(() => setAdding(null));
                    }}
                  >
                    {adding === it.fileId ? 'Adding' : 'Add'}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
