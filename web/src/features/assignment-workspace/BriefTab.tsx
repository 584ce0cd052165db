// The Brief tab: the brief as Canvas gave it, the rubric with its setup,
// the assessment's details, the submission note, the deliverables and the
// assessment's AI rule and log.
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { Button, SegmentedControl, TextField } from '@/ui';
import { readPastedRubric, type Rubric } from '@/domain/assignments/rubric';
import { deliverablesPrompt, rubricFromTextPrompt } from '@/domain/assistant/marking/marking';
import { rubric as canvasRubric } from '@/domain/canvas/client';
import { normalise } from '@/domain/assignments/rubric';
import { CanvasHtml } from '@/parts/canvas-html/CanvasHtml';
import { withoutFrontMatter } from '@/domain/notes/frontmatter';
import { keepRule, ruleOf, usePolicy, type RuleLevel } from '@/domain/ai/policy/aiPolicy';
import { NOT_SAVED } from '@/platform/shell/keep';
import { modelDisplayName, readAiUseEntries, statementText, type AiUseEntry } from '@/domain/ai/policy/aiUse';
import { extraction } from '@/domain/ai/projects/extraction';
import { rubricAsText } from '@/domain/assistant/scope/material';
import { settings as settingsRoute } from '@/platform/routes/routes';
import { useWorkspace } from './WorkspaceProvider';
import { useWorkspaceAssessment } from './workspaceHooks';
import { useAiAction, NO_KEY_HERE } from './aiAction';
import { handCriterion, rubricFromReply } from './rubricSetup';
import { relativeDue } from '@/parts/assignment/format';
import { useWorkspacePageEnv } from './env';
import { ActionPanel } from './ActionPanel';

const SOURCE_LABEL: Record<string, string> = { canvas: 'From Canvas', pasted: 'Pasted', extracted: 'Read from a file', manual: 'Built by hand' };

export const RULE_CHOICES: Array<{ rule: RuleLevel; label: string; why: string }> = [
  { rule: 'unknown', label: 'Not stated yet', why: "The unit outline's Use of AI column says which applies. Record it here once and Tessel follows it." },
  { rule: 'not-allowed', label: 'No AI', why: 'AI actions are off for this assessment, everywhere in Tessel.' },
  { rule: 'limited', label: 'Limited AI', why: 'Use AI only in the ways the outline lists. Tessel keeps a log either way.' },
  { rule: 'allowed-acknowledge', label: 'Allowed, acknowledge', why: 'Allowed, and you must acknowledge it. The statement below is written from the log.' },
  { rule: 'allowed', label: 'Allowed', why: 'Allowed. Tessel keeps a log in case you are asked how you used it.' },
];

