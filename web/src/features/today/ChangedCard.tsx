import { useState } from 'react';
import { deadlines as deadlinesRoute, unitFiles } from '@/platform/routes/routes';
import { Button, cn, toneClasses } from '@/ui';
import { toDate } from '@/ui/dates';
import { dateLabel } from '@/domain/semester';
import { digestTitle, groupItems, itemTimeLabel, markAllDigestSeen, reveal, type DigestEntry, type DigestItem } from '@/domain/deadlines/digest';
import { SectionCard, type DayPicture } from './parts';

const FOLDED = 6;
const ROW = 'flex w-full items-baseline gap-2 rounded-md px-1 py-1.5 text-left text-body hover:bg-[var(--hover)]';

export function announcementId(item: Pick<DigestItem, 'unit' | 'at' | 'title'>): string {
  return `${item.unit}:${item.at}|${item.title}`;
}

export function ChangedCard({ picture }: { picture: DayPicture }) {
  const { digest, now, study } = picture;
  const [all, setAll] = useState(false);
  const [opened, setOpened] = useState<string | null>(null);
  const entries = groupItems(digest.items);
  const shown = all ? entries : entries.slice(0, FOLDED);
  const dot = (unit: string) => <span aria-hidden className={cn('size-2 shrink-0 translate-y-[-1px] rounded-full', toneClasses(study.unitTone(unit), 'dot'))} />;
  const short = (iso: string | null | undefined) => {
    const d = toDate(iso ?? null);
    return d ? dateLabel(d, now) : '';
  };

  const row = (entry: DigestEntry) => {
    if (entry.type === 'files') {
      const [first, ...rest] = entry.items;
      return (
        <a href={`#${unitFiles(entry.unit)}`} className={ROW}>
          {dot(entry.unit)}
          <span>
            <strong>{`${entry.items.length} new files`}</strong>
            {` ${entry.unit}: ${first.title} and ${rest.length} more`}
          </span>
        </a>
      );
    }
    const item = entry.item;
    const revealed = digest.revealed.includes(item.id) || opened === item.id;
    switch (item.kind) {
      case 'mark': {
        const released = (
          <>
            {dot(item.unit)}
            <span className="flex-1">
              <strong>Mark released</strong>
              {` for ${item.unit} ${item.title}`}
            </span>
          </>
        );
        return revealed ? (
          <a href={`#${deadlinesRoute(item.assessmentId)}`} className={ROW} ref={(el) => (opened === item.id ? el?.focus() : undefined)}>
            {released}
            <span className="text-stat tabular-nums">{String(item.mark ?? '')}</span>
          </a>
        ) : (
          <button
            type="button"
            className={ROW}
            onClick={() => {
              reveal(item.id);
              setOpened(item.id);
            }}
          >
            {released}
            <span className="text-small text-[var(--link)]">Open to see</span>
          </button>
        );
      }
      case 'announcement':
        return (
          <button type="button" className={ROW} onClick={() => picture.openSheet(announcementId(item))}>
            {dot(item.unit)}
            <span className="flex-1">
              <strong>Announcement</strong>
              {` ${item.unit}: ${item.title}`}
            </span>
            <span className="text-small text-[var(--text-3)]">{itemTimeLabel(item.at, now)}</span>
          </button>
        );
      case 'file':
        return (
          <a href={`#${unitFiles(item.unit)}`} className={ROW}>
            {dot(item.unit)}
            <span>
              <strong>New file</strong>
              {` ${item.unit} ${item.title}`}
            </span>
          </a>
        );
      case 'moved':
        return (
          <a href={`#${deadlinesRoute(item.assessmentId)}`} className={ROW}>
            {dot(item.unit)}
            <span>
              {item.from ? (
                <>
                  <strong>Due date moved</strong>
                  {` ${item.unit} ${item.title}, ${short(item.from)} → ${short(item.to)}`}
                </>
              ) : (
                <>
                  <strong>Due date set</strong>
                  {` ${item.unit} ${item.title}${item.to ? `, ${short(item.to)}` : ''}`}
                </>
              )}
            </span>
          </a>
        );
    }
  };

  return (
    <SectionCard
      title={digestTitle(digest.since, now)}
      testId="changed-card"
      action={
        <div className="flex items-center gap-1">
          <Button variant="text" size="sm" onClick={() => picture.openSheet('all')}>
            All announcements
          </Button>
          {entries.length > 0 && (
            <Button variant="text" size="sm" onClick={() => markAllDigestSeen()}>
              Mark all seen
            </Button>
          )}
        </div>
      }
    >
      {entries.length === 0 ? (
        <p className="text-body text-[var(--text-2)]">
          {digest.baseline
            ? 'Nothing new since you last looked. Released marks, moved due dates, new files and announcements show here.'
            : 'Released marks, moved due dates, new files and announcements show here from your next sync.'}
        </p>
      ) : (
        <>
          <ul className="flex flex-col">
            {shown.map((entry) => (
              <li key={entry.type === 'files' ? `files:${entry.unit}` : entry.item.id}>{row(entry)}</li>
            ))}
          </ul>
          {entries.length > FOLDED && (
            <div>
              <Button variant="text" size="sm" onClick={() => setAll((a) => !a)}>
                {all ? 'Show fewer' : `Show all ${entries.length}`}
              </Button>
            </div>
          )}
        </>
      )}
    </SectionCard>
  );
}
