// The document viewer: one document shown page by page, with thumbnails,
// keyboard paging and a presentation mode. What it shows comes from
// openDocument, which picks the best road to the file.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Button, Skeleton, cn } from '@/ui';
import { platformText } from '@/platform/platformWords';
import { extensionOf, sniffKind } from '@/domain/documents/sniff';
import { SafeMarkdown } from '@/parts/markdown/SafeMarkdown';
import type { Slide } from '@/domain/documents/extraction';
import { canShowFile, DECK_EXTENSIONS, openDocument, pageCount, showFile, sourceIdentity, type DocumentSource, type OpenedDocument } from '@/domain/documents/open';
import { drawScale, type PdfDocument } from '@/domain/documents/pdf';
import { reportError } from '@/platform/shell/report';

export const CAPTIONS = {
  converter: platformText('Real pages, converted on this Mac.'),
  quicklook: platformText('The preview saved inside the file, as Quick Look shows it.'),
  // The previewer here is the office suite drawing the file, not the file manager.
  html: 'A preview drawn on this computer by the office suite.',
  cut: 'Cut short at the display limit.',
  docx: 'Text read from the file, not the original layout.',
  sheet: 'Cells read from the file, not the original layout.',
  deck: 'Words and pictures read from the file, not the layout.',
};
/**
 * What a student can do with a file the viewer cannot show. The hint written
 * for the Mac sends them to Preview by hand ("Open it in Preview: copy the
 * path, then paste it into Finder with cmd shift G."), which no word swap
 * makes true here: the desktop's default application and the file manager
 * are one press away instead.
 */
export const PATH_ACTIONS = {
  open: 'Open in default app',
  reveal: platformText('Show in Finder'),
};

export function captionOf(doc: OpenedDocument): string | null {
  switch (doc.kind) {
    case 'pages':
      return doc.via === 'converter' ? CAPTIONS.converter : doc.via === 'quicklook' ? CAPTIONS.quicklook : null;
    case 'html':
      if (doc.omitted === 1) return `${CAPTIONS.html} One picture was too large to include.`;
      if (doc.omitted > 1) return `${CAPTIONS.html} ${doc.omitted} pictures were too large to include.`;
      return CAPTIONS.html;
    case 'text':
      return doc.cut ? CAPTIONS.cut : null;
    case 'docx':
      return doc.reason ? `${CAPTIONS.docx} ${doc.reason}` : CAPTIONS.docx;
    case 'sheet':
      return doc.reason ? `${CAPTIONS.sheet} ${doc.reason}` : null;
    case 'deck':
      return doc.reason ? `${CAPTIONS.deck} ${doc.reason}` : CAPTIONS.deck;
    default:
      return null;
  }
}

function isPaged(doc: OpenedDocument): boolean {
  return doc.kind === 'pages' || doc.kind === 'deck' || (doc.kind === 'html' && (doc.family === 'slides' || doc.pages.length > 1));
}
function canPresent(doc: OpenedDocument): boolean {
  return doc.kind === 'pages' || doc.kind === 'deck' || (doc.kind === 'html' && doc.family === 'slides');
}
function pageWord(doc: OpenedDocument): string {
  if (doc.kind === 'html' && doc.family === 'sheet') return 'Sheet';
  if (doc.kind === 'deck' || (doc.kind === 'html' && doc.family === 'slides')) return 'Slide';
  return 'Page';
}

/** A page number clamped into 1..count (rounded, at least 1). */
export function clampPage(page: number, count: number | null): number {
  const rounded = Number.isFinite(page) ? Math.round(page) : 1;
  if (count === null || count < 1) return Math.max(1, rounded);
  return Math.min(count, Math.max(1, rounded));
}

