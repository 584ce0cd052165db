import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useRef, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { Attachment } from '@/domain/assistant/attachments/attachments';
import type { Availability, DictationTransport } from '@/domain/ai/dictation/dictationClient';
import { Composer, type ComposerProps } from './Composer';
import { imageProblem } from './composerImages';
import { Dialog } from '@/ui';

/** A dictation transport the test drives: its availability, and the channel's messages. */
function dictation(avail: Availability = 'available') {
  let deliver: (m: unknown) => void = () => {};
  const calls: string[] = [];
  const transport: DictationTransport = {
    available: () => avail !== 'not_supported',
    open(onMessage) {
      deliver = onMessage;
      return { handle: {}, close: () => undefined };
    },
    async invoke(command) {
      calls.push(command);
      if (command === 'speech_availability') return avail;
      if (command === 'speech_start') return { session: 1 };
      if (command === 'speech_stop') setTimeout(() => deliver({ kind: 'ended' }), 0);
      return null;
    },
  };
  const segment = (id: string, text: string, final = false) => act(() => deliver({ kind: 'segment', id, text, final, startedAt: 0 }));
  return { transport, calls, segment, fail: (error: string) => act(() => deliver({ kind: 'error', error })) };
}

const attachment = (id: string, name: string): Attachment => ({ id, name, kind: 'text', mediaType: 'text/plain', size: 10, vaultPath: `Pim/${name}`, text: 'x' });

function Harness(props: Partial<ComposerProps> & { initial?: string }) {
  const [draft, setDraft] = useState(props.initial ?? '');
  return (
    <Composer
      draft={draft}
      setDraft={setDraft}
      busy={false}
      onStop={() => undefined}
      onSend={async () => true}
      attachments={[]}
      onFiles={() => undefined}
      onPasteText={() => undefined}
      onRemoveAttachment={() => undefined}
      placeholder="Ask about your units, files and notes"
      dictation={dictation('not_supported').transport}
      {...props}
    />
  );
}

const box = () => screen.getByRole('textbox', { name: 'Message Pim' }) as HTMLTextAreaElement;

