// The conversation as the panel and the Pim page show it: the messages, or
// the greeting and starters of an empty chat, over the composer.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { listWorkspaces, type WorkspaceRecord } from '@/domain/assignments/workspace';
import { Link } from 'react-router';
import { X } from 'lucide-react';
import { useAssistant } from '@/domain/assistant/conversation';
import { blockReason, BLOCK_TEXT, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { isPimProject, policyContext, scopeFromRoute, scopeLabel, starters, NO_SCOPE } from '@/domain/assistant/scope/scope';
import type { DictationTransport } from '@/domain/ai/dictation/dictationClient';
import { useNotesRecount, useStudyData } from '@/domain/study';
import { routes } from '@/platform/routes/routes';
import { Button, cn, OnOffSwitch } from '@/ui';
import { ChatMarkingPicker } from '@/parts/assignment/ChatMarking';
import { Composer } from '@/parts/composer/Composer';
import { MarkingSlot } from './MarkingSlot';
import { MessageList } from './MessageList';
import { chatBusy, FOOTER, greeting, infoLine } from '@/domain/assistant/conversation/chatList';

export const INCOGNITO_ON = 'Nothing from this chat is saved to your notes';
export const INCOGNITO_OFF = 'Chats are saved to your notes and can be distilled to memory';

export function IncognitoSwitch({ hint }: { hint?: string }) {
  const a = useAssistant();
  return (
    <div className="flex flex-col gap-0.5">
      <div className="flex items-center justify-between gap-2">
        <span className="text-meta font-medium text-[var(--ink)]">Incognito</span>
        <OnOffSwitch on={a.incognito} onChange={(on) => a.setIncognito(on)} label="Incognito" size="sm" />
      </div>
      <span className="text-meta text-[var(--text-2)]">{hint ?? (a.incognito ? INCOGNITO_ON : INCOGNITO_OFF)}</span>
    </div>
  );
}

function ScopeChip() {
  const a = useAssistant();
  const { units, assessments } = useStudyData();
  const [folders, setFolders] = useState<WorkspaceRecord[] | null>(null);
  if (isPimProject(a.scope)) {
    return (
      <span className="flex items-center gap-1 rounded-full border border-[var(--line)] px-2 py-0.5 text-meta">
        Project: {scopeLabel(a.scope)}
        <button type="button" aria-label="Leave the project and start a new chat outside it" onClick={() => void a.clear()} className="rounded p-0.5 hover:bg-[var(--hover)]">
          <X aria-hidden className="size-3" />
        </button>
      </span>
    );
  }
  const current = a.scope.kind === 'none' ? '' : a.scope.kind === 'project' ? `ws:${a.scope.dir}` : a.scope.unit;
  // The assignment folders are read when the picker is first opened.
  const loadFolders = () => {
    if (folders === null) listWorkspaces().then(setFolders, () => setFolders([]));
  };
  const pick = (value: string) => {
    if (!value) return a.setScope(NO_SCOPE);
    if (!value.startsWith('ws:')) return a.setScope({ kind: 'unit', unit: value });
    const w = folders?.find((f) => f.id === value.slice(3));
    if (w) a.setScope(scopeFromRoute(`/units/${w.unit}/assessments/${w.id}`, '', { workspaces: [w], assessments }));
  };
  return (
    <span className="flex items-center gap-1 text-meta">
      <select
        aria-label="Ask about"
        value={current}
        onFocus={loadFolders}
        onMouseDown={loadFolders}
        onChange={(e) => pick(e.target.value)}
        className="rounded-full border border-[var(--line)] bg-[var(--surface)] px-2 py-0.5 text-[var(--ink)] [color-scheme:inherit]"
      >
        <option value="">All units</option>
        {units.map((u) => (
          <option key={u.code} value={u.code}>
            {u.code}
          </option>
        ))}
        {a.scope.kind === 'project' && !folders?.some((f) => `ws:${f.id}` === current) && <option value={current}>{scopeLabel(a.scope)}</option>}
        {folders && folders.length > 0 && (
          <optgroup label="Assignment folders">
            {folders.map((f) => (
              <option key={f.id} value={`ws:${f.id}`}>
                {f.unit} {f.name}
              </option>
            ))}
          </optgroup>
        )}
      </select>
      {a.scope.kind !== 'none' && (
        <button type="button" aria-label="Ask without this" onClick={() => a.clearScope()} className="rounded p-0.5 hover:bg-[var(--hover)]">
          <X aria-hidden className="size-3" />
        </button>
      )}
    </span>
  );
}

/** Within this many pixels of the end, the log counts as at its end. */
const FOLLOW_SLACK = 48;

/**
 * The log scrolls under the composer and keeps its newest line in view while
 * it grows (a streaming answer, a new question), until the student scrolls up
 * to read; scrolling back to the end, or asking again, follows it once more.
 */
function useFollowedLog(messages: number) {
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  // The scroll bar held by the pointer: its moves are the student's.
  const dragging = useRef(false);
  const empty = messages === 0;
  const toEnd = () => {
    const el = scroller.current;
    if (el) el.scrollTop = el.scrollHeight;
  };
  // A new message (the student's own question above all) brings the end back into view.
  useEffect(() => {
    following.current = true;
    toEnd();
  }, [messages]);
  useEffect(() => {
    const el = content.current;
    if (!el || typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(() => {
      if (following.current) toEnd();
    });
    observer.observe(el);
    // A shorter window moves the end out of sight too.
    if (scroller.current) observer.observe(scroller.current);
    const up = () => {
      dragging.current = false;
    };
    window.addEventListener('pointerup', up);
    return () => {
      observer.disconnect();
      window.removeEventListener('pointerup', up);
    };
    // The log is drawn only once the chat has a message.
  }, [empty]);
  const atEnd = () => {
    const el = scroller.current;
    return !!el && el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK;
  };
  // Only the student's own scrolling stops the following: the page moving the
  // log (an answer redrawn, a window resized) sends scroll events too, and
  // they may arrive after the answer has grown again, far from its end.
  const stop = () => {
    following.current = false;
  };
  // Every way the student moves the log, as one set of props for its scroller.
  const handlers = {
    onScroll: () => {
      if (dragging.current) following.current = atEnd();
      else if (atEnd()) following.current = true;
    },
    onWheel: (e: React.WheelEvent) => {
      if (e.deltaY < 0) stop();
    },
    onTouchMove: stop,
    onKeyDown: (e: React.KeyboardEvent) => {
      if (e.target === scroller.current && ['ArrowUp', 'PageUp', 'Home'].includes(e.key)) stop();
    },
    onPointerDown: (e: React.PointerEvent) => {
      // On the log itself rather than a message: the scroll bar.
      if (e.target === scroller.current) dragging.current = true;
    },
  };
  return { scroller, content, handlers };
}

export interface ChatViewProps {
  compact?: boolean;
  /** The full page greets with a hero line. */
  hero?: boolean;
  /** Shown under the composer of an empty chat (the project's chats). */
  belowComposer?: ReactNode;
  /** Shown above an empty chat's greeting (the project's header). */
  home?: ReactNode;
  dictation?: DictationTransport;
  onOpenArtifact?(id: string, version: number): void;
  onOpenAttachment?(path: string, name: string, held?: string): void;
}

export function ChatView(props: ChatViewProps) {
  const a = useAssistant();
  const study = useStudyData();
  const rules = usePolicy().rules;
  const info = infoLine(study.live.canvasConfigured, study.live.vault?.notes ?? 0, [...rules.values()].filter((r) => r.rule === 'not-allowed').length);
  // One box ref for both layouts: the composer moves between them as the chat empties and fills.
  const input = useRef<HTMLTextAreaElement>(null);
  const log = useFollowedLog(a.chat.length);

  const inProject = isPimProject(a.scope);
  const label = scopeLabel(a.scope);
  const placeholder = inProject ? `Ask Pim about ${label ?? 'this project'}` : a.scope.kind === 'none' ? 'Ask about your units, files and notes' : `Ask about ${a.scope.unit}`;
  const policy = policyContext(a.scope, study.assessments);
  const reason = a.scope.kind === 'none' ? null : blockReason(policy);
  const pdfPages = a.pendingAttachments.filter((x) => x.kind === 'pdf').reduce((n, x) => n + (x.pages ?? 0), 0);
  const notice = reason
    ? `${BLOCK_TEXT[reason]} ${inProject ? 'Leave the project above to ask about something else.' : `Remove ${a.scope.kind === 'none' ? '' : a.scope.unit} above to ask about something else.`}`
    : (a.attachError ?? (pdfPages > 100 ? `${pdfPages} PDF pages go with every question in this chat, which costs more and answers slower.` : null));
  const hasNotes = !!study.live.vault;
  useNotesRecount(hasNotes && a.chat.length === 0);
  const canvasLive = study.live.canvasConfigured && study.live.state !== 'error';
  const busy = chatBusy(a);

  const toggle = (on: boolean, label: string, title: string, run: () => void) => (
    <button
      type="button"
      aria-pressed={on}
      title={title}
      onClick={run}
      className={cn(
        'rounded-full border border-[var(--line)] px-2 py-0.5 text-meta text-[var(--text-2)] hover:bg-[var(--hover)]',
        on && 'border-transparent bg-[var(--action-tint)] text-[var(--action-text)]',
      )}
    >
      {label}
    </button>
  );
  const flip = (key: string) => a.setFocus(a.focus.includes(key) ? a.focus.filter((f) => f !== key) : [...a.focus, key]);
  const toggles = (
    <>
      {hasNotes && toggle(a.focus.includes('notes'), 'Notes', 'Search your notes first', () => flip('notes'))}
      {toggle(a.mode === 'deep', 'Think', a.mode === 'deep' ? 'Deep think on Claude Opus' : 'Think deeper with Claude Opus', () => a.setMode(a.mode === 'deep' ? 'quick' : 'deep'))}
      {canvasLive && toggle(a.focus.includes('canvas'), 'Canvas', 'Check your Canvas units first', () => flip('canvas'))}
    </>
  );

  const above = (
    <div className="flex flex-wrap items-center gap-2">
      <ScopeChip />
      {a.scope.kind === 'project' && (a.canMark || a.projectFiles.length > 0) && (
        <ChatMarkingPicker
          files={a.projectFiles.map((f) => f.rel)}
          hasRubric={a.canMark}
          blocked={reason ? BLOCK_TEXT[reason] : null}
          busy={busy}
          onMark={(target, label) => void a.markMyWork(target, label)}
        />
      )}
      {a.context?.label && (
        <span className="flex items-center gap-1 rounded-full border border-[var(--line)] px-2 py-0.5 text-meta">
          About: {a.context.label}
          <button type="button" aria-label={`Remove ${a.context.label}`} onClick={() => a.clearContext()} className="rounded p-0.5 hover:bg-[var(--hover)]">
            <X aria-hidden className="size-3" />
          </button>
        </span>
      )}
    </div>
  );

  const composer = (
    <Composer
      draft={a.draft}
      setDraft={a.setDraft}
      busy={busy}
      onStop={a.stop}
      onSend={(text) => a.ask(text, { fromComposer: true })}
      inputRef={input}
      attachments={a.pendingAttachments}
      onFiles={(files) => void a.addFiles(files)}
      onPasteText={(text) => void a.addPastedText(text)}
      onRemoveAttachment={a.removeAttachment}
      placeholder={placeholder}
      disabled={!!reason}
      notice={notice}
      above={above}
      toggles={toggles}
      dictation={props.dictation}
    />
  );

  const openArtifact = props.onOpenArtifact ?? ((id: string, version: number) => a.openVersion(id, version));

  if (a.chat.length === 0) {
    const name = study.live.me?.name ?? null;
    const first = name?.trim().split(/\s+/)[0];
    const list = starters(a.scope, hasNotes).filter((s) => !(reason && 'text' in s));
    return (
      <div className="flex flex-1 flex-col overflow-y-auto px-4 py-4">
        {props.home}
        <div className="mx-auto flex w-full max-w-2xl flex-1 flex-col justify-center gap-4">
          {!a.live ? (
            <div className="flex flex-col gap-2">
              <h3 className="text-section text-[var(--ink)]">Pim is not set up yet</h3>
              <p className="text-body text-[var(--text-2)]">Add your Anthropic API key in Settings to ask about your units and notes.</p>
              <Link to={routes.settings('connections')} className="text-body text-[var(--action-text)]">
                Open settings
              </Link>
            </div>
          ) : props.hero ? (
            <div>
              <h2 className="text-title text-[var(--ink)]">{first ? `Hi, ${first}` : 'Hi'}</h2>
              <p className="text-body text-[var(--text-2)]">What are you working on?</p>
            </div>
          ) : (
            <h3 className="text-section text-[var(--ink)]">{greeting(new Date().getHours(), name)}</h3>
          )}
          {composer}
          {props.belowComposer}
          <ul aria-label="Starters" className="flex flex-wrap gap-2">
            {list.map((s) => (
              <li key={s.label}>
                {'text' in s ? (
                  <Button size="sm" variant="outline" onClick={() => void a.ask(s.text)}>
                    {s.label}
                  </Button>
                ) : (
                  <Link to={s.link} title={s.hint} className="text-meta text-[var(--action-text)]">
                    {s.label}
                  </Link>
                )}
              </li>
            ))}
          </ul>
          {info.length > 0 && <p className="text-meta text-[var(--text-2)]">{info.join(' · ')}</p>}
        </div>
      </div>
    );
  }

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div
        ref={log.scroller}
        {...log.handlers}
        className="min-h-0 flex-1 overflow-y-auto px-4 py-4"
      >
        <div ref={log.content} className="mx-auto w-full max-w-2xl">
          <MessageList
            chat={a.chat}
            pending={a.pending}
            artifacts={a.artifacts}
            incognito={a.incognito}
            compact={props.compact}
            onRemember={(i) => void a.rememberMessage(i).then((topic) => study.toast(`Remembered: ${topic}`), (e: unknown) => study.toast(e instanceof Error ? e.message : String(e)))}
            onAccept={(i) => void a.acceptProposal(i)}
            onDismiss={(i) => a.dismissProposal(i)}
            onOpenArtifact={openArtifact}
            onOpenAttachment={props.onOpenAttachment ?? ((path, name, held) => a.showDoc({ path, name, held }))}
            markingCard={(m) => <MarkingSlot message={m} />}
          />
        </div>
      </div>
      <div className="mx-auto w-full max-w-2xl px-4 pb-3">
        {composer}
        <p className="mt-1.5 text-center text-meta text-[var(--text-2)]">{FOOTER}</p>
      </div>
    </div>
  );
}
