// The two working pages of a week session: the lecture (slides beside the
// notes, live transcription, Make and Ask) and the tutorial (the question
// sheet or solution beside the attempt, the solution notes and what went
// wrong). Typing is patched into the week session store shortly after it
// stops; Save makes the session folder so the store can mirror the files.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { ArrowLeft, ChevronDown, Flag, MessageCircle } from 'lucide-react';
import { Badge, Button, Card, cn, platformText } from '@/ui';
import { useNoAi } from '@/domain/ai/policy/aiPolicy';
import type { AiRuleEntry } from '@/domain/ai/prompt/builder';
import { SafeMarkdown } from '@/parts/markdown/SafeMarkdown';
import { DocumentPages } from '@/parts/document-viewer/DocumentViewer';
import { readPageText } from '@/domain/documents/open';
import { MaterialRow, WriteArea } from '@/parts/document-viewer/companions';
import { settings as settingsRoute } from '@/platform/routes/routes';
import type { AssistantRequest } from '@/domain/assistant/conversation';
import { useFocusModeHold } from '@/ui/FocusMode';
import {
  classifyItem,
  isDownloadable,
  itemFileId,
  MAKE_KINDS,
  outsideLink,
  sessionKey,
  streamFolder,
  weekLabel,
  type DocRef,
  type LectureRecord,
  type MakeKind,
  type SessionKind,
  type SessionRecord,
  type SiteItem,
  type TutorialRecord,
} from '@/domain/sessions/records';
import type { SessionFields } from '@/domain/sessions/sessionStore';
import { beforeQuit } from '@/platform/shell/quit';
import { NOT_SAVED } from '@/platform/shell/keep';
import { madeLine, makeSpec, MAKES, readGenerated, replyBody, resultLine, madeTime, type GeneratedRecord } from '@/domain/assistant/sessionNotes/make';
import { isSetupMessage } from '@/domain/ai/setupCheck';
import { useMake, type MakeHook } from '@/domain/assistant/sessionNotes/useMake';
import { useStampKeys, usePagePositions } from './useStampKeys';
import { stampWordFor, stampsWork, transcriptLine } from '@/domain/sessions/stamps';
import { MicButton, MicNotice, StampedPreview, TranscriptSection } from './Transcript';
import { useLiveTranscript, useMicrophone } from '@/domain/sessions/liveTranscript';

export const PATCH_DELAY_MS = 400;

export type MaterialsState = 'loading' | 'ready' | 'error' | 'off';

/** A course-site item of the week, as the page lists it. */
export interface WeekItem extends SiteItem {
  id: string;
}

export interface SessionPageProps {
  unit: string;
  week: number;
  kind: SessionKind;
  record: SessionRecord;
  suggested: DocRef | null;
  items: readonly WeekItem[];
  materials: MaterialsState;
  mayGenerate: boolean;
  onBack(): void;
  download(item: WeekItem): Promise<DocRef | null>;
  /** Keeps the fields; false when they could not be kept (the student has been told). */
  patch(fields: SessionFields): Promise<boolean>;
  makeFolder(): Promise<string | null>;
  modulePage: string | null;
  notice?: ReactNode;
  rules?: readonly AiRuleEntry[];
  /** Opens the assistant's side panel with a request. */
  openAssistant(request: AssistantRequest): void;
  openExternal(url: string): void;
  toast(text: string): void;
}

// ---------------------------------------------------------------- shared pieces

const ATTACHMENT_KINDS: Record<string, string> = {
  pdf: 'pdf', docx: 'docx', pptx: 'pptx', xlsx: 'xlsx', csv: 'csv', md: 'text', txt: 'text', png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image',
};

/** The attachment kind of a document from its extension, or null. */
export function attachmentKind(name: string): string | null {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? null : ATTACHMENT_KINDS[name.slice(dot + 1).toLowerCase()] ?? null;
}

/** The default session folder when the folder maker gives none back. */
export function defaultSessionPath(unit: string, kind: SessionKind, week: number): string {
  return `${unit}/${streamFolder(kind)}/${weekLabel(week)}`;
}

/** True for Cmd or Ctrl with "s", without Shift or Alt, not while composing. */
export function isSaveKey(e: { key: string; metaKey: boolean; ctrlKey: boolean; shiftKey: boolean; altKey: boolean; isComposing?: boolean }): boolean {
  return (e.metaKey || e.ctrlKey) && !e.shiftKey && !e.altKey && !e.isComposing && e.key.toLowerCase() === 's';
}

