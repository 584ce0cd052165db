// The AI-use log: every assessment with AI use noted against it, newest use
// first, and for the open one its statement ready to copy.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { X } from 'lucide-react';
import { Button, EmptyState, IconButton, SegmentedControl, Skeleton, UnitChip, SHORT_MONTHS, cn, Sheet as KitSheet } from '@/ui';
import { useStudyData, type Assessment } from '@/domain/study';
import { modelDisplayName, readAiUseEntries, statementText, type AiUseEntry } from '@/domain/ai/policy/aiUse';
import { Panel } from './GeneralSection';
import { plural } from '@/parts/connections/text';
import { universityParts } from '@/domain/notes/time';

export interface LogRow {
  assessment: Assessment;
  entries: AiUseEntry[];
}

const newest = (row: LogRow) => row.entries.reduce((a, e) => (e.when > a ? e.when : a), '');

/** The assessments with at least one use, newest use first. */
export function logRows(rows: LogRow[]): LogRow[] {
  return rows.filter((r) => r.entries.length > 0).sort((a, b) => (newest(a) < newest(b) ? 1 : newest(a) > newest(b) ? -1 : 0));
}

// The log is dated on the university's clock, as its statement is, so one
// use never reads as two different days on a computer set to another zone.
export function shortDay(iso: string): string {
  const p = universityParts(new Date(iso));
  return `${p.weekday.slice(0, 3)} ${Number(p.day)} ${SHORT_MONTHS[Number(p.month) - 1]}`;
}

/** "HH:MM" on the university's clock. */
export function clockOf(iso: string): string {
  const p = universityParts(new Date(iso));
  return `${p.hour}:${p.minute}`;
}

function useLogRows(): LogRow[] | null {
  const { assessments, units } = useStudyData();
  const [rows, setRows] = useState<LogRow[] | null>(null);
  useEffect(() => {
    let live = true;
    const codes = new Set(units.map((u) => u.code));
    const candidates = assessments.filter((a) => codes.has(a.unit));
    void Promise.all(
      candidates.map(async (assessment) => ({ assessment, entries: await readAiUseEntries({ id: assessment.id, name: assessment.name }).catch(() => []) })),
    ).then((found) => {
      if (live) setRows(logRows(found));
    });
    return () => {
      live = false;
    };
  }, [assessments, units]);
  return rows;
}

function Sheet({ row, onClose }: { row: LogRow; onClose: () => void }) {
  const { unitTone } = useStudyData();
  const [appendix, setAppendix] = useState(false);
  const [copied, setCopied] = useState<{ text: string; message: string } | null>(null);
  const close = useRef<HTMLButtonElement>(null);
  const entries = [...row.entries].sort((a, b) => (a.when < b.when ? 1 : -1));
  const statement = statementText({ name: row.assessment.name, unit: row.assessment.unit }, [...row.entries].sort((a, b) => (a.when < b.when ? -1 : 1)), { appendix });
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(statement);
      setCopied({ text: statement, message: 'Copied. Paste it where your unit asks for it.' });
    } catch {
      setCopied({ text: statement, message: "Couldn't copy. Select the text and copy it." });
    }
  };
  return (
    <KitSheet
      label="AI use on this assessment"
      modal={false}
      onClose={onClose}
      initialFocus={close}
      overWindow
      className="z-30 w-[420px] border-l border-[var(--line)] p-5 shadow-[var(--shadow-pop,0_4px_16px_rgb(0_0_0/0.18))]"
    >
      <div className="flex items-start justify-between gap-3">
        <div className="flex flex-col gap-1">
          <span className="flex items-center gap-2 text-small text-[var(--text-3)]">
            <UnitChip tone={unitTone(row.assessment.unit)}>{row.assessment.unit}</UnitChip> · {plural(row.entries.length, 'use')}
          </span>
          <h3 className="text-section text-[var(--ink)]">{row.assessment.name}</h3>
        </div>
        <IconButton ref={close} label="Close" variant="ghost" size="icon-sm" onClick={onClose}>
          <X className="size-4" />
        </IconButton>
      </div>
      <section className="flex flex-col gap-2">
        <div className="flex items-center justify-between gap-2">
          <h4 className="text-small font-semibold text-[var(--ink)]">Your AI statement</h4>
          <SegmentedControl<'short' | 'long'>
            label="Statement length"
            size="sm"
            value={appendix ? 'long' : 'short'}
            options={[
              { value: 'short', label: 'Statement' },
              { value: 'long', label: 'With each use' },
            ]}
            onChange={(v) => setAppendix(v === 'long')}
          />
        </div>
        <p className="select-text whitespace-pre-wrap rounded-lg bg-[var(--surface-2)] p-3 text-small text-[var(--ink)]">{statement}</p>
        <p className="text-small text-[var(--text-2)]">It says only what the log knows. Add how you checked or changed what you used before you submit.</p>
        <div className="flex items-center gap-3">
          <Button size="sm" onClick={() => void copy()}>
            Copy statement
          </Button>
          {copied && copied.text === statement && <span className="text-small text-[var(--text-2)]">{copied.message}</span>}
        </div>
      </section>
      <section className="flex flex-col gap-2">
        <h4 className="text-small font-semibold text-[var(--ink)]">Each use</h4>
        {entries.map((e, i) => (
          <div key={`${e.when}-${i}`} className="flex flex-col gap-0.5 border-t border-[var(--line)] pt-2 text-small">
            <span className="text-[var(--text-3)]">{`${shortDay(e.when)} · ${clockOf(e.when)} · ${modelDisplayName(e.model)}`}</span>
            <span className="text-[var(--ink)]">{`To ${e.purpose.replace(/[.!?]+$/, '')}`}</span>
            {e.excerpt && <span className="text-[var(--text-2)]">{`"${e.excerpt}"`}</span>}
          </div>
        ))}
      </section>
    </KitSheet>
  );
}

