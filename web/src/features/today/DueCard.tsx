import { AiUseBadge } from '@/parts/deadlines/AiUseBadge';
import { deadlines as deadlinesRoute } from '@/platform/routes/routes';
import { URGENCY_CLASS, cn, dueState, toneClasses } from '@/ui';
import { dateLabel } from '@/domain/semester';
import { weightText } from '@/domain/deadlines/rows';
import { CardLink, SectionCard, type DayPicture } from './parts';

export function DueCard({ picture }: { picture: DayPicture }) {
  const { study, now, week, open, anything } = picture;
  const canvasDown = study.live.state === 'error' || !study.live.canvasConfigured;
  let empty: string | null = null;
  if (week.length === 0) {
    if (!anything && canvasDown) empty = 'Deadlines show here once Canvas is connected, or once you add one.';
    else {
      const later = open.find((d) => d.dueAt.getTime() > now.getTime() && !week.includes(d));
      empty = 'Nothing due in the next 7 days.' + (later ? ` Next is ${later.name}, ${dateLabel(later.dueAt, now)}.` : '');
    }
  }
  return (
    <SectionCard title="Due in the next 7 days" action={<CardLink to={deadlinesRoute()}>All deadlines ›</CardLink>} testId="due-card">
      {empty !== null ? (
        <p className="text-body text-[var(--text-2)]">{empty}</p>
      ) : (
        <div className="flex flex-col">
          <div aria-hidden className="grid grid-cols-[1fr_5rem_9rem_8rem] gap-3 border-b border-[var(--line)] pb-1.5 text-label text-[var(--text-3)]">
            <span>Assessment</span>
            <span>Weight</span>
            <span>AI use</span>
            <span className="text-right">Due</span>
          </div>
          <ul className="flex flex-col divide-y divide-[var(--line)]">
            {week.map((d) => {
              const state = dueState(d.dueAt, now);
              return (
                <li key={d.id}>
                  <a href={`#${deadlinesRoute(d.id)}`} className="grid grid-cols-[1fr_5rem_9rem_8rem] items-center gap-3 rounded-md py-2 hover:bg-[var(--hover)]">
                    <span className="flex min-w-0 items-center gap-2">
                      <span aria-hidden className={cn('size-2 shrink-0 rounded-full', toneClasses(study.unitTone(d.unit), 'dot'))} />
                      <span className="truncate">
                        <span className="font-semibold text-[var(--ink)]">{d.name}</span> <span className="text-[var(--text-3)]">{d.unit}</span>
                      </span>
                    </span>
                    <span className="text-small tabular-nums text-[var(--text-2)]">{weightText(d)}</span>
                    <span>
                      <AiUseBadge assessment={d} />
                    </span>
                    <span className={cn('text-right text-small', URGENCY_CLASS[state.urgency])}>{state.text}</span>
                  </a>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </SectionCard>
  );
}