/**
 * Patches the page's fields 400 ms after the last change, and whatever is
 * pending when the page closes, is hidden or goes away, or Tessel quits.
 */
function useDebouncedPatch(patch: (fields: SessionFields) => Promise<boolean>) {
  const pending = useRef<SessionFields | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const patchRef = useRef(patch);
  patchRef.current = patch;
  const flush = useCallback((): Promise<boolean> => {
    clearTimeout(timer.current);
    const fields = pending.current;
    pending.current = null;
    return fields ? patchRef.current(fields) : Promise.resolve(true);
  }, []);
  const queue = useCallback(
    (fields: SessionFields) => {
      pending.current = { ...(pending.current ?? {}), ...fields };
      clearTimeout(timer.current);
      timer.current = setTimeout(() => void flush(), PATCH_DELAY_MS);
    },
    [flush],
  );
  const drop = useCallback(() => {
    clearTimeout(timer.current);
    pending.current = null;
  }, []);
  useEffect(() => {
    const now = () => void flush();
    const hidden = () => {
      if (document.visibilityState === 'hidden') now();
    };
    window.addEventListener('pagehide', now);
    document.addEventListener('visibilitychange', hidden);
    const stop = beforeQuit(flush);
    return () => {
      window.removeEventListener('pagehide', now);
      document.removeEventListener('visibilitychange', hidden);
      stop();
      now();
    };
  }, [flush]);
  return { queue, flush, drop };
}

function MenuButton({ label, disabled, children, align = 'right', busyLabel }: { label: string; disabled?: boolean; children: (close: () => void) => ReactNode; align?: 'left' | 'right'; busyLabel?: string }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    window.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      window.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);
  return (
    <div ref={box} className="relative">
      <Button size="sm" variant="secondary" aria-haspopup="true" aria-expanded={open} disabled={disabled} onClick={() => setOpen((o) => !o)}>
        {busyLabel ?? label}
        <ChevronDown aria-hidden className="size-3.5" />
      </Button>
      {open && (
        <div
          role="group"
          aria-label={label}
          className={cn(
            'absolute top-full z-30 mt-1 flex w-80 flex-col gap-1 rounded-lg border border-[var(--line)] bg-[var(--surface,white)] p-2 shadow-[var(--shadow-float)]',
            align === 'right' ? 'right-0' : 'left-0',
          )}
        >
          {children(() => setOpen(false))}
        </div>
      )}
    </div>
  );
}

function Check({ label, help, checked, onChange }: { label: string; help: string; checked: boolean; onChange(on: boolean): void }) {
  return (
    <label className="flex items-start gap-2 rounded-md p-1.5 hover:bg-[var(--hover)]">
      <input type="checkbox" className="mt-1" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span className="flex flex-col">
        <span className="text-control">{label}</span>
        <span className="text-xs text-[var(--text-2)]">{help}</span>
      </span>
    </label>
  );
}

interface DocumentSide {
  doc: DocRef | null;
  page: number;
  pages: number | null;
  setPage(page: number): void;
  setPages(pages: number): void;
}

function useDocumentSide(doc: DocRef | null): DocumentSide {
  return { doc, ...usePagePositions(doc?.path ?? null) };
}

/** Downloads one item of the week at a time and files it in the record's field for documents. */
function useDownload(props: SessionPageProps) {
  const [busy, setBusy] = useState<string | null>(null);
  const download = async (item: WeekItem, into: 'slides' | 'questions' | 'solutionFile') => {
    setBusy(item.id);
    try {
      const got = await props.download(item);
      if (got) props.patch({ [into]: got });
    } finally {
      setBusy(null);
    }
  };
  return { busy, download };
}

function DownloadList({ items, busy, onDownload, lecture }: { items: readonly WeekItem[]; busy: string | null; onDownload(item: WeekItem): void; lecture: boolean }) {
  return (
    <ul className="flex flex-col gap-2">
      {items.map((item) => {
        const kind = classifyItem(item.title);
        return (
          <MaterialRow
            key={item.id}
            title={item.title}
            note={lecture && item.type === 'Page' ? 'A file linked inside a Canvas page' : undefined}
            type={kind === 'other' ? item.type : kind}
            action={
              <Button size="sm" variant="secondary" disabled={busy !== null || itemFileId(item) === null} onClick={() => onDownload(item)}>
                {busy === item.id ? 'Downloading' : 'Download'}
              </Button>
            }
          />
        );
      })}
    </ul>
  );
}

