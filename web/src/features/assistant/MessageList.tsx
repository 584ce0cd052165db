// The messages of the conversation: questions, answers with their citation
// marks and sources, proposal cards, errors and marking results.
import { useMemo, useRef, type ReactNode } from 'react';
import { Link } from 'react-router';
import { KIND_LABELS } from '@/domain/assistant/artifacts';
import { markdownTree, savedTurnTree } from '@/domain/assistant/artifacts/markdown';
import { MarkdownChunks } from '@/parts/markdown/MarkdownChunks';
import { toElements, type SafeElement, type SafeNode } from '@/ui/safeHtml';
import { chipLine } from '@/domain/assistant/attachments/attachments';
import { cardQuestion, type PlacedCitation } from '@/domain/assistant/ask';
import { displayText, type AiMessage, type ChatMessage, type Pending } from '@/domain/assistant/conversation/conversation';
import type { Artifact } from '@/domain/assistant/artifacts/artifactStore';
import { routes } from '@/platform/routes/routes';
import { Badge, Button } from '@/ui';
import { citationLink, citationWhere } from '@/domain/assistant/conversation/chatList';
import { isSetupMessage } from '@/domain/ai/setupCheck';

const OPEN = '\uE000';
const CLOSE = '\uE001';

/** The answer's Markdown with a mark for each citation's number at its place. */
function markCitations(text: string, citations: readonly PlacedCitation[]): string {
  const clean = text.replace(/[\uE000\uE001]/g, '');
  const sorted = [...citations].sort((a, b) => a.at - b.at);
  let out = '';
  let from = 0;
  for (const c of sorted) {
    let at = Math.min(Math.max(c.at, 0), clean.length);
    while (at > from && /\s/.test(clean[at - 1])) at -= 1;
    if (at < from) at = from;
    out += clean.slice(from, at) + `${OPEN}${c.n}${CLOSE}`;
    from = at;
  }
  return out + clean.slice(from);
}

/** The tree of Markdown that holds citation marks, each mark a number labelled by its source. */
function markedTree(marked: string, citations: readonly PlacedCitation[]): SafeElement {
  const tree = markdownTree(marked);
  return marked.includes(OPEN) ? placeMarks(tree, citations) : tree;
}

/** The tree with each citation mark in its text made a number labelled by its source. */
function placeMarks(tree: SafeElement, citations: readonly PlacedCitation[]): SafeElement {
  const byNumber = new Map(citations.map((c) => [c.n, c]));
  const stack: SafeElement[] = [tree];
  while (stack.length) {
    const el = stack.pop() as SafeElement;
    const next: SafeNode[] = [];
    for (const child of el.children) {
      if (typeof child !== 'string') {
        stack.push(child);
        next.push(child);
        continue;
      }
      const parts = child.split(new RegExp(`${OPEN}(\\d+)${CLOSE}`));
      parts.forEach((part, i) => {
        if (i % 2 === 0) {
          if (part) next.push(part);
          return;
        }
        const c = byNumber.get(Number(part));
        const where = c ? citationWhere(c) : '';
        const label = c ? `Source ${c.n}: ${c.title}${where ? `, ${where}` : ''}` : `Source ${part}`;
        next.push({ tag: 'sup', props: { 'aria-label': label, title: label, className: 'cite-mark' }, children: [part] });
      });
    }
    el.children = next;
  }
  return tree;
}

/** The answer's Markdown with each citation's number at its place, marks labelled by source. */
export function citedTree(text: string, citations: readonly PlacedCitation[]): SafeElement {
  return markedTree(markCitations(text, citations), citations);
}

function sameCitations(a: readonly PlacedCitation[], b: readonly PlacedCitation[]): boolean {
  return a.length === b.length && a.every((c, i) => c.n === b[i].n && c.title === b[i].title && citationWhere(c) === citationWhere(b[i]));
}

