import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { DictationTransport } from '@/domain/ai/dictation/dictationClient';
import { useLiveTranscript, useMicrophone } from '@/domain/sessions/liveTranscript';
import { transcriptLine } from '@/domain/sessions/stamps';
import { MicButton, StampedPreview, TranscriptSection } from './Transcript';
import { usePagePositions, useStampKeys } from './useStampKeys';

function NotesField({ pages, initial = '' }: { pages: number | null; initial?: string }) {
  const [text, setText] = useState(initial);
  const position = usePagePositions('COMP1010/Lectures/Week 03/slides.pdf');
  if (pages !== null && position.pages !== pages) position.setPages(pages);
  const onKeyDown = useStampKeys({ word: 'Slide', page: position.page, pages: position.pages, setPage: position.setPage, autoStamp: true, setText });
  return (
    <>
      <span data-testid="page">{position.page}</span>
      <textarea aria-label="My notes" value={text} onChange={(e) => setText(e.target.value)} onKeyDown={onKeyDown} />
    </>
  );
}

describe('stamps in a notes field', () => {
  it('Enter on the same slide gives a plain line; on a new slide it starts the line with the stamp', async () => {
    const user = userEvent.setup();
    render(<NotesField pages={12} />);
    const field = screen.getByLabelText('My notes') as HTMLTextAreaElement;
    await user.click(field);
    await user.keyboard('{Control>}{Enter}{/Control}intro');
    expect(field.value).toBe('[Slide 1] intro');
    await user.keyboard('{Enter}same slide');
    expect(field.value).toBe('[Slide 1] intro\nsame slide');
    await user.keyboard('{Control>}]{/Control}{Control>}]{/Control}');
    expect(screen.getByTestId('page')).toHaveTextContent('3');
    await user.keyboard('{Enter}on three');
    expect(field.value).toBe('[Slide 1] intro\nsame slide\n[Slide 3] on three');
    await user.keyboard('{PageUp}{PageUp}{PageUp}{PageUp}');
    expect(screen.getByTestId('page')).toHaveTextContent('1');
  });

  it('never stamps with a one-page document', async () => {
    const user = userEvent.setup();
    render(<NotesField pages={1} />);
    const field = screen.getByLabelText('My notes') as HTMLTextAreaElement;
    await user.click(field);
    await user.keyboard('a{Control>}{Enter}{/Control}{Control>}]{/Control}{Enter}b');
    expect(field.value).toBe('a\nb');
    expect(screen.getByTestId('page')).toHaveTextContent('1');
  });

  it('reads stamped text back with chips that turn the document', async () => {
    const onPage = vi.fn();
    render(<StampedPreview text={'[Slide 4] cache\n\n[Slide 5]\n\nplain'} pages={9} onPage={onPage} />);
    await userEvent.click(screen.getByRole('button', { name: 'Slide 4' }));
    expect(onPage).toHaveBeenCalledWith(4);
    expect(screen.getByText('Nothing written under this one yet.')).toBeInTheDocument();
    expect(screen.getByText('plain')).toBeInTheDocument();
  });

  it('reads notes back as Markdown, with only https links kept', () => {
    const notes = [
      '# Enzymes',
      '',
      '- lower the [activation energy](https://uni.example.edu/enzymes)',
      '- [run this](javascript:alert(1)) and ![plot](https://tracker.example/pixel.png)',
      '',
      '[Slide 3] ## Inhibitors',
      '1. **competitive**',
      '2. see [notes](http://plain.example/notes)',
    ].join('\n');
    render(<StampedPreview text={notes} pages={9} onPage={vi.fn()} />);
    expect(screen.getByRole('heading', { level: 1, name: 'Enzymes' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'Inhibitors' })).toBeInTheDocument();
    expect(screen.getAllByRole('list')).toHaveLength(2);
    expect(screen.getByText('competitive').tagName).toBe('STRONG');
    const links = screen.getAllByRole('link');
    expect(links.map((a) => [a.textContent, a.getAttribute('href'), a.getAttribute('target')])).toEqual([
      ['activation energy', 'https://uni.example.edu/enzymes', '_blank'],
    ]);
    // Nothing written in the notes loads anything or runs anything.
    expect(document.querySelector('img, script')).toBeNull();
    expect(screen.getByText(/run this/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Slide 3' })).toBeInTheDocument();
    expect(screen.queryByText(/^#/)).toBeNull();
  });
});

function channel() {
  let deliver: (m: unknown) => void = () => {};
  const transport: DictationTransport = {
    available: () => true,
    open(onMessage) {
      deliver = onMessage;
      return { handle: 1, close: () => {} };
    },
    invoke: async (command) => {
      if (command === 'speech_availability') return 'available';
      if (command === 'speech_start') return { session: 5 };
      if (command === 'speech_stop') queueMicrotask(() => deliver({ kind: 'ended' }));
      return null;
    },
  };
  return { transport, say: (id: string, text: string) => deliver({ kind: 'segment', id, text, final: true, startedAt: 0 }) };
}

function Lecture({ transport, onKeep }: { transport: DictationTransport; onKeep: (text: string) => void }) {
  const [open, setOpen] = useState(false);
  const [drafts] = useState(() => {
    const data = new Map<string, string>();
    return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
  });
  const transcript = useLiveTranscript('COMP1010|lecture|3', '', drafts);
  const mic = useMicrophone((text) => transcript.append(transcriptLine(text, 'Slide', 2, 10)), transport);
  return (
    <>
      <MicButton mic={mic} />
      <TranscriptSection
        mic={mic}
        transcript={transcript}
        recordTranscript=""
        filed={false}
        saving={false}
        open={open}
        onToggle={() => setOpen((o) => !o)}
        onKeep={onKeep}
        pages={10}
      />
    </>
  );
}

describe('transcript section', () => {
  it('listens, grows while open, and keeps the transcript once stopped', async () => {
    const user = userEvent.setup();
    const rig = channel();
    const onKeep = vi.fn();
    render(<Lecture transport={rig.transport} onKeep={onKeep} />);
    const mic = await screen.findByRole('button', { name: 'Transcribe' });
    expect(mic).toHaveAttribute('title', 'Transcribe the lecture on this computer. Audio is never sent anywhere.');
    expect(screen.getByText('Empty. Press Transcribe, or open this to paste one in.')).toBeInTheDocument();
    await user.click(mic);
    await user.click(screen.getByRole('button', { name: /^Transcript/ }));
    act(() => rig.say('5-0', 'registers are fast'));
    expect(screen.getByText('Listening on this computer. 5 words so far.')).toBeInTheDocument();
    expect(screen.getByText('registers are fast')).toBeInTheDocument();
    expect(screen.getByText(/Audio stays on this computer/)).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Stop' }));
    expect(screen.getByRole('textbox', { name: 'Transcript' })).toHaveValue('[Slide 2] registers are fast');
    expect(screen.getByText('Held in the app until you keep it')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Keep' }));
    expect(onKeep).toHaveBeenCalledWith('[Slide 2] registers are fast');
  });
});