function useOpened(source: DocumentSource): OpenedDocument | null {
  const identity = sourceIdentity(source);
  const [state, setState] = useState<{ identity: string; doc: OpenedDocument } | null>(null);
  useEffect(() => {
    let live = true;
    void openDocument(source).then((doc) => {
      if (live) setState({ identity, doc });
    });
    return () => {
      live = false;
    };
    // The source's identity decides; a new object for the same file is the same document.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [identity]);
  return state && state.identity === identity ? state.doc : null;
}

function useWindowHeight(): number {
  const [height, setHeight] = useState(() => (typeof window === 'undefined' ? 800 : window.innerHeight));
  useEffect(() => {
    const onResize = () => setHeight(window.innerHeight);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  return height;
}

function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

// ------------------------------------------------------------------ PDF pages

function PdfCanvas({ pdf, page, presenting, width, label, className }: { pdf: PdfDocument; page: number; presenting: boolean; width?: number; label: string; className?: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    let task: { cancel(): void; promise: Promise<unknown> } | null = null;
    let live = true;
    void pdf.getPage(page).then((p) => {
      if (!live || !canvas.current) return;
      const base = p.getViewport({ scale: 1 });
      const scale = width ? width / base.width : drawScale(window.devicePixelRatio || 1, presenting, base.width, base.height);
      const viewport = p.getViewport({ scale });
      const el = canvas.current;
      el.width = Math.max(1, Math.floor(viewport.width));
      el.height = Math.max(1, Math.floor(viewport.height));
      const context = el.getContext('2d');
      if (!context) return;
      task = p.render({ canvasContext: context, viewport, canvas: el } as Parameters<typeof p.render>[0]);
      task.promise.catch((error: unknown) => {
        // Leaving the page cancels the render; only other failures are worth a line.
        if ((error as { name?: string } | null)?.name !== 'RenderingCancelledException') reportError('drawing a PDF page', error);
      });
    });
    return () => {
      live = false;
      task?.cancel();
    };
  }, [pdf, page, presenting, width]);
  // A page fits the width and at most 70 % of the window's height; a thumbnail is drawn at its own width.
  return <canvas ref={canvas} aria-label={label} className={cn('mx-auto block max-w-full bg-white shadow-sm', !width && !presenting && 'max-h-[70vh] w-auto', className)} />;
}

// ------------------------------------------------------------------ preview frames

function PreviewFrame({ doc, page, presenting, name, count }: { doc: Extract<OpenedDocument, { kind: 'html' }>; page: number; presenting: boolean; name: string; count: number }) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const windowHeight = useWindowHeight();
  const html = doc.pages[page - 1] ?? '';
  const label = `${name}, ${pageWord(doc).toLowerCase()} ${page} of ${count}`;
  const frame = (style: React.CSSProperties, extra?: Partial<React.IframeHTMLAttributes<HTMLIFrameElement>>) => (
    <iframe title={label} aria-label={label} sandbox="" referrerPolicy="no-referrer" srcDoc={html} style={{ border: 0, background: 'white', ...style }} {...extra} />
  );
  if (doc.family === 'slides' && doc.width && doc.height) {
    const available = presenting ? windowHeight - 32 : Infinity;
    const scale = width > 0 ? (presenting ? Math.min(width / doc.width, available / doc.height) : width / doc.width) : 1;
    return (
      <div ref={box} className="relative w-full overflow-hidden" style={{ height: doc.height * scale }}>
        {frame(
          { width: doc.width, height: doc.height, transform: `scale(${scale})`, transformOrigin: 'top left', position: 'absolute', top: 0, left: presenting ? Math.max(0, (width - doc.width * scale) / 2) : 0, pointerEvents: 'none' },
          { tabIndex: -1 },
        )}
      </div>
    );
  }
  const height = presenting ? windowHeight - 32 : windowHeight * 0.7;
  if (doc.width && doc.family === 'document') {
    const scale = width > 0 ? Math.min(1.5, width / doc.width) : 1;
    return (
      <div ref={box} className="relative w-full overflow-hidden" style={{ height }}>
        {frame({ width: doc.width, height: height / scale, transform: `scale(${scale})`, transformOrigin: 'top left', position: 'absolute', top: 0, left: Math.max(0, (width - doc.width * scale) / 2) })}
      </div>
    );
  }
  return (
    <div ref={box} className="w-full" style={{ height }}>
      {frame({ width: '100%', height: '100%' })}
    </div>
  );
}

// ------------------------------------------------------------------ other kinds

function PathNote({ path }: { path: string }) {
  const [copied, setCopied] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const act = (action: 'open' | 'reveal') => {
    setProblem(null);
    void showFile(path, action).then(setProblem);
  };
  return (
    <div className="mt-3 space-y-2 text-[13px] text-[var(--text-2)]">
      <code className="block break-all rounded-md bg-[var(--hover)] px-2 py-1">{path}</code>
      <div className="flex flex-wrap gap-2">
        <Button
          size="sm"
          variant="secondary"
          onClick={() => {
            void copyText(path).then((ok) => setCopied(ok));
          }}
        >
          {copied ? 'Path copied' : 'Copy path'}
        </Button>
        {canShowFile() && (
          <>
            <Button size="sm" variant="secondary" onClick={() => act('open')}>
              {PATH_ACTIONS.open}
            </Button>
            <Button size="sm" variant="secondary" onClick={() => act('reveal')}>
              {PATH_ACTIONS.reveal}
            </Button>
          </>
        )}
      </div>
      {problem && <p role="status">{problem}</p>}
    </div>
  );
}

/** Writes to the system clipboard; whether it took the text. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

function SlideView({ slide }: { slide: Slide | undefined }) {
  if (!slide || (!slide.title && slide.lines.length === 0 && slide.images.length === 0)) return <p className="text-[var(--text-2)]">Nothing readable on this slide.</p>;
  return (
    <div className="space-y-3">
      {slide.title && <h2 className="text-xl font-semibold">{slide.title}</h2>}
      {slide.lines.length > 0 && (
        <ul className="list-disc space-y-1 pl-5">
          {slide.lines.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      )}
      {slide.images.map((src, i) => (
        <img key={i} src={src} alt="" className="max-h-[50vh] max-w-full" />
      ))}
    </div>
  );
}

function SheetView({ doc }: { doc: Extract<OpenedDocument, { kind: 'sheet' }> }) {
  const [index, setIndex] = useState(0);
  const sheet = doc.sheets[Math.min(index, doc.sheets.length - 1)];
  const [header, ...rows] = sheet.rows;
  const total = sheet.rows.length;
  return (
    <div className="space-y-2">
      {doc.sheets.length > 1 && (
        <label className="flex items-center gap-2 text-[13px]">
          Sheet
          <select value={index} onChange={(e) => setIndex(Number(e.target.value))} className="rounded-md border border-[var(--line)] bg-transparent px-2 py-1">
            {doc.sheets.map((s, i) => (
              <option key={i} value={i}>
                {s.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className="max-h-[70vh] overflow-auto rounded-md border border-[var(--line)]">
        <table className="w-full border-collapse text-[13px]">
          {header && (
            <thead>
              <tr>
                {header.map((cell, i) => (
                  <th key={i} className="border-b border-[var(--line)] px-2 py-1 text-left font-semibold">
                    {cell}
                  </th>
                ))}
              </tr>
            </thead>
          )}
          <tbody>
            {rows.map((row, r) => (
              <tr key={r}>
                {row.map((cell, c) => (
                  <td key={c} className="border-b border-[var(--line)] px-2 py-1">
                    {cell}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p className="text-[12px] text-[var(--text-2)]">
        {total === 1 ? '1 row' : `${total} rows`}
        {total >= 2000 ? ', cut short at the display limit' : ''}
      </p>
    </div>
  );
}

/** Markdown shown as it reads, through the safe view: links open only as https, pictures are words. */
function MarkdownBox({ text }: { text: string }) {
  return (
    <div className="max-h-[70vh] overflow-auto p-3 text-[14px]">
      <SafeMarkdown text={text} className="prose-tessel leading-relaxed" />
    </div>
  );
}

// ------------------------------------------------------------------ thumbnails

function Thumbnails({ doc, page, onPage, count }: { doc: OpenedDocument; page: number; onPage: (n: number) => void; count: number }) {
  const current = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    current.current?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [page]);
  const word = pageWord(doc);
  return (
    <div className="flex gap-2 overflow-x-auto pb-1" role="list" aria-label="Pages">
      {Array.from({ length: count }, (_, i) => {
        const n = i + 1;
        let content: ReactNode;
        if (doc.kind === 'pages') {
          content = Math.abs(n - page) <= 8 ? <PdfCanvas pdf={doc.pdf} page={n} presenting={false} width={132} label={`${word} ${n}`} /> : <Skeleton className="h-[90px] w-[132px]" />;
        } else if (doc.kind === 'deck') {
          const slide = doc.slides[i];
          content = <span className="line-clamp-3">{slide?.title || slide?.lines[0] || `${word} ${n}`}</span>;
        } else if (doc.kind === 'html') {
          content = <span>{doc.family === 'sheet' && doc.labels?.[i] ? doc.labels[i] : `${word} ${n}`}</span>;
        }
        return (
          <button
            key={n}
            ref={n === page ? current : undefined}
            role="listitem"
            aria-current={n === page ? 'page' : undefined}
            onClick={() => onPage(n)}
            className={cn(
              'shrink-0 rounded-md border p-1 text-left text-[12px]',
              doc.kind === 'pages' ? 'w-[142px]' : 'max-w-[180px]',
              n === page ? 'border-[var(--action)] outline outline-2 outline-[var(--action)]' : 'border-[var(--line)]',
            )}
          >
            {content}
          </button>
        );
      })}
    </div>
  );
}

// ------------------------------------------------------------------ the core

export interface DocumentPagesProps {
  source: DocumentSource;
  page: number;
  onPage: (page: number) => void;
  onPages?: (count: number | null) => void;
  presenting?: boolean;
  onPresenting?: (presenting: boolean) => void;
  chrome?: 'full' | 'bare';
  thumbnails?: boolean;
}

function typingTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable;
}