/**
 * The answer drawn in chunks (see MarkdownChunks): while it streams in, only
 * its open end is read and drawn again. Its citations change how a piece
 * reads only when they change what a mark says.
 */
function AnswerText({ text, citations }: { text: string; citations: readonly PlacedCitation[] }) {
  const kept = useRef(citations);
  if (kept.current !== citations && !sameCitations(kept.current, citations)) kept.current = citations;
  const marks = kept.current;
  const mark = useMemo(() => (tree: SafeElement) => placeMarks(tree, marks), [marks]);
  const marked = useMemo(() => markCitations(text, citations), [text, citations]);
  return <MarkdownChunks className="prose-tessel text-body text-[var(--ink)]" markdown={marked} mark={mark} />;
}

/** A turn of a reopened chat, saved on one line: shown as text (see savedTurnTree). */
function SavedAnswerText({ text }: { text: string }) {
  const tree = useMemo(() => savedTurnTree(text), [text]);
  return <div className="prose-tessel text-body text-[var(--ink)]">{toElements(tree)}</div>;
}

export function Sources({ citations }: { citations: readonly PlacedCitation[] }) {
  const seen = new Map<number, PlacedCitation>();
  for (const c of citations) if (!seen.has(c.n)) seen.set(c.n, c);
  const list = [...seen.values()].sort((a, b) => a.n - b.n);
  if (!list.length) return null;
  return (
    <section aria-label="Sources" className="mt-2 border-t border-[var(--line)] pt-2">
      <h4 className="text-meta font-medium text-[var(--text-2)]">Sources</h4>
      <ol className="mt-1 flex flex-col gap-1">
        {list.map((c) => {
          const link = citationLink(c);
          const where = citationWhere(c);
          const title = link ? (
            <Link to={link} className="text-[var(--action-text)] underline-offset-2 hover:underline">
              {c.title}
            </Link>
          ) : (
            <span className="text-[var(--ink)]">{c.title}</span>
          );
          return (
            <li key={c.n} className="text-meta text-[var(--text-2)]">
              <span className="mr-1 font-medium">{c.n}.</span>
              {title}
              {where && <span> · {where}</span>}
              {c.quote && <q className="block italic">{c.quote}</q>}
            </li>
          );
        })}
      </ol>
    </section>
  );
}

export interface MessageListProps {
  chat: readonly ChatMessage[];
  pending: Pending;
  artifacts: readonly Artifact[];
  incognito: boolean;
  compact?: boolean;
  onRemember(index: number): void;
  onAccept(index: number): void;
  onDismiss(index: number): void;
  onOpenArtifact(id: string, version: number): void;
  /** A held attachment (kept in no folder) comes with an empty path and its id. */
  onOpenAttachment?(path: string, name: string, held?: string): void;
  /** Renders a marking message's card; the marking views draw it. */
  markingCard?(message: AiMessage, index: number): ReactNode;
}

function PimMark() {
  return <span aria-hidden className="pim-breath inline-block size-2.5 rounded-full bg-[var(--action)]" />;
}

function RememberButton({ incognito, onClick }: { incognito: boolean; onClick(): void }) {
  return (
    <button
      type="button"
      disabled={incognito}
      title={incognito ? 'Incognito is on, so nothing is remembered.' : "Keep this in Pim's memory"}
      onClick={onClick}
      className="self-start text-meta text-[var(--text-2)] underline-offset-2 hover:underline disabled:opacity-50 disabled:no-underline"
    >
      Remember this
    </button>
  );
}

