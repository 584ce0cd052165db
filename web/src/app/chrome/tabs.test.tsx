import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { closeTab, moveTab, newTabId, openTab, parseStoredTabs, tabTitle, TABS_KEY, type TabsState } from './tabs';
import { TabsProvider, useTabs } from './TabsProvider';
import { connectionLine, timeSince } from './connectionStatus';

const three: TabsState = {
  tabs: [
    { id: 'a', path: '/today' },
    { id: 'b', path: '/units' },
    { id: 'c', path: '/revise' },
  ],
  activeId: 'b',
};

describe('tab titles', () => {
  it.each([
    ['/units/abcd1234/weeks/3', 'ABCD1234 Week 3'],
    ['/units/ABCD1234/weeks', 'ABCD1234 Weeks'],
    ['/units/ABCD1234/weeks/x', 'ABCD1234 Weeks'],
    ['/units/ABCD1234/file?path=a.pdf', 'ABCD1234 Files'],
    ['/units/ABCD1234/assessments/7', 'ABCD1234 Assessments'],
    ['/units/ABCD1234/', 'ABCD1234'],
    ['/units/ABCD1234/other', 'ABCD1234'],
    ['/units', 'Units'],
    ['/settings/general', 'Settings'],
    ['/pim?project=x', 'Pim'],
    ['/deadlines?id=1', 'Deadlines'],
    ['/privacy', 'Privacy and data'],
    ['/no/such', 'No'],
    ['/', 'Tessel'],
  ])('%s reads %s', (path, title) => {
    expect(tabTitle(path)).toBe(title);
  });
});

describe('tab rules', () => {
  it('closing the active middle tab activates the one to its right', () => {
    expect(closeTab(three, 'b')).toEqual({ tabs: [three.tabs[0], three.tabs[2]], activeId: 'c' });
  });

  it('closing the active last tab activates the new last one', () => {
    expect(closeTab({ ...three, activeId: 'c' }, 'c').activeId).toBe('b');
  });

  it('closing an inactive tab keeps the active one; one tab or an unknown id changes nothing', () => {
    expect(closeTab(three, 'a').activeId).toBe('b');
    const one = { tabs: [three.tabs[0]], activeId: 'a' };
    expect(closeTab(one, 'a')).toBe(one);
    expect(closeTab(three, 'zz')).toBe(three);
  });

  it('opens right after the active tab, or in the background', () => {
    expect(openTab(three, { id: 'n', path: '/x' }).tabs.map((t) => t.id)).toEqual(['a', 'b', 'n', 'c']);
    expect(openTab(three, { id: 'n', path: '/x' }, true).activeId).toBe('b');
    expect(openTab({ ...three, activeId: 'gone' }, { id: 'n', path: '/x' }).tabs.map((t) => t.id)).toEqual(['a', 'b', 'c', 'n']);
  });

  it('moves within the ends and keeps the active tab', () => {
    expect(moveTab(three, 'a', 99).tabs.map((t) => t.id)).toEqual(['b', 'c', 'a']);
    expect(moveTab(three, 'c', -5).tabs.map((t) => t.id)).toEqual(['c', 'a', 'b']);
    expect(moveTab(three, 'b', 1)).toBe(three);
  });

  it('makes ids of the time in base 36 and five random characters', () => {
    expect(newTabId(36 ** 3, () => 0.5)).toBe('tab:1000iiiii');
  });
});

describe('stored tabs', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{'],
    ['tabs not a list', '{"tabs":{},"activeId":"a"}'],
    ['empty list', '{"tabs":[],"activeId":"a"}'],
    ['no usable entry', '{"tabs":[{"id":1,"path":"/x"},{"id":"a"}]}'],
  ])('%s counts as nothing stored', (_name, raw) => {
    expect(parseStoredTabs(raw)).toBeNull();
  });

  it('maps old paths, drops bad entries and falls back to the first tab', () => {
    const raw = JSON.stringify({ tabs: [{ id: 'x', path: 3 }, { id: 'a', path: '/assignments' }, { id: 'b', path: '/units' }], activeId: 'gone' });
    expect(parseStoredTabs(raw)).toEqual({ tabs: [{ id: 'a', path: '/deadlines' }, { id: 'b', path: '/units' }], activeId: 'a' });
  });
});

