import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';

const fake = vi.hoisted(() => ({
  stored: {} as Record<string, unknown>,
  writes: [] as Array<[string, unknown]>,
  applied: 0,
  status: null as null | Record<string, unknown>,
  refuse: false,
  appearances: [] as unknown[],
}));

vi.mock('@/platform/settings', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/platform/settings')>();
  return {
    ...real,
    isDesktop: () => true,
    readSettings: async () => ({ ...fake.stored }),
    readSettingDefaults: async () => ({ quickModel: 'claude-sonnet-5', deepModel: 'claude-opus-5' }),
    writeSetting: async (key: string, value: unknown) => {
      fake.writes.push([key, value]);
      // A refused save leaves the file, and so what reads back, as it was.
      if (fake.refuse) throw new Error('Could not write settings.json: No space left on device.');
      fake.stored[key] = value;
    },
  };
});

vi.mock('@/domain/companion/bridge', () => ({
  notchStatus: async () => fake.status,
  onHome: async () => () => {},
  applyHome: async () => {
    fake.applied++;
  },
  emitAppearance: async (appearance: unknown) => {
    fake.appearances.push(appearance);
  },
}));

vi.mock('@/domain/study', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/study')>();
  // One value for every render, as the provider gives.
  const study = { live: real.startingLive(false), units: [], assessments: [], timetable: null, refresh: async () => {}, unitTone: () => undefined };
  return {
    ...real,
    useStudyData: () => study,
  };
});

import { NoticeProvider } from '@/parts/connections/frame';
import { PimSection, homeNote } from './PimSection';
import { GeneralSection } from './GeneralSection';
import { ThemeProvider } from '@/ui/theme/ThemeProvider';
import { AiSection } from './AiMemory';

beforeEach(() => {
  fake.stored = { pimHome: 'auto', pimPeek: 'sideways', pimAccent: 'orange' };
  fake.writes = [];
  fake.applied = 0;
  fake.refuse = false;
  fake.appearances = [];
  fake.status = { home: 'notch', placement: 'notch', notch: true, offer: false, docked: false };
});

