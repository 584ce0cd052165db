// The panel's interactive pieces, shared by the floating card and the docked
// board: composer, held files, messages, screen capture, references, the
// context chooser, the next-up item, the day and due views, the said line.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { markdownTree, savedTurnTree } from '@/domain/assistant/artifacts/markdown';
import { toElements } from '@/ui/safeHtml';
import { NOT_LIVE } from '@/domain/assistant/conversation/conversation';
import { contextCaption, contextLabel, keptCaption, missingFields, type ReferenceRecord } from '@/domain/references';
import { AlertCard, Button, NoteCard, Skeleton, cn, dueState, type Tone } from '@/ui';
import { toneClasses } from '@/ui/tones';
import { screenCapture, screenRequest, screenStatus, type MirroredMessage, type NextUpItem, type DayItem, type DueItem } from '@/domain/companion/bridge';
import { clockTime, dayList, dueList, hourStrip } from '@/domain/companion/snapshot';
import { isUrgent, shownReferences } from './state';
import type { Panel } from './usePanel';
import { platformText } from '@/platform/platformWords';

export const NOTHING_DUE = 'Nothing due. Enjoy it.';
export const HELD_NOTE = 'Nothing is sent until you press Send, and you will see exactly what goes first.';
export const NO_PERMISSION =
  platformText('macOS has not given Tessel permission to record the screen. Turn Tessel on in System Settings, Privacy and Security, Screen Recording, then quit and open Tessel again.');


// ---------------------------------------------------------------- composer

export function ComposerArea({ panel, inputRef }: { panel: Panel; inputRef: React.RefObject<HTMLTextAreaElement | null> }) {
  const { state, actions, aiOffText, allowed } = panel;
  const pending = state.chat.pending !== null;
  const noteMode = aiOffText !== null;

  useEffect(() => {
    const focus = () => document.visibilityState === 'visible' && inputRef.current?.focus();
    focus();
    document.addEventListener('visibilitychange', focus);
    return () => document.removeEventListener('visibilitychange', focus);
  }, [inputRef]);

  if (!noteMode && !state.chat.live) return <p className="text-small text-[var(--text-2)]">{NOT_LIVE}</p>;

  const submit = (deep: boolean) => {
    if (noteMode) return actions.note();
    const text = state.text.trim();
    if (!text || pending) return;
    actions.send(text, deep);
  };
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    submit(e.metaKey || e.ctrlKey);
  };

  return (
    <div className="flex flex-col gap-2">
      {!noteMode && allowed && state.held.length > 0 && (
        <div className="flex flex-col gap-1">
          <ul className="flex flex-wrap gap-1">
            {state.held.map((h) => (
              <li key={h.token} className="inline-flex items-center gap-1 rounded-md border border-[var(--line)] bg-[var(--surface-2)] px-2 py-0.5 text-small">
                {h.name}
                <button type="button" aria-label={`Remove ${h.name}`} onClick={() => actions.unhold(h.token)} className="px-1 text-[var(--text-2)] hover:text-[var(--ink)]">
                  ×
                </button>
              </li>
            ))}
          </ul>
          <p className="text-small text-[var(--text-3)]">{HELD_NOTE}</p>
        </div>
      )}
      <form
        className="flex items-end gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          submit(false);
        }}
      >
        <textarea
          ref={inputRef}
          rows={1}
          value={state.text}
          onChange={(e) => actions.setText(e.target.value)}
          onKeyDown={onKey}
          placeholder={noteMode ? 'Write a note' : 'Ask anything'}
          aria-label={noteMode ? 'Note for Pim' : 'Ask Pim'}
          className="min-h-8 flex-1 resize-none rounded-lg border border-[var(--line-control)] bg-[var(--surface)] px-2.5 py-1.5 text-body text-[var(--ink)] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
        />
        {!noteMode && (
          <Button type="submit" aria-busy={pending} disabled={state.text.trim() === '' || pending}>
            Send
          </Button>
        )}
      </form>
      {noteMode && <p className="text-small text-[var(--text-2)]">{aiOffText}</p>}
    </div>
  );
}