function EmptyLeft({ title, body }: { title: string; body: string }) {
  return (
    <div className="flex flex-col gap-1 p-4">
      <p className="font-medium">{title}</p>
      <p className="text-sm text-[var(--text-2)]">{body}</p>
    </div>
  );
}

function LeftSide({
  side,
  thumbnails,
  items,
  materials,
  busy,
  onDownload,
  kind,
  week,
}: {
  side: DocumentSide;
  thumbnails: boolean;
  items: readonly WeekItem[];
  materials: MaterialsState;
  busy: string | null;
  onDownload(item: WeekItem): void;
  kind: SessionKind;
  week: number;
}) {
  if (side.doc) {
    const word = stampWordFor(kind);
    return (
      <div className="flex flex-col gap-2">
        <DocumentPages
          source={side.doc}
          page={side.page}
          onPage={side.setPage}
          onPages={(n) => n !== null && side.setPages(n)}
          chrome="bare"
          thumbnails={thumbnails}
        />
        {stampsWork(side.pages) && (
          <div className="flex items-center gap-2">
            <span className="flex-1 truncate text-xs text-[var(--text-2)]">{side.doc.name}</span>
            <Button size="sm" variant="secondary" aria-label={`Previous ${word.toLowerCase()}`} disabled={side.page <= 1} onClick={() => side.setPage(side.page - 1)}>
              Back
            </Button>
            <Button size="sm" variant="secondary" aria-label={`Next ${word.toLowerCase()}`} disabled={side.page >= side.pages} onClick={() => side.setPage(side.page + 1)}>
              Next
            </Button>
          </div>
        )}
      </div>
    );
  }
  if (items.length > 0) return <DownloadList items={items} busy={busy} onDownload={onDownload} lecture={kind === 'lecture'} />;
  const label = weekLabel(week).toLowerCase();
  if (materials === 'error') return <EmptyLeft title="Canvas materials could not be loaded" body="Check your Canvas token in Settings, then open this week again." />;
  if (kind === 'lecture') {
    return (
      <EmptyLeft
        title={`No files in ${label} yet`}
        body={materials === 'off' ? 'Connect Canvas in Settings to pull your lecture slides, or write your notes here without them.' : 'Canvas has nothing filed under this week. Write your notes here anyway.'}
      />
    );
  }
  return (
    <EmptyLeft
      title={`No tutorial files in ${label} yet`}
      body={materials === 'off' ? 'Connect Canvas in Settings to pull the question sheet, or type your attempt here without it.' : 'Canvas has no tutorial sheet filed under this week. Type your attempt here anyway.'}
    />
  );
}

interface HeaderProps {
  props: SessionPageProps;
  side: DocumentSide;
  dirty: boolean;
  saving: boolean;
  onSave(): void;
  mic?: ReactNode;
  make?: ReactNode;
  flag?: ReactNode;
  onAsk(): void;
  asking: boolean;
  more: (close: () => void) => ReactNode;
}

function Header({ props, side, dirty, saving, onSave, mic, make, flag, onAsk, asking, more }: HeaderProps) {
  const noAi = useNoAi();
  const filed = props.record.sessionPath !== null;
  const word = stampWordFor(props.kind);
  return (
    <header className="flex flex-wrap items-center gap-2">
      <Button size="sm" variant="ghost" title="Back to all weeks" onClick={props.onBack}>
        <ArrowLeft aria-hidden className="size-4" />
        Back
      </Button>
      <h1 className="text-section font-medium">
        Week {props.week} {props.kind}, {props.unit}
      </h1>
      {mic}
      {side.doc && stampsWork(side.pages) && (
        <span className="text-sm text-[var(--text-2)]" aria-live="polite">
          {word} {side.page} of {side.pages}
        </span>
      )}
      <span className="flex-1" />
      {make}
      {flag}
      {!noAi && (
        <Button size="sm" variant="secondary" title={props.kind === 'lecture' ? 'Ask Pim about the slide on screen' : 'Ask Pim about the page on screen'} disabled={asking} onClick={onAsk}>
          <MessageCircle aria-hidden className="size-4" />
          Ask
        </Button>
      )}
      <span className="text-sm text-[var(--text-2)]">{dirty ? 'Unsaved changes' : filed ? 'Filed' : 'Not filed yet'}</span>
      <MenuButton label="More">{more}</MenuButton>
      <Button size="sm" disabled={saving || (!dirty && filed)} onClick={onSave}>
        {saving ? 'Saving' : 'Save'}
      </Button>
    </header>
  );
}

