// How an estimate is shown: a ring with the low estimate filled and the span
// to the high one hatched, and per criterion its level, range, evidence and
// the step to the next level. The compact card is the chat's short form.
import { useId, useState } from 'react';
import { Button } from '@/ui';
import { bandName, bandRange, canvasLine, FOOTER, priorities, rangeText, type MarkingResult, type MergedCriterion } from '@/domain/assistant/marking/marking';

const TICKS = [50, 65, 75, 85];
export const HIDDEN_POINTS = 'This rubric hides its points, so the estimate is given as a level per criterion and no total.';
export const SAME_TOTAL = 'Every sample gave the same total. That is agreement, not accuracy.';
export const NO_QUOTE = 'No quote the marker gave could be found in the work, so none is shown.';

export function Ring({ result, size = 120 }: { result: MarkingResult; size?: number }) {
  const { low, high, outOf } = result.total;
  const r = size / 2 - 8;
  const c = 2 * Math.PI * r;
  const share = (n: number) => (outOf > 0 ? Math.max(0, Math.min(1, n / outOf)) : 0);
  const hatch = `hatch-${useId().replace(/[^A-Za-z0-9_-]/g, '')}`;
  const lowLen = share(low) * c;
  const spanLen = Math.max(0, share(high) - share(low)) * c;
  return (
    <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`} role="img" aria-label={rangeText(result.total)}>
      <defs>
        <pattern id={hatch} width="4" height="4" patternUnits="userSpaceOnUse" patternTransform="rotate(45)">
          <line x1="0" y1="0" x2="0" y2="4" style={{ stroke: 'var(--action)' }} strokeWidth="2" />
        </pattern>
      </defs>
      <g transform={`rotate(-90 ${size / 2} ${size / 2})`} fill="none" strokeWidth="10">
        <circle cx={size / 2} cy={size / 2} r={r} style={{ stroke: 'var(--surface-2)' }} />
        <circle cx={size / 2} cy={size / 2} r={r} style={{ stroke: 'var(--action)' }} strokeDasharray={`${lowLen} ${c}`} />
        <circle cx={size / 2} cy={size / 2} r={r} stroke={`url(#${hatch})`} strokeDasharray={`0 ${lowLen} ${spanLen} ${c}`} />
        {result.scale.percentConvertible &&
          TICKS.map((t) => {
            const a = (t / 100) * 2 * Math.PI;
            const x1 = size / 2 + (r - 7) * Math.cos(a);
            const y1 = size / 2 + (r - 7) * Math.sin(a);
            const x2 = size / 2 + (r + 7) * Math.cos(a);
            const y2 = size / 2 + (r + 7) * Math.sin(a);
            return <line key={t} x1={x1} y1={y1} x2={x2} y2={y2} style={{ stroke: 'var(--text-3)' }} strokeWidth="1.5" />;
          })}
      </g>
      <text x="50%" y="50%" textAnchor="middle" dominantBaseline="middle" style={{ fill: 'var(--ink)' }} className="text-small">
        {result.scale.hidePoints ? '' : `${low}–${high}`}
      </text>
    </svg>
  );
}

/** Criteria by the largest share still missing, or in rubric order when points are hidden. */
export function orderCriteria(result: MarkingResult): MergedCriterion[] {
  if (result.scale.hidePoints) return result.criteria;
  const miss = (c: MergedCriterion) => (c.outOf > 0 ? (c.outOf - c.median) / c.outOf : 0);
  return result.criteria.map((c, i) => ({ c, i })).sort((a, b) => miss(b.c) - miss(a.c) || a.i - b.i).map((x) => x.c);
}

export function ResultView({ result }: { result: MarkingResult }) {
  const [showBand, setShowBand] = useState(false);
  const hide = result.scale.hidePoints;
  const levelCounts = (c: MergedCriterion) => Math.round(c.agreement * result.samples);
  return (
    <div className="flex flex-col gap-4" aria-label="Estimated result">
      <div className="flex items-center gap-4">
        {!hide && <Ring result={result} />}
        <div className="flex flex-col gap-1 text-small">
          {hide ? (
            <p>{HIDDEN_POINTS}</p>
          ) : (
            <>
              <p className="text-body-strong">{`Estimated ${rangeText(result.total)}`}</p>
              {result.scale.percentConvertible && (
                <div>
                  <Button size="xs" variant="ghost" onClick={() => setShowBand(!showBand)}>
                    {showBand ? 'Hide the estimated band' : 'Show the estimated band'}
                  </Button>
                  {showBand && <span>{bandRange(result.total)}</span>}
                </div>
              )}
              {result.total.low === result.total.high && result.samples > 1 && <p>{SAME_TOTAL}</p>}
            </>
          )}
          {hide && (
            <Button size="xs" variant="ghost" onClick={() => setShowBand(!showBand)}>
              {showBand ? 'Hide the estimated band' : 'Show the estimated levels'}
            </Button>
          )}
          <p className="text-[var(--text-2)]">{canvasLine(result.scale)}</p>
          <p className="text-[var(--text-3)]">{`From ${result.samples} samples on ${result.model}.`}</p>
          {result.unlogged && <p className="text-[var(--warn)]">{result.unlogged}</p>}
        </div>
      </div>
      <ol className="flex flex-col gap-3">
        {orderCriteria(result).map((c) => (
          <li key={c.id} className="rounded-[var(--radius)] border border-[var(--line)] p-3 text-small">
            <div className="flex items-center justify-between gap-2">
              <span className="text-body-strong">{c.name}</span>
              <span>{hide ? (showBand ? c.level : '') : `${showBand ? `${c.level} · ` : ''}${c.low} to ${c.high} of ${c.outOf}`}</span>
            </div>
            {!hide && c.outOf > 0 && (
              <div className="relative my-1 h-2 rounded bg-[var(--surface-2)]" aria-hidden>
                <div className="absolute h-2 rounded bg-[var(--text-3)] opacity-40" style={{ left: `${(c.low / c.outOf) * 100}%`, width: `${((c.high - c.low) / c.outOf) * 100}%` }} />
                <div className="absolute h-2 w-1 bg-[var(--ink)]" style={{ left: `${(c.median / c.outOf) * 100}%` }} />
              </div>
            )}
            {c.missing && <p>{c.missing}</p>}
            {c.nextLevel && <p>{`For the next level: ${c.nextLevel}`}</p>}
            {c.lowConfidence && <p className="text-[var(--warn)]">Check this yourself.</p>}
            <p className="text-[var(--text-3)]">{`${levelCounts(c)} of ${result.samples} samples chose ${c.level}.`}</p>
            <details>
              <summary>What it found in your work</summary>
              <ul>
                {c.why.map((w) => (
                  <li key={w}>{w}</li>
                ))}
                {c.evidence.filter((e) => e.verified).length === 0 ? <li>{NO_QUOTE}</li> : c.evidence.filter((e) => e.verified).map((e) => <li key={e.quote}>“{e.quote}”</li>)}
              </ul>
            </details>
          </li>
        ))}
      </ol>
      <p className="text-small text-[var(--text-3)]">{FOOTER}</p>
    </div>
  );
}

export function CompactResult({ result, onOpen }: { result: MarkingResult; onOpen?: () => void }) {
  const first = priorities(result.criteria, result.total.outOf);
  const pct = result.total.outOf > 0 ? (result.total.median / result.total.outOf) * 100 : null;
  return (
    <div className="flex flex-col gap-2 text-small" aria-label="Marking card">
      <div className="flex items-center gap-3">
        <Ring result={result} size={64} />
        <div>
          <p className="text-body-strong">{result.scale.hidePoints ? HIDDEN_POINTS : `Estimated ${rangeText(result.total)}`}</p>
          {pct !== null && result.scale.percentConvertible && <p className="text-[var(--text-3)]">{bandName(pct)}</p>}
        </div>
      </div>
      {first.length > 0 && (
        <>
          <p className="text-body-strong">Check these first</p>
          <ol className="list-decimal pl-5">
            {first.map((p, i) => (
              <li key={i}>{p}</li>
            ))}
          </ol>
        </>
      )}
      {onOpen && (
        <div>
          <Button size="xs" variant="secondary" onClick={onOpen}>
            Open in project
          </Button>
        </div>
      )}
    </div>
  );
}
