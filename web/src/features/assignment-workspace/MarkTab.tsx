// The Mark tab: "Mark my work" with its target and progress, the estimate,
// the student's own marks, saved runs over time and the released Canvas mark
// set against the latest run. A run belongs to the workspace, not the tab,
// so it goes on while the student is elsewhere.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from '@/ui/store';
import { Button, OnOffSwitch } from '@/ui';
import { markSaved, runChanges, runState, runText, runSummary, signed, startRun, stopRun, type RunState } from '@/domain/assistant/marking/marking';
import { useWorkspace } from './WorkspaceProvider';
import { useWorkspaceAssessment } from './workspaceHooks';
import { ResultView } from '@/parts/assignment/ResultView';
import { canMark } from '@/parts/assignment/format';
import { draftBodyOf } from './draftText';

export const TOLD_KEY = 'tessel-marker-told';
export const FIRST_NOTE = 'Marking sends this work, the brief and the rubric to Anthropic\'s Claude API. Nothing is kept by Tessel beyond the run you choose to save.';
export const NOTHING_TO_MARK = 'There is nothing to mark yet. Write in draft.md, or add your work to the folder and choose Mark this on the Files tab.';

const told = () => {
  try {
    return localStorage.getItem(TOLD_KEY) === '1';
  } catch {
    return false;
  }
};

export function useRunState(key: string): RunState {
  // An idle key reads as a fresh object each time; keep one so the store sees no change.
  const last = useRef<RunState | null>(null);
  return useStore(runChanges, () => {
    const next = runState(key);
    const prev = last.current;
    if (prev && (Object.keys(next) as Array<keyof RunState>).every((k) => prev[k] === next[k])) return prev;
    last.current = next;
    return next;
  });
}

const SOURCE_NAME: Record<string, string> = { pasted: 'Pasted', extracted: 'Read from a file', manual: 'Hand-built', file: 'Read from a file' };

export function progressText(state: RunState): string {
  const p = state.progress;
  if (!p) return 'Starting';
  if (p.stage === 'reading') return state.targetName ? `Reading ${state.targetName}` : 'Starting';
  return `${p.done} of ${p.total} samples back`;
}