function SessionPathNote({ props }: { props: SessionPageProps }) {
  const path = props.record.sessionPath ?? defaultSessionPath(props.unit, props.kind, props.week);
  const filed = props.record.sessionPath !== null;
  return (
    <div className="flex flex-col gap-0.5 p-1.5">
      <span className="break-all font-mono text-xs">{path}</span>
      <span className="text-xs text-[var(--text-2)]">
        {filed
          ? 'The session folder is in your notes.'
          : props.kind === 'lecture'
            ? 'Nothing is filed yet. Save or Make creates the folder, and your typing stays in the app until then.'
            : 'Nothing is filed yet. Save makes the folder, and your typing stays in the app until then.'}
      </span>
    </div>
  );
}

function useSaveKey(save: () => void, canSave: boolean) {
  const latest = useRef({ save, canSave });
  latest.current = { save, canSave };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSaveKey(e)) return;
      e.preventDefault();
      if (latest.current.canSave) latest.current.save();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** Holds the focus layout while the page is open, and opens it scrolled to its top. */
function usePageOpening() {
  useFocusModeHold();
  const top = useRef<HTMLDivElement>(null);
  useEffect(() => {
    top.current?.scrollIntoView?.({ block: 'start' });
  }, []);
  return top;
}

/** Reads the text of the page on screen and opens the assistant's panel with it. */
async function askAbout(props: SessionPageProps, side: DocumentSide, fieldText: string): Promise<void> {
  const doc = side.doc;
  const known = doc !== null && side.pages !== null;
  let pageText: string | null = null;
  if (doc && known) pageText = await readPageText(doc, side.page).catch(() => null);
  const unitWord = props.kind === 'lecture' ? 'slide' : 'page';
  const contextLabel = `${props.unit} Week ${props.week}${known ? `, ${unitWord} ${side.page}` : ` ${props.kind}`}`;
  const request: AssistantRequest = { where: 'panel', contextLabel, unit: props.unit, week: props.week };
  if (doc) {
    request.document = { name: doc.name, path: doc.path };
    const kind = attachmentKind(doc.name);
    if (kind) request.attachment = { kind, name: doc.name, path: doc.path };
  }
  if (known) request.page = side.page;
  if (pageText && pageText.trim() !== '') request.pageText = pageText;
  if (fieldText.trim() !== '') request.notes = fieldText.slice(-2000);
  props.openAssistant(request);
}

// ---------------------------------------------------------------- lecture parts

function GeneratedPanel({ kind, generated, make, toast }: { kind: MakeKind; generated: GeneratedRecord; make: MakeHook; toast(text: string): void }) {
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(generated.text);
      toast('Copied to the clipboard');
    } catch {
      toast('The clipboard could not be written');
    }
  };
  return (
    <section aria-label={makeSpec(kind).tab} className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <Badge variant="action">AI generated</Badge>
        <span className="text-sm text-[var(--text-2)]">{madeTime(generated.at)}</span>
        <span className="flex-1" />
        <Button size="sm" variant="secondary" onClick={() => void copy()}>
          Copy
        </Button>
        <Button size="sm" variant="secondary" disabled={make.running !== null || make.why(kind) !== null} onClick={() => void make.run(kind)}>
          {make.running === kind ? 'Making' : 'Make again'}
        </Button>
      </div>
      <p className="text-sm">{resultLine(kind, generated)}</p>
      <p className="font-mono text-xs text-[var(--text-2)]">generated_by: tessel-ai</p>
      <SafeMarkdown
        text={replyBody(generated.text)}
        className="flex flex-col gap-2 leading-relaxed [&_h1]:text-lg [&_h1]:font-semibold [&_h2]:font-semibold [&_h3]:font-medium [&_ol]:list-decimal [&_ol]:pl-5 [&_ul]:list-disc [&_ul]:pl-5"
      />
    </section>
  );
}

function MakeMenu({ make, generated }: { make: MakeHook; generated: Partial<Record<MakeKind, GeneratedRecord>> }) {
  const noAi = useNoAi();
  if (noAi) return null;
  const busy = make.running ? `Making ${makeSpec(make.running).tab.toLowerCase()}` : undefined;
  return (
    <MenuButton label="Make" disabled={make.running !== null} busyLabel={busy}>
      {(close) =>
        MAKES.map((spec) => {
          const why = make.why(spec.kind);
          const made = generated[spec.kind];
          return (
            <button
              key={spec.kind}
              type="button"
              disabled={why !== null}
              onClick={() => {
                close();
                void make.run(spec.kind);
              }}
              className="flex flex-col items-start rounded-md p-1.5 text-left hover:bg-[var(--hover)] disabled:opacity-60"
            >
              <span className="text-control">{spec.label}</span>
              <span className="text-xs text-[var(--text-2)]">{why ?? (made ? madeLine(spec.kind, made) : spec.help)}</span>
            </button>
          );
        })
      }
    </MenuButton>
  );
}

