import { describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useRef, useState } from 'react';
import { Button, HintedControl } from './Button';
import { Field, TextField } from './Feedback';
import { ariaKeys } from '@/platform/platformWords';
import { AssistantPanel } from '@/features/assistant/assistantPanel';
import { AssistantProvider } from '@/domain/assistant/conversation';
import { StudyDataProvider } from '@/domain/study';
import { QuickCapture } from '@/features/brain/QuickCapture';
import { MemoryRouter } from 'react-router';
import { AssistantOpenProvider } from '@/domain/assistant/AssistantOpen';

describe('shortcuts for assistive technology', () => {
  it.each([
    ['⌘K', 'Control+K'],
    ['⌘J', 'Control+J'],
    ['⌥⌘I', 'Alt+Control+I'],
    ['⇧⌘T', 'Shift+Control+T'],
    ['esc', 'Escape'],
    ['⌘', 'Control'],
    ['Delete', 'Delete'],
  ])('%s is %s', (hint, aria) => {
    expect(ariaKeys(hint)).toBe(aria);
  });

  it('a key hint shows this platform\'s keys beside the control, outside its name and its text', () => {
    render(
      <HintedControl hint="⌘K">
        <Button aria-keyshortcuts={ariaKeys('⌘K')}>Search</Button>
      </HintedControl>,
    );
    const button = screen.getByRole('button', { name: 'Search' });
    expect(button.textContent).toBe('Search');
    expect(button.getAttribute('aria-keyshortcuts')).toBe('Control+K');
    const hint = screen.getByText('Ctrl+K');
    expect(hint.closest('[aria-hidden=true]')).not.toBeNull();
    expect(button.parentElement?.contains(hint)).toBe(true);
  });
});

describe('descriptions', () => {
  it.each([
    [{ hint: 'Used for your notes' }, 'Used for your notes'],
    [{ hint: 'Used for your notes', error: 'That folder is gone' }, 'That folder is gone'],
    [{}, ''],
  ])('a field with %j describes its control as %j', (notes, description) => {
    render(<Field label="Folder" {...notes}>{(id, describedBy) => <TextField id={id} aria-describedby={describedBy} />}</Field>);
    expect(screen.getByRole('textbox', { name: 'Folder' })).toHaveAccessibleDescription(description);
  });

  it('quick capture without a notes folder says why on its input and on its disabled button', async () => {
    render(
      <StudyDataProvider>
        <AssistantProvider>
          <QuickCapture />
        </AssistantProvider>
      </StudyDataProvider>,
    );
    const reason = 'Choose your notes folder in Settings to capture a note';
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Quick capture' })).toHaveAccessibleDescription(reason));
    const button = screen.getByRole('button', { name: 'Capture' });
    expect(button).toBeDisabled();
    expect(button).toHaveAccessibleDescription(reason);
  });
});

describe('assistant panel focus', () => {
  function Harness() {
    const [open, setOpen] = useState(false);
    const opener = useRef<HTMLButtonElement>(null);
    return (
      <>
        <button ref={opener} onClick={() => setOpen((o) => !o)}>
          Ask Pim
        </button>
        <AssistantPanel open={open} onClose={() => setOpen(false)} anchor={() => opener.current} />
      </>
    );
  }

  it('takes the focus when it opens, titles itself with a heading and gives the focus back when it closes', async () => {
    const user = userEvent.setup();
    render(
      <MemoryRouter>
        <StudyDataProvider>
          <AssistantProvider>
            <AssistantOpenProvider>
              <Harness />
            </AssistantOpenProvider>
          </AssistantProvider>
        </StudyDataProvider>
      </MemoryRouter>,
    );
    await user.click(screen.getByRole('button', { name: 'Ask Pim' }));
    const panel = await screen.findByRole('complementary', { name: 'Pim' });
    expect(screen.getByRole('heading', { level: 2, name: 'Pim' })).toBeInTheDocument();
    expect(panel.contains(document.activeElement)).toBe(true);
    // the conversation loads with the panel (its code is fetched on first open,
    // which takes seconds on a busy machine); then the focus is where one types
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Message Pim' })), { timeout: 15_000 });
    await user.keyboard('{Escape}');
    await act(async () => {});
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Ask Pim' }));
  });
});
