// The full-page review run: one due card at a time, shown, graded and gone
// until it is next due. The keyboard drives it, except while the student
// types in a field or holds a modifier.
import { useLayoutEffect, useState } from 'react';
import { CanvasHtml } from '@/parts/canvas-html/CanvasHtml';
import { dayStart, minutesFor, minutesLabel, nextIntervalLabel, keepStore, step, type DeckEntry } from '@/domain/revision';
import { dateLabel } from '@/domain/semester';
import { Button, Card, KeyHint, ProgressBar, UnitChip, type Tone } from '@/ui';

export const GRADE_BUTTONS = [
  { label: 'Again', grade: 1, key: '1' },
  { label: 'Hard', grade: 3, key: '2' },
  { label: 'Good', grade: 4, key: '3' },
  { label: 'Easy', grade: 5, key: '4' },
] as const;

/**
 * Grades a card at once; a schedule not yet under its card key starts from
 * the one the deck found. False when the grade could not be stored.
 */
export function gradeEntry(entry: DeckEntry, value: number, today: string): Promise<boolean> {
  return keepStore((store) => ({ ...store, [entry.key]: step(store[entry.key] ?? entry.schedule, value, today) }));
}

export function isTyping(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (target as HTMLInputElement).type;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
}

export function ReviewRun({
  queue,
  graded,
  today,
  now,
  nextDue,
  tone,
  onGrade,
  onStop,
}: {
  queue: readonly DeckEntry[];
  graded: number;
  today: string;
  now: Date;
  nextDue: string | null;
  tone: (unit: string) => Tone | undefined;
  onGrade: (entry: DeckEntry, grade: number) => void;
  onStop: () => void;
}) {
  const [shown, setShown] = useState(false);
  const current = queue[0] ?? null;
  const total = graded + queue.length;

  // Attached before paint: a key pressed the moment the card shows must not
  // slip past the run while a lazily loaded page waits for its effects.
  useLayoutEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.metaKey || e.ctrlKey || e.altKey || isTyping(e.target)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        onStop();
        return;
      }
      if (!current) return;
      if (e.key === ' ' || e.key === 'Enter') {
        if (shown) return;
        e.preventDefault();
        setShown(true);
        return;
      }
      const button = GRADE_BUTTONS.find((b) => b.key === e.key);
      if (button && shown) {
        e.preventDefault();
        setShown(false);
        onGrade(current, button.grade);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [current, shown, onGrade, onStop]);

  if (!current) {
    const next = nextDue ? dayStart(nextDue) : null;
    return (
      <Card tier="hero" role="region" aria-label="Review finished" className="max-w-[40rem]">
        <p className="text-section text-[var(--ink)]">{graded > 0 ? `${graded} reviewed. That is everything due today.` : 'Nothing is due right now.'}</p>
        <p className="text-body text-[var(--text-2)]">{next ? `The next cards come back on ${dateLabel(next, now)}.` : 'Each card comes back when it is next due.'}</p>
        <div>
          <Button variant="primary" onClick={onStop}>
            Back to Revise
          </Button>
        </div>
      </Card>
    );
  }

  const grade = (value: number) => {
    setShown(false);
    onGrade(current, value);
  };
  const lapses = current.schedule.lapses;
  return (
    <div className="flex max-w-[44rem] flex-col gap-4" role="region" aria-label="Review">
      <div className="flex items-center justify-between gap-3">
        <p className="text-small tabular-nums text-[var(--text-2)]">
          Card {graded + 1} of {total} · {minutesLabel(minutesFor(queue))} left
        </p>
        <Button variant="ghost" onClick={onStop}>
          Stop <KeyHint>esc</KeyHint>
        </Button>
      </div>
      <ProgressBar inline value={total > 0 ? graded / total : 0} label="Review progress" />
      <Card tier="hero" className="min-h-[16rem]">
        <div className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">
          {current.set.unit && <UnitChip tone={tone(current.set.unit)}>{current.set.unit}</UnitChip>}
          <span>{current.set.title}</span>
          {lapses > 0 && <span className="text-[var(--warn)]">{`Missed ${lapses} ${lapses === 1 ? 'time' : 'times'}`}</span>}
        </div>
        <p className="text-title text-[var(--ink)]" data-testid="review-front">
          {current.card.front}
        </p>
        {shown ? (
          <>
            <CanvasHtml html={current.card.back} className="prose-tessel text-body text-[var(--text)]" />
            <div role="group" aria-label="How well did you know it?" className="flex flex-wrap gap-2">
              {GRADE_BUTTONS.map((b) => (
                <Button key={b.label} variant={b.grade === 4 ? 'primary' : 'secondary'} onClick={() => grade(b.grade)}>
                  {b.label}
                  <span className="text-small opacity-75">{nextIntervalLabel(current.schedule, b.grade, today)}</span>
                  <KeyHint>{b.key}</KeyHint>
                </Button>
              ))}
            </div>
          </>
        ) : (
          <div>
            <Button variant="primary" onClick={() => setShown(true)}>
              Show answer <KeyHint>space</KeyHint>
            </Button>
          </div>
        )}
      </Card>
    </div>
  );
}
