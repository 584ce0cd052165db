import { render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { EssentialsSummary } from './frame';
import { essentials } from './text';

describe('the essentials bar', () => {
  it('names the three essentials it counts, whatever their state', () => {
    render(<EssentialsSummary summary={essentials('off', 'attention', 'connected')} />);
    const bar = screen.getByRole('list', { name: 'Essentials' });
    expect(within(bar).getAllByRole('listitem').map((li) => li.getAttribute('aria-label'))).toEqual([
      'Deadlines: not set up',
      'Timetable: needs attention',
      'Notes folder: working',
    ]);
    expect(screen.getByText('1 of 3 essentials working')).toBeTruthy();
    expect(screen.getByTestId('essentials').getAttribute('title')).toBe('Not working yet: Deadlines, Timetable');
  });
});
