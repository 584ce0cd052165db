// The Cards tab: what is due with the button that starts a run, the cards
// Claude wrote that wait for approval, and the table of study sets.
import { useState } from 'react';
import { CanvasHtml } from '@/parts/canvas-html/CanvasHtml';
import {
  approve,
  dayStart,
  deleteSet,
  fileSet,
  invalidateReviseSources,
  minutesFor,
  minutesLabel,
  setDueCounts,
  unitCounts,
  keepStore,
  type DeckEntry,
  type StudySet,
} from '@/domain/revision';
import { dateLabel } from '@/domain/semester';
import { AlertCard, Badge, BusyButton, Button, Card, EmptyState, SectionHeader, Skeleton, UnitChip, platformText, type Tone } from '@/ui';
import { NOT_SAVED, type Live, type Unit } from '@/domain/study';
import { SetMaker } from './SetMaker';
import type { DeckState } from './useDeck';
import { plural, errorText } from './text';

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim().toLowerCase();

/** Drops cards from their sets: a set left with nothing in it goes, any other is filed again. */
export async function dropCards(entries: readonly DeckEntry[]): Promise<void> {
  const bySet = new Map<string, { set: StudySet; fronts: Set<string> }>();
  for (const e of entries) {
    if (!e.set.path) continue;
    const group = bySet.get(e.set.path) ?? { set: e.set, fronts: new Set<string>() };
    group.fronts.add(collapse(e.card.front));
    bySet.set(e.set.path, group);
  }
  for (const { set, fronts } of bySet.values()) {
    const cards = set.cards.filter((c) => !fronts.has(collapse(c.front)));
    if (cards.length === 0 && set.questions.length === 0 && set.summary.trim() === '') await deleteSet(set.path as string);
    else await fileSet({ ...set, cards });
  }
  invalidateReviseSources();
}

