// The chat composer: a growing box that sends on Enter, the attachment chips
// (long pastes become one), and dictation that keeps what was typed first.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent, type KeyboardEvent, type ReactNode } from 'react';
import { ArrowUp, Mic, Paperclip, Square, X } from 'lucide-react';
import { chipLine, isLongPaste, type AttachFile, type Attachment } from '@/assistant/attachments/attachments';
import {
  availability as readAvailability,
  desktopTransport,
  start as startDictation,
  type Availability,
  type DictationHandle,
  type DictationTransport,
  type FailureCode,
} from '@/assistant/dictation/dictationClient';
import { cn, KeyHint, platformText } from '@/ui';
import { clock, dictatedText, dictationProblem } from './chatList';

export interface ComposerProps {
  draft: string;
  setDraft(text: string): void;
  busy: boolean;
  onStop(): void;
  /** Sends the text; false when the conversation declined it. */
  onSend(text: string): Promise<boolean>;
  attachments: readonly Attachment[];
  onFiles(files: AttachFile[]): void;
  onPasteText(text: string): void;
  onRemoveAttachment(id: string): void;
  placeholder: string;
  disabled?: boolean;
  notice?: ReactNode;
  /** Rows above the box: the scope chip and the page context. */
  above?: ReactNode;
  /** Toggles beside the send button. */
  toggles?: ReactNode;
  dictation?: DictationTransport;
  now?: () => number;
}

const MAX_BOX_PX = 220;

function failureText(code: FailureCode): string {
  if (code === 'permission_denied' || code === 'on_device_unavailable') return dictationProblem(code) ?? 'Dictation stopped';
  return 'Dictation stopped';
}

export async function readFiles(list: FileList | readonly File[]): Promise<AttachFile[]> {
  const files = Array.from(list);
  return Promise.all(files.map(async (f) => ({ name: f.name, type: f.type, bytes: new Uint8Array(await f.arrayBuffer()) })));
}