// ---------------------------------------------------------------- messages

export function Message({ message, onAnswer }: { message: MirroredMessage; onAnswer: (id: string, accept: boolean) => void }) {
  switch (message.role) {
    case 'user':
      return (
        <div className="flex flex-col items-end gap-0.5">
          <p className="max-w-[85%] whitespace-pre-wrap rounded-xl bg-[var(--action-tint,var(--surface-2))] px-3 py-1.5 text-body text-[var(--ink)]">{message.text}</p>
          {message.withImage && <p className="text-small text-[var(--text-3)]">Image sent, not saved</p>}
        </div>
      );
    case 'ai':
      return <div className="pim-answer prose-tessel text-body text-[var(--ink)]">{toElements(message.saved ? savedTurnTree(message.text) : markdownTree(message.text))}</div>;
    case 'error':
      return message.setup ? <p className="text-small text-[var(--text-2)]">{message.text}</p> : <AlertCard title="Couldn't get an answer" body={message.text} />;
    case 'proposal': {
      if (message.state === 'done') return <p className="text-small text-[var(--text-2)]">{message.result || message.text}</p>;
      if (message.state === 'dismissed') return <p className="text-small text-[var(--text-3)]">Not now: {message.text}</p>;
      if (message.error)
        return (
          <AlertCard
            title="That didn't work"
            body={message.error}
            action={
              <div className="flex gap-2">
                <Button size="sm" onClick={() => onAnswer(message.id, true)}>
                  Try again
                </Button>
                <Button size="sm" variant="outline" onClick={() => onAnswer(message.id, false)}>
                  Not now
                </Button>
              </div>
            }
          />
        );
      const working = message.state === 'working';
      return (
        <div role="group" aria-label={`${message.text}?`} className="flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] bg-[var(--surface)] p-3">
          <p className="text-body font-semibold text-[var(--ink)]">{message.text}?</p>
          {message.why && <p className="text-small text-[var(--text-2)]">{message.why}</p>}
          <div className="flex gap-2">
            <Button size="sm" aria-busy={working} disabled={working} onClick={() => onAnswer(message.id, true)}>
              {message.accept || 'Yes, do it'}
            </Button>
            <Button size="sm" variant="outline" disabled={working} onClick={() => onAnswer(message.id, false)}>
              Not now
            </Button>
          </div>
        </div>
      );
    }
  }
}

/** The mirrored chat; it follows new messages unless the student has scrolled up. */
export function ChatScroller({ panel, bare = false }: { panel: Panel; bare?: boolean }) {
  const { chat } = panel.state;
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  useLayoutEffect(() => {
    const el = box.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  }, [chat]);
  const empty = chat.messages.length === 0 && !chat.pending;
  return (
    <div
      ref={box}
      onScroll={(e) => {
        const el = e.currentTarget;
        stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 24;
      }}
      className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto"
      data-pim-chat
    >
      {empty ? (
        bare ? <p className="text-small text-[var(--text-3)]">Ask below and the answer appears here.</p> : <div className="flex-1" />
      ) : (
        <>
          {chat.messages.map((m, i) => (
            <Message key={i} message={m} onAnswer={panel.actions.answer} />
          ))}
          {chat.pending && <p className="text-small text-[var(--text-2)]" aria-live="polite">{chat.pending.label}</p>}
        </>
      )}
    </div>
  );
}

// ---------------------------------------------------------------- screen capture

export function useScreenCapture(panel: Panel) {
  const [permitted, setPermitted] = useState<boolean | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void screenStatus().then((ok) => live && setPermitted(ok));
    return () => {
      live = false;
    };
  }, []);
  const explain = async () => {
    setFailure(null);
    setRunning(true);
    try {
      if (!permitted) {
        const answer = (await screenRequest()) === true;
        setPermitted(answer);
        if (!answer) setFailure(NO_PERMISSION);
        return;
      }
      panel.actions.setCapture(await screenCapture());
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setRunning(false);
    }
  };
  return { permitted, running, failure, explain };
}