function AiBody({ message, index, props }: { message: AiMessage; index: number; props: MessageListProps }) {
  const shown = useMemo(() => displayText(message), [message]);
  if (message.mark && props.markingCard) return <>{props.markingCard(message, index)}</>;
  const artifacts = message.artifacts
    .map((ref) => ({ ref, artifact: props.artifacts.find((a) => a.id === ref.id) }))
    .filter((x): x is { ref: { id: string; version: number }; artifact: Artifact } => !!x.artifact);
  return (
    <article aria-label="Pim's answer" className="flex flex-col gap-1.5">
      <header className="flex items-center gap-2 text-meta text-[var(--text-2)]">
        <PimMark />
        <span className="font-medium text-[var(--ink)]">Pim</span>
        {message.mode === 'deep' && <Badge variant="action">Deep think</Badge>}
      </header>
      {(message.memories.length > 0 || message.projectMemory > 0) && (
        <details className="text-meta text-[var(--text-2)]">
          <summary>
            {message.memories.length > 0 ? (message.memories.length === 1 ? 'Using 1 memory' : `Using ${message.memories.length} memories`) : ''}
            {message.projectMemory > 0 ? `${message.memories.length ? ' · ' : ''}${message.projectMemory} points from this project's memory` : ''}
          </summary>
          <ul className="ml-4 list-disc">
            {message.memories.map((topic) => (
              <li key={topic}>{topic}</li>
            ))}
          </ul>
        </details>
      )}
      {message.trace.length > 0 && (
        <details className="text-meta text-[var(--text-2)]">
          <summary>{message.trace.length === 1 ? '1 lookup' : `${message.trace.length} lookups`}</summary>
          <ul className="ml-4 list-disc">
            {message.trace.map(([name, arg, summary], i) => (
              <li key={i}>
                {name}({arg}){summary ? ` ${summary}` : ''}
              </li>
            ))}
          </ul>
        </details>
      )}
      {message.thinking && (
        <details open={message.streaming && !message.text ? true : undefined} className="text-meta text-[var(--text-2)]">
          <summary>{message.streaming && !message.text ? 'Thinking' : 'Show thinking'}</summary>
          <p className="whitespace-pre-wrap">{message.thinking}</p>
        </details>
      )}
      {message.text && (message.saved ? <SavedAnswerText text={shown.text} /> : <AnswerText text={shown.text} citations={shown.citations} />)}
      <Sources citations={shown.citations} />
      {artifacts.map(({ ref, artifact }) => (
        <button
          key={`${ref.id}:${ref.version}`}
          type="button"
          onClick={() => props.onOpenArtifact(ref.id, ref.version)}
          className="flex items-center gap-2 self-start rounded-lg border border-[var(--line)] px-3 py-2 text-left hover:bg-[var(--hover)]"
        >
          <span className="text-body text-[var(--ink)]">{artifact.title}</span>
          <span className="text-meta text-[var(--text-2)]">
            {KIND_LABELS[artifact.kind] ?? artifact.kind}
            {ref.version > 1 ? ` · version ${ref.version}` : ''}
          </span>
          <span className="text-meta text-[var(--action-text)]">{props.compact ? 'Open in Pim' : 'Open'}</span>
        </button>
      ))}
      {message.stopped && <p className="text-meta text-[var(--text-2)]">{message.text ? 'Stopped.' : 'Stopped before answering.'}</p>}
      {message.streaming && props.pending && <p className="text-meta text-[var(--text-2)]">{props.pending.label}</p>}
      {!message.streaming && message.text && <RememberButton incognito={props.incognito} onClick={() => props.onRemember(index)} />}
    </article>
  );
}

function ErrorCard({ message }: { message: Extract<ChatMessage, { role: 'error' }> }) {
  if (isSetupMessage(message.text)) {
    const desktop = message.text.startsWith('Pim needs the Tessel desktop app');
    return (
      <div role="alert" className="rounded-xl border border-[var(--line)] p-3">
        <p className="font-medium text-[var(--ink)]">Pim is not set up yet</p>
        <p className="text-meta text-[var(--text-2)]">{message.text}</p>
        {desktop ? <p className="text-meta">Setup needs the Tessel desktop app</p> : <Link to={routes.settings('connections')}>Open settings</Link>}
      </div>
    );
  }
  if (message.code === 'ai_off') {
    return (
      <div role="alert" className="rounded-xl border border-[var(--line)] p-3">
        <p className="font-medium text-[var(--ink)]">Not sent</p>
        <p className="text-meta text-[var(--text-2)]">{message.text}</p>
        <Link to={routes.settings('ai')} className="text-meta text-[var(--action-text)]">
          AI settings
        </Link>
      </div>
    );
  }
  return (
    <div role="alert" className="rounded-xl border border-[var(--line)] p-3">
      <p className="font-medium text-[var(--ink)]">Couldn't get an answer</p>
      <p className="text-meta text-[var(--text-2)]">{message.text}</p>
    </div>
  );
}

