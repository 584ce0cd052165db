import { byteText, downloadPercent, progressLine, sizeLine, type UpdateState } from './state';
import { useId } from 'react';

/** The download's progress: a labelled meter when the size is known, else a line. */
export function UpdateProgress({ state }: { state: UpdateState }) {
  const id = useId();
  const pct = downloadPercent(state);
  const line = progressLine(state);
  if (pct === null) return <p className="text-body-strong text-[var(--ink)]">{line}</p>;
  const size = sizeLine(state);
  return (
    <div
      role="meter"
      aria-labelledby={id}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
      aria-valuetext={`${pct}%, ${size ?? byteText(state.received)}`}
      className="flex w-full max-w-[420px] flex-col gap-2"
    >
      <div className="flex items-baseline gap-3">
        <span id={id} className="text-body-strong text-[var(--ink)]">
          {line}
        </span>
        {size && <span className="ml-auto text-small tabular-nums text-[var(--text-3)]">{size}</span>}
      </div>
      <div className="h-[2px] w-full overflow-hidden rounded-full bg-[var(--line)]">
        <div
          data-testid="update-progress-indicator"
          className="h-full rounded-full bg-[var(--ink)] transition-[width] duration-300 ease-out motion-reduce:transition-none"
          style={{ width: `${pct}%` }}
        />
      </div>
    </div>
  );
}