function MakeFeedback({ make, mayGenerate }: { make: MakeHook; mayGenerate: boolean }) {
  const noAi = useNoAi();
  if (noAi) return null;
  return (
    <>
      {make.error && (
        <Card tier="quiet" role="alert" className="flex items-start gap-3">
          <div className="flex flex-1 flex-col">
            <p className="font-medium">{isSetupMessage(make.error) ? 'Pim is not set up yet' : 'That did not generate'}</p>
            <p className="text-sm">{make.error}</p>
          </div>
          <Button size="sm" variant="ghost" onClick={make.dismissError}>
            Dismiss
          </Button>
        </Card>
      )}
      {!make.claudeReady && mayGenerate && (
        <p className="text-sm text-[var(--text-2)]">
          Claude is not connected, so Make stays switched off. <Link to={settingsRoute('ai')}>Add your API key in Settings</Link>.
        </p>
      )}
    </>
  );
}

// ---------------------------------------------------------------- the shape both pages share

/** What both session pages keep: saving, asking, downloads, the document options and the debounced patch. */
function useSessionShape(props: SessionPageProps) {
  const top = usePageOpening();
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const { busy, download } = useDownload(props);
  const [preview, setPreview] = useState(false);
  const [auto, setAuto] = useState(true);
  const [thumbnails, setThumbnails] = useState(false);
  const [useSuggested, setUseSuggested] = useState(true);
  const debounced = useDebouncedPatch(props.patch);

  /** Files the session's folder, then writes the fields read at that moment; kept hears what was written. */
  const save = async <F extends SessionFields>(fields: () => F, kept?: (written: F) => void) => {
    if (saving) return;
    setSaving(true);
    try {
      debounced.drop();
      const path = await props.makeFolder().catch(() => null);
      const written = fields();
      // A save that could not be kept lets go of nothing: the page still holds the text.
      if (await props.patch({ ...written, sessionPath: path ?? props.record.sessionPath })) kept?.(written);
    } finally {
      setSaving(false);
    }
  };
  const ask = (side: DocumentSide, fieldText: string) => {
    setAsking(true);
    void askAbout(props, side, fieldText).finally(() => setAsking(false));
  };
  return { top, saving, asking, ask, busy, download, preview, setPreview, auto, setAuto, thumbnails, setThumbnails, useSuggested, setUseSuggested, debounced, save };
}

type SessionShape = ReturnType<typeof useSessionShape>;

/** The page: header, then the document on the left and the page's own fields on the right. */
function SessionFrame({ props, shape, header, between, left, children }: { props: SessionPageProps; shape: SessionShape; header: Omit<HeaderProps, 'props' | 'saving' | 'asking'>; between?: ReactNode; left: ReactNode; children: ReactNode }) {
  return (
    <div ref={shape.top} className="flex flex-col gap-3">
      {props.notice}
      <Header props={props} saving={shape.saving} asking={shape.asking} {...header} />
      {between}
      <div className="grid gap-4 lg:grid-cols-2">
        <Card tier="standard" className="min-w-0">
          {left}
        </Card>
        <div className="flex min-w-0 flex-col gap-3">{children}</div>
      </div>
    </div>
  );
}

/** The options both pages offer for their document and stamps, in their own words. */
function DocumentOptions({ props, shape, side, onPickAnother, words }: {
  props: SessionPageProps;
  shape: SessionShape;
  side: DocumentSide;
  onPickAnother(): void;
  words: { thumbnails: string; preview: string; previewHelp: string; autoStamp: string };
}) {
  return (
    <>
      <SessionPathNote props={props} />
      {side.doc && (
        <>
          <Button size="sm" variant="ghost" onClick={onPickAnother}>
            Pick another file
          </Button>
          <Check label="Thumbnails" help={words.thumbnails} checked={shape.thumbnails} onChange={shape.setThumbnails} />
        </>
      )}
      <Check label={words.preview} help={words.previewHelp} checked={shape.preview} onChange={shape.setPreview} />
      <Check label="Auto-stamp" help={words.autoStamp} checked={shape.auto} onChange={shape.setAuto} />
    </>
  );
}

