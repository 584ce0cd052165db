// The pages where the student works on one assessment: four tabs over the
// workspace folder, the header with its save and the estimate of what goes to
// Pim with each question.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { Link, useSearchParams } from 'react-router';
import { Badge, Button, PageHeader } from '@/ui';
import { platformText } from '@/ui/platformWords';
import { settings as settingsRoute } from '@/router/routes';
import { blockReason, BLOCK_TEXT, RULE_BADGE, ruleOf, usePolicy } from '@/assistant/policy/aiPolicy';
import { CONTEXT_BUDGET_TOKENS, estimateTokens, pagesLabel } from '@/assistant/scope/scope';
import { rubricAsText } from '@/assistant/scope/material';
import { useStudyDataIfAny } from '@/study/StudyDataProvider';
import { WorkspaceProvider, useWorkspace } from './WorkspaceProvider';
import { useWorkspacePageEnv } from './env';
import { FilesTab } from './FilesTab';
import { BriefTab } from './BriefTab';
import { PlanTab } from './PlanTab';
import { MarkTab } from './MarkTab';
import { relativeDue } from './format';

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

/** The Canvas assessment a workspace stands for, by id and then by name. */
export function assessmentOfWorkspace<T extends { id: string; name: string; unit: string }>(
  assessments: readonly T[],
  ws: { unit: string; name: string; folder: string; canvasAssignmentId: string | null },
): T | null {
  const mine = assessments.filter((a) => a.unit === ws.unit);
  const cid = ws.canvasAssignmentId;
  if (cid) {
    const tail = cid.slice(cid.indexOf(':') + 1);
    const hit = mine.find((a) => a.id === cid || a.id.slice(a.id.indexOf(':') + 1) === cid || a.id.slice(a.id.indexOf(':') + 1) === tail);
    if (hit) return hit;
  }
  const folderName = ws.folder.split('/').pop() ?? '';
  return mine.find((a) => a.name.trim().toLowerCase() === ws.name.trim().toLowerCase() || a.name.trim().toLowerCase() === folderName.toLowerCase()) ?? null;
}

/** The policy and log identity of the open workspace. */
export function useWorkspaceAssessment() {
  const ws = useWorkspace();
  const study = useStudyDataIfAny();
  usePolicy();
  const assessment = ws.workspace ? assessmentOfWorkspace(study?.assessments ?? [], ws.workspace) : null;
  const unit = ws.workspace?.unit || ws.id.split('/')[0];
  const assessmentId = assessment?.id ?? null;
  const reason = blockReason({ unit, assessmentId });
  return {
    assessment,
    unit,
    assessmentId,
    logId: assessmentId ?? `folder-${ws.id}`,
    name: assessment?.name ?? ws.workspace?.name ?? ws.id.split('/').pop() ?? '',
    rule: ruleOf(assessmentId, (assessment as { ai?: unknown } | null)?.ai),
    blocked: reason ? BLOCK_TEXT[reason] : null,
    noAi: reason === 'no-ai-mode',
  };
}

/** What goes to Pim with each question: the brief, rubric, draft and included files. */
export function useContextEstimate() {
  const ws = useWorkspace();
  return useMemo(() => {
    const brief = ws.doc?.brief.length ?? 0;
    const rubric = ws.rubric ? rubricAsText(ws.rubric).length : 0;
    const draft = ws.draft.length;
    const included = ws.files
      .filter((f) => f.include)
      .map((f) => {
        const kind = f.kind === 'image' ? 'image' : f.kind === 'pdf' && f.chars === 0 && f.extraction === 'done' ? 'scanned' : 'text';
        return { label: f.rel, chars: kind === 'text' ? f.chars : 0, tokens: estimateTokens(f.chars, kind) };
      });
    const chars = Math.round(included.reduce((n, f) => n + f.chars, brief + rubric + draft));
    const tokens = included.reduce((n, f) => n + f.tokens, estimateTokens(brief + rubric + draft));
    const pieces: Array<{ label: string; chars: number; tokens: number }> = [
      { label: 'brief.md', chars: brief, tokens: estimateTokens(brief) },
      { label: 'rubric.md', chars: rubric, tokens: estimateTokens(rubric) },
      { label: 'draft.md', chars: draft, tokens: estimateTokens(draft) },
      ...included,
    ];
    return { chars, tokens, over: tokens > CONTEXT_BUDGET_TOKENS, pages: pagesLabel(chars), pieces };
  }, [ws.doc, ws.rubric, ws.draft, ws.files]);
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
