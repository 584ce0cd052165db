import { act, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { getIndex, listNotes, markStale, summary } from '@/domain/notes';
import { AWAY_LOOK_MS, FRESH_MS } from '@/domain/notes/vaultIndex';
import { setNotesEnv } from '@/domain/notes/env';
import { StudyDataProvider, setStudyEnv, useNotesRecount, useStudyData, type StudyData } from '.';

let latest: StudyData;
function Probe() {
  latest = useStudyData();
  return null;
}

/** The desktop app's study store, its status reading the notes folder's summary. */
function desktopStudy(): void {
  setStudyEnv({
    isDesktop: () => true,
    readStatus: async () => ({ canvas: false, anthropic: false, models: { quick: 'q', deep: 'd' }, model: 'q', vault: await summary(), aiRoute: 'key' }) as never,
    snapshot: () => new Promise(() => {}),
    now: () => Date.now(),
  });
}

afterEach(() => {
  setStudyEnv(null);
  setNotesEnv(null);
});

it('keeps the note count read at start-up current as the folder gains notes', async () => {
  const env = installTestEnv();
  env.files.put(`${ROOT}/One.md`, '# One\n');
  desktopStudy();
  render(<StudyDataProvider><Probe /></StudyDataProvider>);
  await waitFor(() => expect(latest.live.vault?.notes).toBe(1));
  for (const name of ['Two', 'Three', 'Four']) env.files.put(`${ROOT}/${name}.md`, `# ${name}\n`);
  // Brain, search or the chat read the folder again; nothing reads the status again.
  markStale();
  await act(async () => {
    await getIndex();
  });
  expect(latest.live.vault?.notes).toBe(4);
});

describe('a count on screen outside Brain', () => {
  let visibility: DocumentVisibilityState = 'visible';
  afterEach(() => {
    vi.useRealTimers();
    visibility = 'visible';
    Reflect.deleteProperty(document, 'visibilityState');
  });

  function setVisibility(state: DocumentVisibilityState): void {
    visibility = state;
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    document.dispatchEvent(new Event('visibilitychange'));
  }

  /** The folders the count lists from here on. */
  function listings(env: TestEnv): string[] {
    const listed: string[] = [];
    const readDir = env.files.readDir.bind(env.files);
    env.files.readDir = async (path) => {
      listed.push(path);
      return readDir(path);
    };
    return listed;
  }

  function Shown() {
    latest = useStudyData();
    useNotesRecount(!!latest.live.vault);
    return null;
  }

  async function start(setUp: (env: TestEnv) => void) {
    vi.useFakeTimers({ toFake: ['Date', 'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const env = installTestEnv();
    env.now = () => Date.now();
    env.files.scope = [ROOT];
    setUp(env);
    desktopStudy();
    render(<StudyDataProvider><Shown /></StudyDataProvider>);
    await act(() => vi.advanceTimersByTimeAsync(100));
    return env;
  }

  /** Brain's count, its reads let through the fake clock. */
  async function brainLists(): Promise<number> {
    const listing = listNotes();
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    return (await listing).notes.length;
  }

  it.each([
    ['told by the folder\'s feed', true],
    ['without a feed', false],
  ])('follows notes written from outside within the index freshness, also just after Brain built it (%s)', async (_, feeds) => {
    const env = await start((e) => {
      e.files.feeds = feeds;
      for (let i = 0; i < 10; i += 1) e.files.put(`${ROOT}/Note ${i}.md`, `# ${i}\n`);
    });
    expect(latest.live.vault?.notes).toBe(10);
    // Brain opens a while later: its index is fresh for FRESH_MS and answers every count meanwhile.
    await act(() => vi.advanceTimersByTimeAsync(5_000));
    expect(await brainLists()).toBe(10);
    for (const name of ['x', 'y', 'z']) env.files.put(`${ROOT}/${name}.md`, `# ${name}\n`);
    await act(() => vi.advanceTimersByTimeAsync(FRESH_MS));
    expect(latest.live.vault?.notes).toBe(13);
    // Brain, opened now, agrees.
    expect(await brainLists()).toBe(13);
  });

  it('never counts a dangling link, before or after Brain', async () => {
    await start((e) => {
      e.files.put(`${ROOT}/A.md`, '# A\n');
      e.files.symlink(`${ROOT}/broken.md`, `${ROOT}/gone.md`);
    });
    expect(latest.live.vault?.notes).toBe(1);
    expect(await brainLists()).toBe(1);
    for (const wait of [1_000, FRESH_MS, FRESH_MS]) {
      await act(() => vi.advanceTimersByTimeAsync(wait));
      expect(latest.live.vault?.notes).toBe(1);
    }
  });

  it('counts again when the feed tells of a change, listing only that folder, and lists nothing over an idle minute', async () => {
    const env = await start((e) => {
      for (let i = 0; i < 10; i += 1) e.files.put(`${ROOT}/Unit/Note ${i}.md`, `# ${i}\n`);
    });
    expect(latest.live.vault?.notes).toBe(10);
    const listed = listings(env);
    // Nothing changed: nothing is counted, not even the folder looked up.
    const looks = env.files.stats;
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(listed).toEqual([]);
    expect(env.files.stats).toBe(looks);
    env.files.put(`${ROOT}/Unit/New.md`, '# New\n');
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(latest.live.vault?.notes).toBe(11);
    expect(listed).toEqual([`${ROOT}/Unit`]);
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(listed).toEqual([`${ROOT}/Unit`]);
  });

  /**
   * How the folder moves under a count on screen; each writes one note from
   * outside (the row's moment) and gives the count then due, and how soon it
   * must show: a folder that was away is looked for again well inside 15 s.
   */
  const MOVED = `${ROOT} (moved)`;
  const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
  const outside = (env: TestEnv) => env.files.put(`${ROOT}/Unit/Outside.md`, '# Outside\n');
  it.each<[string, (env: TestEnv) => Promise<{ due: number; within?: number }>]>([
    [
      'renamed away for 5 s and back',
      async (env) => {
        env.files.move(ROOT, MOVED);
        await tick(5_000);
        env.files.move(MOVED, ROOT);
        outside(env);
        return { due: 11, within: AWAY_LOOK_MS + 1_000 };
      },
    ],
    [
      'deleted and made again',
      async (env) => {
        env.files.removeFolder(ROOT);
        await tick(2_000);
        env.files.dir(`${ROOT}/Unit`);
        outside(env);
        return { due: 1, within: AWAY_LOOK_MS + 1_000 };
      },
    ],
    [
      'written to while Brain builds its index',
      async (env) => {
        env.files.readDelayMs = 2_000;
        const built = getIndex();
        await tick(500);
        outside(env);
        await tick(2_000);
        await built;
        env.files.readDelayMs = 0;
        return { due: 11 };
      },
    ],
    [
      'refused a new feed for a moment',
      async (env) => {
        env.files.feeds = false;
        env.files.endFeeds();
        await tick(1_000);
        env.files.feeds = true;
        outside(env);
        return { due: 11 };
      },
    ],
    [
      'failing to answer a take',
      async (env) => {
        env.files.failingTakes = true;
        outside(env);
        await tick(1_000);
        env.files.failingTakes = false;
        return { due: 11 };
      },
    ],
  ])('follows the folder %s: the note shows within 15 s, Brain agrees, and one feed follows it again', async (_, move) => {
    const env = await start((e) => {
      for (let i = 0; i < 10; i += 1) e.files.put(`${ROOT}/Unit/Note ${i}.md`, `# ${i}\n`);
    });
    expect(latest.live.vault?.notes).toBe(10);
    const { due, within = FRESH_MS } = await move(env);
    await tick(within);
    expect(latest.live.vault?.notes).toBe(due);
    expect(await brainLists()).toBe(due);
    // Back on a feed: the one feed of the folder, and nothing listed while nothing changes.
    await tick(2 * FRESH_MS);
    expect(env.files.running).toHaveLength(1);
    const listed = listings(env);
    await tick(60_000);
    expect(listed).toEqual([]);
    env.files.put(`${ROOT}/Unit/Later.md`, '# Later\n');
    await tick(1_000);
    expect(latest.live.vault?.notes).toBe(due + 1);
  });

  it.each([
    ['told by the folder\'s feed', true],
    ['without a feed', false],
  ])('counts nothing while the window is hidden, and counts at once when it is shown again (%s)', async (_, feeds) => {
    const env = await start((e) => {
      e.files.feeds = feeds;
      e.files.put(`${ROOT}/One.md`, '# One\n');
    });
    expect(latest.live.vault?.notes).toBe(1);
    setVisibility('hidden');
    const listed = listings(env);
    env.files.put(`${ROOT}/Two.md`, '# Two\n');
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(latest.live.vault?.notes).toBe(1);
    expect(listed).toEqual([]);
    setVisibility('visible');
    await act(() => vi.advanceTimersByTimeAsync(1_000));
    expect(latest.live.vault?.notes).toBe(2);
  });
});