describe('composer', () => {
  it('sends the text on Enter, keeps a new line on Shift+Enter, and puts a declined question back', async () => {
    const user = userEvent.setup();
    const sent: string[] = [];
    let accept = true;
    render(<Harness onSend={async (t) => (sent.push(t), accept)} />);
    await user.type(box(), 'first line{Shift>}{Enter}{/Shift}second');
    expect(box().value).toBe('first line\nsecond');
    expect(sent).toEqual([]);
    await user.keyboard('{Enter}');
    expect(sent).toEqual(['first line\nsecond']);
    expect(box().value).toBe('');
    accept = false;
    await user.type(box(), 'not now');
    await user.click(screen.getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(box().value).toBe('not now'));
    expect(document.activeElement).toBe(box());
    expect(sent).toEqual(['first line\nsecond', 'not now']);
  });

  it('gives focus back to the box after a declined send, when the page lays the composer out anew', async () => {
    // As the chat page does: an empty chat shows the composer in one place,
    // a running one in another, and the send confirmation comes in between.
    function Chat() {
      const [draft, setDraft] = useState('');
      const [chat, setChat] = useState<string[]>([]);
      const [asking, setAsking] = useState<{ answer: (yes: boolean) => void } | null>(null);
      const input = useRef<HTMLTextAreaElement>(null);
      const composer = (
        <Composer
          draft={draft}
          setDraft={setDraft}
          busy={false}
          onStop={() => undefined}
          onSend={async (text) => {
            setChat((c) => [...c, text]);
            const yes = await new Promise<boolean>((answer) => setAsking({ answer }));
            setAsking(null);
            if (!yes) setChat((c) => c.slice(0, -1));
            return yes;
          }}
          attachments={[]}
          onFiles={() => undefined}
          placeholder="Ask about your units, files and notes"
          inputRef={input}
          dictation={dictation('not_supported').transport}
        />
      );
      return (
        <>
          {chat.length === 0 ? <div>{composer}</div> : <section><ol>{chat.map((m) => <li key={m}>{m}</li>)}</ol>{composer}</section>}
          {asking && (
            <Dialog label="Send this to Anthropic?" onClose={() => asking.answer(false)}>
              <button type="button" onClick={() => asking.answer(false)}>Cancel</button>
            </Dialog>
          )}
        </>
      );
    }
    const user = userEvent.setup();
    render(<Chat />);
    await user.type(box(), 'not now{Enter}');
    const dialog = await screen.findByRole('dialog', { name: 'Send this to Anthropic?' });
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(box().value).toBe('not now'));
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(document.activeElement).toBe(box()));
  });

  it('does not send while an input method is composing', () => {
    const onSend = vi.fn(async () => true);
    render(<Harness initial="kanji" onSend={onSend} />);
    fireEvent.keyDown(box(), { key: 'Enter', isComposing: true });
    expect(onSend).not.toHaveBeenCalled();
  });

  it('turns a paste past 2000 characters into an attachment and inserts one of 2000', async () => {
    const pasted: string[] = [];
    render(<Harness onPasteText={(t) => pasted.push(t)} />);
    const paste = (text: string) => {
      const event = fireEvent.paste(box(), { clipboardData: { getData: () => text, files: [] } });
      return event; // false when the composer took the paste over
    };
    expect(paste('a'.repeat(2001))).toBe(false);
    expect(pasted).toEqual(['a'.repeat(2001)]);
    expect(paste('b'.repeat(2000))).toBe(true);
    expect(pasted).toHaveLength(1);
  });

  it('shows attachment chips that can be removed and lets files alone be sent', async () => {
    const user = userEvent.setup();
    const removed: string[] = [];
    const sent: string[] = [];
    render(<Harness attachments={[attachment('a1', 'notes.txt')]} onRemoveAttachment={(id) => removed.push(id)} onSend={async (t) => (sent.push(t), true)} />);
    expect(screen.getByRole('list', { name: 'Attached files' })).toHaveTextContent('notes.txt');
    await user.click(screen.getByRole('button', { name: 'Remove notes.txt' }));
    expect(removed).toEqual(['a1']);
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(sent).toEqual(['']);
  });

  it('names its button for what it will do', async () => {
    const cases: Array<[Partial<ComposerProps> & { initial?: string }, Availability, string, boolean]> = [
      [{ busy: true }, 'available', 'Stop', false],
      [{ initial: 'hello' }, 'available', 'Send', false],
      [{}, 'available', 'Dictate', false],
      [{}, 'not_supported', 'Send', true],
    ];
    for (const [props, avail, label, disabled] of cases) {
      const { unmount } = render(<Harness {...props} dictation={dictation(avail).transport} />);
      const button = await screen.findByRole('button', { name: label });
      expect(button.hasAttribute('disabled'), label).toBe(disabled);
      unmount();
    }
  });

  it('dictates after what was typed, replacing each segment with its latest text', async () => {
    const user = userEvent.setup();
    const d = dictation('available');
    render(<Harness dictation={d.transport} />);
    await user.click(await screen.findByRole('button', { name: 'Dictate' }));
    await screen.findByRole('button', { name: 'Stop dictating' });
    expect(box().placeholder).toBe('Listening…');
    expect(screen.getByText(/^Recording 00:0\d$/)).toBeInTheDocument();
    await d.segment('s1', 'what is');
    await d.segment('s1', 'what is entropy');
    await d.segment('s2', 'in physics', true);
    expect(box().value).toBe('what is entropy in physics');
    await user.click(screen.getByRole('button', { name: 'Stop dictating' }));
    await waitFor(() => expect(d.calls).toContain('speech_stop'));
    expect(box().value).toBe('what is entropy in physics');
  });

  it('keeps what is typed while dictating in front of the dictated text', async () => {
    const user = userEvent.setup();
    const d = dictation('available');
    render(<Harness dictation={d.transport} />);
    await user.click(await screen.findByRole('button', { name: 'Dictate' }));
    await screen.findByRole('button', { name: 'Stop dictating' });
    await d.segment('s1', 'photosynthesis');
    await user.click(box());
    await user.keyboard('{Home}Explain ');
    expect(box().value).toBe('Explain photosynthesis');
    await d.segment('s1', 'photosynthesis in plants');
    expect(box().value).toBe('Explain photosynthesis in plants');
  });

  it('says why dictation cannot start or stopped', async () => {
    const user = userEvent.setup();
    const blocked = dictation('permission_denied');
    const { unmount } = render(<Harness dictation={blocked.transport} />);
    await user.click(await screen.findByRole('button', { name: 'Dictate' }));
    expect(screen.getByRole('status')).toHaveTextContent(/Dictation needs microphone and speech recognition access/);
    expect(blocked.calls).not.toContain('speech_start');
    unmount();
    const running = dictation('available');
    render(<Harness dictation={running.transport} />);
    await user.click(await screen.findByRole('button', { name: 'Dictate' }));
    await screen.findByRole('button', { name: 'Stop dictating' });
    await running.fail('audio_engine');
    expect(screen.getByRole('status')).toHaveTextContent('Dictation stopped');
    expect(screen.getByRole('button', { name: 'Dictate' })).toBeInTheDocument();
  });
});

