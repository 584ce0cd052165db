import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { NotesImport } from './NotesImport';
import type { ImportOps } from './notesImport';

function ops() {
  const written = new Map<string, string>();
  const o: ImportOps = {
    writeNote: async (rel, text) => (written.set(rel, text), { path: rel }),
    importFile: async (rel) => ({ path: rel }),
    noteExists: async (rel) => written.has(rel),
    importExists: async () => false,
  };
  return { o, written };
}

describe('Dump notes', () => {
  it('reads files, guesses their unit and week, skips what it cannot import and files the rest', async () => {
    const { o, written } = ops();
    const toast = vi.fn();
    render(<NotesImport units={['ABCD1234']} desktop toast={toast} onClose={() => {}} ops={o} />);
    const files = [
      new File(['Cells and membranes'], 'ABCD1234 week 2.txt', { type: 'text/plain' }),
      new File(['no code here'], 'loose.md', { type: 'text/markdown' }),
      new File([new Uint8Array([1])], 'photo.jpg', { type: 'image/jpeg' }),
    ];
    fireEvent.change(screen.getByLabelText('Notes to import'), { target: { files } });
    const panel = await screen.findByLabelText('Files');
    await waitFor(() => expect(within(panel).getByText('txt, from the file name, goes with week 2 notes')).toBeTruthy());
    expect(within(panel).getByText('Tessel imports md, txt, docx and pdf')).toBeTruthy();
    await waitFor(() => expect(within(panel).getByText('md, no unit code in it')).toBeTruthy());
    expect(screen.getByText('1 need a unit')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Import 1' })).toBeTruthy();

    fireEvent.change(screen.getByLabelText('Unit for loose.md'), { target: { value: 'Loose' } });
    fireEvent.click(screen.getByRole('button', { name: 'Import 2' }));
    await waitFor(() => expect(toast).toHaveBeenCalledWith('2 notes filed'));
    expect([...written.keys()]).toEqual(['ABCD1234/Lectures/Week 02/Imported - ABCD1234 week 2.md', 'Notes/Imported/loose.md']);
    expect(written.get('Notes/Imported/loose.md')).toBe('no code here');
    expect(within(panel).getByText('Filed at Notes/Imported/loose.md')).toBeTruthy();
    expect((screen.getByLabelText('Unit for loose.md') as HTMLSelectElement).disabled).toBe(true);
  });
});
