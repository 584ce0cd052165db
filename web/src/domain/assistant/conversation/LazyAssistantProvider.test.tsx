import { afterEach, describe, expect, it } from 'vitest';
import { act, render, screen, waitFor } from '@testing-library/react';
import { Suspense, useEffect, type ReactNode } from 'react';
import { StudyDataProvider } from '@/domain/study';
import { holdStartupWork, releaseStartupWork } from '@/ui/firstFrame';
import { LazyAssistantProvider } from './LazyAssistantProvider';
import { useAssistant } from './context';
import { liveConversation } from './live';

function Reader() {
  const assistant = useAssistant();
  return <p>mode {assistant.mode}</p>;
}

function Workspace({ children, mounts }: { children?: ReactNode; mounts: { count: number } }) {
  return (
    <StudyDataProvider>
      <LazyAssistantProvider>
        <Frame mounts={mounts} />
        {children}
      </LazyAssistantProvider>
    </StudyDataProvider>
  );
}

function Frame({ mounts }: { mounts: { count: number } }) {
  useEffect(() => {
    mounts.count += 1;
  }, [mounts]);
  return <p>frame</p>;
}

describe('the workspace root conversation provider', () => {
  afterEach(() => releaseStartupWork());

  it('draws the first frame without the engine, then runs it without mounting the tree again', async () => {
    holdStartupWork();
    const mounts = { count: 0 };
    let live = false;
    void liveConversation().then(() => (live = true));
    render(<Workspace mounts={mounts} />);
    expect(screen.getByText('frame')).toBeInTheDocument();
    // Held start-up work: nothing asked for the conversation, so it is not there yet.
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(live).toBe(false);
    act(() => releaseStartupWork());
    await waitFor(() => expect(live).toBe(true), { timeout: 10_000 });
    expect(mounts.count).toBe(1);
  });

  it('loads the engine at once for a component that reads the conversation before the first frame', async () => {
    holdStartupWork();
    const mounts = { count: 0 };
    render(
      <Workspace mounts={mounts}>
        <Suspense fallback={<p>waiting</p>}>
          <Reader />
        </Suspense>
      </Workspace>,
    );
    expect(screen.getByText('frame')).toBeInTheDocument();
    expect(await screen.findByText(/^mode /, {}, { timeout: 10_000 })).toBeInTheDocument();
    expect(mounts.count).toBe(1);
  });
});
