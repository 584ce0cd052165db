// The open workspace's assessment, its AI rule and what goes to Pim with each
// question: read by the page and by every tab.
import { useMemo } from 'react';
import { blockReason, BLOCK_TEXT, ruleOf, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { CONTEXT_BUDGET_TOKENS, estimateTokens, pagesLabel } from '@/domain/assistant/scope/scope';
import { rubricAsText } from '@/domain/assistant/scope/material';
import { useStudyDataIfAny } from '@/domain/study/StudyDataProvider';
import { useWorkspace } from './WorkspaceProvider';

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
