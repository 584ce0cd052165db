// The quick capture box: one line into the inbox note of the notes folder.
import { useEffect, useId, useState, type FormEvent } from 'react';
import { notesFolder, quickCapture } from '@/domain/notes';
import { useAssistant } from '@/domain/assistant/conversation';
import { useStudyData } from '@/domain/study';
import { BusyButton, Card, TextField } from '@/ui';

const NO_FOLDER = 'Choose your notes folder in Settings to capture a note';

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export function QuickCapture({ onCaptured }: { onCaptured?: () => void }) {
  const { toast } = useStudyData();
  const { incognito } = useAssistant();
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  const hintId = useId();

  useEffect(() => {
    let live = true;
    notesFolder().then(
      (root) => live && setFolder(root),
      () => live && setFolder(null),
    );
    return () => {
      live = false;
    };
  }, []);

  const hint = incognito ? 'Incognito is on, so capture is paused' : folder === null ? NO_FOLDER : 'Filed in Tessel Inbox in your notes';

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (folder === null) {
      toast(NO_FOLDER);
      return;
    }
    if (incognito) {
      toast('Incognito is on, so nothing is written to your notes');
      return;
    }
    setBusy(true);
    try {
      await quickCapture(text);
      setText('');
      toast('Saved to Tessel Inbox in your notes');
      onCaptured?.();
    } catch (error) {
      toast(messageOf(error));
    } finally {
      setBusy(false);
    }
  }

  return (
    <Card tier="standard" className="max-w-[40rem]">
      <form onSubmit={submit} className="flex flex-col gap-2" aria-label="Quick capture">
        <label htmlFor="quick-capture" className="text-control font-medium text-[var(--ink)]">
          Quick capture
        </label>
        <div className="flex gap-2">
          <TextField
            id="quick-capture"
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder="A thought, a question, a thing to look up"
            aria-describedby={hintId}
            className="flex-1"
          />
          {/* Without a folder the hint says why the button is off: it is the button's description too. */}
          <BusyButton type="submit" busy={busy} busyLabel="Capturing" disabled={text.trim() === '' || busy || !folder} aria-describedby={!folder || incognito ? hintId : undefined}>
            Capture
          </BusyButton>
        </div>
        <p id={hintId} className="text-small text-[var(--text-2)]">
          {hint}
        </p>
      </form>
    </Card>
  );
}