describe('the Pim section', () => {
  it('shows the home in use for "auto", and the notch controls only while it is the notch', async () => {
    render(<MemoryRouter><PimSection /></MemoryRouter>);
    const home = await screen.findByRole('group', { name: 'Where Pim lives' });
    await act(async () => {});
    expect(screen.getByRole('button', { name: 'Pill' })).toHaveAttribute('aria-pressed', 'true');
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

  it.each([
    ['the orb', 'orb', 'Floating orb', /^Pim floats over your windows/],
    ['nothing but the tray', 'nothing', 'Tray only', /^Pim is only in the tray/],
    ['the pill', 'pill', 'Pill', /^Pim is a small pill at the top of the screen/],
  ])('on a screen without a notch, a notch home showing %s shows as that home', async (_, placement, pressed, note) => {
    fake.stored = { pimHome: 'notch', pimNoNotch: placement === 'nothing' ? 'nothing' : placement };
    fake.status = { home: 'notch', placement, notch: false, offer: false, docked: false };
    render(<MemoryRouter><PimSection /></MemoryRouter>);
    await screen.findByRole('group', { name: 'Where Pim lives' });
    await act(async () => {});
    expect(screen.getByRole('button', { name: pressed })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText(note)).toBeTruthy();
    // Every screen here lacks a notch, so there is no separate choice for such screens.
    expect(screen.queryByRole('group', { name: 'Displays without a notch' })).toBeNull();
  });

  it('choosing the pill without a notch shows the pill, whatever stood in for the notch before', async () => {
    fake.stored = { pimHome: 'notch', pimNoNotch: 'orb' };
    fake.status = { home: 'notch', placement: 'orb', notch: false, offer: false, docked: false };
    render(<MemoryRouter><PimSection /></MemoryRouter>);
    await screen.findByRole('group', { name: 'Where Pim lives' });
    await act(async () => {});
    fireEvent.click(screen.getByRole('button', { name: 'Pill' }));
    await act(async () => {});
    expect(fake.writes).toEqual([['pimNoNotch', 'pill'], ['pimHome', 'notch']]);
    expect(fake.applied).toBe(1);
  });

  it.each([
    {
      name: 'home',
      stored: { pimHome: 'menubar' },
      group: 'Where Pim lives',
      press: 'Floating orb',
      kept: 'Tray only',
      writes: [['pimHome', 'orb']],
      // Pim is not moved to a home that was not kept.
      after: () => expect(fake.applied).toBe(0),
    },
    {
      name: 'look',
      stored: { pimLook: 'braid' },
      group: "Pim's look",
      press: 'Shift',
      kept: 'Braid',
      writes: [['pimLook', 'shift']],
      // Pim's windows take the change at once, and the kept look back.
      after: () => expect(fake.appearances).toEqual([{ look: 'shift', accent: 'navy' }, { look: 'braid', accent: 'navy' }]),
    },
    {
      name: 'colour',
      stored: { pimAccent: 'moss' },
      group: "Pim's colour",
      press: 'Violet',
      kept: 'Moss',
      writes: [['pimAccent', 'violet']],
      after: () => expect(fake.appearances).toEqual([{ look: 'ring', accent: 'violet' }, { look: 'ring', accent: 'moss' }]),
    },
    { name: 'reference style', stored: { pimCitation: 'aglc' }, group: 'Reference style', press: 'APA 7', kept: 'AGLC 4', writes: [['pimCitation', 'apa']] },
    {
      name: 'notifications switch',
      Section: GeneralSection,
      stored: { pimNotify: 'on', pimQuietFrom: '21:30', pimQuietTo: '06:45' },
      group: 'Notifications',
      press: 'Off',
      kept: 'On',
      writes: [['pimNotify', 'off'], ['pimQuietFrom', '21:30'], ['pimQuietTo', '06:45']],
      after: () => expect(screen.getByLabelText('Quiet hours start')).toBeEnabled(),
    },
    {
      name: 'model',
      Section: AiSection,
      stored: { quickModel: 'claude-sonnet-5', deepModel: 'claude-opus-5' },
      group: 'Quick answers',
      press: 'Sonnet 5.5',
      kept: 'Sonnet 5, default',
      writes: [['quickModel', 'claude-sonnet-5-5']],
    },
  ])('a refused $name says it was not saved and shows the one that was kept', async ({ Section = PimSection, stored, group, press, kept, writes, after }) => {
    fake.stored = stored;
    fake.status = { home: 'menubar', placement: 'nothing', notch: true, offer: false, docked: false, tray: true };
    fake.refuse = true;
    render(<ThemeProvider><NoticeProvider><MemoryRouter><Section /></MemoryRouter></NoticeProvider></ThemeProvider>);
    const choices = () => within(screen.getByRole('group', { name: group }));
    await screen.findByRole('group', { name: group });
    await act(async () => {});
    fireEvent.click(choices().getByRole('button', { name: press }));
    await act(async () => {});
    expect(fake.writes).toEqual(writes);
    expect(screen.getByRole('status')).toHaveTextContent("Tessel couldn't save that.");
    expect(choices().getByRole('button', { name: kept })).toHaveAttribute('aria-pressed', 'true');
    expect(choices().getByRole('button', { name: press })).toHaveAttribute('aria-pressed', 'false');
    after?.();
  });

  it.each([
    ['a tray host', true, true, /^Pim is only in the tray/],
    ['no tray host, tray chosen', false, true, /^This desktop shows no tray right now, so Pim stays on the floating orb/],
    ['no tray host, the orb chosen', false, false, /^Pim floats over your windows/],
  ])('with %s, offers "Tray only" only where it is seen or chosen, and says what is true', async (_, tray, chosen, note) => {
    fake.stored = { pimHome: chosen ? 'menubar' : 'orb' };
    fake.status = { home: chosen ? 'menubar' : 'orb', placement: chosen && tray ? 'nothing' : 'orb', notch: false, offer: false, docked: false, tray };
    render(<MemoryRouter><PimSection /></MemoryRouter>);
    await screen.findByRole('group', { name: 'Where Pim lives' });
    await act(async () => {});
    expect(!!screen.queryByRole('button', { name: 'Tray only' })).toBe(tray || chosen);
    expect(screen.getByText(note)).toBeTruthy();
  });

  it('words the home note for each place', () => {
    expect(homeNote('notch', false, 'nothing', false)).toMatch(/^This desktop shows no tray right now/);
    expect(homeNote('notch', false, 'nothing', true)).toMatch(/^Pim is only in the tray/);
    expect(homeNote('notch', false, 'pill')).toBe('Pim is a small pill at the top of the screen. Click it, scroll down on it, or press Ctrl+Shift+O to open it.');
    expect(homeNote('notch', true, 'pill')).toMatch(/^Pim is a small pill/);
    expect(homeNote('menubar', true, 'orb')).toMatch(/^Pim is only in the tray/);
  });
});
