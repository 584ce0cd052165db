import { describe, expect, it, vi } from 'vitest';
import { useRef, useState } from 'react';
import { fireEvent, render, screen } from '@testing-library/react';
import { Dialog } from './Dialog';
import { Sheet } from './Sheet';

function Host({ kind, onClose, overWindow = false }: { kind: 'dialog' | 'sheet'; onClose?: () => void; overWindow?: boolean }) {
  const [open, setOpen] = useState(false);
  const second = useRef<HTMLButtonElement>(null);
  const close = () => {
    onClose?.();
    setOpen(false);
  };
  const body = (
    <>
      <h2 id="t">Edit deadline</h2>
      <button type="button">First</button>
      <button ref={second} type="button">
        Second
      </button>
      <input aria-label="Inner" onKeyDown={(e) => e.key === 'Escape' && e.preventDefault()} />
    </>
  );
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Open
      </button>
      {open &&
        (kind === 'dialog' ? (
          <Dialog labelledBy="t" onClose={close} initialFocus={second} overWindow={overWindow}>
            {body}
          </Dialog>
        ) : (
          <Sheet labelledBy="t" ariaModal onClose={close} initialFocus={second} overWindow={overWindow}>
            {body}
          </Sheet>
        ))}
    </>
  );
}

describe.each([
  ['dialog', false],
  ['dialog', true],
  ['sheet', false],
  ['sheet', true],
] as const)('the kit %s (over the window: %s)', (kind, overWindow) => {
  it('is named by its title, takes focus, keeps Tab inside and gives focus back on Escape', () => {
    const onClose = vi.fn();
    const { container } = render(<Host kind={kind} onClose={onClose} overWindow={overWindow} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    const dialog = screen.getByRole('dialog', { name: 'Edit deadline' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    // Over the window it leaves the page's layer, where the title bar would cover it.
    expect(container.contains(dialog)).toBe(!overWindow);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Second' }));

    // Tab from the last control comes round to the first, and Shift+Tab back.
    const inner = screen.getByLabelText('Inner');
    inner.focus();
    fireEvent.keyDown(inner, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'First' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(inner);

    // A control that takes Escape for itself keeps the dialog open.
    fireEvent.keyDown(inner, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();

    fireEvent.keyDown(screen.getByRole('button', { name: 'First' }), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('gives focus back to the control clicked to open it, which WebKit leaves unfocused', () => {
    render(<Host kind={kind} overWindow={overWindow} />);
    const opener = screen.getByRole('button', { name: 'Open' });
    (document.activeElement as HTMLElement | null)?.blur();
    fireEvent.pointerDown(opener);
    fireEvent.click(opener);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Second' }));
    fireEvent.keyDown(screen.getByRole('button', { name: 'First' }), { key: 'Escape' });
    expect(document.activeElement).toBe(opener);
  });
});

describe('the dialog backdrop', () => {
  it.each([
    [true, 1],
    [false, 0],
  ])('closes on a click when closeOnBackdrop is %s', (closeOnBackdrop, closes) => {
    const onClose = vi.fn();
    const { container } = render(
      <Dialog label="Picture" onClose={onClose} closeOnBackdrop={closeOnBackdrop}>
        <button type="button">Close</button>
      </Dialog>,
    );
    fireEvent.click(container.querySelector('[aria-hidden]')!);
    expect(onClose).toHaveBeenCalledTimes(closes);
    expect(screen.getByRole('dialog', { name: 'Picture' })).toBeTruthy();
  });
});

describe('the window scroll bar beside side sheets', () => {
  it('is hidden while any sheet is open and comes back when the last closes', () => {
    const root = document.documentElement;
    const two = (first: boolean, second: boolean) => (
      <>
        {first && (
          <Sheet label="One" modal={false} onClose={() => {}} overWindow>
            <button type="button">a</button>
          </Sheet>
        )}
        {second && (
          <Sheet label="Two" modal={false} onClose={() => {}}>
            <button type="button">b</button>
          </Sheet>
        )}
      </>
    );
    const view = render(two(false, false));
    expect(root.hasAttribute('data-side-sheet')).toBe(false);
    view.rerender(two(true, true));
    expect(root.hasAttribute('data-side-sheet')).toBe(true);
    view.rerender(two(false, true));
    expect(root.hasAttribute('data-side-sheet')).toBe(true);
    view.rerender(two(false, false));
    expect(root.hasAttribute('data-side-sheet')).toBe(false);
  });
});