export function CaptureNotes({ panel, capture }: { panel: Panel; capture: ReturnType<typeof useScreenCapture> }) {
  const { state, allowed, actions } = panel;
  return (
    <>
      {state.chat.live && allowed && state.capture && (
        <div className="flex flex-col gap-2 rounded-[var(--radius)] border border-[var(--line)] bg-[var(--surface)] p-3">
          <img src={`data:image/png;base64,${state.capture}`} alt="The window you picked" className="max-h-40 rounded-md object-contain" />
          <p className="text-small text-[var(--text-2)]">This picture goes to Claude if you send it. It is never saved.</p>
          <div className="flex gap-2">
            <Button size="sm" onClick={actions.sendCapture}>
              Send
            </Button>
            <Button size="sm" variant="outline" onClick={() => actions.setCapture(null)}>
              Cancel
            </Button>
          </div>
        </div>
      )}
      {state.chat.live && allowed && !state.capture && capture.permitted === false && !state.chat.pending && (
        <NoteCard
          title="Pim needs permission to see one window"
          body={platformText('macOS will ask next. Nothing is captured until you pick a window, and you see the picture before anything is sent.')}
        />
      )}
      {capture.failure && <AlertCard title="That didn't work" body={capture.failure} />}
    </>
  );
}

export function ActionsRow({ panel, capture, toggle, trailing }: { panel: Panel; capture: ReturnType<typeof useScreenCapture>; toggle: boolean; trailing?: ReactNode }) {
  const { state, actions, allowed } = panel;
  const refs = shownReferences(state.desk);
  return (
    <div className="flex flex-wrap items-center gap-2">
      <Button size="sm" variant="outline" disabled={state.pasting} onClick={() => void actions.paste()}>
        {state.pasting ? 'Reading' : 'Paste link'}
      </Button>
      <Button size="sm" variant="outline" disabled={state.text.trim() === ''} onClick={actions.note}>
        Note this
      </Button>
      {state.chat.live && allowed && !state.capture && (
        <Button size="sm" variant="outline" disabled={capture.permitted === null || capture.running} onClick={() => void capture.explain()}>
          Explain my screen
        </Button>
      )}
      {toggle && (refs.length > 0 || state.view === 'refs') && (
        <Button size="sm" variant="ghost" onClick={actions.toggleReferences}>
          {state.view === 'refs' ? 'Back to Pim' : `References ${refs.length}`}
        </Button>
      )}
      {trailing}
    </div>
  );
}

export function SaidLine({ panel }: { panel: Panel }) {
  const { said, chat } = panel.state;
  return (
    <>
      {said && (said.bad ? <AlertCard title="That didn't work" body={said.text} /> : <p className="text-small text-[var(--text-2)]" aria-live="polite">{said.text}</p>)}
      {chat.incognito && <p className="text-small text-[var(--text-3)]">Incognito is on. Nothing is saved.</p>}
    </>
  );
}

// ---------------------------------------------------------------- next up, day, due

export function NextUp({ item, loading, now, onOpen }: { item: NextUpItem | null; loading: boolean; now: Date; onOpen: (to: string) => void }) {
  if (loading) return <Skeleton className="h-10 w-full" />;
  if (!item) return <p className="text-title text-[var(--ink)]">{NOTHING_DUE}</p>;
  const due = item.kind === 'assessment' ? dueState(item.at, now) : null;
  return (
    <button type="button" onClick={() => onOpen(item.to)} className="flex w-full flex-col gap-0.5 rounded-lg px-2 py-1.5 text-left hover:bg-[var(--hover)]" data-next-up>
      <span className="flex w-full items-baseline gap-2">
        <span className="flex-1 truncate text-body font-semibold text-[var(--ink)]">{item.title}</span>
        <span className={cn('text-small', item.overdue ? 'text-[var(--urgent)]' : 'text-[var(--text-2)]')}>
          {due ? due.text : clockTime(item.at)}
        </span>
      </span>
      <span className="flex gap-2 text-small text-[var(--text-2)]">
        {item.unit && <span className="font-mono">{item.unit}</span>}
        {item.where && <span>{item.where}</span>}
      </span>
    </button>
  );
}

