import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen, act } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Guard, guardComponent, guardReason, pageReload } from './Guard';
import { GUARDED_REGISTRY, WorkspaceRoot } from '@/app/workspace/WorkspaceRoot';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  // jsdom has no scrolling; the shell scrolls to the top on every page change.
  window.scrollTo = () => {};
});
afterEach(() => {
  consoleError.mockRestore();
});

function Boom({ message }: { message: unknown }): never {
  throw message;
}

describe('guard reason', () => {
  it.each([
    ['plain text with a break and double spaces', 'broken\n  here', 'broken here'],
    ['an error object', new Error('  bad  state '), 'bad state'],
    ['null', null, 'No reason was reported.'],
    ['undefined', undefined, 'No reason was reported.'],
    ['blank text', '   ', 'No reason was reported.'],
    ['250 characters', 'x'.repeat(250), `${'x'.repeat(199)}…`],
    ['cut at a space', `${'y'.repeat(198)} ${'z'.repeat(50)}`, `${'y'.repeat(198)}…`],
  ])('%s', (_name, value, reason) => {
    expect(guardReason(value)).toBe(reason);
  });
});

describe('Guard', () => {
  it('offers one retry, then a reload, and logs each catch', async () => {
    const reload = vi.spyOn(pageReload, 'run').mockImplementation(() => {});
    render(
      <Guard label="Deadlines">
        <Boom message={null} />
      </Guard>,
    );
    const card = screen.getByRole('alert');
    expect(card).toHaveTextContent('Deadlines could not be shown');
    expect(card).toHaveTextContent('No reason was reported. The rest of the app is still working.');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByRole('alert')).toHaveTextContent('No reason was reported. It failed again after a retry, so reload the app.');
    await userEvent.click(screen.getByRole('button', { name: 'Reload' }));
    expect(reload).toHaveBeenCalledOnce();
    expect(consoleError.mock.calls.some((c: unknown[]) => c[0] === '[Tessel] Deadlines threw during render')).toBe(true);
  });

  it('mounts the children afresh on retry', async () => {
    let fail = true;
    let mounts = 0;
    function Flaky() {
      mounts += 1;
      if (fail) throw new Error('not yet');
      return <p>fine now</p>;
    }
    render(
      <Guard label="Flaky">
        <Flaky />
      </Guard>,
    );
    fail = false;
    const before = mounts;
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.getByText('fine now')).toBeInTheDocument();
    expect(mounts).toBeGreaterThan(before);
  });

  it('names the guarded component', () => {
    function Card() {
      return null;
    }
    expect(guardComponent(Card, 'Deadlines').displayName).toBe('Guarded(Card)');
    expect(guardComponent(() => null, 'Deadlines').displayName).toBe('Guarded(Deadlines)');
  });
});

describe('a page that throws inside the workspace', () => {
  const original = GUARDED_REGISTRY.find((f) => f.id === 'calendar')!.routes[0];

  beforeEach(() => {
    localStorage.clear();
    window.location.hash = '#/calendar';
  });

  // Pages load lazily and the first import of one is transformed on demand,
  // which takes seconds on a busy machine: the waits allow for that.
  const LOAD = { timeout: 15_000 };

  it('shows its card while the sidebar, title bar and other pages keep working', async () => {
    // Swap the calendar page for one that always throws, keeping its guard.
    const calendar = GUARDED_REGISTRY.find((f) => f.id === 'calendar')!;
    const guardEl = original.element as React.ReactElement<{ children: React.ReactNode }>;
    calendar.routes[0] = {
      path: '/calendar',
      element: { ...guardEl, props: { ...guardEl.props, children: <Boom message="The calendar fell over" /> } },
    };
    try {
      render(<WorkspaceRoot />);
      const alert = await screen.findByRole('alert', {}, LOAD);
      expect(alert).toHaveTextContent('Calendar could not be shown');
      expect(alert).toHaveTextContent('The calendar fell over The rest of the app is still working.');
      // The title bar stands: with one tab its list is empty and hidden, "New tab" beside it.
      expect(screen.getByRole('button', { name: 'New tab' })).toBeInTheDocument();
      await userEvent.click(screen.getByRole('link', { name: 'Deadlines' }));
      expect(await screen.findByRole('heading', { name: 'Deadlines' }, LOAD)).toBeInTheDocument();
      expect(screen.queryByRole('alert')).toBeNull();
      await act(async () => {
        window.location.hash = '#/calendar';
      });
      // Coming back shows the failed page afresh: the first card, not the reload one.
      expect(await screen.findByRole('button', { name: 'Try again' }, LOAD)).toBeInTheDocument();
    } finally {
      calendar.routes[0] = original;
    }
  }, 60_000);
});
