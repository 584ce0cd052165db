import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen, fireEvent } from '@testing-library/react';
import type { DownloadEvent } from '@/platform/shell/updater';

const shell = vi.hoisted(() => ({
  desktop: true,
  version: '0.6.0' as string | Error,
  checks: [] as Array<{ timeout?: number }>,
  // What the next check gives: an update record, null, or a failure text.
  nextCheck: null as null | { version: string; currentVersion: string; body: string | null; date: string | null } | { fail: string },
  // What the next download does: events to send, then success or a failure text.
  nextDownload: { events: [] as DownloadEvent[], fail: null as string | null, hold: null as Promise<void> | null },
  closed: 0,
  invoked: [] as string[],
  restartFails: null as string | null,
}));

vi.mock('@/platform/shell/core', () => ({
  isDesktop: () => shell.desktop,
  invoke: async (name: string) => {
    shell.invoked.push(name);
    if (name === 'update_restart') {
      if (shell.restartFails) throw shell.restartFails;
      return null;
    }
    throw `${name} is not stubbed`;
  },
}));

vi.mock('@/platform/shell/app', () => ({
  getVersion: async () => {
    if (shell.version instanceof Error) throw shell.version;
    return shell.version;
  },
}));

vi.mock('@/platform/shell/updater', () => ({
  check: async (options: { timeout?: number }) => {
    shell.checks.push(options);
    const next = shell.nextCheck;
    if (next && 'fail' in next) throw next.fail;
    if (!next) return null;
    return {
      ...next,
      rid: 1,
      async downloadAndInstall(onEvent: (e: DownloadEvent) => void) {
        const plan = shell.nextDownload;
        for (const e of plan.events) onEvent(e);
        if (plan.hold) await plan.hold;
        if (plan.fail) throw plan.fail;
      },
      async close() {
        shell.closed += 1;
      },
    };
  },
}));

import { checkForUpdate, dismissUpdate, downloadPossible, downloadUpdate, getUpdateState, noticeUpdate, resetUpdateFlow, restartToUpdate } from './flow';
import { UpdateBanner } from '@/features/updates/UpdateBanner';
import { UpdatesCard } from './UpdatesCard';

const FOUND = { version: '0.7.0', currentVersion: '0.6.0', body: '  Faster sync.\nNew themes.\nThird line.  ', date: '2025-03-01' };
const started = (contentLength?: number): DownloadEvent => ({ event: 'Started', data: { contentLength } });
const progress = (chunkLength: number): DownloadEvent => ({ event: 'Progress', data: { chunkLength } });
const FINISHED: DownloadEvent = { event: 'Finished' };