function TabStrip<T extends string>({ label, tabs, selected, onSelect }: { label: string; tabs: ReadonlyArray<{ id: T; label: ReactNode }>; selected: T; onSelect(tab: T): void }) {
  return (
    <div role="tablist" aria-label={label} className="flex flex-wrap gap-1">
      {tabs.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={selected === t.id}
          onClick={() => onSelect(t.id)}
          className={cn('flex items-center gap-1.5 rounded-md px-2.5 py-1 text-control', selected === t.id ? 'bg-[var(--action-tint)] text-[var(--action-text)]' : 'hover:bg-[var(--hover)]')}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

// ---------------------------------------------------------------- lecture page

export function LecturePage(props: SessionPageProps) {
  const record = props.record as LectureRecord;
  const shape = useSessionShape(props);
  const [notes, setNotes] = useState(record.notes);
  const [tab, setTab] = useState<'notes' | MakeKind>('notes');
  const [transcriptOpen, setTranscriptOpen] = useState(false);
  const key = sessionKey(props.unit, 'lecture', props.week);
  const transcript = useLiveTranscript(key, record.transcript);
  // Said once each time the draft stops being held; the text stays in the field.
  // On opening, a draft left not held is told by the summary alone.
  const toastRef = useRef(props.toast);
  toastRef.current = props.toast;
  const wasHeld = useRef(transcript.held);
  useEffect(() => {
    if (wasHeld.current && !transcript.held) toastRef.current(NOT_SAVED);
    wasHeld.current = transcript.held;
  }, [transcript.held]);

  const doc = record.slides ?? (shape.useSuggested ? props.suggested : null);
  const side = useDocumentSide(doc);
  const sideRef = useRef(side);
  sideRef.current = side;
  const mic = useMicrophone((text) => {
    const s = sideRef.current;
    transcript.append(transcriptLine(text, 'Slide', s.page, s.doc ? s.pages : null));
  });

  const onNotes = (value: string) => {
    setNotes(value);
    shape.debounced.queue({ notes: value });
  };
  const stampKeys = useStampKeys({ word: 'Slide', page: side.page, pages: side.doc ? side.pages : null, setPage: side.setPage, autoStamp: shape.auto, setText: onNotes });

  const generated = useMemo(() => {
    const out: Partial<Record<MakeKind, GeneratedRecord>> = {};
    for (const kind of MAKE_KINDS) {
      const g = readGenerated(record.generated[kind]);
      if (g) out[kind] = g;
    }
    return out;
  }, [record.generated]);

  const filed = record.sessionPath !== null;
  const dirty = notes !== record.notes || transcript.text !== record.transcript;

  const save = () => shape.save(() => ({ notes, transcript: transcript.text }), (written) => transcript.kept(written.transcript));
  useSaveKey(() => void save(), !shape.saving && (dirty || !filed));

  const make = useMake({
    unit: props.unit,
    week: props.week,
    record: { ...record, notes, transcript: transcript.text },
    mayGenerate: props.mayGenerate,
    sessionPath: record.sessionPath,
    rules: props.rules,
    slide: {
      page: side.doc ? side.page : null,
      unit: 'slide',
      read: async () => (sideRef.current.doc ? readPageText(sideRef.current.doc, sideRef.current.page) : null),
    },
    store: (kind, g) => props.patch({ generated: { ...record.generated, [kind]: g } }),
    makeFolder: async () => {
      const path = await props.makeFolder();
      if (path) void props.patch({ notes, sessionPath: path });
      return path;
    },
    onMade: (kind) => setTab(kind),
  });

  const recording = props.items.map(outsideLink).find((link, i) => link !== null && classifyItem(props.items[i].title) === 'recording') ?? null;
  const tabs: Array<'notes' | MakeKind> = ['notes', ...MAKE_KINDS.filter((k) => generated[k])];
  const shown = tabs.includes(tab) ? tab : 'notes';

  return (
    <SessionFrame
      props={props}
      shape={shape}
      header={{
        side,
        dirty,
        onSave: () => void save(),
        mic: <MicButton mic={mic} />,
        make: <MakeMenu make={make} generated={generated} />,
        onAsk: () => shape.ask(side, notes),
        more: () => (
          <>
            <DocumentOptions
              props={props}
              shape={shape}
              side={side}
              onPickAnother={() => {
                shape.setUseSuggested(false);
                if (record.slides) props.patch({ slides: null });
              }}
              words={{
                thumbnails: 'A strip of every slide under the document.',
                preview: 'Preview notes',
                previewHelp: 'Read your notes back with every stamp a link to its slide.',
                autoStamp: platformText('Enter at the end of a paragraph writes [Slide N] when the slide has moved. ⌘Enter stamps by hand.'),
              }}
            />
            <Button size="sm" variant="ghost" onClick={() => setTranscriptOpen((o) => !o)}>
              {transcriptOpen ? 'Hide transcript' : 'Show transcript'}
            </Button>
            {recording || props.modulePage ? (
              <div className="flex flex-col p-1.5">
                <Button size="sm" variant="ghost" onClick={() => props.openExternal((recording ?? props.modulePage) as string)}>
                  {recording ? 'Open the recording' : 'Open the unit in Canvas'}
                </Button>
                <span className="text-xs text-[var(--text-2)]">Recordings live in Echo360 and cannot be downloaded. Open it there and take notes here.</span>
              </div>
            ) : (
              <p className="p-1.5 text-xs text-[var(--text-2)]">Recordings live in Echo360, through Canvas, and cannot be downloaded. Open one there and take notes here.</p>
            )}
          </>
        ),
      }}
      between={
        <>
          <MicNotice mic={mic} />
          <MakeFeedback make={make} mayGenerate={props.mayGenerate} />
        </>
      }
      left={<LeftSide side={side} thumbnails={shape.thumbnails} items={props.items.filter(isDownloadable)} materials={props.materials} busy={shape.busy} onDownload={(i) => void shape.download(i, 'slides')} kind="lecture" week={props.week} />}
    >
      {tabs.length >= 2 && <TabStrip<'notes' | MakeKind> label="Notes and generated files" tabs={tabs.map((t) => ({ id: t, label: t === 'notes' ? 'Notes' : makeSpec(t).tab }))} selected={shown} onSelect={setTab} />}
      {shown === 'notes' ? (
        <section aria-label="Notes" className="flex flex-col gap-2">
          <WriteArea
            label="My notes"
            value={notes}
            placeholder="Type. Enter starts a new paragraph and stamps the slide when it has moved."
            onChange={onNotes}
            onKeyDown={stampKeys}
            mode={shape.preview ? 'preview' : 'write'}
            onMode={(mode) => shape.setPreview(mode === 'preview')}
            preview={<StampedPreview text={notes} pages={side.doc ? side.pages : null} onPage={side.setPage} />}
          />
        </section>
      ) : (
        <GeneratedPanel kind={shown} generated={generated[shown] as GeneratedRecord} make={make} toast={props.toast} />
      )}
      <TranscriptSection
        mic={mic}
        transcript={transcript}
        recordTranscript={record.transcript}
        filed={filed}
        saving={shape.saving}
        open={transcriptOpen}
        onToggle={() => setTranscriptOpen((o) => !o)}
        onKeep={(text) => {
          void props.patch({ transcript: text }).then((kept) => kept && transcript.kept(text));
        }}
        pages={side.doc ? side.pages : null}
        onPage={side.setPage}
      />
    </SessionFrame>
  );
}

// ---------------------------------------------------------------- tutorial page

type TutorialTab = 'attempt' | 'solution' | 'review';

const TUTORIAL_FIELDS: Record<TutorialTab, { tab: string; field: string; placeholder: string }> = {
  attempt: { tab: 'My attempt', field: 'My attempt', placeholder: 'Your working, before you look at the solution.' },
  solution: { tab: 'Solution', field: 'Solution notes', placeholder: 'Paste the worked solution, or write out the steps as the tutor gave them.' },
  review: { tab: 'Went wrong', field: 'Where I went wrong', placeholder: 'The step you missed, the rule you misread, the thing to check next time.' },
};

export function TutorialPage(props: SessionPageProps) {
  const record = props.record as TutorialRecord;
  const shape = useSessionShape(props);
  const [texts, setTexts] = useState({ attempt: record.attempt, solution: record.solution, review: record.review });
  const [tab, setTab] = useState<TutorialTab>('attempt');

  const onSolutionTab = tab === 'solution';
  const showingSolution = onSolutionTab && record.solutionFile !== null;
  const doc = showingSolution ? record.solutionFile : (record.questions ?? (shape.useSuggested ? props.suggested : null));
  const side = useDocumentSide(doc);

  const setField = (field: TutorialTab, value: string) => {
    setTexts((t) => ({ ...t, [field]: value }));
    shape.debounced.queue({ [field]: value });
  };
  const stampKeys = useStampKeys({ word: 'Page', page: side.page, pages: side.doc ? side.pages : null, setPage: side.setPage, autoStamp: shape.auto, setText: (v) => setField(tab, v) });

  const filed = record.sessionPath !== null;
  const dirty = texts.attempt !== record.attempt || texts.solution !== record.solution || texts.review !== record.review;

  const save = () => shape.save(() => texts);
  useSaveKey(() => void save(), !shape.saving && (dirty || !filed));

  const downloadable = props.items.filter(isDownloadable);
  const questionItems = downloadable.filter((i) => classifyItem(i.title) !== 'solution');
  const solutionItems = downloadable.filter((i) => classifyItem(i.title) === 'solution');
  const spec = TUTORIAL_FIELDS[tab];

  return (
    <SessionFrame
      props={props}
      shape={shape}
      header={{
        side,
        dirty,
        onSave: () => void save(),
        flag: (
          <Button
            size="sm"
            variant={record.flagged ? 'default' : 'secondary'}
            aria-pressed={record.flagged}
            title={`Flagged weeks go to the front of the Exams revision queue for ${props.unit}`}
            onClick={() => props.patch({ flagged: !record.flagged })}
          >
            <Flag aria-hidden className="size-4" />
            {record.flagged ? 'Flagged for revision' : 'Flag for revision'}
          </Button>
        ),
        onAsk: () => shape.ask(side, texts[tab]),
        more: () => (
          <DocumentOptions
            props={props}
            shape={shape}
            side={side}
            onPickAnother={() => {
              if (showingSolution) {
                props.patch({ solutionFile: null });
              } else {
                shape.setUseSuggested(false);
                if (record.questions) props.patch({ questions: null });
              }
            }}
            words={{
              thumbnails: 'A strip of every page under the document.',
              preview: 'Preview',
              previewHelp: 'Read this field back with every stamp a link to its page.',
              autoStamp: platformText('Enter at the end of a paragraph writes [Page N] when the page has moved. ⌘Enter stamps by hand.'),
            }}
          />
        ),
      }}
      left={<LeftSide side={side} thumbnails={shape.thumbnails} items={questionItems} materials={props.materials} busy={shape.busy} onDownload={(i) => void shape.download(i, 'questions')} kind="tutorial" week={props.week} />}
    >
      <TabStrip<TutorialTab>
        label="Tutorial fields"
        tabs={(Object.keys(TUTORIAL_FIELDS) as TutorialTab[]).map((t) => ({
          id: t,
          label: (
            <>
              {TUTORIAL_FIELDS[t].tab}
              {t === 'solution' && texts.solution.trim() === '' && record.solutionFile === null && <Badge variant="neutral">Not released yet</Badge>}
            </>
          ),
        }))}
        selected={tab}
        onSelect={setTab}
      />
      <section aria-label={spec.tab} className="flex flex-col gap-2">
        <WriteArea
          label={spec.field}
          value={texts[tab]}
          placeholder={spec.placeholder}
          onChange={(v) => setField(tab, v)}
          onKeyDown={stampKeys}
          areaClassName="min-h-[40vh]"
          mode={shape.preview ? 'preview' : 'write'}
          onMode={(mode) => shape.setPreview(mode === 'preview')}
          preview={<StampedPreview text={texts[tab]} pages={side.doc ? side.pages : null} onPage={side.setPage} />}
        />
        <p className="text-sm text-[var(--text-2)]">
          {tab === 'attempt'
            ? 'Your working. Nothing in the app rewrites this field.'
            : tab === 'review'
              ? 'Exams shows this first when it builds your revision queue.'
              : record.solutionFile
                ? `The released solution is on the left, filed at ${record.solutionFile.path}.`
                : 'Tutors post solutions after the class. Paste it in when it lands, or download it here once Canvas has it.'}
        </p>
        {onSolutionTab && record.solutionFile === null && solutionItems.length > 0 && (
          <DownloadList items={solutionItems} busy={shape.busy} onDownload={(i) => void shape.download(i, 'solutionFile')} lecture={false} />
        )}
      </section>
    </SessionFrame>
  );
}

/** The page for a session key; a new key opens a fresh page. */
export function SessionPage(props: SessionPageProps) {
  const key = sessionKey(props.unit, props.kind, props.week);
  return props.kind === 'lecture' ? <LecturePage key={key} {...props} /> : <TutorialPage key={key} {...props} />;
}