export function CardsTab({
  deck,
  today,
  now,
  tone,
  toast,
  onStart,
  onOpenSet,
  unit,
  units,
  live,
}: {
  unit: string | null;
  units: readonly Unit[];
  live: Live;
  deck: DeckState;
  today: string;
  now: Date;
  tone: (unit: string) => Tone | undefined;
  toast: (text: string) => void;
  onStart: () => void;
  onOpenSet: (path: string) => void;
}) {
  const [busy, setBusy] = useState(false);
  const { queue, pending, unitDeck, nextDue, unitSets, loading, error } = deck;

  const approveCards = async (cards: readonly DeckEntry[]) => {
    if (busy) return;
    setBusy(true);
    // A disk without room keeps nothing: the cards stay under "Cards to approve".
    const saved = await keepStore((store) => approve(store, cards.map((c) => c.key), today));
    setBusy(false);
    if (!saved) toast(NOT_SAVED);
    else toast(cards.length === 1 ? 'Card added to your deck' : `${cards.length} cards added to your deck`);
  };
  const drop = async (cards: readonly DeckEntry[]) => {
    setBusy(true);
    try {
      await dropCards(cards);
      deck.reload();
      toast(cards.length === 1 ? 'Card dropped' : `${cards.length} cards dropped`);
    } catch (e) {
      toast(`That did not save: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };

  const pendingSets = new Set(pending.map((p) => p.set.path));
  const filed = unitSets.filter((s) => s.path);
  const next = nextDue ? dayStart(nextDue) : null;

  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <Card tier="hero" role="region" aria-label="Review">
        {loading ? (
          <div className="flex flex-col gap-2">
            <Skeleton className="h-8 w-40" />
            <Skeleton className="h-4 w-64" />
          </div>
        ) : queue.length > 0 ? (
          <div className="flex flex-wrap items-end justify-between gap-4">
            <div className="flex flex-col gap-2">
              <p className="flex items-baseline gap-2">
                <span className="text-numeral tabular-nums text-[var(--ink)]">{queue.length}</span>
                <span className="text-body text-[var(--text-2)]">{queue.length === 1 ? 'card due today' : 'cards due today'}</span>
              </p>
              <p className="text-small text-[var(--text-2)]">{minutesLabel(minutesFor(queue))}</p>
              <div className="flex flex-wrap gap-1.5">
                {unitCounts(queue).map(({ unit, count }) => (
                  <UnitChip key={unit ?? ''} tone={unit ? tone(unit) : undefined}>{`${unit ?? 'Other'} ${count}`}</UnitChip>
                ))}
              </div>
            </div>
            <Button variant="primary" size="lg" onClick={onStart}>
              Start review
            </Button>
          </div>
        ) : unitDeck.length > 0 ? (
          <EmptyState
            title="Nothing due today"
            body={
              next
                ? `${plural(unitDeck.length, 'card', 'cards')} in your deck. The next come back ${dateLabel(next, now)}.`
                : `${plural(unitDeck.length, 'card', 'cards')} in your deck.`
            }
          />
        ) : (
          <EmptyState title="No cards yet" body="Make a study set from your notes below, or press Make in a class. Cards join your deck once you approve them." />
        )}
      </Card>

      {pending.length > 0 && (
        <Card tier="standard" role="region" aria-label="Cards to approve">
          <SectionHeader
            title="Cards to approve"
            meta={pendingSets.size === 1 ? `${pending.length} from ${pending[0].set.title}` : `${pending.length} from ${pendingSets.size} sets`}
          />
          <ul className="flex flex-col gap-2">
            {pending.map((entry) => (
              <li key={entry.key} className="flex flex-col gap-1.5 rounded-[var(--radius)] bg-[var(--surface-2)] p-3">
                <div className="flex flex-wrap items-center gap-2 text-small text-[var(--text-2)]">
                  {entry.set.unit && <UnitChip tone={tone(entry.set.unit)}>{entry.set.unit}</UnitChip>}
                  <span>{entry.set.title}</span>
                  <Badge variant="action">AI generated</Badge>
                </div>
                <p className="text-body-strong text-[var(--ink)]">{entry.card.front}</p>
                <CanvasHtml html={entry.card.back} className="text-body text-[var(--text)]" />
                <div className="flex gap-2">
                  <Button size="sm" variant="secondary" disabled={busy} aria-label={`Drop ${entry.card.front}`} onClick={() => void drop([entry])}>
                    Drop
                  </Button>
                  <Button size="sm" disabled={busy} aria-label={`Approve ${entry.card.front}`} onClick={() => void approveCards([entry])}>
                    Approve
                  </Button>
                </div>
              </li>
            ))}
          </ul>
          <div className="flex flex-wrap items-center justify-between gap-2">
            <p className="text-small text-[var(--text-3)]">Written by Claude from your notes. They join your deck when you approve them.</p>
            <BusyButton busy={busy} busyLabel="Saving" onClick={() => void approveCards(pending)}>
              {`Approve all ${pending.length}`}
            </BusyButton>
          </div>
        </Card>
      )}

      <Card tier="standard" role="region" aria-label="Study sets" className="overflow-x-auto">
        <SectionHeader title="Study sets" meta={plural(filed.length, 'set', 'sets')} />
        {error ? (
          <AlertCard
            title="Your study sets could not be read"
            body={error}
            action={
              <Button variant="secondary" onClick={deck.reload}>
                Retry
              </Button>
            }
          />
        ) : filed.length === 0 ? (
          loading ? (
            <Skeleton className="h-20 w-full" />
          ) : (
            <EmptyState title="No study sets yet" body="Make one from your notes below, or press Make in a class." />
          )
        ) : (
          <>
            <table className="w-full text-small">
              <thead>
                <tr className="text-left text-label text-[var(--text-3)]">
                  <th className="py-1.5 pr-3 font-normal">Unit</th>
                  <th className="py-1.5 pr-3 font-normal">Set</th>
                  <th className="py-1.5 pr-3 text-right font-normal">Cards</th>
                  <th className="py-1.5 pr-3 text-right font-normal">Due</th>
                  <th className="py-1.5 font-normal">Made</th>
                </tr>
              </thead>
              <tbody>
                {filed.map((set) => {
                  const counts = setDueCounts(set, deck.store, today);
                  const made = set.created ? dayStart(set.created) : null;
                  return (
                    <tr key={set.path} className="cursor-pointer border-t border-[var(--line)] hover:bg-[var(--hover)]" onClick={() => onOpenSet(set.path as string)}>
                      <td className="py-2 pr-3">{set.unit ? <UnitChip tone={tone(set.unit)}>{set.unit}</UnitChip> : <span className="text-[var(--text-3)]">None</span>}</td>
                      <td className="py-2 pr-3">
                        <button type="button" className="text-left text-[var(--ink)] underline-offset-2 hover:underline" onClick={(e) => { e.stopPropagation(); onOpenSet(set.path as string); }}>
                          {set.title}
                        </button>
                        {set.ai && (
                          <Badge variant="action" className="ml-2">
                            AI generated
                          </Badge>
                        )}
                      </td>
                      <td className="py-2 pr-3 text-right tabular-nums">{set.cards.length}</td>
                      <td className="py-2 pr-3 text-right tabular-nums">{counts.due}</td>
                      <td className="py-2 text-[var(--text-2)]">{made ? dateLabel(made, now) : ''}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            <p className="text-small text-[var(--text-3)]">{platformText("Each set is a markdown file in its unit's Revise folder. Schedules are kept on this Mac.")}</p>
          </>
        )}
      </Card>

      <SetMaker
        units={units}
        fixedUnit={unit}
        primary={!loading && queue.length === 0}
        live={live}
        now={now}
        today={today}
        tone={tone}
        toast={toast}
        onFiled={(set) => {
          invalidateReviseSources();
          deck.reload();
          if (set.path) onOpenSet(set.path);
        }}
      />
    </div>
  );
}
