// A file the viewer cannot show: its path, and the two ways out of the app
// that a student here has (the default application and the file manager).
import { afterEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { DocumentViewer, PATH_ACTIONS } from './DocumentViewer';
import { setViewerEnv, SENTENCES } from '@/domain/documents/open';

interface Call {
  name: string;
  args: Record<string, unknown>;
}

function desktop(answer: (args: Record<string, unknown>) => void) {
  const calls: Call[] = [];
  setViewerEnv({
    isDesktop: () => true,
    notesRoot: async () => '/home/s/Tessel',
    readFile: async () => new Uint8Array([0, 1, 2, 3, 250, 251]),
    invoke: async <T,>(name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      answer(args);
      return null as T;
    },
  });
  return calls;
}

afterEach(() => setViewerEnv(null));

describe('the viewer’s fallback', () => {
  it('opens the file in its default application and shows it in Files', async () => {
    const calls = desktop((args) => {
      if (args.action === 'open') throw 'Tessel only opens documents, sheets, decks, pictures and text from here';
    });
    render(<DocumentViewer source={{ name: 'Lab.sav', path: 'BIO1001/Lab.sav' }} />);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(SENTENCES.noReader);
    expect(alert).toHaveTextContent('BIO1001/Lab.sav');
    expect(PATH_ACTIONS.reveal).toBe('Show in Files');
    // Nothing asks the student to find a Mac application by hand.
    expect(alert.textContent).not.toMatch(/Preview|Finder|cmd|⌘|\bMac\b/);

    fireEvent.click(screen.getByRole('button', { name: PATH_ACTIONS.open }));
    // The reason it could not be opened is shown, in the native side's words.
    expect(await screen.findByRole('status')).toHaveTextContent('Tessel only opens documents, sheets, decks, pictures and text from here');
    fireEvent.click(screen.getByRole('button', { name: 'Show in Files' }));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(calls).toEqual([
      { name: 'vault_reveal', args: { rel: 'BIO1001/Lab.sav', action: 'open' } },
      { name: 'vault_reveal', args: { rel: 'BIO1001/Lab.sav', action: 'reveal' } },
    ]);
    expect(screen.getByRole('button', { name: 'Copy path' })).toBeInTheDocument();
  });

  it('offers only the path outside the desktop app', async () => {
    setViewerEnv({ isDesktop: () => false });
    render(<DocumentViewer source={{ name: 'Lab.sav', path: 'BIO1001/Lab.sav' }} />);
    expect(await screen.findByRole('alert')).toHaveTextContent(SENTENCES.unreadable);
    expect(screen.getByRole('button', { name: 'Copy path' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: PATH_ACTIONS.open })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Show in Files' })).toBeNull();
  });

  it.each([
    ['a document read from the file', 'essay.docx', new Uint8Array([0x50, 0x4b, 3, 4, ...new TextEncoder().encode('word/document.xml')])],
    ['a Markdown note', 'essay.md', new TextEncoder().encode(NOTE)],
  ])('shows %s as Markdown, with only https links kept', async (_, name, bytes) => {
    setViewerEnv({
      isDesktop: () => true,
      notesRoot: async () => '/home/s/Tessel',
      readFile: async () => bytes,
      // No preview and no conversion: the file is read here.
      invoke: async () => {
        throw 'The office suite is not installed.';
      },
      readDocx: async () => NOTE,
    });
    render(<DocumentViewer source={{ name, path: `BIO1001/${name}` }} />);
    expect(await screen.findByRole('heading', { level: 1, name: 'Essay plan' })).toBeInTheDocument();
    expect(screen.getAllByRole('listitem')).toHaveLength(2);
    expect(screen.getAllByRole('link').map((a) => a.getAttribute('href'))).toEqual(['https://uni.example.edu/guide']);
    expect(document.querySelector('img, pre')).toBeNull();
  });

  it('keeps a plain text file as it was written', async () => {
    setViewerEnv({ isDesktop: () => false });
    render(<DocumentViewer source={{ key: 'n', name: 'notes.txt', bytes: new TextEncoder().encode(NOTE) }} />);
    expect((await screen.findByText(/# Essay plan/)).tagName).toBe('PRE');
    expect(screen.queryByRole('heading')).toBeNull();
  });
});

const NOTE = '# Essay plan\n\n- read the [guide](https://uni.example.edu/guide)\n- skip [this](javascript:alert(1)) ![x](https://t.example/p.png)\n';

