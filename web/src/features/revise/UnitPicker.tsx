// The unit choice the Revise tabs open with.
import type { Unit } from '@/domain/study';

export function UnitPicker({ units, picked, onPick, label }: { units: readonly Unit[]; picked: string; onPick: (code: string) => void; label: string }) {
  return (
    <label className="flex flex-col gap-1 text-label text-[var(--text-2)]">
      Unit
      <select
        aria-label={label}
        value={picked}
        onChange={(e) => onPick(e.target.value)}
        className="h-8 w-56 rounded-md border border-[var(--line-control)] bg-[var(--surface)] px-2 text-body text-[var(--ink)]"
      >
        <option value="">Choose</option>
        {units.map((u) => (
          <option key={u.code} value={u.code}>
            {u.code}
          </option>
        ))}
      </select>
    </label>
  );
}
