import { describe, expect, it } from 'vitest';
import { createEvent, fireEvent, render, screen } from '@testing-library/react';
import { useFileDrop } from './useFileDrop';

function Zone({ name, got, children }: { name: string; got: string[]; children?: React.ReactNode }) {
  const drop = useFileDrop((files) => got.push(`${name}: ${files.map((f) => f.name).join(', ')}`));
  return (
    <section aria-label={name} data-dragging={drop.dragging} {...drop.handlers}>
      <p>{`${name} inside`}</p>
      {children}
    </section>
  );
}

// The test document has no DragEvent, so the element left for is set by hand.
function leave(zone: HTMLElement, to: Node | null) {
  const event = createEvent.dragLeave(zone);
  Object.defineProperty(event, 'relatedTarget', { value: to });
  fireEvent(zone, event);
}

const files = (...names: string[]) => ({ types: ['Files'], files: names.map((n) => new File(['x'], n)) });

describe('a file drop zone', () => {
  it('takes only drags that carry files, so dragged text drops as usual', () => {
    render(<Zone name="outer" got={[]} />);
    const zone = screen.getByRole('region', { name: 'outer' });
    for (const [data, accepted] of [
      [{ types: ['text/plain'], files: [] }, false],
      [files('a.pdf'), true],
    ] as const) {
      const over = createEvent.dragOver(zone, { dataTransfer: data });
      fireEvent(zone, over);
      expect(over.defaultPrevented).toBe(accepted);
      expect(zone.dataset.dragging).toBe(String(accepted));
    }
  });

  it('keeps its highlight while the drag moves onto a child, and drops it on leaving', () => {
    render(<Zone name="outer" got={[]} />);
    const zone = screen.getByRole('region', { name: 'outer' });
    fireEvent.dragOver(zone, { dataTransfer: files('a.pdf') });
    leave(zone, screen.getByText('outer inside'));
    expect(zone.dataset.dragging).toBe('true');
    leave(zone, document.body);
    expect(zone.dataset.dragging).toBe('false');
    fireEvent.dragOver(zone, { dataTransfer: files('a.pdf') });
    leave(zone, null);
    expect(zone.dataset.dragging).toBe('false');
  });

  it('gives the files once, to the innermost zone, and every zone lets go', () => {
    const got: string[] = [];
    render(
      <Zone name="outer" got={got}>
        <Zone name="inner" got={got} />
      </Zone>,
    );
    const outer = screen.getByRole('region', { name: 'outer' });
    const inner = screen.getByRole('region', { name: 'inner' });
    fireEvent.dragOver(inner, { dataTransfer: files('a.pdf', 'b.md') });
    expect([outer.dataset.dragging, inner.dataset.dragging]).toEqual(['true', 'true']);
    const drop = createEvent.drop(inner, { dataTransfer: files('a.pdf', 'b.md') });
    fireEvent(inner, drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(got).toEqual(['inner: a.pdf, b.md']);
    expect([outer.dataset.dragging, inner.dataset.dragging]).toEqual(['false', 'false']);
  });

  it('calls for nothing when the drop held no files', () => {
    const got: string[] = [];
    render(<Zone name="outer" got={got} />);
    fireEvent.drop(screen.getByRole('region', { name: 'outer' }), { dataTransfer: { types: ['Files'], files: [] } });
    expect(got).toEqual([]);
  });
});