export function HourStrip({ items, now, tones }: { items: readonly DayItem[]; now: Date; tones: Map<string, Tone> }) {
  return (
    <div role="img" aria-label="Your day from 8am to 9pm" className="flex h-[26px] items-end gap-[3px]">
      {hourStrip(items, now).map((cell) => {
        const tone = cell.unit ? tones.get(cell.unit) : undefined;
        return (
          <span
            key={cell.hour}
            data-kind={cell.kind}
            className={cn(
              'flex-1 rounded-[3px]',
              cell.kind === 'empty' && 'h-2 bg-[var(--hover)]',
              cell.kind === 'class' && cn('h-[22px]', tone ? toneClasses(tone, 'dot') : 'bg-[var(--text-2)]'),
              cell.kind === 'block' && cn('h-4 opacity-70', tone ? toneClasses(tone, 'dot') : 'bg-[var(--text-3)]'),
              cell.now && 'outline outline-2 outline-offset-1 outline-[var(--ink)]',
            )}
          />
        );
      })}
    </div>
  );
}

export function DayRows({ items, now, skipFirst }: { items: readonly DayItem[]; now: Date; skipFirst: boolean }) {
  const rows = dayList(items, now).slice(skipFirst ? 1 : 0);
  return (
    <ul className="flex flex-col gap-1">
      {rows.map((d, i) => (
        <li key={i} className="flex gap-2 text-small">
          <span className="w-10 tabular-nums text-[var(--text-2)]">{clockTime(d.start)}</span>
          <span className="truncate text-[var(--ink)]">{d.kind === 'block' ? `Study block: ${d.title}` : d.title}</span>
        </li>
      ))}
    </ul>
  );
}