describe('TabsProvider', () => {
  beforeEach(() => localStorage.clear());

  function Strip() {
    const { tabs, activeId, open, close, select } = useTabs();
    return (
      <div>
        <p data-testid="tabs">{tabs.map((t) => `${t.id === activeId ? '*' : ''}${t.path}`).join(' ')}</p>
        <button onClick={() => open('/units/ABCD1234')}>open</button>
        <button onClick={() => close(activeId)}>close</button>
        <button onClick={() => select(tabs[0].id)}>first</button>
      </div>
    );
  }

  function start(path: string) {
    const router = createMemoryRouter([{ path: '*', element: <TabsProvider><Strip /></TabsProvider> }], { initialEntries: [path] });
    render(<RouterProvider router={router} />);
    return router;
  }

  it('restores stored tabs, reopens the active one and saves every change', async () => {
    localStorage.setItem(TABS_KEY, JSON.stringify({ tabs: [{ id: 'a', path: '/today' }, { id: 'b', path: '/assignments' }], activeId: 'b' }));
    const router = start('/today');
    expect(router.state.location.pathname).toBe('/deadlines');
    expect(screen.getByTestId('tabs').textContent).toBe('/today */deadlines');
    await act(async () => screen.getByText('open').click());
    expect(router.state.location.pathname).toBe('/units/ABCD1234');
    expect(screen.getByTestId('tabs').textContent).toBe('/today /deadlines */units/ABCD1234');
    await act(async () => screen.getByText('close').click());
    expect(router.state.location.pathname).toBe('/deadlines');
    await act(async () => screen.getByText('first').click());
    await act(async () => router.navigate('/calendar'));
    expect(JSON.parse(localStorage.getItem(TABS_KEY) ?? '{}')).toEqual({
      tabs: [{ id: 'a', path: '/calendar' }, { id: 'b', path: '/deadlines' }],
      activeId: 'a',
    });
  });

  it('fails outside the provider', () => {
    expect(() => render(<Strip />)).toThrow('useTabs must be used inside TabsProvider');
  });
});

describe('connection status', () => {
  const now = new Date('2026-03-11T10:00:00Z');
  const base = { state: 'live' as const, timetableError: null, feedError: null, aiKeyStored: false, keyRejected: false, syncedAt: null };
  it.each([
    [{ state: 'error' as const, keyRejected: true }, 'Needs attention', 'Canvas and AI need attention. Open Connections to fix it.'],
    [{ timetableError: 'x', feedError: 'y', state: 'error' as const }, 'Needs attention', 'Canvas, Timetable and Calendar feed need attention. Open Connections to fix it.'],
    [{ feedError: 'y' }, 'Needs attention', 'Calendar feed needs attention. Open Connections to fix it.'],
    [{ state: 'syncing' as const }, 'Syncing', undefined],
    [{}, 'Connected', undefined],
    [{ syncedAt: new Date(now.getTime() - 90 * 60_000).toISOString() }, 'Synced 1 h ago', undefined],
    [{ state: 'empty' as const }, 'Not connected', undefined],
  ])('%j', (overrides, text, title) => {
    const line = connectionLine({ ...base, ...overrides }, now);
    expect([line.text, line.title]).toEqual([text, title]);
  });

  it.each([
    [0.5, 'just now'],
    [59, '59 min ago'],
    [90, '1 h ago'],
    [30 * 60, 'yesterday'],
    [50 * 60, '2 days ago'],
  ])('%s minutes ago reads %s', (minutes, text) => {
    expect(timeSince(new Date(now.getTime() - minutes * 60_000), now)).toBe(text);
  });
});
