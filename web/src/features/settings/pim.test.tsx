import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';

const fake = vi.hoisted(() => ({
  stored: {} as Record<string, unknown>,
  writes: [] as Array<[string, unknown]>,
  applied: 0,
}));

vi.mock('@/platform/settings', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/platform/settings')>();
  return {
    ...real,
    isDesktop: () => true,
    readSettings: async () => ({ ...fake.stored }),
    writeSetting: async (key: string, value: unknown) => {
      fake.writes.push([key, value]);
      fake.stored[key] = value;
    },
  };
});

vi.mock('@/domain/companion/bridge', () => ({
  notchStatus: async () => ({ home: 'notch', placement: 'notch', notch: true, offer: false, docked: false }),
  onHome: async () => () => {},
  applyHome: async () => {
    fake.applied++;
  },
  emitAppearance: async () => {},
}));

import { PimSection, homeNote } from './PimSection';

beforeEach(() => {
  fake.stored = { pimHome: 'auto', pimPeek: 'sideways', pimAccent: 'orange' };
  fake.writes = [];
  fake.applied = 0;
});

describe('the Pim section', () => {
  it('shows the home in use for "auto", and the notch controls only while it is the notch', async () => {
    render(<MemoryRouter><PimSection /></MemoryRouter>);
    const home = await screen.findByRole('group', { name: 'Where Pim lives' });
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Notch' })).toHaveAttribute('aria-pressed', 'true');
    // Values outside the lists read as their defaults.
    expect(screen.getByRole('button', { name: 'Peek on hover' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: 'Navy' })).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Floating orb' }));
    expect(screen.queryByRole('group', { name: 'Open on hover' })).toBeNull();
    expect(home).toBeInTheDocument();
    await act(async () => {});
    expect(fake.writes).toEqual([['pimHome', 'orb']]);
    expect(fake.applied).toBe(1);
  });

  it('words the home note for each place', () => {
    expect(homeNote('notch', false, 'pill')).toBe('This computer has no notch right now, so Pim is a small pill under the menu bar.');
    expect(homeNote('notch', true, 'pill')).toMatch(/^Pim sits in the notch/);
    expect(homeNote('menubar', true, 'orb')).toMatch(/^Pim is only in the menu bar/);
  });
});
