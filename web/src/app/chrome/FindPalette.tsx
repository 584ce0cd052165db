import { useEffect, useMemo, useRef, useState } from 'react';
import { AnimatePresence } from 'motion/react';
import { useNavigate } from 'react-router';
import { Search } from 'lucide-react';
import { isDesktop } from '@/platform/shell/core';
import { useRegistry } from '@/app/router/registry';
import { useNoAi } from '@/domain/ai/policy/aiPolicy';
import { notesSearch, type NoteHit } from '@/domain/notes/folderAccess';
import { assessmentStatusLabel } from '@/domain/deadlines/deadlineList';
import { useStudyData } from '@/domain/study';
import { cn, KeyHint, UnitChip, Dialog } from '@/ui';
import { findEntries, KIND_HEADING } from './findEntries';

export function FindPalette({ open, onClose }: { open: boolean; onClose: () => void }) {
  return <AnimatePresence>{open && <PaletteDialog onClose={onClose} />}</AnimatePresence>;
}

function PaletteDialog({ onClose }: { onClose: () => void }) {
  const features = useRegistry();
  const noAi = useNoAi();
  const { units, assessments, unitTone } = useStudyData();
  const navigate = useNavigate();
  const [query, setQuery] = useState('');
  const [notes, setNotes] = useState<NoteHit[]>([]);
  const [cursor, setCursor] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  // Notes are searched 120 ms after typing stops; newer queries win.
  useEffect(() => {
    const q = query.trim();
    if (!isDesktop() || q.length < 2) {
      setNotes([]);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      notesSearch(q, 8).then(
        (hits) => current && setNotes(hits),
        () => current && setNotes([]),
      );
    }, 120);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [query]);

  const entries = useMemo(
    () => findEntries(query, features, units, assessments, notes, noAi, (a) => assessmentStatusLabel(a.status)),
    [query, features, units, assessments, notes, noAi],
  );

  useEffect(() => {
    setCursor((c) => Math.min(c, Math.max(0, entries.length - 1)));
  }, [entries.length]);

  useEffect(() => {
    list.current?.querySelector('[data-cursor]')?.scrollIntoView?.({ block: 'nearest' });
  }, [cursor]);

  const choose = (index: number) => {
    const entry = entries[index];
    if (!entry) return;
    onClose();
    navigate(entry.to);
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    const n = entries.length;
    const next = e.key === 'ArrowDown' || (e.ctrlKey && e.key.toLowerCase() === 'n');
    const prev = e.key === 'ArrowUp' || (e.ctrlKey && e.key.toLowerCase() === 'p');
    if (next && n > 0) {
      e.preventDefault();
      setCursor((c) => (c + 1) % n);
    } else if (prev && n > 0) {
      e.preventDefault();
      setCursor((c) => (c - 1 + n) % n);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      choose(cursor);
    } else if (e.key === 'Tab') {
      e.preventDefault();
      input.current?.focus();
    }
  };

  return (
    <Dialog
      label="Find"
      onClose={onClose}
      onKeyDown={onKeyDown}
      initialFocus={input}
      material="popover"
      animated
      layerClassName="z-50"
      className="mat-pop absolute left-1/2 top-[12vh] flex w-[calc(100%-2rem)] max-w-[560px] flex-col overflow-hidden rounded-xl border border-[var(--line)] shadow-[var(--shadow-float)]"
      style={{ x: '-50%' }}
    >
      {/* The input has no box of its own: its row carries the kit's focus ring. */}
      <div className="flex items-center gap-2.5 rounded-t-xl border-b border-[var(--line)] px-4 has-[input:focus-visible]:ring-[length:var(--focus-w)] has-[input:focus-visible]:ring-inset has-[input:focus-visible]:ring-[var(--focus-ring)]">
        <Search aria-hidden className="size-4 shrink-0 text-[var(--text-3)]" />
        <input
          ref={input}
          aria-label="Find"
          placeholder="Find a page, unit, assessment or note"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setCursor(0);
          }}
          role="combobox"
          aria-expanded="true"
          aria-controls="find-results"
          aria-activedescendant={entries[cursor] ? `find-${cursor}` : undefined}
          className="h-12 min-w-0 flex-1 bg-transparent text-body text-[var(--ink)] outline-none placeholder:text-[var(--text-3)]"
        />
        <KeyHint>esc</KeyHint>
      </div>
      <div ref={list} id="find-results" role="listbox" aria-label="Results" className="max-h-[52vh] overflow-y-auto p-1.5">
        {entries.length === 0 ? (
          <div className="px-3 py-6 text-center">
            <p className="text-body text-[var(--ink)]">Nothing found</p>
            {query.trim() !== '' && <p className="text-small text-[var(--text-2)]">No page, unit, assessment or note matches.</p>}
          </div>
        ) : (
          entries.map((entry, index) => {
            const heading = index === 0 || entries[index - 1].kind !== entry.kind;
            const active = index === cursor;
            return (
              <div key={entry.id}>
                {heading && <p className="px-2.5 pb-1 pt-2.5 text-group text-[var(--text-3)]">{KIND_HEADING[entry.kind]}</p>}
                <div
                  id={`find-${index}`}
                  role="option"
                  aria-selected={active}
                  data-cursor={active ? '' : undefined}
                  onMouseMove={() => setCursor(index)}
                  onClick={() => choose(index)}
                  className={cn(
                    'flex h-9 cursor-default items-center gap-2.5 rounded-lg px-2.5 text-body',
                    active ? 'bg-[var(--action-tint)] text-[var(--ink)]' : 'text-[var(--text)]',
                  )}
                >
                  {entry.code && <UnitChip tone={unitTone(entry.code)}>{entry.code}</UnitChip>}
                  <span className="min-w-0 flex-1 truncate">{entry.label}</span>
                  {entry.right && <span className="max-w-[45%] truncate text-small text-[var(--text-3)]">{entry.right}</span>}
                </div>
              </div>
            );
          })
        )}
      </div>
    </Dialog>
  );
}
