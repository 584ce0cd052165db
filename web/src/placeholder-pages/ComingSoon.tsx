// Pages whose features arrive later. Each says plainly that it is coming, in
// the same frame and type as the finished pages.
import type { ReactNode } from 'react';
import { useLocation, useParams } from 'react-router';
import { Card, PageHeader } from '@/ui';
import { useOnBand } from '@/theme';

export function ComingSoon({ title, sentence, meta }: { title: string; sentence: string; meta?: ReactNode }) {
  const onBand = useOnBand();
  return (
    <div className="flex flex-col gap-[var(--gap-group)]">
      <PageHeader title={title} meta={meta} onBand={onBand} />
      <Card tier="standard" className="max-w-[40rem]">
        <p className="text-body text-[var(--text-2)]">{sentence}</p>
      </Card>
    </div>
  );
}

export const PimPlaceholder = () => <ComingSoon title="Pim" sentence="Pim, your study assistant, is coming soon." />;
export function UnitsPlaceholder() {
  const { code } = useParams();
  const { pathname } = useLocation();
  if (!code) return <ComingSoon title="Units" sentence="Your units, their weeks, files and assessments are coming soon." />;
  void pathname;
  return <ComingSoon title={code.toUpperCase()} sentence="Unit pages with weeks, files and assessments are coming soon." />;
}


