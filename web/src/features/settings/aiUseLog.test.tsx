import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';

const { entry } = vi.hoisted(() => ({ entry: (when: string, purpose = 'check my outline.') => ({ when, tool: 'Claude' as const, model: 'claude-sonnet-5', publisher: 'Anthropic' as const, url: '', purpose }) }));

vi.mock('@/domain/study', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/study')>();
  const a = (id: string, name: string, unit: string) => ({ id, name, unit, due: null, dueText: '', weight: null, group: '', status: 'todo', mark: null, url: null, ai: 'na' });
  const data = {
    units: [{ code: 'ABCD1234' }, { code: 'BIOL2001' }],
    assessments: [a('1', 'Essay 1', 'ABCD1234'), a('2', 'Lab report', 'BIOL2001'), a('3', 'Quiz', 'ABCD1234'), a('4', 'Elsewhere', 'ZZZZ9999')],
    unitTone: () => undefined,
  };
  return { ...real, useStudyData: () => data };
});

vi.mock('@/domain/ai/policy/aiUse', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/ai/policy/aiUse')>();
  const logs: Record<string, unknown[]> = {
    '1': [entry('2026-03-02T01:00:00Z')],
    '2': [entry('2026-03-01T01:00:00Z'), entry('2026-03-05T01:00:00Z', 'explain osmosis!')],
    '3': [],
    '4': [entry('2026-03-09T01:00:00Z')],
  };
  return { ...real, readAiUseEntries: async ({ id }: { id: string }) => logs[id] ?? [] };
});

import { AiUseLog, clockOf, shortDay } from './AiUseLog';
import { statementText } from '@/domain/ai/policy/aiUse';

function Where() {
  return <p data-testid="where">{useLocation().search}</p>;
}

describe('the AI-use log', () => {
  it('lists used assessments of current units, newest use first, and opens one by the query', async () => {
    render(
      <MemoryRouter>
        <AiUseLog />
        <Where />
      </MemoryRouter>,
    );
    const table = await screen.findByRole('table', { name: 'AI use by deadline' });
    const names = [...table.querySelectorAll('tbody tr td:first-child')].map((c) => c.textContent);
    expect(names).toEqual(['Lab report', 'Essay 1']);
    expect(screen.getByText('2 deadlines')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Lab report'));
    expect(screen.getByTestId('where')).toHaveTextContent('?log=2');
    const sheet = screen.getByRole('dialog', { name: 'AI use on this assessment' });
    expect(sheet).toHaveTextContent('To explain osmosis');
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.getByTestId('where')).toHaveTextContent('');
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('the dates of the log', () => {
  // 14:30 UTC on 13 December is already 14 December at the university.
  it.each([
    ['2026-12-13T14:30:00Z', 'Mon 14 Dec', '01:30', '14 December 2026'],
    ['2026-06-30T13:59:00Z', 'Tue 30 Jun', '23:59', '30 June 2026'],
  ])('dates a use at %s on the same day as its statement', (when, day, clock, statementDay) => {
    expect(shortDay(when)).toBe(day);
    expect(clockOf(when)).toBe(clock);
    expect(statementText({ name: 'Essay 1', unit: 'ABCD1234' }, [entry(when)], { appendix: true })).toContain(statementDay);
  });
});