export function DocumentPages({ source, page, onPage, onPages, presenting = false, onPresenting, chrome = 'full', thumbnails = false }: DocumentPagesProps) {
  const doc = useOpened(source);
  const count = doc ? pageCount(doc) : null;
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (doc) onPages?.(count);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc, count]);
  useEffect(() => {
    if (!doc || count === null) return;
    const clamped = clampPage(page, count);
    if (clamped !== page) onPage(clamped);
  }, [doc, count, page, onPage]);

  const paged = doc ? isPaged(doc) : false;
  const presentable = doc ? canPresent(doc) : false;
  const current = clampPage(page, count);

  useEffect(() => {
    if (presenting) root.current?.focus();
  }, [presenting]);

  const onKey = useCallback(
    (event: KeyboardEvent) => {
      if (!doc || typingTarget(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
      const go = (n: number) => {
        event.preventDefault();
        onPage(clampPage(n, count));
      };
      if (event.key === 'Escape' && presenting) {
        event.preventDefault();
        onPresenting?.(false);
      } else if ((event.key === 'f' || event.key === 'F') && presentable) {
        event.preventDefault();
        onPresenting?.(!presenting);
      } else if (paged && count) {
        if (event.key === 'ArrowLeft' || event.key === 'ArrowUp' || event.key === 'PageUp') go(current - 1);
        else if (event.key === 'ArrowRight' || event.key === 'ArrowDown' || event.key === 'PageDown') go(current + 1);
        else if (event.key === 'Home') go(1);
        else if (event.key === 'End') go(count);
      }
    },
    [doc, presenting, presentable, paged, count, current, onPage, onPresenting],
  );
  useEffect(() => {
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onKey]);

  if (!doc) {
    return (
      <div className="space-y-3" aria-busy="true" aria-label={`Opening ${source.name}`}>
        <Skeleton className="h-[50vh] w-full" />
        <Skeleton className="h-4 w-1/3" />
      </div>
    );
  }

  const word = pageWord(doc);
  const label = paged && count ? `${source.name}, page ${current} of ${count}. Left and right arrows change page${presentable ? ', f presents, Escape leaves' : ''}.` : source.name;
  const caption = captionOf(doc);

  let content: ReactNode;
  switch (doc.kind) {
    case 'pages':
      content = <PdfCanvas pdf={doc.pdf} page={current} presenting={presenting} label={`${source.name}, ${word.toLowerCase()} ${current} of ${count}`} className={presenting ? 'mx-auto max-h-[calc(100vh-2rem)] w-auto' : ''} />;
      break;
    case 'html':
      content = <PreviewFrame doc={doc} page={current} presenting={presenting} name={source.name} count={count ?? 1} />;
      break;
    case 'image':
      content = <img src={doc.url} alt={source.name} className="mx-auto max-h-[70vh] max-w-full" />;
      break;
    case 'text':
      content =
        sniffKind({ name: source.name }).kind === 'markdown' ? (
          <MarkdownBox text={doc.text} />
        ) : (
          <pre className="max-h-[70vh] overflow-auto whitespace-pre-wrap rounded-md bg-[var(--surface-2,transparent)] p-3 font-sans text-[14px] leading-relaxed">{doc.text}</pre>
        );
      break;
    case 'docx':
      content = <MarkdownBox text={doc.markdown} />;
      break;
    case 'sheet':
      content = <SheetView doc={doc} />;
      break;
    case 'deck':
      content = <SlideView slide={doc.slides[current - 1]} />;
      break;
    case 'none':
      content = (
        <div role="alert" className="rounded-lg border border-[var(--line)] p-4">
          <p>{doc.reason}</p>
          {'path' in source && <PathNote path={source.path} />}
        </div>
      );
      break;
  }

  const showThumbs = !presenting && (chrome === 'full' || thumbnails) && count !== null && count > 1 && doc.kind !== 'sheet';
  return (
    <div
      ref={root}
      tabIndex={presenting ? -1 : undefined}
      aria-label={label}
      className={cn('space-y-3 outline-none', presenting && 'fixed inset-x-0 bottom-0 top-8 z-50 overflow-auto bg-[var(--surface,white)] p-4')}
    >
      {content}
      {!presenting && (
        <>
          {showThumbs && <Thumbnails doc={doc} page={current} onPage={onPage} count={count} />}
          {caption && <p className="text-[12px] text-[var(--text-2)]">{caption}</p>}
          {chrome === 'full' && paged && count !== null && (
            <div className="flex items-center gap-2 text-[13px]">
              <span aria-live="polite">
                {current} / {count}
              </span>
              {presentable && (
                <>
                  <Button size="sm" variant="secondary" onClick={() => onPresenting?.(true)}>
                    Present
                  </Button>
                  <span className="text-[var(--text-2)]">Escape leaves.</span>
                </>
              )}
              <span className="flex-1" />
              <Button size="sm" variant="secondary" disabled={current <= 1} onClick={() => onPage(current - 1)}>
                Back
              </Button>
              <Button size="sm" variant="secondary" disabled={current >= count} onClick={() => onPage(current + 1)}>
                Next
              </Button>
            </div>
          )}
        </>
      )}
    </div>
  );
}

export interface DocumentViewerProps {
  source: DocumentSource;
  onStamp?: (page: number, unit: 'slide' | 'page') => void;
  chrome?: 'full' | 'bare';
  className?: string;
}

function ViewerState({ source, onStamp, chrome = 'full', className }: DocumentViewerProps) {
  const [page, setPage] = useState(1);
  const [presenting, setPresenting] = useState(false);
  const deck = DECK_EXTENSIONS.has(extensionOf(source.name));
  return (
    <div className={className}>
      <DocumentPages source={source} page={page} onPage={setPage} presenting={presenting} onPresenting={setPresenting} chrome={chrome} />
      {onStamp && !presenting && (
        <Button size="sm" variant="secondary" className="mt-2" onClick={() => onStamp(page, deck ? 'slide' : 'page')}>
          {deck ? `Stamp slide ${page}` : `Stamp page ${page}`}
        </Button>
      )}
    </div>
  );
}

/** The viewer with its own page number and presentation state, started afresh for each document. */
export function DocumentViewer(props: DocumentViewerProps) {
  const identity = useMemo(() => sourceIdentity(props.source), [props.source]);
  return <ViewerState key={identity} {...props} />;
}