beforeEach(() => {
  resetUpdateFlow();
  localStorage.clear();
  Object.assign(shell, {
    desktop: true,
    version: '0.6.0',
    checks: [],
    nextCheck: FOUND,
    nextDownload: { events: [started(1000), progress(400), progress(600), FINISHED], fail: null, hold: null },
    closed: 0,
    invoked: [],
    restartFails: null,
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('checking and downloading', () => {
  it('finds, downloads with progress, installs and restarts', async () => {
    const found = await checkForUpdate();
    expect(found.phase).toBe('available');
    expect(found.release).toEqual({ version: '0.7.0', currentVersion: '0.6.0', notes: 'Faster sync.\nNew themes.\nThird line.', date: '2025-03-01' });
    expect(shell.checks).toEqual([{ timeout: 20_000 }]);

    const ready = await downloadUpdate();
    expect(ready.phase).toBe('ready');
    expect(ready.received).toBe(1000);
    expect(ready.total).toBe(1000);
    expect(JSON.parse(localStorage.getItem('tessel-update-installed')!)).toEqual({ version: '0.7.0', notes: 'Faster sync.\nNew themes.\nThird line.' });

    await restartToUpdate();
    expect(shell.invoked).toEqual(['update_restart']);
  });

  it.each<[string, DownloadEvent[], string, string]>([
    ['bytes arrived, then the connection reset', [started(1000), progress(10)], 'connection reset', 'interrupted'],
    ['nothing arrived', [started(1000)], 'connection reset', 'unreachable'],
    ['finished, then the signature was wrong', [started(10), progress(10), FINISHED], "The update's signature does not match the downloaded file.", 'signature'],
    ['part-way, and no room to write', [started(1000), progress(10)], 'Tessel could not write the update into its folder to install it (No space left on device).', 'install'],
    ['finished, then something else', [started(10), progress(10), FINISHED], 'The disk went away', 'unknown'],
  ])('a download that fails when %s', async (_name, events, text, kind) => {
    await checkForUpdate();
    shell.nextDownload = { events, fail: text, hold: null };
    const failed = await downloadUpdate();
    expect(failed.phase).toBe('failed');
    expect(failed.failure).toBe(kind);
    expect(failed.error).toBe(text);
    expect(localStorage.getItem('tessel-update-installed')).toBeNull();
  });

  it('lets only one operation run at a time', async () => {
    await checkForUpdate();
    let release!: () => void;
    shell.nextDownload.hold = new Promise((r) => (release = r));
    const download = downloadUpdate();
    expect(getUpdateState().phase).toBe('downloading');
    expect(await checkForUpdate(false)).toBe(getUpdateState());
    expect(await downloadUpdate()).toBe(getUpdateState());
    release();
    expect((await download).phase).toBe('ready');
    expect(shell.checks).toHaveLength(1);
  });

  it('closes the earlier update when it checks again', async () => {
    await checkForUpdate();
    await checkForUpdate();
    expect(shell.closed).toBe(1);
  });

  it('fails as unsupported outside the desktop app', async () => {
    shell.desktop = false;
    expect(await checkForUpdate()).toMatchObject({ phase: 'failed', failure: 'unsupported', error: null, manual: true });
    expect(shell.checks).toHaveLength(0);
  });

  it('turns a refused restart into an install failure', async () => {
    await checkForUpdate();
    await downloadUpdate();
    shell.restartFails = 'Tessel can\u2019t restart itself from here.';
    expect(await restartToUpdate()).toMatchObject({ phase: 'failed', failure: 'install' });
  });
});

describe('noticing an update', () => {
  it('notices nothing on the very first start, and remembers the version', async () => {
    await noticeUpdate();
    expect(localStorage.getItem('tessel-update-seen')).toBe('0.6.0');
    expect(getUpdateState().updated).toBeNull();
  });

  it('says once that Tessel was updated, with the installed notes', async () => {
    localStorage.setItem('tessel-update-seen', '0.6.0');
    localStorage.setItem('tessel-update-installed', JSON.stringify({ version: '0.7.0', notes: 'Faster sync.' }));
    shell.version = '0.7.0';
    await noticeUpdate();
    expect(getUpdateState().updated).toEqual({ version: '0.7.0', notes: 'Faster sync.' });
    expect(localStorage.getItem('tessel-update-installed')).toBeNull();
    expect(localStorage.getItem('tessel-update-seen')).toBe('0.7.0');

    resetUpdateFlow(); // the next start
    await noticeUpdate();
    expect(getUpdateState().updated).toBeNull();
  });

  it.each([
    ['for another version', JSON.stringify({ version: '0.6.5', notes: 'old' })],
    ['not JSON', '{'],
    ['without a version', JSON.stringify({ notes: 'x' })],
    ['with notes that are not text', JSON.stringify({ version: '0.7.0', notes: 5 })],
  ])('takes no notes from a record %s', async (_name, record) => {
    localStorage.setItem('tessel-update-seen', '0.6.0');
    localStorage.setItem('tessel-update-installed', record);
    shell.version = '0.7.0';
    await noticeUpdate();
    expect(getUpdateState().updated).toEqual({ version: '0.7.0', notes: null });
  });

  it('tries again on the next mount when the version cannot be read', async () => {
    localStorage.setItem('tessel-update-seen', '0.6.0');
    shell.version = new Error('bridge down');
    await noticeUpdate();
    expect(localStorage.getItem('tessel-update-seen')).toBe('0.6.0');
    shell.version = '0.7.0';
    await noticeUpdate();
    expect(getUpdateState().updated?.version).toBe('0.7.0');
  });
});

describe('banner', () => {
  it('checks by itself four seconds after it mounts, once', async () => {
    vi.useFakeTimers();
    const first = render(<UpdateBanner />);
    render(<UpdateBanner />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3_999);
    });
    expect(shell.checks).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(shell.checks).toEqual([{ timeout: 10_000 }]);
    expect(screen.getAllByRole('note')[0]).toHaveTextContent('Tessel 0.7.0 is available');
    first.unmount();
  });

  it('walks from available through downloading to ready, and a dismissal lasts until the key moves on', async () => {
    let release!: () => void;
    shell.nextDownload = { events: [started(4_000_000), progress(1_000_000)], fail: null, hold: new Promise((r) => (release = r)) };
    render(<UpdateBanner />);
    await act(async () => {
      await checkForUpdate(false);
    });
    const note = screen.getByRole('note');
    expect(note).toHaveTextContent('Tessel 0.7.0 is available');
    expect(note).toHaveTextContent('Faster sync.');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    });
    expect(screen.queryByRole('note')).toBeNull();

    let download!: Promise<unknown>;
    await act(async () => {
      download = downloadUpdate();
    });
    expect(screen.queryByRole('note')).toBeNull(); // still the dismissed pending key
    await act(async () => {
      release();
      await download;
    });
    expect(screen.getByRole('note')).toHaveTextContent('Tessel 0.7.0 is installed');
    expect(screen.getByRole('note')).toHaveTextContent('Restart Tessel to start using it. Your keys and your notes folder are untouched.');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Restart to update' }));
    });
    expect(shell.invoked).toEqual(['update_restart']);
  });

  it('shows the progress as a meter when the size is known, and as a line when not', async () => {
    let release!: () => void;
    shell.nextDownload = { events: [started(4_000_000), progress(1_000_000)], fail: null, hold: new Promise((r) => (release = r)) };
    const sized = render(<UpdateBanner />);
    await act(async () => {
      await checkForUpdate(false);
      void downloadUpdate();
    });
    expect(screen.getByRole('note')).toHaveTextContent('Downloading Tessel 0.7.0');
    const meter = screen.getByRole('meter', { name: 'Downloading, 25%' });
    expect(meter).toHaveAttribute('aria-valuenow', '25');
    expect(meter).toHaveAttribute('aria-valuetext', '25%, 977 KB of 3.8 MB');
    expect(screen.getByTestId('update-progress-indicator').style.width).toBe('25%');
    await act(async () => {
      release();
    });
    sized.unmount();

    resetUpdateFlow();
    render(<UpdateBanner />);
    shell.nextDownload = { events: [started(undefined), progress(3000)], fail: null, hold: new Promise(() => {}) };
    await act(async () => {
      await checkForUpdate(false);
      void downloadUpdate();
    });
    expect(screen.queryByRole('meter')).toBeNull();
    expect(screen.getByRole('note')).toHaveTextContent('Downloading, 3 KB');
  });

  it('raises the alarm on a signature failure and offers only a new check', async () => {
    shell.nextDownload = { events: [started(10), progress(10), FINISHED], fail: "The update's signature does not match the downloaded file.", hold: null };
    render(<UpdateBanner />);
    await act(async () => {
      await checkForUpdate(false);
      await downloadUpdate();
    });
    const alert = screen.getByRole('alert');
    expect(alert).toHaveTextContent('That update was not signed by Tessel');
    expect(alert).toHaveTextContent('the app on your computer is untouched');
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    shell.nextCheck = null;
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Check again' }));
    });
    expect(getUpdateState().phase).toBe('up-to-date');
  });

  it('offers Try again only while the update is still held', async () => {
    shell.nextDownload = { events: [started(100), progress(10)], fail: 'connection reset', hold: null };
    render(<UpdateBanner />);
    await act(async () => {
      await checkForUpdate(false);
      await downloadUpdate();
    });
    expect(screen.getByRole('note')).toHaveTextContent('The download stopped partway');
    expect(screen.getByRole('button', { name: 'Try again' })).toBeInTheDocument();

    // A manual check that fails lets go of the held update but keeps the release.
    shell.nextCheck = { fail: 'Could not fetch the update manifest: timed out.' };
    await act(async () => {
      await checkForUpdate(true);
    });
    expect(getUpdateState()).toMatchObject({ phase: 'failed', failure: 'unreachable' });
    expect(getUpdateState().release?.version).toBe('0.7.0');
    expect(downloadPossible()).toBe(false);
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Check again' })).toBeInTheDocument();
  });

  it('says once after an update that it took effect', async () => {
    localStorage.setItem('tessel-update-seen', '0.6.0');
    shell.version = '0.7.0';
    render(<UpdateBanner />);
    await act(async () => {
      await noticeUpdate();
    });
    expect(screen.getByRole('note')).toHaveTextContent('Tessel updated to 0.7.0');
    expect(screen.getByRole('note')).toHaveTextContent('Your keys, your notes and your folder are where you left them.');
    await act(async () => {
      await dismissUpdate();
    });
    expect(screen.queryByRole('note')).toBeNull();
  });
});

