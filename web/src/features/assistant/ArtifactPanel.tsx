// The artifact panel beside the chat: one artifact of the conversation at a
// chosen version, rendered by kind, with the student's own actions on it.
// Nothing here writes anything until the student presses a button.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Link } from 'react-router';
import { keepBlocks } from '@/domain/planning/blocks';
import { NOT_SAVED } from '@/platform/shell/keep';
import { fileCards } from '@/domain/revision/studySets';
import { routes } from '@/platform/routes/routes';
import { Badge, Button, cn, platformText, shortDate } from '@/ui';
import { KIND_LABELS, parseFlashcards, parseQuiz, parseStudyPlan, parseTable, type PlanBlock } from '@/domain/assistant/artifacts/artifactContent';
import { latestVersion, saveArtifactAsNote, saveFolder, type Artifact, type ArtifactVersion, type SaveContext } from '@/domain/assistant/artifacts/artifactStore';
import { sanitisePage } from '@/domain/assistant/artifacts/pageSanitiser';
import { SafeMarkdown } from '@/parts/markdown/SafeMarkdown';

export interface ArtifactPanelProps {
  chatId: string;
  artifacts: readonly Artifact[];
  artifactId: string | null;
  /** The version a chat message asked for; the newest otherwise. */
  version?: number | null;
  /** Where a save goes and what the note records. */
  save: SaveContext;
  incognito: boolean;
  /** Unit codes the student can file cards under. */
  units: readonly string[];
  toast: (text: string) => void;
  onClose?: () => void;
}

// Decks and plans already added while the app runs, by chat, artifact and version.
const filedDecks = new Set<string>();
const addedPlans = new Set<string>();
const savedNotes = new Map<string, string>();

/** Forgets what was filed and saved (the app's run ends; tests start afresh). */
export function resetArtifactPanelMemory(): void {
  filedDecks.clear();
  addedPlans.clear();
  savedNotes.clear();
}

const message = (error: unknown) => (error instanceof Error ? error.message : String(error));
const INCOGNITO_SAVE = 'Incognito is on, so nothing is written to your notes.';

export function versionLabel(n: number, last: number, count: number): string {
  return count === 1 ? 'Version 1' : `Version ${n} of ${last}`;
}

export function ArtifactPanel(props: ArtifactPanelProps) {
  const artifact = props.artifacts.find((a) => a.id === props.artifactId) ?? null;
  const [picked, setPicked] = useState<number | null>(props.version ?? null);
  useEffect(() => setPicked(props.version ?? null), [props.version, props.artifactId]);
  if (!artifact) {
    return (
      <aside aria-label="Artifact" className="flex flex-col gap-3 p-4">
        <p className="text-[var(--text-2)]">That artifact is not in this chat.</p>
      </aside>
    );
  }
  const version = artifact.versions.find((v) => v.n === picked) ?? latestVersion(artifact);
  const { version: _asked, ...rest } = props;
  return <ArtifactView {...rest} artifact={artifact} version={version} onPick={setPicked} />;
}

