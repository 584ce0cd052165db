// The Plan tab: the outline with word targets, the brainstorm with Pim's
// three prompts, tasks with dates, and the targets against the draft.
import { useState } from 'react';
import { Button, TextField } from '@/ui';
import { materialAsk, OTHER_ASKS } from '@/domain/assistant/marking/marking';
import { useWorkspace } from './WorkspaceProvider';
import { useWorkspaceAssessment } from './workspaceHooks';
import { useAiAction } from './aiAction';
import { ActionPanel } from './ActionPanel';
import { briefBody } from './BriefTab';
import { countWords, draftBodyOf, wordsByHeading } from './draftText';

export const BRAINSTORMS: Array<{ kind: keyof typeof OTHER_ASKS; label: string; purpose: string; mode: 'quick' | 'deep' }> = [
  { kind: 'angles', label: 'Angles', purpose: 'think of angles for the task', mode: 'quick' },
  { kind: 'counter', label: 'Counterarguments', purpose: 'think of counterarguments to my position', mode: 'quick' },
  { kind: 'marker', label: 'What a marker would ask', purpose: 'see what a marker would ask', mode: 'deep' },
];

let seq = 0;
const newId = (p: string) => `${p}-${Date.now().toString(36)}-${(seq += 1)}`;

export function PlanTab() {
  const ws = useWorkspace();
  const who = useWorkspaceAssessment();
  const action = useAiAction();
  const o = ws.overlay;
  const [taskText, setTaskText] = useState('');
  const [taskDue, setTaskDue] = useState('');
  const targeted = o.outline.reduce((n, s) => n + s.target, 0);
  const sections = wordsByHeading(ws.draft, o.outline);
  const tasks = [...o.tasks].sort((a, b) => Number(a.done) - Number(b.done) || (a.due || '9999').localeCompare(b.due || '9999'));

  const moveSection = (i: number, by: number) => {
    const list = [...o.outline];
    const j = i + by;
    if (j < 0 || j >= list.length) return;
    [list[i], list[j]] = [list[j], list[i]];
    ws.patchOverlay({ outline: list });
  };

  const brainstorm = async (b: (typeof BRAINSTORMS)[number]) => {
    const files = ws.files.filter((f) => f.include && f.text).slice(0, 8).map((f) => ({ label: f.label, name: f.name, text: f.text.slice(0, 6000) }));
    const brief = briefBody(ws.doc?.brief ?? '');
    const draft = draftBodyOf(ws.draft);
    const prompt = materialAsk(b.kind, { unit: who.unit, assessment: who.name, brief, rubric: ws.rubric, files, draft });
    const out = await action.run({
      label: b.label,
      prompt,
      mode: b.mode,
      send: {
        unit: who.unit,
        assessmentId: who.assessmentId,
        assessmentName: who.name,
        logId: who.logId,
        workspaceDir: ws.id,
        purpose: b.purpose,
        items: [
          { kind: 'context', label: 'The brief', chars: brief.length },
          { kind: 'draft', label: 'draft.md', chars: draft.length },
          ...files.map((f) => ({ kind: 'file' as const, label: f.name, chars: f.text.length })),
        ],
      },
    });
    if (!out) return;
    const sep = o.brainstorm.trim() ? '\n\n' : '';
    ws.patchOverlay({ brainstorm: `${ws.overlay.brainstorm.trimEnd()}${sep}## ${b.label}, from Pim\n\n${out.text.trim()}\n`.slice(0, 60_000) });
  };

  return (
    <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
      <section aria-label="Outline" className="flex flex-col gap-2">
        <h2 className="text-heading">Outline</h2>
        <p className="text-small text-[var(--text-3)]">{`${targeted} words targeted`}</p>
        {o.outline.map((s, i) => (
          <div key={s.id} className="flex items-center gap-2">
            <TextField aria-label={`Section ${i + 1} title`} value={s.title} onChange={(e) => ws.patchOverlay({ outline: o.outline.map((x) => (x.id === s.id ? { ...x, title: e.target.value.slice(0, 200) } : x)) })} />
            <input
              aria-label={`Section ${i + 1} target`}
              type="number"
              step={50}
              min={0}
              max={100000}
              className="w-24 rounded border border-[var(--line)] p-1 text-small"
              value={s.target}
              onChange={(e) => ws.patchOverlay({ outline: o.outline.map((x) => (x.id === s.id ? { ...x, target: Math.max(0, Math.min(100000, Math.round(Number(e.target.value) || 0))) } : x)) })}
            />
            <Button size="xs" variant="ghost" aria-label="Move up" onClick={() => moveSection(i, -1)}>
              ↑
            </Button>
            <Button size="xs" variant="ghost" aria-label="Move down" onClick={() => moveSection(i, 1)}>
              ↓
            </Button>
            <Button size="xs" variant="ghost" onClick={() => ws.patchOverlay({ outline: o.outline.filter((x) => x.id !== s.id) })}>
              Remove
            </Button>
          </div>
        ))}
        <div>
          <Button size="sm" variant="secondary" disabled={o.outline.length >= 60} onClick={() => ws.patchOverlay({ outline: [...o.outline, { id: newId('s'), title: 'Section', target: 0 }] })}>
            Add a section
          </Button>
        </div>
      </section>
      <section aria-label="Brainstorm" className="flex flex-col gap-2">
        <h2 className="text-heading">Brainstorm</h2>
        <textarea aria-label="Brainstorm" className="min-h-[10rem] rounded-[var(--radius)] border border-[var(--line)] p-2 text-small" value={o.brainstorm} onChange={(e) => ws.patchOverlay({ brainstorm: e.target.value.slice(0, 60_000) })} />
        <p className="text-small text-[var(--text-3)]">{`${countWords(o.brainstorm)} words`}</p>
        {who.blocked ? (
          <p className="text-small text-[var(--text-2)]">{who.noAi ? '' : who.blocked}</p>
        ) : (
          <div className="flex flex-wrap gap-2">
            {BRAINSTORMS.map((b) => (
              <Button key={b.kind} size="sm" variant="secondary" disabled={action.busy} onClick={() => void brainstorm(b)}>
                {b.label}
              </Button>
            ))}
          </div>
        )}
        <ActionPanel action={action} what="brainstorm with Pim" />
      </section>
      <section aria-label="Tasks" className="flex flex-col gap-2">
        <h2 className="text-heading">Tasks</h2>
        <p className="text-small text-[var(--text-3)]">{`${o.tasks.filter((t) => t.done).length} of ${o.tasks.length} done`}</p>
        {tasks.map((t) => (
          <label key={t.id} className="flex items-center gap-2 text-small">
            <input type="checkbox" checked={t.done} onChange={(e) => ws.patchOverlay({ tasks: o.tasks.map((x) => (x.id === t.id ? { ...x, done: e.target.checked } : x)) })} />
            <span>{t.text}</span>
            {t.due && <span className="text-[var(--text-3)]">{t.due}</span>}
          </label>
        ))}
        <form
          className="flex gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (!taskText.trim() || o.tasks.length >= 100) return;
            ws.patchOverlay({ tasks: [...o.tasks, { id: newId('t'), text: taskText.trim().slice(0, 400), due: /^\d{4}-\d{2}-\d{2}$/.test(taskDue) ? taskDue : '', done: false }] });
            setTaskText('');
            setTaskDue('');
          }}
        >
          <TextField aria-label="New task" value={taskText} onChange={(e) => setTaskText(e.target.value)} placeholder="Add a task" />
          <input aria-label="Task date" type="date" className="rounded border border-[var(--line)] p-1 text-small" value={taskDue} onChange={(e) => setTaskDue(e.target.value)} />
          <Button size="sm" type="submit" variant="ghost">
            Add
          </Button>
        </form>
      </section>
      <section aria-label="Targets" className="flex flex-col gap-1 text-small">
        <h2 className="text-heading">Targets</h2>
        {sections
          .filter((s) => s.target)
          .map((s, i) => (
            <div key={i} className="flex justify-between">
              <span>{s.title}</span>
              <span>{`${s.words} of ${s.target}`}</span>
            </div>
          ))}
        <div className="flex justify-between text-body-strong">
          <span>Total</span>
          <span>{`${countWords(draftBodyOf(ws.draft))} of ${targeted}`}</span>
        </div>
      </section>
    </div>
  );
}
