// The composer: a growing box that sends on Enter, and dictation that keeps
// what was typed first. The chat's composer takes files as attachment chips
// (long pastes become one); a composer without file attachments holds
// pictures instead, which go with the question.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { ArrowUp, ImagePlus, Mic, Paperclip, Square, X } from 'lucide-react';
import { chipLine, isLongPaste, type AttachFile, type Attachment } from '@/domain/assistant/attachments/attachments';
import {
  availability as readAvailability,
  desktopTransport,
  start as startDictation,
  type Availability,
  type DictationHandle,
  type DictationTransport,
  type FailureCode,
} from '@/domain/ai/dictation/dictationClient';
import { cn, KeyHint, platformText, Dialog } from '@/ui';
import { useFileDrop } from '@/ui/useFileDrop';
import { clock, dictatedText, dictationProblem } from '@/domain/assistant/conversation/chatList';
import { keepLast, questionText, readImages, type ComposerImage } from './composerImages';

export interface ComposerProps {
  draft: string;
  setDraft(text: string): void;
  busy: boolean;
  onStop(): void;
  /** Sends the text with the pictures (data URLs); false when the conversation declined it. */
  onSend(text: string, images: string[]): Promise<boolean>;
  /** The chat's file attachments. Without `onFiles` the composer holds pictures instead. */
  attachments?: readonly Attachment[];
  onFiles?(files: AttachFile[]): void;
  onPasteText?(text: string): void;
  onRemoveAttachment?(id: string): void;
  placeholder: string;
  /** The box's accessible name. */
  label?: string;
  /** The box; pass one ref to every place that shows the composer, so focus follows it between them. */
  inputRef?: RefObject<HTMLTextAreaElement | null>;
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

// Boxes owed focus after a declined send. The page may show the composer in
// another place once the question is taken back (an empty chat lays it out
// apart from a running one), so the composer that asked may be gone: the one
// mounted under the same box ref when the page next settles gives it.
const owedFocus = new WeakSet<RefObject<HTMLTextAreaElement | null>>();

function failureText(code: FailureCode): string {
  if (code === 'permission_denied' || code === 'on_device_unavailable') return dictationProblem(code) ?? 'Dictation stopped';
  return 'Dictation stopped';
}

export async function readFiles(list: FileList | readonly File[]): Promise<AttachFile[]> {
  const files = Array.from(list);
  return Promise.all(files.map(async (f) => ({ name: f.name, type: f.type, bytes: new Uint8Array(await f.arrayBuffer()) })));
}

/** Dictation into the draft: whether it can run, the running session and its clock, and the text it hears laid after what was typed. */
function useDictation(transport: DictationTransport, now: () => number, draftRef: { current: string }, setDraft: (text: string) => void) {
  const [avail, setAvail] = useState<Availability>('not_supported');
  const [dictating, setDictating] = useState<{ since: number } | null>(null);
  const [elapsed, setElapsed] = useState(0);
  const [dictationNote, setDictationNote] = useState<string | null>(null);
  const handle = useRef<DictationHandle | null>(null);
  // While dictating: what the student typed, and each segment's latest text in first-heard order.
  const prefix = useRef('');
  const heard = useRef(new Map<string, string>());
  const spokenList = () => [...heard.current.values()].map((text) => ({ text }));

  function typed(value: string) {
    if (dictating) {
      const spoken = dictatedText('', spokenList());
      if (spoken && value.endsWith(spoken)) prefix.current = value.slice(0, value.length - spoken.length);
      else {
        // the student rewrote what was heard: all of it becomes typed text
        prefix.current = value;
        heard.current = new Map();
      }
    }
  }

  useEffect(() => {
    let live = true;
    void readAvailability(transport).then((a) => live && setAvail(a));
    return () => {
      live = false;
    };
  }, [transport]);

  useEffect(() => {
    if (!dictating) return;
    const timer = setInterval(() => setElapsed(now() - dictating.since), 500);
    return () => clearInterval(timer);
  }, [dictating, now]);

  useEffect(() => () => void handle.current?.stop(), []);

  const canDictate = avail !== 'not_supported';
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
  return { canDictate, dictating, elapsed, dictationNote, typed, beginDictating, stopDictating };
}

function HeldImages({ images, onView, onRemove }: { images: ComposerImage[]; onView: (image: ComposerImage) => void; onRemove: (image: ComposerImage) => void }) {
  return (
    <ul aria-label="Attached images" className="mb-2 flex flex-wrap gap-1.5">
      {images.map((image) => (
        <li key={image.id} className="relative">
          <button
            type="button"
            aria-label={`Show ${image.name} full size`}
            onClick={() => onView(image)}
            className="block size-14 overflow-hidden rounded-lg border border-[var(--line)] bg-[var(--hover)]"
          >
            <img src={image.url} alt="" className="size-full object-cover" />
          </button>
          <button
            type="button"
            aria-label={`Remove ${image.name}`}
            onClick={() => onRemove(image)}
            className="absolute -right-1.5 -top-1.5 rounded-full border border-[var(--line)] bg-[var(--surface)] p-0.5 text-[var(--text-2)] hover:text-[var(--ink)]"
          >
            <X aria-hidden className="size-3" />
          </button>
        </li>
      ))}
    </ul>
  );
}

function AttachedFiles({ attachments, onRemove }: { attachments: NonNullable<ComposerProps['attachments']>; onRemove?: (id: string) => void }) {
  return (
    <ul aria-label="Attached files" className="mb-2 flex flex-wrap gap-1.5">
      {attachments.map((a) => (
        <li key={a.id} className="flex items-center gap-1.5 rounded-lg border border-[var(--line)] bg-[var(--surface-2,var(--hover))] px-2 py-1 text-meta">
          <span className="flex flex-col">
            <span className="max-w-[14rem] truncate text-[var(--ink)]">{a.name}</span>
            <span className="text-[var(--text-2)]">{chipLine(a)}</span>
          </span>
          <button type="button" aria-label={`Remove ${a.name}`} onClick={() => onRemove?.(a.id)} className="rounded p-0.5 hover:bg-[var(--hover)]">
            <X aria-hidden className="size-3.5" />
          </button>
        </li>
      ))}
    </ul>
  );
}

type ComposerButton = { label: string; icon: ReactNode; run: () => void; disabled?: boolean };

function ComposerActions({
  takesFiles,
  disabled,
  picker,
  takeFiles,
  toggles,
  dictating,
  elapsed,
  button,
  busy,
}: {
  takesFiles: boolean;
  disabled?: boolean;
  picker: RefObject<HTMLInputElement | null>;
  takeFiles: (files: readonly File[]) => void;
  toggles: ReactNode;
  dictating: boolean;
  elapsed: number;
  button: ComposerButton;
  busy: boolean;
}) {
  const attachLabel = takesFiles ? 'Attach files' : 'Attach images';
  return (
    <div className="mt-1 flex items-center gap-1.5">
      <button
        type="button"
        aria-label={attachLabel}
        title={attachLabel}
        disabled={disabled}
        onClick={() => picker.current?.click()}
        className="rounded-full p-1.5 text-[var(--text-2)] hover:bg-[var(--hover)] disabled:opacity-50"
      >
        {takesFiles ? <Paperclip aria-hidden className="size-4" /> : <ImagePlus aria-hidden className="size-4" />}
      </button>
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        accept={takesFiles ? undefined : 'image/png,image/jpeg,image/gif,image/webp'}
        data-testid="attach-input"
        onChange={(e) => {
          const list = e.target.files;
          if (list?.length) takeFiles(Array.from(list));
          e.target.value = '';
        }}
      />
      {toggles}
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
  );
}

export function Composer(props: ComposerProps) {
  const { draft, setDraft, busy, disabled } = props;
  const transport = props.dictation ?? desktopTransport;
  const now = props.now ?? Date.now;
  const ownBox = useRef<HTMLTextAreaElement>(null);
  const box = props.inputRef ?? ownBox;
  const takesFiles = props.onFiles !== undefined;
  const attachments = props.attachments ?? [];
  const [images, setImages] = useState<ComposerImage[]>([]);
  const [imageNote, setImageNote] = useState<string | null>(null);
  const [viewing, setViewing] = useState<ComposerImage | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const drop = useFileDrop((files) => takeFiles(files));
  const draftRef = useRef(draft);
  draftRef.current = draft;
  const { canDictate, dictating, elapsed, dictationNote, typed, beginDictating, stopDictating } = useDictation(transport, now, draftRef, setDraft);

  function onType(value: string) {
    typed(value);
    setDraft(value);
  }

  // Runs after every commit: the first one after a declined send is the page as it settled.
  useEffect(() => {
    if (!owedFocus.has(box) || !box.current) return;
    owedFocus.delete(box);
    box.current.focus();
  });

  // Grow with the text up to the cap, then scroll inside.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_BOX_PX)}px`;
  }, [draft, box]);

  const hasContent = draft.trim() !== '' || attachments.length > 0 || images.length > 0;

  async function addImages(files: readonly File[]) {
    const read = await readImages(files);
    if (read.images.length) setImages((held) => keepLast(held, read.images));
    setImageNote(read.problem);
  }

  function takeFiles(files: readonly File[]) {
    if (takesFiles) void readFiles(files).then((read) => props.onFiles?.(read));
    else void addImages(files);
  }

  async function send() {
    if (busy || disabled || !hasContent) return;
    if (dictating) await stopDictating();
    const text = draftRef.current;
    const sent = images;
    setDraft('');
    setImages([]);
    setImageNote(null);
    const ok = takesFiles ? await props.onSend(text, []) : await props.onSend(questionText(text, sent.length), sent.map((i) => i.url));
    if (!ok) {
      setDraft(text);
      // the pictures were the student's to send; a declined question keeps them too
      setImages((held) => keepLast(sent, held));
      owedFocus.add(box);
      box.current?.focus();
    }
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
      takeFiles(files);
      return;
    }
    const text = e.clipboardData.getData('text/plain');
    if (takesFiles && isLongPaste(text)) {
      e.preventDefault();
      props.onPasteText?.(text);
    }
  }


  const button: ComposerButton = busy
    ? { label: 'Stop', icon: <Square className="size-3.5" />, run: props.onStop }
    : dictating
      ? { label: 'Stop dictating', icon: <Square className="size-3.5" />, run: () => void stopDictating() }
      : hasContent
        ? { label: 'Send', icon: <ArrowUp className="size-4" />, run: () => void send(), disabled }
        : canDictate
          ? { label: 'Dictate', icon: <Mic className="size-4" />, run: () => void beginDictating(), disabled }
          : { label: 'Send', icon: <ArrowUp className="size-4" />, run: () => undefined, disabled: true };

  const notice = props.notice ?? imageNote ?? dictationNote;
  return (
    <div
      className="relative flex flex-col gap-2"
      {...drop.handlers}
    >
      {props.above}
      <div
        data-focus-row
        className="rounded-2xl border border-[var(--line)] bg-[var(--surface)] p-2 shadow-[0_1px_2px_rgb(0_0_0/0.05)] focus-within:border-[var(--focus-ring)] has-[textarea:focus-visible]:ring-[length:var(--focus-w)] has-[textarea:focus-visible]:ring-[var(--focus-ring)]"
      >
        {images.length > 0 && (
          <HeldImages
            images={images}
            onView={setViewing}
            onRemove={(image) => {
              setImages((held) => held.filter((i) => i.id !== image.id));
              setImageNote(null);
            }}
          />
        )}
        {attachments.length > 0 && <AttachedFiles attachments={attachments} onRemove={props.onRemoveAttachment} />}
        <textarea
          ref={box}
          aria-label={props.label ?? 'Message Pim'}
          rows={1}
          value={draft}
          disabled={disabled}
          placeholder={dictating ? 'Listening…' : props.placeholder}
          onChange={(e) => onType(e.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          className="block max-h-[220px] w-full resize-none bg-transparent px-1.5 py-1 text-body text-[var(--ink)] outline-none placeholder:text-[var(--text-3,var(--text-2))]"
        />
        <ComposerActions takesFiles={takesFiles} disabled={disabled} picker={picker} takeFiles={takeFiles} toggles={props.toggles} dictating={dictating !== null} elapsed={elapsed} button={button} busy={busy} />
      </div>
      {notice && (
        <p role="status" className="px-1 text-meta text-[var(--text-2)]">
          {notice}
        </p>
      )}
      {viewing && <ImageViewer image={viewing} onClose={() => setViewing(null)} />}
      {drop.dragging && (
        <div className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-2xl border-2 border-dashed border-[var(--action)] bg-[var(--surface)]/90 text-body text-[var(--ink)]">
          Drop to attach
        </div>
      )}
    </div>
  );
}

/** A held picture at its full size, over the page until it is closed. */
function ImageViewer({ image, onClose }: { image: ComposerImage; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  return (
    <Dialog
      label={image.name}
      onClose={onClose}
      initialFocus={close}
      layerClassName="z-50 flex items-center justify-center p-6"
      className="relative flex max-h-full max-w-full flex-col items-center gap-3"
    >
      <img src={image.url} alt={image.name} className="max-h-[85vh] max-w-full rounded-lg object-contain shadow-lg" />
      <button ref={close} type="button" onClick={onClose} className="rounded-lg bg-[var(--surface)] px-3 py-1.5 text-control text-[var(--ink)]">
        Close
      </button>
    </Dialog>
  );
}