export function DueRows({ items, loading, now, onOpen }: { items: readonly DueItem[]; loading: boolean; now: Date; onOpen: (to: string) => void }) {
  const rows = dueList(items, now);
  if (rows.length === 0) return <p className="text-small text-[var(--text-2)]">{loading ? 'Reading your deadlines' : NOTHING_DUE}</p>;
  return (
    <ul className="flex flex-col gap-1">
      {rows.map((d, i) => (
        <li key={i}>
          <button type="button" onClick={() => onOpen(d.to)} className="flex w-full items-baseline gap-2 rounded-md px-1.5 py-1 text-left hover:bg-[var(--hover)]">
            <span className="font-mono text-small text-[var(--text-2)]">{d.unit}</span>
            <span className="flex-1 truncate text-body text-[var(--ink)]">{d.title}</span>
            <span data-urgent={isUrgent(d.at, now)} className={cn('text-small', isUrgent(d.at, now) ? 'text-[var(--urgent)]' : 'text-[var(--text-2)]')}>
              {dueState(d.at, now).text}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

// ---------------------------------------------------------------- context and references

export function ContextChooser({ panel, compact = false }: { panel: Panel; compact?: boolean }) {
  const { desk } = panel.state;
  const [open, setOpen] = useState(false);
  const context = { unit: desk.unit, session: desk.session, source: desk.source };
  const label = contextLabel(context);
  const caption = contextCaption(context);
  const choose = (unit: string | null) => {
    panel.actions.chooseContext(unit);
    setOpen(false);
  };
  const button = (
    <Button size="sm" variant="ghost" onClick={() => setOpen((o) => !o)}>
      {open ? 'Done' : 'Change'}
    </Button>
  );
  return (
    <section className="flex flex-col gap-1" aria-label="Working on">
      <h2 className="text-small text-[var(--text-3)]">Working on</h2>
      {compact ? (
        <div className="flex items-center gap-2">
          <span className="flex-1 truncate text-body text-[var(--ink)]" title={caption ?? undefined}>
            {label}
          </span>
          {button}
        </div>
      ) : (
        <>
          <div className="flex items-center gap-2">
            <span className="flex-1 truncate text-body font-semibold text-[var(--ink)]">{label}</span>
            {button}
          </div>
          {!open && caption && <p className="text-small text-[var(--text-2)]">{caption}</p>}
        </>
      )}
      {open && (
        <div className="flex flex-wrap gap-1">
          {desk.units.map((u) => (
            <Button key={u} size="sm" variant={u === desk.unit ? 'outline' : 'ghost'} onClick={() => choose(u)}>
              {u}
            </Button>
          ))}
          <Button size="sm" variant={desk.unit === null ? 'outline' : 'ghost'} onClick={() => choose(null)}>
            No unit
          </Button>
        </div>
      )}
    </section>
  );
}

function NoteField({ record, onNote }: { record: ReferenceRecord; onNote: (note: string) => void }) {
  const [note, setNote] = useState(record.note);
  const sent = useRef(record.note);
  useEffect(() => {
    setNote(record.note);
    sent.current = record.note;
  }, [record.note]);
  const commit = () => {
    if (note === sent.current) return;
    sent.current = note;
    onNote(note);
  };
  return (
    <input
      value={note}
      onChange={(e) => setNote(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          commit();
        }
      }}
      placeholder="One line about this"
      aria-label={`Note about ${record.title || record.site || 'this reference'}`}
      className="h-7 w-full rounded-md border border-[var(--line-control)] bg-[var(--surface)] px-2 text-small text-[var(--ink)] outline-none focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]"
    />
  );
}

export function ReferencesList({ panel }: { panel: Panel }) {
  const { desk } = panel.state;
  const refs = shownReferences(desk);
  const act = panel.actions.reference;
  if (refs.length === 0)
    return <NoteCard title="Nothing kept yet" body="Copy a link, then press Paste link. Pim reads its title and files it under whatever you are working on." />;
  const wanting = refs.filter((r) => missingFields(r).length > 0).length;
  return (
    <div className="flex flex-col gap-2" data-pim-refs>
      <ul className="flex flex-col gap-2">
        {refs.map((r, i) => {
          const missing = missingFields(r);
          return (
            <li key={r.id} className="flex flex-col gap-1 rounded-lg border border-[var(--line)] p-2">
              <span className="text-body font-semibold text-[var(--ink)]">{r.title || 'Untitled page'}</span>
              <span className="text-small text-[var(--text-2)]">{keptCaption(r)}</span>
              <span className="flex flex-wrap gap-1">
                {r.filled && r.filled.length > 0 && <span className="rounded bg-[var(--surface-2)] px-1.5 text-small">Pim filled {r.filled.join(', ')}</span>}
                {missing.length > 0 && <span className="rounded bg-[var(--surface-2)] px-1.5 text-small">No {missing.join(', ')}</span>}
              </span>
              <span className="flex gap-1">
                <Button size="sm" variant="ghost" disabled={i === 0} onClick={() => act({ kind: 'ref-move', id: r.id, by: -1 })}>
                  Move up
                </Button>
                <Button size="sm" variant="ghost" disabled={i === refs.length - 1} onClick={() => act({ kind: 'ref-move', id: r.id, by: 1 })}>
                  Move down
                </Button>
                <Button size="sm" variant="ghost" onClick={() => act({ kind: 'ref-delete', id: r.id })}>
                  Delete
                </Button>
              </span>
              <NoteField record={r} onNote={(note) => act({ kind: 'ref-note', id: r.id, note })} />
            </li>
          );
        })}
      </ul>
      <div className="flex flex-wrap gap-2">
        <Button size="sm" variant="outline" aria-busy={desk.busy} onClick={() => act({ kind: 'ref-sheet' })}>
          {desk.busy ? 'Writing' : 'Make a reference sheet'}
        </Button>
        {wanting > 0 && panel.aiOff === null && (
          <Button size="sm" variant="outline" disabled={desk.busy} onClick={() => act({ kind: 'ref-fill' })}>
            Ask Pim to fill {wanting}
          </Button>
        )}
      </div>
      {wanting > 0 && (
        <p className="text-small text-[var(--text-2)]">
          {wanting === 1 ? 'One page' : `${wanting} pages`} did not say everything a citation needs. The sheet marks them either way.
        </p>
      )}
    </div>
  );
}

