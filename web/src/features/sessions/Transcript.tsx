// The microphone button, its notice, the transcript section and the stamped
// preview, as the lecture and tutorial pages place them.
import { Mic, Square } from 'lucide-react';
import { Button } from '@/ui/Button';
import { cn } from '@/ui/cn';
import { platformText } from '@/platform/platformWords';
import { keepStatus, transcriptSummary, type LiveTranscript, type Microphone } from '@/domain/sessions/liveTranscript';
import { wordCount } from '@/domain/sessions/records';
import { previewBlocks, stampsWork } from '@/domain/sessions/stamps';
import { SafeMarkdown } from '@/parts/markdown/SafeMarkdown';

export function MicButton({ mic }: { mic: Microphone }) {
  if (!mic.shown) return null;
  const listening = mic.state === 'listening';
  return (
    <Button
      variant={listening ? 'default' : 'secondary'}
      size="sm"
      title={mic.title}
      disabled={mic.disabled}
      onClick={() => (listening ? mic.stop() : void mic.start())}
    >
      {listening ? <Square aria-hidden className="size-3.5" /> : <Mic aria-hidden className="size-3.5" />}
      {mic.label}
    </Button>
  );
}

/** Under the header: why the microphone is off, or what stopped it. */
export function MicNotice({ mic }: { mic: Microphone }) {
  if (mic.error) {
    return (
      <p role="alert" className="text-sm text-[var(--urgent-text)]">
        {mic.error}
      </p>
    );
  }
  if (mic.shown && mic.blocked) return <p className="text-sm text-[var(--text-2)]">{mic.blocked}</p>;
  return null;
}

export interface StampedPreviewProps {
  text: string;
  pages: number | null;
  onPage?: (page: number) => void;
}

// Notes are the student's Markdown: read back through the same safe view as
// the chat's answers, so a link opens only as an https address outside the app.
const PROSE = 'prose-tessel max-w-none leading-relaxed';

/** The text read back with every stamp as a chip that turns the document to its page. */
export function StampedPreview({ text, pages, onPage }: StampedPreviewProps) {
  const blocks = previewBlocks(text);
  if (blocks.length === 0) return <p className="text-sm text-[var(--text-2)]">Nothing written yet.</p>;
  return (
    <div className="flex flex-col gap-3">
      {blocks.map((block, i) =>
        block.kind === 'plain' ? (
          <SafeMarkdown key={i} text={block.text} className={PROSE} />
        ) : (
          <div key={i} className="flex items-start gap-2">
            {stampsWork(pages) && onPage ? (
              <Button variant="secondary" size="xs" onClick={() => onPage(block.page)}>
                {block.word} {block.page}
              </Button>
            ) : (
              <span className="rounded-md border border-[var(--line-control)] px-2 text-xs leading-7">
                {block.word} {block.page}
              </span>
            )}
            {block.text === '' ? (
              <p className="text-[var(--text-2)]">Nothing written under this one yet.</p>
            ) : (
              <SafeMarkdown text={block.text} className={cn(PROSE, 'min-w-0 flex-1')} />
            )}
          </div>
        ),
      )}
    </div>
  );
}

export interface TranscriptSectionProps {
  mic: Microphone;
  transcript: LiveTranscript;
  /** The transcript the session record holds. */
  recordTranscript: string;
  filed: boolean;
  saving: boolean;
  open: boolean;
  onToggle(): void;
  onKeep(text: string): void;
  pages: number | null;
  onPage?: (page: number) => void;
}

export function TranscriptSection(props: TranscriptSectionProps) {
  const { mic, transcript, recordTranscript, filed, saving, open, onToggle, onKeep, pages, onPage } = props;
  const listening = mic.state === 'listening';
  const micUsable = mic.shown && mic.blocked === null;
  const text = transcript.text;
  const blank = text.trim() === '';
  const status = keepStatus(text, recordTranscript, filed, transcript.held);
  return (
    <section aria-label="Transcript" className="flex flex-col gap-2">
      <button type="button" aria-expanded={open} onClick={onToggle} className="flex items-baseline gap-2 text-left">
        <span className="font-medium">Transcript</span>
        <span className="text-sm text-[var(--text-2)]">{transcriptSummary({ listening, text, filed, micUsable, held: transcript.held })}</span>
      </button>
      {open && listening && (
        <div className="flex flex-col gap-2">
          <StampedPreview text={text} pages={pages} onPage={onPage} />
          {mic.partial && <p className="italic text-[var(--text-2)]">{mic.partial.text}</p>}
          <p className="text-xs text-[var(--text-2)]">
            {platformText("Audio stays on this Mac and is never sent anywhere. Check your unit's rules before recording a lecture.")}
          </p>
        </div>
      )}
      {open && !listening && (
        <div className="flex flex-col gap-2">
          <textarea
            aria-label="Transcript"
            value={text}
            placeholder={micUsable ? 'Press Transcribe, or paste a transcript here.' : 'Paste a transcript here.'}
            onChange={(e) => transcript.setText(e.target.value)}
            className="min-h-40 w-full rounded-md border border-[var(--line-control)] bg-transparent p-2"
          />
          {(wordCount(text) > 0 || recordTranscript.trim() !== '') && (
            <div className="flex items-center gap-2">
              <Button size="sm" disabled={saving || blank || (text === recordTranscript && filed)} onClick={() => onKeep(text)}>
                Keep
              </Button>
              <Button size="sm" variant="ghost" onClick={() => transcript.setText('')}>
                Discard
              </Button>
              {status && <span className="text-sm text-[var(--text-2)]">{status}</span>}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