/** A composer without file attachments: it holds pictures. */
function ImageHarness({ onSend }: { onSend: ComposerProps['onSend'] }) {
  const [draft, setDraft] = useState('');
  return (
    <Composer
      draft={draft}
      setDraft={setDraft}
      busy={false}
      onStop={() => undefined}
      onSend={onSend}
      placeholder="Ask about your units, files and notes"
      dictation={dictation('not_supported').transport}
    />
  );
}

const picture = (name: string, type = 'image/png', size = 8) => new File([new Uint8Array(size).fill(7)], name, { type });
const pick = (files: File[]) => fireEvent.change(screen.getByTestId('attach-input'), { target: { files } });
const held = () => Array.from(document.querySelectorAll('[aria-label="Attached images"] li')).map((li) => li.querySelector('button')?.getAttribute('aria-label'));

describe('composer without file attachments', () => {
  it('takes only PNG, JPEG, GIF or WebP pictures under 5 MB, and keeps the last four', async () => {
    render(<ImageHarness onSend={async () => true} />);
    const input = screen.getByTestId('attach-input');
    expect(input).toHaveAttribute('accept', 'image/png,image/jpeg,image/gif,image/webp');
    expect(screen.getByRole('button', { name: 'Attach images' })).toBeInTheDocument();

    pick([picture('notes.pdf', 'application/pdf')]);
    expect(await screen.findByText('Attach a PNG, JPEG, GIF or WebP image')).toBeInTheDocument();
    expect(held()).toEqual([]);

    // 5 MiB exactly is one byte too many.
    pick([picture('scan.png', 'image/png', 5_242_880)]);
    expect(await screen.findByText('Images need to be under 5 MB')).toBeInTheDocument();
    expect(imageProblem({ type: 'image/png', size: 5_242_879 })).toBeNull();
    pick([picture('small.png')]);
    await waitFor(() => expect(held()).toEqual(['Show small.png full size']));
    expect(screen.queryByText('Images need to be under 5 MB')).toBeNull();

    pick([picture('a.jpg', 'image/jpeg'), picture('b.gif', 'image/gif'), picture('c.webp', 'image/webp'), picture('d.png')]);
    await waitFor(() => expect(held()).toEqual(['Show a.jpg full size', 'Show b.gif full size', 'Show c.webp full size', 'Show d.png full size']));
  });

  it('takes pasted and dropped pictures, shows one full size and removes another', async () => {
    render(<ImageHarness onSend={async () => true} />);
    fireEvent.paste(screen.getByRole('textbox', { name: 'Message Pim' }), { clipboardData: { files: [picture('pasted.png')], getData: () => '' } });
    fireEvent.drop(screen.getByRole('textbox', { name: 'Message Pim' }), { dataTransfer: { files: [picture('dropped.gif', 'image/gif')], types: ['Files'] } });
    await waitFor(() => expect(held()).toEqual(['Show pasted.png full size', 'Show dropped.gif full size']));

    fireEvent.click(screen.getByRole('button', { name: 'Show pasted.png full size' }));
    const viewer = screen.getByRole('dialog', { name: 'pasted.png' });
    expect(viewer.querySelector('img')?.getAttribute('src')).toMatch(/^data:image\/png;base64,/);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Remove dropped.gif' }));
    expect(held()).toEqual(['Show pasted.png full size']);
  });

  it("asks What's in this image? for pictures alone, sends the pictures with the text, and keeps both when declined", async () => {
    const user = userEvent.setup();
    const sent: Array<[string, string[]]> = [];
    let accept = true;
    render(<ImageHarness onSend={async (text, images) => (sent.push([text, images]), accept)} />);
    pick([picture('graph.png')]);
    await waitFor(() => expect(held()).toHaveLength(1));
    await user.click(screen.getByRole('button', { name: 'Send' }));
    expect(sent).toHaveLength(1);
    expect(sent[0][0]).toBe("What's in this image?");
    expect(sent[0][1]).toEqual([expect.stringMatching(/^data:image\/png;base64,BwcHBwcHBwc=$/)]);
    expect(held()).toEqual([]);

    accept = false;
    pick([picture('table.webp', 'image/webp')]);
    await waitFor(() => expect(held()).toHaveLength(1));
    await user.type(screen.getByRole('textbox', { name: 'Message Pim' }), '  Which row is wrong?  ');
    await user.keyboard('{Enter}');
    expect(sent[1][0]).toBe('Which row is wrong?');
    expect(sent[1][1]).toHaveLength(1);
    await waitFor(() => expect(held()).toEqual(['Show table.webp full size']));
    expect((screen.getByRole('textbox', { name: 'Message Pim' }) as HTMLTextAreaElement).value).toBe('  Which row is wrong?  ');
  });
});