export function Composer(props: ComposerProps) {
  const { draft, setDraft, busy, disabled } = props;
  const transport = props.dictation ?? desktopTransport;
  const now = props.now ?? Date.now;
  const box = useRef<HTMLTextAreaElement>(null);
  const picker = useRef<HTMLInputElement>(null);
  const [avail, setAvail] = useState<Availability>('not_supported');
  const [dictating, setDictating] = useState<{ since: number } | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [dictationNote, setDictationNote] = useState<string | null>(null);
  const [dropping, setDropping] = useState(false);
  const handle = useRef<DictationHandle | null>(null);
  const draftRef = useRef(draft);
  draftRef.current = draft;
  // While dictating: what the student typed, and each segment's latest text in first-heard order.
  const prefix = useRef('');
  const heard = useRef(new Map<string, string>());
  const spokenList = () => [...heard.current.values()].map((text) => ({ text }));

  function onType(value: string) {
    if (dictating) {
      const spoken = dictatedText('', spokenList());
      if (spoken && value.endsWith(spoken)) prefix.current = value.slice(0, value.length - spoken.length);
      else {
        // the student rewrote what was heard: all of it becomes typed text
        prefix.current = value;
        heard.current = new Map();
      }
    }
    setDraft(value);
  }

  useEffect(() => {
    let live = true;
    void readAvailability(transport).then((a) => live && setAvail(a));
    return () => {
      live = false;
    };
  }, [transport]);

  // Grow with the text up to the cap, then scroll inside.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_BOX_PX)}px`;
  }, [draft]);

  useEffect(() => {
    if (!dictating) return;
    const timer = setInterval(() => setElapsed(now() - dictating.since), 500);
    return () => clearInterval(timer);
  }, [dictating, now]);

  useEffect(() => () => void handle.current?.stop(), []);

  const hasContent = draft.trim() !== '' || props.attachments.length > 0;
  const canDictate = avail !== 'not_supported';

  async function send() {
    if (busy || disabled || !hasContent) return;
    if (dictating) await stopDictating();
    const text = draftRef.current;
    setDraft('');
    const ok = await props.onSend(text);
    if (!ok) {
      setDraft(text);
      box.current?.focus();
    }
  }

  async function beginDictating() {
    const problem = dictationProblem(avail);
    if (problem) {
      setDictationNote(problem);
      return;
    }
    setDictationNote(null);
    prefix.current = draftRef.current;
    heard.current = new Map();
    try {
      const started = await startDictation(
        {
          locale: 'en-AU',
          onSegment: (segment) => {
            heard.current.set(segment.id, segment.text);
            setDraft(dictatedText(prefix.current, spokenList()));
          },
          onError: (code) => {
            setDictationNote(failureText(code));
            setDictating(null);
            handle.current = null;
          },
        },
        transport,
      );
      handle.current = started;
      setElapsed(0);
      setDictating({ since: now() });
    } catch (e) {
      setDictationNote(e instanceof Error && e.message ? e.message : 'Dictation could not start');
    }
  }

  async function stopDictating() {
    const h = handle.current;
    handle.current = null;
    setDictating(null);
    await h?.stop();
  }

  function onKeyDown(e: KeyboardEvent<HTMLTextAreaElement>) {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void send();
    }
  }

  function onPaste(e: ClipboardEvent<HTMLTextAreaElement>) {
    const files = Array.from(e.clipboardData.files ?? []);
    if (files.length) {
      e.preventDefault();
      void readFiles(files).then(props.onFiles);
      return;
    }
    const text = e.clipboardData.getData('text/plain');
    if (isLongPaste(text)) {
      e.preventDefault();
      props.onPasteText(text);
    }
  }

  function onDrop(e: DragEvent) {
    e.preventDefault();
    // the panel around the composer takes drops too; the files go in once
    e.stopPropagation();
    setDropping(false);
    if (e.dataTransfer.files.length) void readFiles(e.dataTransfer.files).then(props.onFiles);
  }

  const button: { label: string; icon: ReactNode; run: () => void; disabled?: boolean } = busy
    ? { label: 'Stop', icon: <Square className="size-3.5" />, run: props.onStop }
    : dictating
      ? { label: 'Stop dictating', icon: <Square className="size-3.5" />, run: () => void stopDictating() }
      : hasContent
        ? { label: 'Send', icon: <ArrowUp className="size-4" />, run: () => void send(), disabled }
        : canDictate
          ? { label: 'Dictate', icon: <Mic className="size-4" />, run: () => void beginDictating(), disabled }
          : { label: 'Send', icon: <ArrowUp className="size-4" />, run: () => undefined, disabled: true };

  const notice = props.notice ?? dictationNote;
  return (
    <div
      className="relative flex flex-col gap-2"
      onDragOver={(e) => {
        if (e.dataTransfer.types.includes('Files')) {
          e.preventDefault();
          setDropping(true);
        }
      }}
      onDragLeave={() => setDropping(false)}
      onDropCapture={() => setDropping(false)}
      onDrop={onDrop}
    >
      {props.above}
      <div className="rounded-2xl border border-[var(--line)] bg-[var(--surface)] p-2 shadow-[0_1px_2px_rgb(0_0_0/0.05)] focus-within:border-[var(--focus-ring)]">
        {props.attachments.length > 0 && (
          <ul aria-label="Attached files" className="mb-2 flex flex-wrap gap-1.5">
            {props.attachments.map((a) => (
              <li key={a.id} className="flex items-center gap-1.5 rounded-lg border border-[var(--line)] bg-[var(--surface-2,var(--hover))] px-2 py-1 text-meta">
                <span className="flex flex-col">
                  <span className="max-w-[14rem] truncate text-[var(--ink)]">{a.name}</span>
                  <span className="text-[var(--text-2)]">{chipLine(a)}</span>
                </span>
                <button type="button" aria-label={`Remove ${a.name}`} onClick={() => props.onRemoveAttachment(a.id)} className="rounded p-0.5 hover:bg-[var(--hover)]">
                  <X aria-hidden className="size-3.5" />
                </button>
              </li>
            ))}
          </ul>
        )}
        <textarea
          ref={box}
          aria-label="Message Pim"
          rows={1}
          value={draft}
          disabled={disabled}
          placeholder={dictating ? 'Listening…' : props.placeholder}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          className="block max-h-[220px] w-full resize-none bg-transparent px-1.5 py-1 text-body text-[var(--ink)] outline-none placeholder:text-[var(--text-3,var(--text-2))]"
        />
        <div className="mt-1 flex items-center gap-1.5">
          <button
            type="button"
            aria-label="Attach files"
            title="Attach files"
            disabled={disabled}
            onClick={() => picker.current?.click()}
            className="rounded-full p-1.5 text-[var(--text-2)] hover:bg-[var(--hover)] disabled:opacity-50"
          >
            <Paperclip aria-hidden className="size-4" />
          </button>
          <input
            ref={picker}
            type="file"
            multiple
            hidden
            data-testid="attach-input"
            onChange={(e) => {
              const list = e.target.files;
              if (list?.length) void readFiles(list).then(props.onFiles);
              e.target.value = '';
            }}
          />
          {props.toggles}
          <span className="flex-1" />
          {dictating && (
            <span className="text-meta text-[var(--urgent,var(--text-2))]" aria-live="polite">
              Recording {clock(elapsed)}
            </span>
          )}
          {button.label === 'Send' && !busy && <KeyHint>{platformText('⌘↵')}</KeyHint>}
          <button
            type="button"
            aria-label={button.label}
            title={button.label}
            disabled={button.disabled}
            onClick={button.run}
            className={cn(
              'flex size-8 items-center justify-center rounded-full bg-[var(--action)] text-[var(--on-action,white)] disabled:opacity-40',
              (busy || dictating) && 'bg-[var(--ink)]',
            )}
          >
            {button.icon}
          </button>
        </div>
      </div>
      {notice && (
        <p role="status" className="px-1 text-meta text-[var(--text-2)]">
          {notice}
        </p>
      )}
      {dropping && (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-2xl border-2 border-dashed border-[var(--action)] bg-[var(--surface)]/90 text-body text-[var(--ink)]">
          Drop to attach
        </div>
      )}
    </div>
  );
}