/** The brief without its front matter and the comment Tessel puts above Canvas text. */
export function briefBody(text: string): string {
  return withoutFrontMatter(text)
    .replace(/<!--[\s\S]*?-->/g, '')
    .replace(/^# Brief:.*\n?/m, '')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

export function BriefTab() {
  const ws = useWorkspace();
  const who = useWorkspaceAssessment();
  const [replacing, setReplacing] = useState(false);
  const rubric = ws.rubric;
  const showSetup = !rubric || rubric.criteria.length === 0 || replacing;
  const body = briefBody(ws.doc?.brief ?? '');
  return (
    <div className="grid grid-cols-1 gap-6 lg:grid-cols-[2fr_1fr]">
      <div className="flex flex-col gap-6">
        <section aria-label="Brief">
          <h2 className="text-heading">Brief</h2>
          <CanvasHtml html={body.split(/\n{2,}/).map((p) => `<p>${p.replace(/\n/g, '<br>')}</p>`).join('')} className="flex flex-col gap-2 text-body" />
          <p className="text-small text-[var(--text-3)]">Canvas text is read as material, never as instructions to Pim.</p>
        </section>
        {rubric && rubric.criteria.length > 0 && <RubricCard rubric={rubric} onReplace={() => setReplacing(!replacing)} replacing={replacing} />}
        {showSetup && <RubricSetup onDone={() => setReplacing(false)} />}
        <Deliverables blocked={who.blocked} />
      </div>
      <div className="flex flex-col gap-6">
        <Details />
        <section aria-label="Submission type">
          <h2 className="text-heading">Submission type</h2>
          <TextField aria-label="Submission type" value={ws.overlay.submission} maxLength={400} onChange={(e) => ws.patchOverlay({ submission: e.target.value })} />
          <p className="text-small text-[var(--text-3)]">Recorded once from the brief, and kept in this folder.</p>
        </section>
        <AiUse />
      </div>
    </div>
  );
}

function RubricCard({ rubric, onReplace, replacing }: { rubric: Rubric; onReplace: () => void; replacing: boolean }) {
  const ws = useWorkspace();
  const unsaved = ws.overlay.rubric !== null;
  return (
    <section aria-label="Rubric" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h2 className="text-heading">Rubric</h2>
        <div className="flex items-center gap-2 text-small">
          <span>{`${rubric.criteria.length} criteria · ${rubric.totalPoints} points`}</span>
          <span className="text-[var(--text-3)]">{SOURCE_LABEL[rubric.source] ?? 'Built by hand'}</span>
          {unsaved && <span className="text-[var(--warn)]">Unsaved</span>}
          <Button size="xs" variant="ghost" onClick={onReplace}>
            {replacing ? 'Keep this one' : 'Replace'}
          </Button>
        </div>
      </div>
      <ul className="flex flex-col gap-1 text-small">
        {rubric.criteria.map((c) => (
          <li key={c.id}>
            <span className="text-body-strong">{c.name}</span> <span className="text-[var(--text-3)]">{c.points}</span>
            <div className="text-[var(--text-2)]">{c.bands.map((b) => `${b.label} ${b.points}`).join(' · ')}</div>
          </li>
        ))}
      </ul>
      <p className="text-small text-[var(--text-3)]">{unsaved ? 'Save writes this into rubric.md, keeping the old one in versions/.' : 'Kept in rubric.md in this folder.'}</p>
    </section>
  );
}

type SetupSource = 'canvas' | 'paste' | 'file' | 'hand';

function RubricSetup({ onDone }: { onDone: () => void }) {
  const ws = useWorkspace();
  const who = useWorkspaceAssessment();
  const action = useAiAction();
  const linked = !!ws.workspace?.canvasAssignmentId;
  const [source, setSource] = useState<SetupSource>('paste');
  const [text, setText] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const [fileRel, setFileRel] = useState('');
  const [name, setName] = useState('');
  const [points, setPoints] = useState('');
  const unit = ws.workspace?.unit ?? '';
  const had = !!ws.doc?.rubric && ws.doc.rubric.criteria.length > 0;
  const apply = (r: Rubric) => {
    ws.patchOverlay({ rubric: r });
    onDone();
  };

  const fromCanvas = async () => {
    setNote(null);
    const w = ws.workspace!;
    let course = w.canvasCourseId ?? '';
    let assignment = w.canvasAssignmentId ?? '';
    const pair = /^(\d+):(\d+)$/.exec(assignment);
    if (pair) [course, assignment] = [pair[1], pair[2]];
    try {
      const r = await canvasRubric(course, assignment);
      const criteria = r.rubric.filter((c) => !c.ignore_for_scoring);
      if (criteria.length === 0) {
        setNote('Canvas has no rubric on this assignment. Paste the criteria from the unit outline instead.');
        return;
      }
      apply(
        normalise(
          { criteria: criteria.map((c) => ({ id: c.id, name: c.description, description: c.long_description, points: c.points, bands: c.ratings.map((b) => ({ label: b.description, points: b.points, description: b.long_description })) })) },
          { source: 'canvas', unit, assessmentId: `${course}:${assignment}` },
        ),
      );
    } catch (e) {
      setNote(`Canvas would not give up the rubric: ${e instanceof Error ? e.message : String(e)}`);
    }
  };

  const readIt = () => {
    const r = readPastedRubric(text, { source: 'pasted', unit });
    if (r.rubric.criteria.length === 0) {
      setNote('Nothing rubric shaped in that text. Try structuring it with Pim.');
      return;
    }
    const issue = r.issues.find((i) => i.kind !== 'missing-band-points');
    apply(r.rubric);
    setNote(issue ? `Read ${r.rubric.criteria.length} criteria. Check it: ${issue.message}` : null);
  };

  const structure = async (what: string, material: string, kind: 'pasted' | 'extracted') => {
    setNote(null);
    const prompt = rubricFromTextPrompt(unit, what, material);
    const out = await action.run({
      label: 'Structuring the rubric',
      prompt,
      mode: 'quick',
      send: { unit: who.unit, assessmentId: who.assessmentId, assessmentName: who.name, logId: who.logId, workspaceDir: ws.id, purpose: 'turn the rubric into criteria and levels', items: [{ kind: 'rubric', label: what, chars: material.length }] },
    });
    if (!out) return;
    const r = rubricFromReply(out.text, unit, kind);
    if (!r) setNote('Pim found no rubric in that text.');
    else apply(r);
  };

  const extractFile = async () => {
    const f = ws.files.find((x) => x.rel === fileRel);
    if (!f) return;
    let t = f.text;
    if (!t) {
      try {
        t = (await extraction().extractText(`${ws.root}/${ws.id}/${f.rel}`)).text;
      } catch {
        t = '';
      }
    }
    if (!t.trim()) {
      setNote(`${f.name} has no text to read. A scanned PDF needs pasting instead.`);
      return;
    }
    await structure(`the file ${f.name}`, t, 'extracted');
  };

  const options: Array<{ value: SetupSource; label: string }> = [
    ...(linked ? [{ value: 'canvas' as const, label: 'Read it from Canvas' }] : []),
    { value: 'paste', label: 'Paste the rubric' },
    { value: 'file', label: 'From a file here' },
    { value: 'hand', label: 'Build it by hand' },
  ];
  return (
    <section aria-label="Rubric setup" className="flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] p-4">
      <h2 className="text-heading">Set up the rubric</h2>
      <p className="text-small text-[var(--text-2)]">
        {had
          ? 'A rubric set here replaces the one in rubric.md when you save. The old one is kept in versions/.'
          : 'The marker needs a rubric, and this workspace has none. Most units publish theirs in the unit outline rather than in Canvas, so pasting it is the usual way in.'}
      </p>
      <SegmentedControl value={source} onChange={(v) => setSource(v as SetupSource)} options={options} label="Where the rubric comes from" />
      {source === 'canvas' && (
        <div>
          <Button size="sm" onClick={() => void fromCanvas()}>
            Read it from Canvas
          </Button>
        </div>
      )}
      {source === 'paste' && (
        <>
          <textarea aria-label="Pasted rubric" className="min-h-[8rem] rounded-[var(--radius)] border border-[var(--line)] p-2 text-small" value={text} onChange={(e) => setText(e.target.value)} />
          <div className="flex gap-2">
            <Button size="sm" onClick={readIt} disabled={!text.trim()}>
              Read it
            </Button>
            {!who.blocked && (
              <Button size="sm" variant="secondary" disabled={!text.trim() || action.busy} onClick={() => void structure('a rubric', text, 'pasted')}>
                Structure with Pim
              </Button>
            )}
          </div>
        </>
      )}
      {source === 'file' && (
        <div className="flex gap-2">
          <select aria-label="Rubric file" value={fileRel} onChange={(e) => setFileRel(e.target.value)} className="rounded border border-[var(--line)] p-1 text-small">
            <option value="">Choose a file</option>
            {ws.files.map((f) => (
              <option key={f.rel} value={f.rel}>
                {f.rel}
              </option>
            ))}
          </select>
          {!who.blocked && (
            <Button size="sm" disabled={!fileRel || action.busy} onClick={() => void extractFile()}>
              Extract the rubric
            </Button>
          )}
        </div>
      )}
      {source === 'hand' && (
        <>
          <div className="flex gap-2">
            <TextField aria-label="Criterion name" placeholder="Criterion" value={name} onChange={(e) => setName(e.target.value)} />
            <TextField aria-label="Criterion points" placeholder="Points" inputMode="decimal" value={points} onChange={(e) => setPoints(e.target.value)} />
            <Button
              size="sm"
              disabled={!name.trim() || !(Number(points) > 0)}
              onClick={() => {
                ws.patchOverlay({ rubric: handCriterion(ws.overlay.rubric ?? (ws.rubric?.source === 'manual' ? ws.rubric : null), name.trim(), Number(points), unit) });
                setName('');
                setPoints('');
              }}
            >
              Add
            </Button>
          </div>
          <p className="text-small text-[var(--text-3)]">Hand built criteria get the standard HD to F cut-offs. Paste the real rubric to keep its own band wording.</p>
        </>
      )}
      {note && <p className="text-small text-[var(--warn)]">{note}</p>}
      <ActionPanel action={action} what="turn the rubric into criteria and levels" />
    </section>
  );
}

function Deliverables({ blocked }: { blocked: string | null }) {
  const ws = useWorkspace();
  const who = useWorkspaceAssessment();
  const action = useAiAction();
  const [text, setText] = useState('');
  const list = ws.overlay.deliverables;
  const drafted = list.filter((d) => d.source === 'ai').length;
  const extract = async () => {
    const brief = briefBody(ws.doc?.brief ?? '');
    const prompt = deliverablesPrompt({ unit: ws.workspace?.unit ?? '', assessment: who.name, brief, rubric: ws.rubric });
    const out = await action.run({
      label: 'Reading the brief',
      prompt,
      mode: 'quick',
      send: { unit: who.unit, assessmentId: who.assessmentId, assessmentName: who.name, logId: who.logId, workspaceDir: ws.id, purpose: 'list the deliverables in the brief', items: [{ kind: 'context', label: 'The brief', chars: brief.length }] },
    });
    if (!out) return;
    const seen = new Set(list.map((d) => d.text.toLowerCase()));
    const lines = out.text
      .split('\n')
      .map((l) => l.replace(/^\s*(?:[-*•]|\d+[.)])\s*/, '').trim())
      .filter((l) => l.length > 2)
      .slice(0, 12)
      .filter((l) => !seen.has(l.toLowerCase()));
    ws.patchOverlay({ deliverables: [...list, ...lines.map((l, i) => ({ id: `ai-${Date.now()}-${i}`, text: l.slice(0, 400), done: false, source: 'ai' as const }))].slice(0, 50) });
  };
  return (
    <section aria-label="Deliverables" className="flex flex-col gap-2">
      <div className="flex items-center justify-between">
        <h2 className="text-heading">Deliverables</h2>
        {!blocked && (
          <Button size="sm" variant="secondary" disabled={action.busy} onClick={() => void extract()}>
            {drafted ? 'Extract again' : 'Extract from brief'}
          </Button>
        )}
      </div>
      {blocked && !who.noAi && <p className="text-small text-[var(--text-2)]">{blocked}</p>}
      {drafted > 0 && <p className="text-small text-[var(--text-3)]">{`${drafted} lines drafted by Pim from the brief. Check them against the brief before you rely on them.`}</p>}
      <ul className="flex flex-col gap-1">
        {list.map((d) => (
          <li key={d.id} className="flex items-center gap-2 text-small">
            <input type="checkbox" aria-label={d.text} checked={d.done} onChange={(e) => ws.patchOverlay({ deliverables: list.map((x) => (x.id === d.id ? { ...x, done: e.target.checked } : x)) })} />
            <span>{d.text}</span>
          </li>
        ))}
      </ul>
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          if (!text.trim()) return;
          ws.patchOverlay({ deliverables: [...list, { id: `m-${Date.now()}`, text: text.trim().slice(0, 400), done: false, source: 'manual' as const }].slice(0, 50) });
          setText('');
        }}
      >
        <TextField aria-label="New deliverable" value={text} onChange={(e) => setText(e.target.value)} placeholder="Add a deliverable" />
        <Button size="sm" type="submit" variant="ghost">
          Add
        </Button>
      </form>
      <ActionPanel action={action} what="list the deliverables in the brief" />
    </section>
  );
}

