import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startCanvasStandin, type CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { installStandin, ROOT, type TestCanvas } from '@/domain/canvas/testing';
import { startingLive, type Unit } from '@/domain/study';
import { CoverageTab } from './CoverageTab';

const NOW = Date.UTC(2025, 3, 10, 1, 0, 0);
let standin: CanvasStandin;
let t: TestCanvas;

beforeAll(async () => {
  standin = await startCanvasStandin({ now: NOW, pageSize: 3 });
});
afterAll(async () => {
  await standin?.close();
});
beforeEach(() => {
  t = installStandin(standin, NOW);
});

describe('a week of Canvas modules against the notes', () => {
  it('lists the week from its Canvas items and saves its files into the unit\'s folders', async () => {
    t.notes.files.put(`${ROOT}/ABCD1234/Lectures/Week 01/notes.md`, 'A few words of my own.\n');
    const units: Unit[] = [{ code: 'ABCD1234', name: 'Foundations', score: null, courseId: '101', campus: '', captured: 0, cards: 0 }];
    const toast = vi.fn();
    const onOpenWeek = vi.fn();
    const view = (week: string | null) => (
      <MemoryRouter>
        <CoverageTab
          unit="ABCD1234"
          units={units}
          deck={[]}
          exams={[]}
          now={new Date(NOW)}
          today="2025-04-10"
          live={{ ...startingLive(true), canvasConfigured: true }}
          tone={() => undefined}
          toast={toast}
          week={week}
          onChooseUnit={() => {}}
          onOpenWeek={onOpenWeek}
          onCloseWeek={() => {}}
          onStart={() => {}}
        />
      </MemoryRouter>
    );
    const { rerender } = render(view(null));
    const table = await screen.findByRole('region', { name: 'Week by week' });
    const first = within(table).getAllByRole('row')[1];
    expect(first.textContent).toMatch(/^W01/);
    expect(first.textContent).toContain('Tutorial not attempted');
    fireEvent.click(within(first).getByRole('button', { name: 'W01' }));
    expect(onOpenWeek).toHaveBeenCalledWith(1);

    rerender(view('1'));
    const sheet = screen.getByRole('dialog', { name: 'Week details' });
    expect(within(sheet).getByText('Lecture 1 slides')).toBeInTheDocument();
    fireEvent.click(within(sheet).getByRole('button', { name: 'Save Canvas files' }));
    await waitFor(() => expect(toast).toHaveBeenCalled());
    expect(toast.mock.calls[0][0]).toMatch(/^Saved 2 files to ABCD1234\/(Lectures|Tutorials)/);
    expect(t.downloads.map((d) => d.fileId).sort()).toEqual([201, 202]);
  });
});