export function MarkTab() {
  const ws = useWorkspace();
  const who = useWorkspaceAssessment();
  const state = useRunState(ws.id);
  const [deep, setDeep] = useState(false);
  const [isTold, setTold] = useState(told);
  const rubric = ws.rubric;

  // A result that arrived while the tab (or the page) was away is taken up on return.
  useEffect(() => {
    if (state.result && state.result !== ws.lastResult) {
      ws.setResult(state.result);
      try {
        localStorage.setItem(TOLD_KEY, '1');
      } catch {
        // Only the first-run note depends on it.
      }
      setTold(true);
    }
  }, [state.result, ws]);

  const draftHasText = draftBodyOf(ws.draft).replace(/^#.*$/m, '').trim() !== '';
  const targets = useMemo(() => {
    const list: Array<{ value: string; label: string }> = [];
    if (draftHasText) list.push({ value: 'draft', label: 'draft.md' });
    for (const f of ws.folderFiles) if (f.rel !== 'draft.md' && canMark(f.rel)) list.push({ value: f.rel, label: f.rel });
    return list;
  }, [ws.folderFiles, draftHasText]);
  const current = ws.markTarget?.kind === 'file' ? ws.markTarget.rel : 'draft';
  const chosen = targets.find((t) => t.value === current) ?? targets[0];

  const start = () => {
    if (!chosen) return;
    const target = chosen.value === 'draft' ? ({ kind: 'draft' } as const) : ({ kind: 'file', path: `${ws.id}/${chosen.value}` } as const);
    startRun(ws.id, target, { deep, targetName: chosen.label });
  };

  const rubricLine = rubric ? (rubric.source === 'canvas' ? `${rubric.criteria.length} criteria · rubric from Canvas` : `${SOURCE_NAME[rubric.source] ?? 'Hand-built'} rubric`) : '';
  const result = ws.lastResult;

  return (
    <div className="flex flex-col gap-6">
      {who.blocked ? (
        <p className="text-small text-[var(--text-2)]">{`${who.blocked} Mark it yourself below.`}</p>
      ) : (
        <section aria-label="Mark my work" className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <h2 className="text-heading">Mark my work</h2>
            <span className="text-small text-[var(--text-3)]">{rubricLine}</span>
          </div>
          {targets.length === 0 ? (
            <>
              <p className="text-small">nothing yet</p>
              <p className="text-small text-[var(--text-2)]">{NOTHING_TO_MARK}</p>
            </>
          ) : (
            <div className="flex flex-wrap items-center gap-3">
              <select aria-label="What to mark" className="rounded border border-[var(--line)] p-1 text-small" value={chosen?.value} onChange={(e) => ws.setMarkTarget(e.target.value === 'draft' ? { kind: 'draft' } : { kind: 'file', rel: e.target.value })}>
                {targets.map((t) => (
                  <option key={t.value} value={t.value}>
                    {t.label}
                  </option>
                ))}
              </select>
              <OnOffSwitch size="sm" on={deep} onChange={setDeep} label="Deep think" />
              <span className="text-small">Deep think</span>
              {state.running ? (
                <>
                  <span className="text-small" aria-live="polite">
                    {progressText(state)}
                  </span>
                  <Button size="sm" variant="secondary" onClick={() => stopRun(ws.id)}>
                    Stop
                  </Button>
                </>
              ) : (
                <Button size="sm" onClick={start} disabled={!rubric}>
                  Mark my work
                </Button>
              )}
            </div>
          )}
          {state.error && (
            <p role="alert" className="text-small text-[var(--urgent)]">
              {state.error.message}
            </p>
          )}
          {!isTold && <p className="text-small text-[var(--text-3)]">{FIRST_NOTE}</p>}
          <p className="text-small text-[var(--text-3)]">Check the unit's AI rules and acknowledge AI use if required.</p>
          <p className="text-small text-[var(--text-3)]">
            {`Marked as a strict marker would: the highest level the work fully shows, the lower one when torn, and nothing for length or intent. ${deep ? 'Deep think marks on Opus and takes longer.' : 'Three samples on the quick model.'}`}
          </p>
        </section>
      )}
      {result && (
        <section aria-label="Estimated result" className="flex flex-col gap-2">
          <div className="flex items-center justify-between">
            <h2 className="text-heading">Estimated result</h2>
            <div className="flex gap-2">
              <Button
                size="sm"
                variant="secondary"
                disabled={state.saved && state.result === result}
                onClick={() =>
                  void ws.saveRun().then((ok) => {
                    if (ok) markSaved(ws.id);
                  })
                }
              >
                {state.saved && state.result === result ? 'Saved' : 'Save this run'}
              </Button>
              <Button size="sm" variant="ghost" onClick={ws.clearResults}>
                Clear
              </Button>
            </div>
          </div>
          <ResultView result={result} />
        </section>
      )}
      <SelfMarks />
      <History />
      <Compare />
    </div>
  );
}

function SelfMarks() {
  const ws = useWorkspace();
  const rubric = ws.rubric;
  if (!rubric || rubric.criteria.length === 0) return null;
  return (
    <section aria-label="Mark it yourself" className="flex flex-col gap-2">
      <h2 className="text-heading">Mark it yourself</h2>
      {rubric.criteria.map((c) => {
        const est = ws.results.find((r) => r.id === c.id);
        const own = ws.overlay.self[c.id];
        return (
          <div key={c.id} className="flex items-center justify-between gap-2 text-small">
            <span>{c.name}</span>
            <span className="flex items-center gap-2">
              <input
                aria-label={`Your mark for ${c.name}`}
                type="number"
                min={0}
                max={c.points}
                step={0.5}
                className="w-20 rounded border border-[var(--line)] p-1"
                value={own ?? ''}
                onChange={(e) => {
                  const raw = e.target.value;
                  const n = raw === '' ? null : Math.max(0, Math.min(c.points, Math.round(Number(raw) * 2) / 2));
                  ws.patchOverlay({ self: { ...ws.overlay.self, [c.id]: Number.isFinite(n as number) || n === null ? n : null } });
                }}
              />
              <span className="text-[var(--text-3)]">{`of ${c.points}`}</span>
              {est && <span className="text-[var(--text-2)]">{ws.lastResult?.scale.hidePoints ? est.level : `${est.low} to ${est.high} of ${est.outOf}`}</span>}
            </span>
          </div>
        );
      })}
      <p className="text-small text-[var(--text-3)]">Your own marks are never sent to the marker, so they cannot pull its estimate towards them.</p>
    </section>
  );
}

function History() {
  const ws = useWorkspace();
  const [copied, setCopied] = useState<string | null>(null);
  const runs = ws.runs;
  if (runs.length === 0) {
    return (
      <section aria-label="History">
        <h2 className="text-heading">History</h2>
        <p className="text-small">No runs saved yet</p>
        <p className="text-small text-[var(--text-3)]">Mark every criterion on the Mark tab, then save the run and the history starts here.</p>
      </section>
    );
  }
  const oldestFirst = [...runs].reverse();
  const max = Math.max(1, ...runs.map((r) => r.outOf ?? r.total ?? 0));
  const copy = async (r: (typeof runs)[number]) => {
    const summary = {
      estimatedTotal: r.total ?? 0,
      totalPoints: r.outOf ?? 0,
      band: r.band,
      criteria: r.criteria.map((c) => ({ criterionId: c.id ?? c.name, band: c.band ?? '', points: c.points ?? 0, evidence: [], missing: '', fix: '' })),
      priorities: r.priorities,
    };
    const text = runText(summary, { unit: ws.workspace?.unit ?? '', workspace: ws.id, assessment: ws.workspace?.name ?? '' }, new Date(r.sortTime));
    try {
      await navigator.clipboard.writeText(text);
      setCopied(r.rel);
    } catch {
      ws.toast('Could not copy. Select the statement and copy it by hand.');
    }
  };
  return (
    <section aria-label="History" className="flex flex-col gap-2">
      <h2 className="text-heading">History</h2>
      <div className="flex h-16 items-end gap-1" aria-hidden>
        {oldestFirst.map((r) => (
          <div key={r.rel} className="w-4 bg-[var(--action)]" style={{ height: `${((r.total ?? 0) / max) * 100}%` }} />
        ))}
      </div>
      <ul className="flex flex-col gap-1 text-small">
        {runs.map((r, i) => {
          const prev = runs[i + 1];
          const change = prev && prev.total !== null && r.total !== null ? signed(Math.round((r.total - prev.total) * 10) / 10) : 'first';
          return (
            <li key={r.rel} className="flex flex-wrap items-center gap-3">
              <span className="text-body-strong">{`Estimated ${r.total ?? '-'} of ${r.outOf ?? '-'}`}</span>
              <span>{r.date}</span>
              <span>{`${r.criteria.length} criteria`}</span>
              <span className="text-[var(--text-3)]">{`${ws.id}/${r.rel}`}</span>
              <span>{`Band ${r.band}`}</span>
              <span>{change}</span>
              <Button size="xs" variant="ghost" onClick={() => void copy(r)}>
                {copied === r.rel ? 'Copied' : 'Copy'}
              </Button>
            </li>
          );
        })}
      </ul>
      {runs[0].priorities.length > 0 && (
        <>
          <h3 className="text-body-strong">Priorities from the last run</h3>
          <ol className="list-decimal pl-5 text-small">
            {runs[0].priorities.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ol>
        </>
      )}
    </section>
  );
}

function Compare() {
  const ws = useWorkspace();
  const m = ws.marked;
  const [busy, setBusy] = useState(false);
  const n = (v: number | null, none: string) => (v === null ? none : String(v));
  return (
    <section aria-label="Predicted versus actual" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h2 className="text-heading">Predicted versus actual</h2>
        <Button
          size="sm"
          variant="secondary"
          disabled={busy}
          onClick={() => {
            setBusy(true);
            void ws.pullActualMark().finally(() => setBusy(false));
          }}
        >
          {m ? 'Refresh from Canvas' : 'Load my Canvas mark'}
        </Button>
      </div>
      {!m ? (
        <p className="text-small text-[var(--text-3)]">{ws.runs.length ? 'No released mark yet' : 'Nothing to compare against'}</p>
      ) : (
        <>
          <table className="w-full text-small">
            <thead>
              <tr className="text-left text-[var(--text-3)]">
                <th>Criterion</th>
                <th>Estimated</th>
                <th>Actual</th>
                <th>Out by</th>
                <th>Marker's comment</th>
              </tr>
            </thead>
            <tbody>
              {m.criteria.map((r) => (
                <tr key={r.criterionId} className="border-t border-[var(--line)]">
                  <td>{r.name}</td>
                  <td>{n(r.predictedPoints, 'n/a')}</td>
                  <td>{n(r.actualPoints, 'not marked')}</td>
                  <td>{r.delta === null ? 'n/a' : signed(-r.delta)}</td>
                  <td>{r.comments || 'none'}</td>
                </tr>
              ))}
              <tr className="border-t border-[var(--line)] text-body-strong">
                <td>Total</td>
                <td>{n(m.predictedTotal, 'n/a')}</td>
                <td>{n(m.actualTotal, 'not marked')}</td>
                <td>{m.totalDelta === null ? 'n/a' : signed(-m.totalDelta)}</td>
                <td />
              </tr>
            </tbody>
          </table>
          <p className="text-small text-[var(--text-3)]">A positive number means the estimate was generous. Carry that into the next assignment in this unit.</p>
        </>
      )}
    </section>
  );
}

export { runSummary };
