import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { startingLive, type Live } from '@/domain/study';

const fake = vi.hoisted(() => ({
  desktop: true,
  file: new Map<string, unknown>(),
  saves: 0,
  statusFails: false,
  live: null as unknown as Live,
  refreshed: 0,
  keyCheck: null as null | { models: readonly string[] } | { fails: string },
}));

vi.mock('@/platform/shell/core', () => ({
  isDesktop: () => fake.desktop,
  invoke: async (name: string) => {
    if (name !== 'claude_key_check' || fake.keyCheck === null) return null;
    if ('fails' in fake.keyCheck) throw fake.keyCheck.fails;
    return fake.keyCheck;
  },
  listen: async () => () => {},
}));
vi.mock('@/platform/shell/store', () => ({
  load: async (path: string) => ({
    path,
    get: async (key: string) => fake.file.get(key),
    set: async (key: string, value: unknown) => void fake.file.set(key, value),
    save: async () => void (fake.saves += 1),
  }),
}));
vi.mock('@/domain/study/status', () => ({
  readStatus: async () => {
    if (fake.statusFails) throw new Error('The keychain did not answer.');
    return { canvas: false, anthropic: false, vault: null, models: { quick: 'q', deep: 'd' }, model: 'q', aiRoute: 'direct' };
  },
}));
vi.mock('@/platform/shell/fullscreen', () => ({ useFullscreenTracking: () => {} }));
vi.mock('@/parts/connections/Connections', async (importOriginal) => ({
  useEssentials: (await importOriginal<typeof import('@/parts/connections/Connections')>()).useEssentials,
  EssentialsBar: () => <span>0 of 3 essentials working</span>,
  ConnectionsView: () => <input aria-label="Canvas token" />,
}));
vi.mock('@/domain/study', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/study')>();
  return {
    ...real,
    useStudyData: () => ({
      live: fake.live,
      timetable: null,
      refresh: async () => {
        fake.refreshed += 1;
      },
    }),
  };
});

import { WizardPage } from './WizardPage';
import { clearKeyTest, testKey } from '@/domain/ai/keyCheck';
import { forgetOnboardingFile } from './onboarding';

function Where() {
  const { pathname, search } = useLocation();
  return <p data-testid="where">{pathname + search}</p>;
}

