// The set maker on the Cards tab: pick a unit and a range of weeks, let
// Claude write a draft set from the student's own notes (after the send
// confirmation), keep or drop each card, and file what is kept; or start an
// empty set to fill by hand.
import { useMemo, useState } from 'react';
import { blockReason, useNoAi, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { approve, cardKey, fileSet, invalidateReviseSources, keepStore, type StudySet } from '@/domain/revision';
import { teachingWeek } from '@/domain/semester';
import { NOT_SAVED, type Live, type Unit } from '@/domain/study';
import { AlertCard, Badge, BusyButton, Button, Card, NoteCard, SectionHeader, TextField, UnitChip, cn, type Tone } from '@/ui';
import {
  FULL_WEEK_WORDS,
  KEEP_ONE,
  NO_CARDS,
  NO_MATERIAL,
  defaultRange,
  materialOf,
  rangeLabel,
  useUnitNotes,
  weekRange,
  wordsByWeek,
  wordsOf,
  type SetRequest,
  type WeekRange,
} from '@/domain/assistant/studySets/setMaker';
import { draftSet } from '@/domain/assistant/studySets/draftSet';
import { plural, errorText } from './text';
import { UnitPicker } from './UnitPicker';
import { isSetupMessage } from '@/domain/ai/setupCheck';

export function WeekRangePicker({
  range,
  onChange,
  words,
  current,
  label,
}: {
  range: WeekRange;
  onChange: (range: WeekRange) => void;
  words: ReadonlyMap<number, number>;
  current: number | null;
  label: string;
}) {
  const [anchor, setAnchor] = useState<number | null>(null);
  const press = (week: number) => {
    if (anchor === null) {
      setAnchor(week);
      onChange(weekRange(week, week));
    } else {
      onChange(weekRange(anchor, week));
      setAnchor(null);
    }
  };
  return (
    <div className="flex flex-col gap-2">
      <div role="group" aria-label={label} className="flex flex-wrap gap-1">
        {Array.from({ length: 13 }, (_, i) => i + 1).map((week) => {
          const w = words.get(week) ?? 0;
          const state = w >= FULL_WEEK_WORDS ? 'notes' : w > 0 ? 'thin' : 'none';
          const spoken = `Week ${week}, ${state === 'notes' ? 'notes' : state === 'thin' ? 'thin notes' : 'no notes'}${current === week ? ', this week' : ''}`;
          const inRange = week >= range.from && week <= range.to;
          return (
            <button
              key={week}
              type="button"
              aria-label={spoken}
              aria-pressed={inRange}
              onClick={() => press(week)}
              className={cn(
                'flex h-11 w-8 flex-col items-center justify-end gap-0.5 rounded-md border pb-1 text-[11px] tabular-nums outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
                inRange ? 'border-[var(--action)] bg-[var(--surface)] text-[var(--ink)]' : 'border-[var(--line)] text-[var(--text-2)] hover:bg-[var(--hover)]',
                current === week && 'underline',
              )}
            >
              <span
                aria-hidden
                className="w-4 rounded-sm"
                style={{ height: state === 'notes' ? 14 : state === 'thin' ? 7 : 2, background: state === 'none' ? 'var(--line)' : state === 'notes' ? 'var(--chart-1)' : 'var(--chart-3)' }}
              />
              {week}
            </button>
          );
        })}
      </div>
      <div className="flex flex-wrap items-center gap-3 text-small text-[var(--text-2)]">
        <span>{anchor !== null ? 'Now pick the other end of the range' : rangeLabel(range)}</span>
        {(range.from !== 1 || range.to !== 13) && (
          <Button
            size="xs"
            variant="text"
            onClick={() => {
              setAnchor(null);
              onChange(weekRange(1, 13));
            }}
          >
            Whole unit
          </Button>
        )}
        <span className="ml-auto flex gap-3 text-[var(--text-3)]">
          <span>Notes</span>
          <span>Thin</span>
          <span>None</span>
        </span>
      </div>
    </div>
  );
}

interface Draft {
  set: StudySet;
  keep: boolean[];
}

export function SetMaker({
  units,
  fixedUnit,
  primary,
  live,
  now,
  today,
  tone,
  toast,
  onFiled,
}: {
  units: readonly Unit[];
  fixedUnit: string | null;
  primary: boolean;
  live: Live;
  now: Date;
  today: string;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  onFiled: (set: StudySet) => void;
}) {
  const noAi = useNoAi();
  usePolicy();
  const [picked, setPicked] = useState<string>('');
  const unit = fixedUnit ?? (picked || null);
  const current = teachingWeek(now);
  const currentWeek = typeof current === 'number' ? current : null;
  const [range, setRange] = useState<WeekRange>(() => defaultRange(current));
  const [title, setTitle] = useState('');
  const [draft, setDraft] = useState<Draft | null>(null);
  const [generating, setGenerating] = useState(false);
  const [saving, setSaving] = useState(false);
  const [filing, setFiling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const notes = useUnitNotes(unit);
  const words = useMemo(() => wordsByWeek(notes.notes), [notes.notes]);
  const material = useMemo(() => materialOf(notes.notes, range), [notes.notes, range]);
  const block = unit ? blockReason({ unit }) : noAi ? 'no-ai-mode' : null;
  const defaultTitle = unit ? `${unit} ${rangeLabel(range)}` : 'Study set';
  const aiReady = live.desktop && live.ai;

  const generate = async () => {
    setError(null);
    const request: SetRequest = { unit, title: title.trim() || defaultTitle, material, cards: 12, questions: 0 };
    if (!material.some((m) => m.text.trim())) {
      setError(NO_MATERIAL);
      return;
    }
    try {
      const set = await draftSet(request, { models: live.models, now: now.getTime(), onSending: () => setGenerating(true) });
      if (!set) return;
      if (set.cards.length === 0) setError(NO_CARDS);
      else setDraft({ set, keep: set.cards.map(() => true) });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setGenerating(false);
    }
  };

  const save = async () => {
    if (!draft) return;
    const cards = draft.set.cards.filter((_, i) => draft.keep[i]);
    if (cards.length === 0) {
      setError(KEEP_ONE);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const filed = await fileSet({ ...draft.set, cards });
      // The set is filed either way; cards not approved wait under "Cards to approve".
      if (!(await keepStore((store) => approve(store, cards.map((c) => cardKey(filed.unit, c.front)), today)))) toast(NOT_SAVED);
      invalidateReviseSources();
      setDraft(null);
      onFiled(filed);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  const startEmpty = async () => {
    if (!unit) return;
    setFiling(true);
    try {
      const filed = await fileSet({ path: null, unit, title: title.trim() || defaultTitle, summary: '', cards: [], questions: [], ai: false, created: today, sources: [] });
      setTitle('');
      toast('Study set filed');
      onFiled(filed);
    } catch (e) {
      toast(`That did not save. ${errorText(e)}`);
    } finally {
      setFiling(false);
    }
  };

  const ownWords = material.reduce((n, m) => n + wordsOf(m.text), 0);
  let status =
    units.length === 0
      ? 'No units yet'
      : material.length > 0
        ? `${plural(material.length, 'note', 'notes')}, ${ownWords.toLocaleString('en-AU')} words of your own`
        : 'No notes of your own in these weeks yet';
  if (block === 'unit-off') status += '. AI is turned off for this unit.';
  else if (!aiReady && !noAi) status += '. Connect Claude in Settings to write cards from them.';

  const kept = draft ? draft.keep.filter(Boolean).length : 0;
  const counts = draft
    ? [draft.set.cards.length ? plural(draft.set.cards.length, 'card', 'cards') : '', draft.set.questions.length ? plural(draft.set.questions.length, 'question', 'questions') : '']
        .filter(Boolean)
        .join(', ')
    : '';

  return (
    <Card tier={primary ? 'feature' : 'standard'} role="region" aria-label="Make a study set">
      <SectionHeader title="Make a study set" meta={draft ? 'Draft, not filed' : unit ? `Into ${unit}/Revise` : undefined} />
      {!draft && (
        <div className="flex flex-col gap-3">
          {!fixedUnit && (
            <UnitPicker units={units} picked={picked} onPick={setPicked} label="Unit for the set" />
          )}
          <p className="text-label text-[var(--text-2)]">From your notes for</p>
          <WeekRangePicker range={range} onChange={setRange} words={words} current={currentWeek} label="Weeks for the set" />
          <label className="flex flex-col gap-1 text-label text-[var(--text-2)]">
            Title
            <TextField value={title} placeholder={defaultTitle} onChange={(e) => setTitle(e.target.value)} />
          </label>
          <p className="text-small text-[var(--text-2)]" data-testid="maker-status">
            {status}
          </p>
          {notes.error && <p className="text-small text-[var(--warn)]">{`Your notes could not be read. ${notes.error}`}</p>}
          <div className="flex flex-wrap gap-2">
            {!noAi && (
              <BusyButton
                variant="primary"
                busy={generating}
                busyLabel="Writing cards"
                disabled={!aiReady || block !== null || material.length === 0 || saving}
                onClick={() => void generate()}
              >
                Write cards from my notes
              </BusyButton>
            )}
            <BusyButton variant={noAi ? 'primary' : 'secondary'} busy={filing} busyLabel="Filing" disabled={!unit} onClick={() => void startEmpty()}>
              {noAi ? 'New set' : 'Start an empty set'}
            </BusyButton>
          </div>
        </div>
      )}
      {error && (isSetupMessage(error) ? <NoteCard title={error} /> : <AlertCard title={error} />)}
      {draft && (
        <div className="flex flex-col gap-3">
          <div className="flex flex-wrap items-center gap-2">
            {draft.set.unit && <UnitChip tone={tone(draft.set.unit)}>{draft.set.unit}</UnitChip>}
            <h3 className="text-body-strong text-[var(--ink)]">{draft.set.title}</h3>
            <Badge variant="action">AI generated</Badge>
            <span className="text-small text-[var(--text-2)]">{counts}</span>
          </div>
          {draft.set.sources.length > 0 && <p className="text-small text-[var(--text-2)]">{`From ${draft.set.sources.join(', ')}`}</p>}
          <ol className="flex flex-col gap-2">
            {draft.set.cards.map((card, i) => (
              <li key={i} className={cn('flex items-start gap-3 rounded-[var(--radius)] bg-[var(--surface-2)] p-3', !draft.keep[i] && 'opacity-60')}>
                <input
                  type="checkbox"
                  className="mt-1 size-4 accent-[var(--action)]"
                  checked={draft.keep[i]}
                  aria-label={draft.keep[i] ? `Keeping card ${i + 1}` : `Dropping card ${i + 1}`}
                  onChange={() => setDraft({ ...draft, keep: draft.keep.map((k, j) => (j === i ? !k : k)) })}
                />
                <div className="flex flex-col gap-1">
                  <p className="text-body-strong text-[var(--ink)]">{card.front}</p>
                  <p className="whitespace-pre-wrap text-body text-[var(--text)]">{card.back}</p>
                </div>
              </li>
            ))}
          </ol>
          <div className="flex flex-wrap items-center gap-2">
            <BusyButton variant="primary" busy={saving} busyLabel="Adding" disabled={kept === 0} onClick={() => void save()}>
              {kept === 1 ? 'Add 1 card to Revise' : `Add ${kept} cards to Revise`}
            </BusyButton>
            <Button
              variant="secondary"
              onClick={() => {
                setDraft(null);
                setError(null);
              }}
            >
              Discard
            </Button>
          </div>
          <p className="text-small text-[var(--text-3)]">Nothing is written until you press Add. The cards you keep join your deck.</p>
        </div>
      )}
    </Card>
  );
}