export function AiUseLog() {
  const rows = useLogRows();
  const { unitTone } = useStudyData();
  const [params, setParams] = useSearchParams();
  const openId = params.get('log');
  const open = useMemo(() => rows?.find((r) => r.assessment.id === openId) ?? null, [rows, openId]);
  const setOpen = (id: string | null) =>
    setParams(
      (now) => {
        const next = new URLSearchParams(now);
        if (id) next.set('log', id);
        else next.delete('log');
        return next;
      },
      { replace: true },
    );
  const move = (e: React.KeyboardEvent<HTMLTableRowElement>, index: number) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const rowsEls = (e.currentTarget.parentElement?.children ?? []) as HTMLCollectionOf<HTMLElement>;
    rowsEls[Math.max(0, Math.min(rowsEls.length - 1, index + (e.key === 'ArrowDown' ? 1 : -1)))]?.focus();
  };
  return (
    <Panel title="AI-use log">
      {rows && rows.length > 0 && <p className="-mt-1 pb-1 text-small text-[var(--text-3)]">{plural(rows.length, 'deadline')}</p>}
      <p className="pb-2 text-small text-[var(--text-2)]">
        Each time you use AI on an assessment, Tessel notes the model, the day and what it was for, beside the assessment's files. Open one to write the acknowledgement your unit asks for.
      </p>
      {!rows ? (
        <>
          <Skeleton className="my-2 h-4 w-2/3" />
          <Skeleton className="my-2 h-4 w-1/2" />
        </>
      ) : rows.length === 0 ? (
        <EmptyState title="Nothing logged yet." body="When you use AI on an assessment, it is noted here, ready for your AI statement." />
      ) : (
        <table aria-label="AI use by deadline" className="w-full table-fixed text-small">
          <thead>
            <tr className="text-left text-[var(--text-3)]">
              <th className="py-1.5 font-normal">Deadline</th>
              <th className="w-[112px] py-1.5 font-normal">Unit</th>
              <th className="w-16 py-1.5 font-normal">Uses</th>
              <th className="w-[112px] py-1.5 font-normal">Last used</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr
                key={row.assessment.id}
                tabIndex={0}
                aria-selected={row.assessment.id === openId}
                onClick={() => setOpen(row.assessment.id)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter' || e.key === ' ') {
                    e.preventDefault();
                    setOpen(row.assessment.id);
                  } else move(e, i);
                }}
                className={cn('cursor-default border-t border-[var(--line)] outline-none hover:bg-[var(--hover)] focus-visible:bg-[var(--hover)]', row.assessment.id === openId && 'bg-[var(--action-tint)]')}
              >
                <td className="truncate py-2 text-[var(--ink)]">{row.assessment.name}</td>
                <td className="py-2">
                  <UnitChip tone={unitTone(row.assessment.unit)}>{row.assessment.unit}</UnitChip>
                </td>
                <td className="py-2 tabular-nums">{row.entries.length}</td>
                <td className="py-2">{shortDay(newest(row))}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {open && <Sheet row={open} onClose={() => setOpen(null)} />}
    </Panel>
  );
}
