// The pages where the student works on one assessment: four tabs over the
// workspace folder, the header with its save and the estimate of what goes to
// Pim with each question.
import { useEffect, useState, type ReactNode } from 'react';
import { Link, useSearchParams } from 'react-router';
import { Badge, Button, PageHeader } from '@/ui';
import { platformText } from '@/platform/platformWords';
import { settings as settingsRoute } from '@/platform/routes/routes';
import { RULE_BADGE } from '@/domain/ai/policy/aiPolicy';
import { WorkspaceProvider, useWorkspace } from './WorkspaceProvider';
import { useWorkspacePageEnv } from './env';
import { useContextEstimate, useWorkspaceAssessment } from './workspaceHooks';
import { FilesTab } from './FilesTab';
import { BriefTab } from './BriefTab';
import { PlanTab } from './PlanTab';
import { MarkTab } from './MarkTab';
import { relativeDue } from '@/parts/assignment/format';

export type TabId = 'files' | 'brief' | 'plan' | 'mark';
export const TABS: Array<{ id: TabId; label: string }> = [
  { id: 'files', label: 'Your files' },
  { id: 'brief', label: 'Brief' },
  { id: 'plan', label: 'Plan' },
  { id: 'mark', label: 'Mark' },
];

export const COULD_NOT_OPEN = 'That workspace could not be opened';
export const MOVED = 'The folder may have been moved or renamed. Open it from the list, or make it again.';

export function WorkspacePage({ id, onClose }: { id: string; onClose: () => void }) {
  return (
    <WorkspaceProvider id={id}>
      <WorkspaceBody onClose={onClose} />
    </WorkspaceProvider>
  );
}


function WorkspaceBody({ onClose }: { onClose: () => void }) {
  const ws = useWorkspace();
  const pageEnv = useWorkspacePageEnv();
  const [params, setParams] = useSearchParams();
  const asked = params.get('tab');
  const [tab, setTab] = useState<TabId>(TABS.some((t) => t.id === asked) ? (asked as TabId) : 'files');
  const who = useWorkspaceAssessment();
  const estimate = useContextEstimate();

  // Ctrl+S saves while there is something to save.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 's') {
        e.preventDefault();
        if (ws.dirty && !ws.saving) void ws.save();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [ws]);

  if (ws.loading && !ws.doc) return <p className="p-6 text-[var(--text-2)]">Opening the workspace…</p>;
  if (ws.error || !ws.workspace) {
    return (
      <div className="flex flex-col gap-3 p-6" role="alert">
        <h1 className="text-title">{COULD_NOT_OPEN}</h1>
        {ws.error && <p className="text-[var(--text-2)]">{ws.error}</p>}
        <p className="text-[var(--text-2)]">{MOVED}</p>
        <div>
          <Button variant="secondary" onClick={onClose}>
            All assessments
          </Button>
        </div>
      </div>
    );
  }
  const w = ws.workspace;
  const latest = ws.runs[0];
  const counts: Record<TabId, string> = {
    files: String(ws.folderFiles.length),
    brief: `${ws.overlay.deliverables.filter((d) => d.done).length}/${ws.overlay.deliverables.length}`,
    plan: String(ws.overlay.outline.length),
    mark: `${ws.results.length}/${ws.rubric?.criteria.length ?? 0}`,
  };
  const choose = (t: TabId) => {
    setTab(t);
    const next = new URLSearchParams(params);
    next.set('tab', t);
    setParams(next, { replace: true });
  };
  const meta: ReactNode[] = [w.unit];
  if (w.due) meta.push(relativeDue(w.due, new Date(pageEnv.now())));
  if (w.weight !== null) meta.push(`${w.weight}%`);

  return (
    <div
      className="flex flex-col gap-4 p-6"
      onPaste={(e) => {
        const target = e.target as HTMLElement;
        if (target.closest('input, textarea, [contenteditable="true"]')) return;
        const list = Array.from(e.clipboardData.files);
        if (list.length) {
          e.preventDefault();
          void ws.addDroppedFiles(list);
          return;
        }
        const text = e.clipboardData.getData('text/plain');
        if (text.trim()) {
          e.preventDefault();
          void ws.addPastedText(text);
        }
      }}
    >
      <PageHeader
        crumb={
          <button type="button" className="underline-offset-2 hover:underline" onClick={onClose}>
            All assessments
          </button>
        }
        title={w.name}
        meta={
          <span className="flex flex-wrap items-center gap-2">
            {meta.map((m, i) => (
              <span key={i}>{m}</span>
            ))}
            <Badge variant="rule">{RULE_BADGE[who.rule]}</Badge>
            {latest && latest.total !== null && latest.outOf !== null && <span>{`Estimated ${latest.total} of ${latest.outOf}`}</span>}
            {!who.blocked && <span>{`Sent with each question: ${estimate.pages}`}</span>}
          </span>
        }
        actions={
          <>
            {ws.dirty && <Badge variant="warn">Unsaved</Badge>}
            {estimate.over && <Badge variant="urgent">Over the context window</Badge>}
            <Button variant="ghost" size="sm" onClick={() => void pageEnv.reveal(w.path, 'reveal').catch((e: unknown) => ws.toast(String(e instanceof Error ? e.message : e)))}>
              {platformText('Show this workspace in Finder')}
            </Button>
            <Button size="sm" onClick={() => void ws.save()} disabled={ws.saving}>
              {ws.saving ? 'Saving' : 'Save'}
            </Button>
          </>
        }
      />
      <div role="tablist" aria-label="Workspace" className="flex gap-1 border-b border-[var(--line)]">
        {TABS.map((t) => (
          <button
            key={t.id}
            role="tab"
            type="button"
            aria-selected={tab === t.id}
            className={`px-3 py-2 text-body ${tab === t.id ? 'border-b-2 border-[var(--ink)] text-[var(--ink)]' : 'text-[var(--text-2)]'}`}
            onClick={() => choose(t.id)}
          >
            {t.label} <span className="text-small text-[var(--text-3)]">{counts[t.id]}</span>
          </button>
        ))}
      </div>
      <div role="tabpanel">
        {tab === 'files' && <FilesTab onOpenDraft={() => choose('plan')} />}
        {tab === 'brief' && <BriefTab />}
        {tab === 'plan' && <PlanTab />}
        {tab === 'mark' && <MarkTab />}
      </div>
      {ws.toastText && (
        <div role="status" className="fixed bottom-6 left-1/2 -translate-x-1/2 rounded-[var(--radius)] bg-[var(--ink)] px-4 py-2 text-[var(--surface)]">
          {ws.toastText}
        </div>
      )}
      <span hidden>
        <Link to={settingsRoute('ai')}>Settings</Link>
      </span>
    </div>
  );
}
