// Pieces shared by the Today page's cards.
import type { ReactNode } from 'react';
import type { StudyData } from '@/domain/study';
import { Card } from '@/ui';
import type { OpenDeadline, TodayClass } from './dayRules';
import type { DigestState } from '@/domain/deadlines/digest';

export interface DayPicture {
  study: StudyData;
  now: Date;
  classes: TodayClass[];
  open: OpenDeadline[];
  week: OpenDeadline[];
  anything: boolean;
  digest: DigestState;
  openSheet: (read: string) => void;
}

export function SectionCard({ title, action, children, testId }: { title: ReactNode; action?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <Card tier="standard" className="h-full" data-testid={testId}>
      <div className="flex items-center justify-between gap-3">
        <h2 className="text-label text-[var(--text-2)]">{title}</h2>
        {action}
      </div>
      {children}
    </Card>
  );
}

export function CardLink({ to, children }: { to: string; children: ReactNode }) {
  return (
    <a href={`#${to}`} className="text-small text-[var(--link)] hover:underline">
      {children}
    </a>
  );
}

