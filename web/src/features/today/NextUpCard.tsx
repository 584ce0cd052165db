import { useNavigate } from 'react-router';
import { AiUseBadge } from '@/parts/deadlines/AiUseBadge';
import { Button, clockTime, dueState, cn } from '@/ui';
import { settings } from '@/platform/routes/routes';
import { nextUpLink, type NextItem, type TodayClass } from './dayRules';
import { CardLink, SectionCard, type DayPicture } from './parts';
import { WeekMaterialsLine } from './WeekMaterialsLine';
import { dateLabel, teachingWeek } from '@/domain/semester';
import { classStream } from '@/platform/routes/classes';

export function NextUpCard({ picture, next, later }: { picture: DayPicture; next: NextItem | null; later: TodayClass[] }) {
  const navigate = useNavigate();
  const { study, now, anything } = picture;
  const link = next ? nextUpLink(next) : null;
  const laterLine =
    later.length > 0 ? (
      <p className="text-small text-[var(--text-2)]">
        <span className="text-[var(--text-3)]">Later today </span>
        {later.map((c) => `${clockTime(c.start)} ${[c.unit, c.title].filter(Boolean).join(' ')}`).join(', ')}
      </p>
    ) : null;
  return (
    <SectionCard title="Next up" action={link && <CardLink to={link.to}>{`${link.label} ›`}</CardLink>} testId="next-up-card">
      {!next ? (
        anything ? (
          <p className="text-body text-[var(--text-2)]">Nothing due and no class soon.</p>
        ) : (
          <div className="flex flex-col gap-2">
            <p className="text-body-strong text-[var(--ink)]">Nothing here yet</p>
            <p className="text-body text-[var(--text-2)]">
              {study.live.state === 'error'
                ? 'Canvas sync failed. Check your token in Settings, then sync again.'
                : study.live.canvasConfigured
                  ? 'Your next class or deadline shows here as your timetable and Canvas publish them.'
                  : 'Connect Canvas and your timetable in Settings to see what is next.'}
            </p>
            {(study.live.state === 'error' || !study.live.canvasConfigured) && (
              <div>
                <Button variant="secondary" size="sm" onClick={() => navigate(settings())}>
                  Open settings
                </Button>
              </div>
            )}
          </div>
        )
      ) : next.kind === 'class' ? (
        <ClassBody item={next.item} now={now} unitPage={link?.unitPage ? link.to : null} />
      ) : (
        <DeadlineBody picture={picture} next={next} />
      )}
      {laterLine}
    </SectionCard>
  );
}

function ClassBody({ item, now, unitPage }: { item: TodayClass; now: Date; unitPage: string | null }) {
  const navigate = useNavigate();
  const week = item.unit ? teachingWeek(item.start) : null;
  const ms = item.start.getTime() - now.getTime();
  const rel = ms < 30_000 ? 'now' : ms < 3_600_000 ? `in ${Math.max(1, Math.round(ms / 60_000))} min` : `at ${clockTime(item.start)}`;
  return (
    <div className="flex flex-col gap-1.5">
      <span className="text-numeral text-[var(--ink)]">{rel}</span>
      <p className="text-body text-[var(--ink)]">
        <span className="font-semibold">{[item.unit, item.title].filter(Boolean).join(' ')}</span>
        {`, ${clockTime(item.start)}`}
        {item.end && ` to ${clockTime(item.end)}`}
        {item.place && ` · ${item.place}`}
      </p>
      {item.unit && typeof week === 'number' && <WeekMaterialsLine unit={item.unit} week={week} stream={classStream(item.title) ?? 'lecture'} />}
      {unitPage && (
        <div>
          <Button variant="secondary" size="sm" onClick={() => navigate(unitPage)}>
            Start capture
          </Button>
        </div>
      )}
    </div>
  );
}

function DeadlineBody({ picture, next }: { picture: DayPicture; next: Extract<NextItem, { kind: 'deadline' }> }) {
  const d = next.item;
  const state = dueState(d.dueAt, picture.now);
  return (
    <div className="flex flex-col gap-1.5">
      <span className={cn('text-numeral', state.urgency === 'urgent' ? 'text-[var(--urgent)]' : 'text-[var(--ink)]')}>{state.text}</span>
      <p className="text-body-strong text-[var(--ink)]">{d.name}</p>
      <p className="flex flex-wrap items-center gap-x-2 gap-y-1 text-small text-[var(--text-2)]">
        <span>
          {d.unit}
          {` · Due ${dateLabel(d.dueAt, picture.now)}, ${clockTime(d.dueAt)}`}
          {typeof d.weight === 'number' && ` · ${d.weight}%`}
        </span>
        <AiUseBadge assessment={d} />
      </p>
    </div>
  );
}
