// The Practice tab: a practice paper for a unit over a range of weeks,
// revealed and marked by the student, with self marking against the exam's
// rubric when it has a criterion per question. Nothing is written to disk.
import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { BLOCK_TEXT, blockReason, useNoAi, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { fromCanvas, readPastedRubric, type Rubric } from '@/domain/assignments/rubric';
import { BAND_NAMES, band } from '@/domain/deadlines/marks';
import { unitWeeks } from '@/platform/routes/routes';
import { weekLabel } from '@/domain/sessions/records';
import { teachingWeek } from '@/domain/semester';
import type { Assessment, Live, Unit } from '@/domain/study';
import { AlertCard, Badge, BusyButton, Button, Card, NoteCard, SectionHeader, cn, type Tone } from '@/ui';
import {
  DEFAULT_COUNT,
  MAX_COUNT,
  estimatedTotal,
  headingQuestions,
  makePaper,
  markedLine,
  markingCriteria,
  missesByWeek,
  paperMarkdown,
  parseReply,
  practiceMaterial,
  practicePrompt,
  type Mark,
  type Paper,
} from './practice';
import { askAboutMaterial } from '@/domain/assistant/studySets/draftSet';
import { WeekRangePicker } from './SetMaker';
import { UnitPicker } from './UnitPicker';
import { defaultRange, materialOf, rangeLabel, useUnitNotes, wordsByWeek, wordsOf, type WeekRange } from '@/domain/assistant/studySets/setMaker';
import { plural, errorText } from './text';
import { isSetupMessage } from '@/domain/ai/setupCheck';
import { reportError } from '@/platform/shell/report';

const EXAM_NAME = /\b(?:exam|examination)\b|\bin[- ]?(?:class|semester)\s+(?:exam|test)\b/i;

/** The exam rubric of a unit from Canvas: the first exam-like assessment with a rubric. */
async function canvasExamRubric(unit: string, assessments: readonly Assessment[]): Promise<Rubric | null> {
  const candidates = assessments.filter((a) => a.unit === unit && (a.kind === 'exam' || /final/i.test(a.name) || EXAM_NAME.test(a.name)) && /^\d+:\d+$/.test(a.id));
  if (candidates.length === 0) return null;
  const { rubric } = await import('@/domain/canvas/client');
  for (const a of candidates) {
    const [course, assignment] = a.id.split(':');
    try {
      const record = await rubric(course, assignment);
      if (record.rubric.length > 0) return fromCanvas({ rubric: record.rubric, rubric_settings: record.rubricSettings ?? {} }, { source: 'canvas', unit, assessmentId: a.id });
    } catch (error) {
      // Another exam may carry the rubric.
      reportError('reading an exam rubric', error);
    }
  }
  return null;
}

/** The rubric Canvas holds for the unit's exam, when Canvas is set up; null when there is none. */
function useCanvasExamRubric(unit: string | null, assessments: readonly Assessment[], live: Live) {
  const [canvasRubric, setCanvasRubric] = useState<{ unit: string; rubric: Rubric | null } | null>(null);
  useEffect(() => {
    if (!unit || !live.desktop || !live.canvasConfigured) return;
    let on = true;
    canvasExamRubric(unit, assessments).then(
      (rubric) => on && setCanvasRubric({ unit, rubric }),
      () => on && setCanvasRubric({ unit, rubric: null }),
    );
    return () => {
      on = false;
    };
  }, [unit, assessments, live.desktop, live.canvasConfigured]);
  return canvasRubric;
}

function RubricPaste({ pasteText, onText, onUse, onCancel }: { pasteText: string; onText: (text: string) => void; onUse: () => void; onCancel: () => void }) {
  return (
    <div className="flex flex-col gap-2">
      <textarea
        aria-label="Rubric text"
        placeholder="Paste the criteria and bands from your unit outline"
        rows={5}
        value={pasteText}
        onChange={(e) => onText(e.target.value)}
        className="rounded-md border border-[var(--line-control)] bg-[var(--surface)] p-2 text-body text-[var(--ink)]"
      />
      <div className="flex gap-2">
        <Button size="sm" onClick={onUse} disabled={!pasteText.trim()}>
          Use this rubric
        </Button>
        <Button size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

function PaperQuestion({ paper, q, i, m, shown, onShow, mark }: { paper: Paper; q: Paper['questions'][number]; i: number; m: Mark | undefined; shown: boolean; onShow: () => void; mark: (id: string, value: Mark) => void }) {
  const criterion = paper.criteria?.find((c) => c.id === q.criterionId);
  return (
  <li className="flex flex-col gap-2 rounded-[var(--radius)] bg-[var(--surface-2)] p-3">
    <div className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">
      <span className="tabular-nums">{i + 1}.</span>
      {q.week !== null && <Badge>{weekLabel(q.week)}</Badge>}
      {q.marks !== undefined && <span>{`${q.marks} marks`}</span>}
      {!paper.selfMarkable && m !== undefined && <Badge variant={m === 'got' ? 'good' : 'warn'}>{m === 'got' ? 'Got it' : 'Missed'}</Badge>}
    </div>
    <p className="text-body text-[var(--ink)]">{q.prompt}</p>
    {shown ? (
      <>
        {q.answer ? (
          <p className="whitespace-pre-wrap text-body text-[var(--text)]">{q.answer}</p>
        ) : q.week !== null ? (
          <p className="text-body text-[var(--text-2)]">
            Check your answer against your{' '}
            <Link to={unitWeeks(paper.unit, q.week)} className="text-[var(--link)] underline underline-offset-2">
              {`${weekLabel(q.week)} notes`}
            </Link>
            .
          </p>
        ) : (
          <p className="text-body text-[var(--text-2)]">Check your answer against your notes.</p>
        )}
        {paper.selfMarkable && criterion ? (
          <div className="flex flex-wrap items-center gap-2">
            <select
              aria-label={`Band for question ${i + 1}`}
              value={typeof m === 'number' ? String(m) : ''}
              onChange={(e) => e.target.value !== '' && mark(q.id, Number(e.target.value))}
              className="h-8 rounded-md border border-[var(--line-control)] bg-[var(--surface)] px-2 text-body text-[var(--ink)]"
            >
              <option value="">Your band</option>
              {criterion.bands.map((b) => (
                <option key={`${b.label}-${b.points}`} value={String(b.points)}>{`${b.label} (${b.points})`}</option>
              ))}
            </select>
            {typeof m === 'number' && (
              <span className="text-small text-[var(--text-2)]">{BAND_NAMES[band(Math.round((m / (criterion.points || 1)) * 100))]}</span>
            )}
          </div>
        ) : (
          <div className="flex gap-2">
            <Button size="sm" variant="secondary" onClick={() => mark(q.id, 'got')}>
              Got it
            </Button>
            <Button size="sm" variant="secondary" onClick={() => mark(q.id, 'missed')}>
              Missed it
            </Button>
          </div>
        )}
      </>
    ) : (
      <div>
        <Button size="sm" variant="secondary" onClick={onShow}>
          Show answer
        </Button>
      </div>
    )}
  </li>
  );
}

function PaperTotal({ total }: { total: NonNullable<ReturnType<typeof estimatedTotal>> }) {
  return (
    <div className="flex flex-col gap-1" role="status">
      <p className="text-label text-[var(--text-2)]">Estimated total</p>
      <p className="text-stat tabular-nums text-[var(--ink)]">{`${total.points} / ${total.total}`}</p>
      <p className="text-body text-[var(--ink)]">{`${total.percent}% ${total.band}`}</p>
      <p className="text-small text-[var(--text-3)]">
        {total.unmarked > 0
          ? `${plural(total.unmarked, 'question', 'questions')} still to mark. This is your own self assessment, not a mark.`
          : 'Your own self assessment against the rubric. Not a mark, and not what a marker would give you.'}
      </p>
    </div>
  );
}

function PaperView({ paper, marks, shown, onShow, mark, onCopy, onClear }: { paper: Paper; marks: Record<string, Mark>; shown: Set<string>; onShow: (id: string) => void; mark: (id: string, value: Mark) => void; onCopy: () => void; onClear: () => void }) {
  const total = paper.selfMarkable ? estimatedTotal(paper, marks) : null;
  const anyBand = paper.selfMarkable && Object.values(marks).some((m) => typeof m === 'number');
  return (
    <div className="flex flex-col gap-3 border-t border-[var(--line)] pt-3">
      {paper.by === 'ai' && (
        <p className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">
          <Badge variant="action">AI generated</Badge>
          Written by Claude from your notes. Check each answer against them.
        </p>
      )}
      <ol className="flex flex-col gap-2">
        {paper.questions.map((q, i) => (
          <PaperQuestion key={q.id} paper={paper} q={q} i={i} m={marks[q.id]} shown={shown.has(q.id)} onShow={() => onShow(q.id)} mark={mark} />
        ))}
      </ol>
      {total && anyBand && <PaperTotal total={total} />}
      <div className={cn('flex flex-wrap items-center gap-2 border-t border-[var(--line)] pt-3')}>
        <span className="mr-auto text-small text-[var(--text-2)]" data-testid="marked-line">
          {markedLine(paper.questions, marks)}
        </span>
        <Button size="sm" variant="secondary" onClick={onCopy}>
          Copy paper
        </Button>
        <Button
          size="sm"
          variant="ghost"
          onClick={onClear}
        >
          Clear
        </Button>
      </div>
    </div>
  );
}

function SelfMarkingLine({ criteria, rubric, unit, onPaste }: { criteria: ReturnType<typeof markingCriteria>; rubric: Rubric | null; unit: string | null; onPaste: () => void }) {
  return (
    <p className="text-small text-[var(--text-2)]">
      {criteria
        ? `Self marking is on: ${criteria.length} criteria, ${criteria.reduce((s, c) => s + c.points, 0)} marks, ${rubric?.source === 'pasted' ? 'from the rubric you pasted' : 'from Canvas'}.`
        : 'Self marking needs a rubric with a criterion for each question.'}
      {!criteria && unit && (
        <Button size="xs" variant="text" onClick={onPaste}>
          Paste a rubric
        </Button>
      )}
    </p>
  );
}

/** The line under the weeks: how much of the student's own writing the paper can draw on, and where questions come from. */
function practiceStatus(inRange: ReturnType<typeof materialOf>, aiOn: boolean, noAi: boolean, block: ReturnType<typeof blockReason> | null): string {
  const ownWords = inRange.reduce((n, m) => n + wordsOf(m.text), 0);
  let status = inRange.length > 0 ? `${plural(inRange.length, 'note', 'notes')}, ${ownWords.toLocaleString('en-AU')} words of your own` : 'No notes of your own in these weeks yet';
  if (!aiOn && !noAi && inRange.length > 0) {
    status += block ? `. ${BLOCK_TEXT[block]} Questions come from your note headings.` : '. Questions come from your note headings until Claude is connected in Settings.';
  }
  return status;
}

/** Copies the paper as markdown and says where to keep it. */
async function copyPaper(paper: Paper, toast: (text: string) => void): Promise<void> {
  try {
    await navigator.clipboard.writeText(paperMarkdown(paper));
    toast(`Paper copied. Paste it into ${paper.unit}/Exam/practice/ in your notes folder.`);
  } catch {
    toast('The paper could not be copied to the clipboard.');
  }
}


/** A rubric the student pastes in for a unit, when Canvas holds none. */
function useRubricPasting(unit: string | null, toast: (text: string) => void) {
  const [pasted, setPasted] = useState<Record<string, Rubric>>({});
  const [pasting, setPasting] = useState(false);
  const [pasteText, setPasteText] = useState('');
  const usePasted = () => {
    if (!unit) return;
    try {
      const read = readPastedRubric(pasteText, { source: 'pasted', unit });
      setPasted({ ...pasted, [unit]: read.rubric });
      toast(markingCriteria(read.rubric) ? 'Rubric read. Self marking is on for the next paper.' : 'Rubric read, but it has no criterion for each question.');
      setPasting(false);
      setPasteText('');
    } catch (e) {
      toast(errorText(e));
    }
  };
  return { pasted, pasting, setPasting, pasteText, setPasteText, usePasted };
}

export function PracticeTab({
  units,
  fixedUnit,
  assessments,
  live,
  now,
  toast,
  onMisses,
}: {
  units: readonly Unit[];
  fixedUnit: string | null;
  assessments: readonly Assessment[];
  live: Live;
  now: Date;
  tone?: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  onMisses: (unit: string, misses: Map<number, number>) => void;
}) {
  const noAi = useNoAi();
  usePolicy();
  const [picked, setPicked] = useState('');
  const unit = fixedUnit ?? (picked || null);
  const current = teachingWeek(now);
  const [range, setRange] = useState<WeekRange>(() => defaultRange(current));
  const [paper, setPaper] = useState<Paper | null>(null);
  const [marks, setMarks] = useState<Record<string, Mark>>({});
  const [shown, setShown] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [seed, setSeed] = useState(0);
  const { pasted, pasting, setPasting, pasteText, setPasteText, usePasted } = useRubricPasting(unit, toast);
  const notes = useUnitNotes(unit);
  const words = useMemo(() => wordsByWeek(notes.notes), [notes.notes]);
  const inRange = useMemo(() => materialOf(notes.notes, range), [notes.notes, range]);
  const canvasRubric = useCanvasExamRubric(unit, assessments, live);

  const rubric = unit ? (pasted[unit] ?? (canvasRubric?.unit === unit ? canvasRubric.rubric : null)) : null;
  const criteria = markingCriteria(rubric);
  const block = unit ? blockReason({ unit }) : null;
  const aiOn = live.desktop && live.ai && block === null;

  const report = (p: Paper, m: Record<string, Mark>) => onMisses(p.unit, missesByWeek(p, m));

  const make = async (nextSeed: number) => {
    if (!unit) return;
    setError(null);
    const label = rangeLabel(range).toLowerCase();
    if (inRange.length === 0) {
      setError(`There are no notes of your own in ${label} yet. Pick weeks with a bar under them.`);
      return;
    }
    const count = criteria ? Math.min(MAX_COUNT, criteria.length) : DEFAULT_COUNT;
    const fresh = (p: Paper) => {
      setPaper(p);
      setMarks({});
      setShown(new Set());
      setSeed(nextSeed);
      report(p, {});
    };
    if (!aiOn) {
      const questions = headingQuestions(notes.notes, range, count, nextSeed);
      if (questions.length === 0) setError(`Your notes for ${label} have no headings to ask about yet.`);
      else fresh(makePaper(unit, range, questions, 'notes', now, criteria));
      return;
    }
    const material = practiceMaterial(notes.notes, range);
    const prompt = practicePrompt(unit, range, material, count);
    try {
      const reply = await askAboutMaterial(unit, prompt, material, 'What to write from it', { models: live.models, onSending: () => setBusy(true) });
      if (reply === null) return;
      const questions = parseReply(reply, range, count);
      if (questions.length === 0) setError('That reply had no questions in it. Try again, or pick more weeks.');
      else fresh(makePaper(unit, range, questions, 'ai', now, criteria));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const mark = (id: string, value: Mark) => {
    if (!paper) return;
    const next = { ...marks, [id]: value };
    setMarks(next);
    report(paper, next);
  };

  const status = practiceStatus(inRange, aiOn, noAi, block);
  const line = paper ? `${rangeLabel(paper.range)} · ${paper.unit}` : unit ? `Mixed weeks, from your ${unit} notes` : 'Mixed weeks, from your notes';

  return (
    <Card tier="standard" role="region" aria-label="Practice exam">
      <SectionHeader
        title="Practice exam"
        meta={line}
        action={
          paper ? (
            <BusyButton size="sm" variant="secondary" busy={busy} busyLabel={aiOn ? 'Writing' : 'Making'} onClick={() => void make(seed + 1)}>
              Regenerate
            </BusyButton>
          ) : undefined
        }
      />
      <div className="flex flex-col gap-3">
        {!fixedUnit && (
          <UnitPicker
            label="Unit to practise"
            units={units}
            picked={picked}
            onPick={(code) => {
              setPicked(code);
              setPaper(null);
              setError(null);
            }}
          />
        )}
        <p className="text-label text-[var(--text-2)]">Weeks</p>
        <WeekRangePicker range={range} onChange={setRange} words={words} current={typeof current === 'number' ? current : null} label="Weeks for the paper" />
        <p className="text-small text-[var(--text-2)]">{status}</p>
        <SelfMarkingLine criteria={criteria} rubric={rubric} unit={unit} onPaste={() => setPasting(true)} />
        {pasting && <RubricPaste pasteText={pasteText} onText={setPasteText} onUse={usePasted} onCancel={() => setPasting(false)} />}
        {notes.error && <p className="text-small text-[var(--warn)]">{`Your notes could not be read. ${notes.error}`}</p>}
        {!paper && (
          <div>
            <BusyButton variant="primary" busy={busy} busyLabel={aiOn ? 'Writing' : 'Making'} disabled={!unit || notes.loading} onClick={() => void make(0)}>
              {aiOn ? 'Write questions' : 'Make questions'}
            </BusyButton>
          </div>
        )}
        {error && (isSetupMessage(error) ? <NoteCard title={error} /> : <AlertCard title={error} />)}
      </div>

      {paper && (
        <PaperView
          paper={paper}
          marks={marks}
          shown={shown}
          onShow={(id) => setShown(new Set([...shown, id]))}
          mark={mark}
          onCopy={() => void copyPaper(paper, toast)}
          onClear={() => {
            setPaper(null);
            setMarks({});
            setShown(new Set());
            onMisses(paper.unit, new Map());
          }}
        />
      )}
    </Card>
  );
}
