import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { MarkingResult } from '@/domain/assistant/marking/marking';
import { ChatMarkingCard, ChatMarkingPicker, NEEDS_RUBRIC, NOTHING_YET } from './ChatMarking';

afterEach(cleanup);

const RESULT: MarkingResult = {
  criteria: [
    { id: 'a', name: 'Answers', outOf: 10, low: 4, median: 5, high: 6, level: 'P', agreement: 1, evidence: [], missing: 'Thin.', nextLevel: 'Is each claim sourced?', lowConfidence: true, why: [] },
    { id: 'b', name: 'Style', outOf: 10, low: 9, median: 9, high: 9, level: 'HD', agreement: 1, evidence: [], missing: '', nextLevel: '', lowConfidence: false, why: [] },
  ],
  total: { low: 13, median: 14, high: 15, outOf: 20 },
  scale: { denominator: 20, source: 'rubric', percentConvertible: true, hidePoints: false, gradingType: null, pointsPossible: null, unitWeight: null },
  samples: 3,
  rubricSource: 'pasted',
  generatedAt: '2025-04-10T01:00:00Z',
  model: 'claude-sonnet',
  route: 'own_key',
};

describe('the chat marking picker', () => {
  it.each([
    ['a blocked assessment', { blocked: 'AI is off for this unit.', hasRubric: true, files: ['draft.md'] }, 'AI is off for this unit.'],
    ['no rubric', { blocked: null, hasRubric: false, files: ['draft.md'] }, NEEDS_RUBRIC],
    ['nothing markable', { blocked: null, hasRubric: true, files: ['brief.md', 'files/photo.png', 'marking/2025-01-01-run1.md'] }, NOTHING_YET],
  ])('is disabled with its reason for %s', (_what, props, why) => {
    render(<ChatMarkingPicker {...props} busy={false} onMark={() => undefined} />);
    expect(screen.getByRole('button', { name: 'Mark my work' })).toBeDisabled();
    expect(screen.getByText(why)).toBeInTheDocument();
  });

  it('lists the markable files and marks the one chosen', () => {
    const onMark = vi.fn();
    render(<ChatMarkingPicker files={['draft.md', 'brief.md', 'files/essay.docx', 'files/data.csv']} hasRubric blocked={null} busy={false} onMark={onMark} />);
    fireEvent.click(screen.getByRole('button', { name: 'Mark my work' }));
    expect(screen.getAllByRole('menuitem').map((b) => b.textContent)).toEqual(['draft.md', 'files/essay.docx']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'files/essay.docx' }));
    expect(onMark).toHaveBeenCalledWith({ kind: 'file', path: 'files/essay.docx' }, 'essay.docx');
  });
});

describe('the chat marking card', () => {
  it('shows the run working, done with its priorities, and failed', () => {
    const { rerender } = render(<ChatMarkingCard mark={{ state: 'working', label: 'draft.md' }} />);
    expect(screen.getByText('Marking draft.md, three samples…')).toBeInTheDocument();
    const onOpen = vi.fn();
    rerender(<ChatMarkingCard mark={{ state: 'done', label: 'draft.md', result: RESULT }} onOpen={onOpen} />);
    expect(screen.getByText('Estimated 13 to 15 of 20')).toBeInTheDocument();
    expect(screen.getByText('Check these first')).toBeInTheDocument();
    expect(screen.getByText('Not saved. Open the project\'s Mark tab to keep this run.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Open in project' }));
    expect(onOpen).toHaveBeenCalled();
    rerender(<ChatMarkingCard mark={{ state: 'failed', label: 'draft.md' }} />);
    expect(screen.getByText("Couldn't mark draft.md")).toBeInTheDocument();
    expect(screen.getByText('The marker returned nothing.')).toBeInTheDocument();
  });
});