describe('Updates card', () => {
  it('names the running version, the status and what can be done next', async () => {
    render(<UpdatesCard />);
    expect(await screen.findByText(/Tessel 0\.6\.0 is running on this computer\./)).toBeInTheDocument();
    expect(screen.getByText('Not checked yet')).toBeInTheDocument();
    expect(screen.getByText('What happens when a signature does not match').closest('details')).not.toHaveAttribute('open');

    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    });
    expect(shell.checks).toEqual([{ timeout: 20_000 }]);
    expect(screen.getByText('Version 0.7.0 available')).toBeInTheDocument();
    expect(screen.getByText('Release notes')).toBeInTheDocument();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Download and install' }));
    });
    expect(screen.getByText('Ready to restart')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Check for updates' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Restart to update' })).toBeInTheDocument();
  });

  it('shows a failed automatic check that the banner keeps quiet about', async () => {
    shell.nextCheck = { fail: 'The update manifest could not be parsed as JSON.' };
    render(
      <>
        <UpdateBanner />
        <UpdatesCard />
      </>,
    );
    await act(async () => {
      await checkForUpdate(false);
    });
    expect(screen.getByText('Check failed')).toBeInTheDocument();
    expect(screen.getByRole('note')).toHaveTextContent('The update server answered with something Tessel could not read');
    expect(screen.getAllByRole('note')).toHaveLength(1); // the card's, not a banner
  });

  it('is not there outside the desktop app', () => {
    shell.desktop = false;
    const { container } = render(<UpdatesCard />);
    expect(container).toBeEmptyDOMElement();
  });
});