function ArtifactView(props: Omit<ArtifactPanelProps, 'version'> & { artifact: Artifact; version: ArtifactVersion; onPick: (n: number) => void }) {
  const { artifact, version, toast, incognito } = props;
  const key = `${props.chatId}|${artifact.id}|${version.n}`;
  const [saved, setSaved] = useState<string | null>(savedNotes.get(key) ?? null);
  useEffect(() => setSaved(savedNotes.get(key) ?? null), [key]);
  const last = latestVersion(artifact).n;
  const folder = saveFolder(props.save);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(version.content);
      toast('Copied');
    } catch {
      toast('It could not be copied to the clipboard');
    }
  };
  const save = async () => {
    try {
      const note = await saveArtifactAsNote(artifact, version, props.save);
      savedNotes.set(key, note.path);
      setSaved(note.path);
      toast(`Saved as ${note.name}`);
    } catch (error) {
      toast(message(error));
    }
  };

  return (
    <aside aria-label="Artifact" className="flex min-h-0 flex-col gap-3 p-4">
      <header className="flex flex-wrap items-center gap-2">
        <h2 className="min-w-0 flex-auto text-title [overflow-wrap:anywhere]">{artifact.title}</h2>
        <Badge>{KIND_LABELS[artifact.kind]}</Badge>
        <select
          aria-label="Version"
          className="h-7 rounded-md border border-[var(--line-control)] bg-[var(--surface)] px-2 text-small"
          value={version.n}
          onChange={(e) => props.onPick(Number(e.target.value))}
        >
          {[...artifact.versions].reverse().map((v) => (
            <option key={v.n} value={v.n}>
              {versionLabel(v.n, last, artifact.versions.length)}
            </option>
          ))}
        </select>
        {props.onClose ? (
          <Button variant="ghost" size="sm" onClick={props.onClose}>
            Close
          </Button>
        ) : null}
      </header>
      <div className="flex flex-wrap gap-2">
        <Button variant="secondary" size="sm" onClick={copy}>
          Copy
        </Button>
        <Button variant="secondary" size="sm" onClick={save} disabled={incognito} title={incognito ? INCOGNITO_SAVE : `Saves a new note in ${folder}`}>
          Save to folder
        </Button>
        {saved ? (
          <Link className="inline-flex h-7 items-center rounded-md px-2.5 text-small text-[var(--link)] hover:bg-[var(--hover)]" to={routes.brain(saved)}>
            Open in Brain
          </Link>
        ) : (
          <Button variant="secondary" size="sm" onClick={() => toast('Save it to a folder first')}>
            Open in Brain
          </Button>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-auto">
        <ArtifactBody {...props} />
      </div>
    </aside>
  );
}

function ArtifactBody(props: Omit<ArtifactPanelProps, 'version'> & { artifact: Artifact; version: ArtifactVersion }) {
  const { artifact, version } = props;
  const content = version.content;
  switch (artifact.kind) {
    case 'document':
      return <SafeMarkdown className="prose-tessel leading-relaxed" text={content} />;
    case 'table':
      return <TableView content={content} />;
    case 'code':
      return (
        <figure className="flex flex-col gap-1">
          {artifact.language ? <figcaption className="text-small text-[var(--text-2)]">{artifact.language}</figcaption> : null}
          <pre className="overflow-auto rounded-md bg-[var(--surface-2)] p-3 font-mono text-small">
            <code>{content}</code>
          </pre>
        </figure>
      );
    case 'flashcards':
      return <DeckView {...props} />;
    case 'quiz':
      return <QuizView content={content} />;
    case 'study_plan':
      return <PlanView {...props} />;
    case 'page':
      return <PageFrame title={artifact.title} content={content} />;
  }
}

/** The page in a frame with an empty sandbox: no script, no form, no navigation, no origin of its own. */
export function PageFrame({ title, content }: { title: string; content: string }) {
  const doc = useMemo(() => sanitisePage(content), [content]);
  return <iframe title={title} sandbox="" srcDoc={doc} className="h-[70vh] w-full rounded-md border border-[var(--line)] bg-white" />;
}

function TableView({ content }: { content: string }) {
  const table = parseTable(content);
  if (!table) return <pre className="whitespace-pre-wrap text-small">{content}</pre>;
  return (
    <table className="w-full border-collapse text-small">
      <thead>
        <tr>
          {table.header.map((h, i) => (
            <th key={i} scope="col" className="border-b border-[var(--line)] px-2 py-1 text-left">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {table.rows.map((row, r) => (
          <tr key={r}>
            {row.map((cell, c) => (
              <td key={c} className="border-b border-[var(--line)] px-2 py-1">
                {cell}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function UnitPicker({ label, units, value, onChange }: { label: string; units: readonly string[]; value: string; onChange: (v: string) => void }) {
  return (
    <label className="flex items-center gap-2 text-small">
      <span>{label}</span>
      <select aria-label={label} className="h-7 rounded-md border border-[var(--line-control)] bg-[var(--surface)] px-2" value={value} onChange={(e) => onChange(e.target.value)}>
        <option value="">Choose a unit</option>
        {units.map((u) => (
          <option key={u} value={u}>
            {u}
          </option>
        ))}
      </select>
    </label>
  );
}

function DeckView(props: Omit<ArtifactPanelProps, 'version'> & { artifact: Artifact; version: ArtifactVersion }) {
  const { artifact, version, toast, incognito } = props;
  const cards = useMemo(() => parseFlashcards(version.content), [version.content]);
  const key = `${props.chatId}|${artifact.id}|${version.n}`;
  const [at, setAt] = useState(0);
  const [shown, setShown] = useState(false);
  const [ticked, setTicked] = useState<boolean[]>(() => cards.map(() => true));
  const [unit, setUnit] = useState(props.save.unit && props.units.includes(props.save.unit) ? props.save.unit : (props.save.unit ?? ''));
  const [filed, setFiled] = useState(filedDecks.has(key));
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    setTicked(cards.map(() => true));
    setAt(0);
    setShown(false);
    setFiled(filedDecks.has(key));
  }, [cards, key]);
  if (cards.length === 0) return <p>This deck has no cards Pim could read.</p>;
  const card = cards[Math.min(at, cards.length - 1)];
  const count = ticked.filter(Boolean).length;
  const move = (step: number) => {
    setAt((i) => (i + step + cards.length) % cards.length);
    setShown(false);
  };
  const add = async () => {
    if (filedDecks.has(key)) return;
    setBusy(true);
    try {
      await fileCards({ unit, week: null, source: `Pim: ${artifact.title}` }, cards.filter((_, i) => ticked[i]));
      filedDecks.add(key);
      setFiled(true);
      toast(`${count === 1 ? '1 card' : `${count} cards`} added to Revise. They wait there for your yes.`);
    } catch (error) {
      toast(message(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-4">
      <section aria-label="Card viewer" className="flex flex-col gap-2 rounded-md border border-[var(--line)] p-3">
        <p className="text-small text-[var(--text-2)]">
          Card {at + 1} of {cards.length}
        </p>
        <p className="font-medium">{card.front}</p>
        {shown ? <p className="whitespace-pre-wrap">{card.back}</p> : null}
        <div className="flex gap-2">
          <Button variant="secondary" size="sm" onClick={() => setShown((s) => !s)}>
            {shown ? 'Hide answer' : 'Show answer'}
          </Button>
          <Button variant="ghost" size="sm" onClick={() => move(-1)}>
            Back
          </Button>
          <Button variant="ghost" size="sm" onClick={() => move(1)}>
            Next
          </Button>
        </div>
      </section>
      <fieldset className="flex flex-col gap-1">
        <legend className="font-medium">Keep for Revise</legend>
        {cards.map((c, i) => (
          <label key={i} className="flex items-start gap-2 text-small">
            <input type="checkbox" checked={ticked[i] ?? true} onChange={(e) => setTicked((t) => t.map((v, j) => (j === i ? e.target.checked : v)))} />
            <span>{c.front}</span>
          </label>
        ))}
      </fieldset>
      <div className="flex flex-wrap items-center gap-2">
        <UnitPicker label="Unit" units={props.units} value={unit} onChange={setUnit} />
        {filed ? (
          <>
            <Button variant="secondary" size="sm" disabled>
              Added to Revise
            </Button>
            <Link className="text-[var(--link)]" to={routes.revise(unit || null)}>
              Open Revise
            </Link>
          </>
        ) : (
          <Button size="sm" onClick={add} disabled={!unit || count === 0 || incognito || busy}>
            {count === 1 ? 'Add 1 card to Revise' : `Add ${count} cards to Revise`}
          </Button>
        )}
      </div>
      <p className="text-small text-[var(--text-2)]">Cards go to Revise as a set marked as made by AI, and wait there until you approve them.</p>
    </div>
  );
}

function QuizView({ content }: { content: string }) {
  const questions = useMemo(() => parseQuiz(content), [content]);
  const [answers, setAnswers] = useState<Array<number | null>>(() => questions.map(() => null));
  useEffect(() => setAnswers(questions.map(() => null)), [questions]);
  if (questions.length === 0) return <p>This quiz has no questions Pim could read.</p>;
  const answered = answers.filter((a) => a !== null).length;
  const right = answers.filter((a, i) => a === questions[i].answer).length;
  return (
    <div className="flex flex-col gap-4">
      {questions.map((q, i) => (
        <fieldset key={i} className="flex flex-col gap-1">
          <legend className="font-medium">
            {i + 1}. {q.q}
          </legend>
          {q.options.map((o, k) => (
            <label key={k} className="flex items-center gap-2">
              <input type="radio" name={`quiz-${i}`} checked={answers[i] === k} onChange={() => setAnswers((a) => a.map((v, j) => (j === i ? k : v)))} />
              <span>{o}</span>
            </label>
          ))}
          {answers[i] !== null ? (
            <p className={cn('text-small', answers[i] === q.answer ? 'text-[var(--good)]' : 'text-[var(--urgent)]')}>
              {answers[i] === q.answer ? 'Right.' : `Not quite: the answer is ${q.options[q.answer]}.`}
              {q.why ? ` ${q.why}` : ''}
            </p>
          ) : null}
        </fieldset>
      ))}
      <p aria-live="polite">{answered === questions.length ? `${right} of ${questions.length} right` : `${answered} of ${questions.length} answered`}</p>
      <div className="flex items-center gap-2">
        <Button variant="secondary" size="sm" onClick={() => setAnswers(questions.map(() => null))}>
          Start again
        </Button>
        <p className="text-small text-[var(--text-2)]">Your answers stay here. Nothing is sent.</p>
      </div>
    </div>
  );
}

function dayHeading(date: string): string {
  const [y, m, d] = date.split('-').map(Number);
  return shortDate(new Date(y, m - 1, d));
}

export function planBlockId(unit: string, artifactId: string, block: Pick<PlanBlock, 'date' | 'start'>): string {
  return `${unit}-pim-${artifactId}-${block.date}-${block.start.replace(':', '')}`;
}

function PlanView(props: Omit<ArtifactPanelProps, 'version'> & { artifact: Artifact; version: ArtifactVersion }) {
  const { artifact, version, toast } = props;
  const blocks = useMemo(() => parseStudyPlan(version.content), [version.content]);
  const key = `${props.chatId}|${artifact.id}|${version.n}`;
  const [fallback, setFallback] = useState('');
  const [added, setAdded] = useState(addedPlans.has(key));
  const adding = useRef(false);
  useEffect(() => setAdded(addedPlans.has(key)), [key]);
  if (blocks.length === 0) return <p>This plan has no study blocks Pim could read.</p>;
  const someWithout = blocks.some((b) => !b.unit);
  const addable = blocks.filter((b) => b.unit || fallback);
  const days = [...new Set(blocks.map((b) => b.date))];
  const add = async () => {
    if (addedPlans.has(key) || adding.current || addable.length === 0) return;
    const items = addable.map((b) => {
      const unit = (b.unit ?? fallback) as string;
      const block = { id: planBlockId(unit, artifact.id, b), assessmentId: '', date: b.date, start: b.start, end: b.end, title: b.title, why: b.why || `From Pim: ${artifact.title}`, week: null, kind: 'review' as const };
      return { unit, block };
    });
    adding.current = true;
    const kept = await keepBlocks(items).finally(() => {
      adding.current = false;
    });
    // Not kept: the card still offers to add them.
    if (!kept) return toast(NOT_SAVED);
    addedPlans.add(key);
    setAdded(true);
    toast(addable.length === 1 ? '1 study block added to your calendar' : `${addable.length} study blocks added to your calendar`);
  };
  return (
    <div className="flex flex-col gap-4">
      {days.map((day) => (
        <section key={day} className="flex flex-col gap-2">
          <h3 className="font-medium">{dayHeading(day)}</h3>
          {blocks
            .filter((b) => b.date === day)
            .map((b) => (
              <div key={`${b.date}-${b.start}-${b.title}`} className="flex flex-col gap-0.5 rounded-md border border-[var(--line)] p-2">
                <div className="flex items-center gap-2 text-small">
                  <span>
                    {b.start} to {b.end}
                  </span>
                  {b.unit ? <Badge>{b.unit}</Badge> : null}
                </div>
                <p>{b.title}</p>
                {b.why ? <p className="text-small text-[var(--text-2)]">{b.why}</p> : null}
              </div>
            ))}
        </section>
      ))}
      {someWithout ? <UnitPicker label="Unit for blocks that name none" units={props.units} value={fallback} onChange={setFallback} /> : null}
      <div className="flex items-center gap-2">
        {added ? (
          <>
            <Button variant="secondary" size="sm" disabled>
              Added to calendar
            </Button>
            <Link className="text-[var(--link)]" to={routes.calendar()}>
              Open Calendar
            </Link>
          </>
        ) : (
          <Button size="sm" onClick={() => void add()} disabled={addable.length === 0}>
            Add to calendar
          </Button>
        )}
      </div>
      <p className="text-small text-[var(--text-2)]">{platformText("Blocks are kept on this Mac, the way Calendar's study blocks are, and you can remove each one there.")}</p>
    </div>
  );
}
