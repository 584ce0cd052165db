import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { startingLive, type Live } from '@/domain/study';

const fake = vi.hoisted(() => ({
  desktop: false,
  live: null as unknown as Live,
  keyCheck: null as null | (() => unknown),
}));

vi.mock('@/platform/shell/core', () => ({
  isDesktop: () => fake.desktop,
  invoke: async (name: string) => {
    if (name === 'claude_key_check') return fake.keyCheck!();
    if (name === 'haptic') return null;
    throw `${name} is not stubbed`;
  },
  listen: async () => () => {},
  emit: async () => {},
  emitTo: async () => {},
}));

vi.mock('@/domain/study', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/study')>();
  return {
    ...real,
    useStudyData: () => ({ live: fake.live, units: [], assessments: [], timetable: null, refresh: async () => {}, unitTone: () => undefined }),
  };
});

import { SettingsPage } from './SettingsPage';
import { PrivacySection } from './PrivacySection';
import { chatsText, memoriesText } from './AiMemory';
import { clearKeyTest, testKey } from '@/domain/ai/keyCheck';

beforeEach(() => {
  fake.desktop = false;
  fake.live = startingLive(false);
  clearKeyTest();
});

function Where() {
  const { pathname } = useLocation();
  return <p data-testid="where">{pathname}</p>;
}

describe('the settings frame', () => {
  it('sends an unknown section to Connections', async () => {
    render(
      <MemoryRouter initialEntries={['/settings/nowhere']}>
        <Routes>
          <Route path="/settings/:section" element={<><SettingsPage /><Where /></>} />
        </Routes>
      </MemoryRouter>,
    );
    expect(await screen.findByTestId('where')).toHaveTextContent('/settings/connections');
    expect(screen.getByRole('link', { name: 'Connections' })).toHaveAttribute('aria-current', 'page');
    // Outside the desktop app the section holds only its empty state.
    expect(screen.getByText('This belongs to the Tessel desktop app.')).toBeInTheDocument();
  });
});

describe('the privacy page', () => {
  const renderPrivacy = () => render(<MemoryRouter><PrivacySection /></MemoryRouter>);

  it('opens one destination at a time', () => {
    renderPrivacy();
    fireEvent.click(screen.getByRole('button', { name: 'Show what is sent to api.anthropic.com' }));
    expect(screen.getByText('Only when you ask Pim something')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show what is sent to the .ics host you pasted' }));
    expect(screen.queryByText('Only when you ask Pim something')).toBeNull();
    expect(screen.getByText('When the timetable refreshes')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Hide what is sent to the .ics host you pasted' })).toBeInTheDocument();
  });

  it('shows a rejected key as needing attention even with no key stored', async () => {
    fake.desktop = true;
    fake.live = { ...startingLive(true), state: 'empty', ai: false };
    fake.keyCheck = () => {
      throw 'rejected';
    };
    await act(async () => {
      await testKey();
    });
    renderPrivacy();
    const connections = screen.getByRole('heading', { name: 'Connections' }).closest('[data-tier]') as HTMLElement;
    const ai = within(connections).getByText('AI').parentElement as HTMLElement;
    expect(ai).toHaveTextContent('Needs attention');
    expect(within(connections).getByText('Canvas').parentElement).toHaveTextContent('Not connected');
  });
});

describe('memory exports', () => {
  it('writes memories and chats as Markdown', () => {
    const memory = { id: 'm', path: '', topic: 'Enzymes', units: ['BIOL2001'], conversationId: null, turns: 2, established: ['Km is a concentration'], openThreads: [], created: '', updated: '2026-03-04T10:00:00Z' };
    expect(memoriesText([memory], '2026-03-05')).toBe(
      ['# Tessel memories, exported 2026-03-05', '', '## Enzymes', '', 'BIOL2001 · updated 2026-03-04', '', 'Settled', '', '- Km is a concentration', ''].join('\n'),
    );
    expect(memoriesText([], '2026-03-05')).toBe('# Tessel memories, exported 2026-03-05\n\nNothing was remembered yet.\n');
    const chat = { id: 'c', title: 'Week 2', units: [], created: '', updated: '', turns: [{ role: 'user' as const, text: ' Why? ' }, { role: 'assistant' as const, text: 'Because.' }], project: null, projectFolder: null, pinned: false, named: true };
    expect(chatsText([chat], '2026-03-05')).toBe(['# Tessel chats, exported 2026-03-05', '', '## Week 2', '', '**You:** Why?', '', '**Assistant:** Because.', ''].join('\n'));
  });
});