function ProposalCard({ message, index, props }: { message: Extract<ChatMessage, { role: 'proposal' }>; index: number; props: MessageListProps }) {
  const question = cardQuestion(message.proposal);
  if (message.state === 'dismissed') return <p className="text-meta text-[var(--text-2)]">Not now: {question}</p>;
  if (message.state === 'done') {
    const text = message.result || question;
    return (
      <div className="rounded-xl border border-[var(--line)] p-3 text-body">
        {message.href ? <Link to={message.href}>{text}</Link> : <span>{text}</span>}
      </div>
    );
  }
  const failed = !!message.error;
  return (
    <section aria-label={question} className="flex flex-col gap-2 rounded-xl border border-[var(--line)] p-3">
      <h4 className="text-body font-medium text-[var(--ink)]">{failed ? "That didn't work" : question}</h4>
      <p className="text-meta text-[var(--text-2)]">{failed ? message.error : message.proposal.why}</p>
      <div className="flex gap-2">
        <Button size="sm" disabled={message.state === 'working'} onClick={() => props.onAccept(index)}>
          {failed ? 'Try again' : 'Yes, do it'}
        </Button>
        <Button size="sm" variant="ghost" disabled={message.state === 'working'} onClick={() => props.onDismiss(index)}>
          Not now
        </Button>
      </div>
    </section>
  );
}

export function MessageList(props: MessageListProps) {
  const streaming = props.chat.some((m) => m.role === 'ai' && m.streaming);
  return (
    <div role="log" aria-label="Conversation" aria-live="polite" className="flex flex-col gap-5">
      {props.chat.map((message, index) => {
        if (message.role === 'user') {
          return (
            <div key={index} className="flex flex-col items-end gap-1">
              {message.context?.label && <span className="text-meta text-[var(--text-2)]">About: {message.context.label}</span>}
              {message.attachments?.map((a) => (
                <span key={a.id} className="flex items-center gap-2 rounded-lg border border-[var(--line)] px-2 py-1 text-meta">
                  <span className="text-[var(--ink)]">{a.name}</span>
                  <span className="text-[var(--text-2)]">{chipLine(a)}</span>
                  {props.compact && props.onOpenAttachment && (
                    <button type="button" className="text-[var(--action-text)]" onClick={() => props.onOpenAttachment?.(a.vaultPath ?? '', a.name, a.vaultPath ? undefined : a.id)}>
                      Open beside chat
                    </button>
                  )}
                </span>
              ))}
              <p className="max-w-[85%] whitespace-pre-wrap rounded-2xl bg-[var(--action-tint)] px-3 py-2 text-body text-[var(--ink)]">{message.text}</p>
              <span className="flex justify-end">
                <RememberButton incognito={props.incognito} onClick={() => props.onRemember(index)} />
              </span>
            </div>
          );
        }
        if (message.role === 'ai') return <AiBody key={index} message={message} index={index} props={props} />;
        if (message.role === 'proposal') return <ProposalCard key={index} message={message} index={index} props={props} />;
        return <ErrorCard key={index} message={message} />;
      })}
      {props.pending && !streaming && (
        <p className="flex items-center gap-2 text-meta text-[var(--text-2)]" aria-live="polite">
          <PimMark />
          {props.pending.label}
        </p>
      )}
    </div>
  );
}