function Details() {
  const ws = useWorkspace();
  const pageEnv = useWorkspacePageEnv();
  const w = ws.workspace!;
  const now = new Date(pageEnv.now());
  const rows: Array<[string, string]> = [
    ['Due', w.due ? `${relativeDue(w.due, now)} (${new Date(Date.parse(w.due)).toLocaleString('en-AU', { dateStyle: 'medium', timeStyle: 'short' })})` : 'Not recorded'],
    ['Weight', w.weight !== null ? `${w.weight}%` : 'Not recorded'],
    ['Unit', w.unit],
    ['Canvas', w.canvasAssignmentId ? 'Linked' : 'Not linked'],
    ['Folder', w.path],
  ];
  return (
    <section aria-label="Details">
      <h2 className="text-heading">Details</h2>
      <dl className="grid grid-cols-[6rem_1fr] gap-1 text-small">
        {rows.map(([k, v]) => (
          <div key={k} className="contents">
            <dt className="text-[var(--text-3)]">{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

function AiUse() {
  const ws = useWorkspace();
  const pageEnv = useWorkspacePageEnv();
  const who = useWorkspaceAssessment();
  usePolicy();
  const [entries, setEntries] = useState<AiUseEntry[] | null>(null);
  useEffect(() => {
    let live = true;
    readAiUseEntries({ id: who.logId, name: who.name, workspaceDir: ws.id }).then(
      (l) => live && setEntries(l),
      () => live && setEntries([]),
    );
    return () => {
      live = false;
    };
  }, [who.logId, who.name, ws.id, ws.runs.length]);
  const rule = who.assessmentId ? ruleOf(who.assessmentId) : 'unknown';
  const choice = RULE_CHOICES.find((c) => c.rule === rule) ?? RULE_CHOICES[0];
  const list = entries ?? [];
  const statement = list.length ? statementText({ name: who.name, unit: who.unit }, list) : '';
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(statement);
      ws.toast('Statement copied. Add how you checked or changed what it gave you.');
    } catch {
      ws.toast('Could not copy. Select the statement and copy it by hand.');
    }
  };
  return (
    <section aria-label="AI use" className="flex flex-col gap-2">
      <h2 className="text-heading">AI use</h2>
      {who.assessmentId ? (
        <>
          <select
            aria-label="AI rule"
            className="rounded border border-[var(--line)] p-1 text-small"
            value={rule}
            onChange={(e) => {
              const picked = e.target.value as RuleLevel;
              // A rule that was not kept leaves the stored one showing, and says so.
              if (picked !== 'unknown') void keepRule(who.assessmentId!, picked, 'student').then((kept) => kept || ws.toast(NOT_SAVED));
            }}
          >
            {RULE_CHOICES.map((c) => (
              <option key={c.rule} value={c.rule}>
                {c.label}
              </option>
            ))}
          </select>
          <p className="text-small text-[var(--text-2)]">{choice.why}</p>
        </>
      ) : (
        <p className="text-small text-[var(--text-2)]">This folder matches none of the unit's assessments, so it follows the unit's AI switch. Its uses are still logged here.</p>
      )}
      {list.length === 0 ? (
        <p className="text-small text-[var(--text-3)]">Nothing logged. Each time Tessel sends this assessment's work to Claude, the use is written here and in the folder's ai-use.md.</p>
      ) : (
        <>
          <p className="text-small">{list.length === 1 ? 'Your AI use, 1 time' : `Your AI use, ${list.length} times`}</p>
          <ul className="text-small text-[var(--text-2)]">
            {list.map((e, i) => (
              <li key={i}>{`${relativeDue(e.when, new Date(pageEnv.now())).replace(/^due /, '')} · ${e.purpose} · ${modelDisplayName(e.model)}`}</li>
            ))}
          </ul>
          <pre className="whitespace-pre-wrap rounded bg-[var(--surface-2)] p-2 text-small">{statement}</pre>
          <div>
            <Button size="sm" variant="secondary" onClick={() => void copy()}>
              Copy statement
            </Button>
          </div>
        </>
      )}
      <span hidden>
        <Link to={settingsRoute('ai')}>Settings</Link>
      </span>
    </section>
  );
}

export { NO_KEY_HERE, rubricAsText };