function open(at = '/wizard') {
  return render(
    <MemoryRouter initialEntries={[at]}>
      <Routes>
        <Route path="/wizard" element={<WizardPage />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </MemoryRouter>,
  );
}

const stored = () => Object.fromEntries(fake.file);
const heading = () => screen.findByRole('heading', { level: 1 });

beforeEach(() => {
  fake.desktop = true;
  fake.file = new Map();
  fake.saves = 0;
  fake.statusFails = false;
  fake.live = { ...startingLive(true), state: 'empty' };
  fake.refreshed = 0;
  fake.keyCheck = null;
  clearKeyTest();
  forgetOnboardingFile();
});

describe('the setup wizard', () => {
  it('opens on welcome and writes nothing until the student acts; looking around skips welcome', async () => {
    open();
    expect(await heading()).toHaveTextContent('Tessel runs on this computer');
    expect(screen.getByText('Setup · Step 1 of 3, welcome')).toBeInTheDocument();
    expect(fake.saves).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: 'Look around first' }));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/today'));
    expect(stored()).toMatchObject({ version: 2, lastStep: 'welcome', skipped: ['welcome'], completedAt: null });
    expect(typeof stored().startedAt).toBe('string');
  });

  it('resumes at the stored step and walks to Today, completing setup', async () => {
    fake.file = new Map<string, unknown>([['lastStep', 'canvas'], ['startedAt', '2026-02-01T09:00:00.000Z']]);
    open();
    expect(await heading()).toHaveTextContent('Connect your uni');
    expect(screen.getByText('Setup · Step 2 of 3, connections')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect(await screen.findByRole('heading', { name: "You're set up" })).toBeInTheDocument();
    expect(screen.getByText(/Keys live in your keyring/)).toBeInTheDocument();
    expect(screen.getByText('Units, deadlines and marks stay empty until Canvas is connected.')).toBeInTheDocument();
    // "Set up" on a row goes back without saving.
    const saves = fake.saves;
    fireEvent.click(screen.getByRole('button', { name: 'Set up Canvas' }));
    expect(await screen.findByRole('heading', { name: 'Connect your uni' })).toBeInTheDocument();
    expect(fake.saves).toBe(saves);
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Today' }));
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/today'));
    expect(stored()).toMatchObject({ startedAt: '2026-02-01T09:00:00.000Z', lastStep: 'connect' });
    expect(typeof stored().completedAt).toBe('string');
    expect(fake.refreshed).toBe(1);
  });

  it('restarts a completed setup from welcome, keeping when it began', async () => {
    fake.file = new Map<string, unknown>([['completedAt', '2026-02-02T10:00:00.000Z'], ['startedAt', '2026-02-01T09:00:00.000Z'], ['lastStep', 'finish']]);
    open('/wizard?restart=1');
    expect(await screen.findByRole('heading', { name: 'Tessel runs on this computer' })).toBeInTheDocument();
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/wizard$/));
    expect(stored()).toMatchObject({ completedAt: null, startedAt: '2026-02-01T09:00:00.000Z', lastStep: null, skipped: [] });
  });

  it.each([
    ['/wizard?step=claude', 'Connect your uni'],
    ['/wizard?step=finish', "You're set up"],
    ['/wizard?step=nowhere', 'Tessel runs on this computer'],
  ])('%s opens its step and loses the query', async (at, title) => {
    open(at);
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/wizard$/));
    expect(await screen.findByRole('heading', { name: title })).toBeInTheDocument();
  });

  it.each([
    ['passed', { models: ['q', 'd'] }, 'Connected'],
    ['could not reach Anthropic', { fails: 'unreachable' }, 'Needs attention'],
    ['was answered with a server error', { fails: 'status:529' }, 'Needs attention'],
  ] as const)('the Claude key row says what the last key test said when it %s', async (_, check, label) => {
    fake.live = { ...startingLive(true), state: 'empty', ai: true };
    fake.keyCheck = check;
    await testKey();
    open('/wizard?step=finish');
    await screen.findByRole('heading', { name: "You're set up" });
    const row = document.querySelector('[data-connection="claude"]');
    expect(row).toHaveTextContent(label);
    expect(Boolean(screen.queryByRole('button', { name: 'Set up Claude key' }))).toBe(label !== 'Connected');
  });

  it('presses the primary button on Enter, but not while typing in a field', async () => {
    fake.file = new Map<string, unknown>([['lastStep', 'welcome']]);
    open();
    const field = await screen.findByLabelText('Canvas token');
    fireEvent.keyDown(field, { key: 'Enter' });
    await act(async () => {});
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Connect your uni');
    fireEvent.keyDown(document.body, { key: 'Enter', ctrlKey: true });
    await act(async () => {});
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Connect your uni');
    fireEvent.keyDown(document.body, { key: 'Enter' });
    expect(await screen.findByRole('heading', { name: "You're set up" })).toBeInTheDocument();
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    window.dispatchEvent(escape);
    expect(escape.defaultPrevented).toBe(true);
  });

  it('says when the keychain cannot be reached, and retries', async () => {
    fake.statusFails = true;
    open();
    expect(await screen.findByText("Tessel can't reach your keyring, so keys can't be saved.")).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Set up Tessel' })).toBeNull();
    fake.statusFails = false;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('button', { name: 'Set up Tessel' })).toBeInTheDocument();
    expect(screen.queryByText("Tessel can't reach your keyring, so keys can't be saved.")).toBeNull();
  });

  it('in a browser view offers only looking around', async () => {
    fake.desktop = false;
    open();
    expect(await screen.findByText('Setup needs the Tessel desktop app.')).toBeInTheDocument();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Look around first']);
  });
});
