import { beforeEach, describe, expect, it } from 'vitest';
import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { FEATURES, RegistryProvider } from '@/app/router/registry';
import { TabsProvider } from './TabsProvider';
import { TabStrip, tabKeyTarget } from './TabStrip';
import { TABS_KEY } from './tabs';

const PATHS = ['/today', '/units', '/revise', '/brain'];

function start(active = 1) {
  localStorage.setItem(TABS_KEY, JSON.stringify({ tabs: PATHS.map((path, i) => ({ id: `t${i}`, path })), activeId: `t${active}` }));
  const router = createMemoryRouter(
    [{ path: '*', element: <RegistryProvider value={FEATURES}><TabsProvider><TabStrip /></TabsProvider></RegistryProvider> }],
    { initialEntries: [PATHS[active]] },
  );
  render(<RouterProvider router={router} />);
  return router;
}

const tabNames = () => screen.queryAllByRole('tab').map((t) => (t.getAttribute('aria-selected') === 'true' ? '*' : '') + t.textContent);
const focused = () => (document.activeElement as HTMLElement | null)?.textContent ?? '';

describe('tab keys', () => {
  it.each([
    ['ArrowRight', 1, 2],
    ['ArrowRight', 3, 0],
    ['ArrowLeft', 0, 3],
    ['Home', 2, 0],
    ['End', 1, 3],
    ['ArrowDown', 1, null],
    ['a', 1, null],
  ])('%s from tab %i of four goes to %s', (key, at, to) => {
    expect(tabKeyTarget(key, at, 4)).toBe(to);
  });
});

describe('tab strip', () => {
  beforeEach(() => localStorage.clear());

  it('holds only tabs in its tablist, with one focus stop and New tab beside it', () => {
    start();
    const list = screen.getByRole('tablist', { name: 'Open pages' });
    expect(within(list).getAllByRole('tab')).toHaveLength(4);
    // No control inside the list or inside a tab: the close mark is hidden and not focusable.
    expect(within(list).queryAllByRole('button')).toHaveLength(0);
    expect(list.querySelectorAll('button, a[href], input, [tabindex="0"]')).toHaveLength(1);
    expect(list.contains(screen.getByRole('button', { name: 'New tab' }))).toBe(false);
    expect(screen.getAllByRole('tab').map((t) => t.tabIndex)).toEqual([-1, 0, -1, -1]);
    expect(screen.getAllByRole('tab').every((t) => t.getAttribute('aria-keyshortcuts') === 'Delete')).toBe(true);
  });

  it('moves focus and selection with the arrow keys, Home and End, following the page', async () => {
    const user = userEvent.setup();
    const router = start();
    await act(async () => screen.getAllByRole('tab')[1].focus());
    const walk: Array<[string, string, string]> = [
      ['{ArrowRight}', 'Revise', '/revise'],
      ['{ArrowRight}', 'Brain', '/brain'],
      ['{ArrowRight}', 'Today', '/today'],
      ['{ArrowLeft}', 'Brain', '/brain'],
      ['{Home}', 'Today', '/today'],
      ['{End}', 'Brain', '/brain'],
    ];
    for (const [key, title, path] of walk) {
      await user.keyboard(key);
      expect([focused(), router.state.location.pathname], key).toEqual([title, path]);
      expect(tabNames().find((n) => n.startsWith('*'))).toBe(`*${title}`);
      expect(screen.getAllByRole('tab').filter((t) => t.tabIndex === 0).map((t) => t.textContent)).toEqual([title]);
    }
  });

  it('closes the focused tab with Delete and gives the focus to the tab that becomes active', async () => {
    const user = userEvent.setup();
    const router = start(1);
    await act(async () => screen.getAllByRole('tab')[1].focus());
    await user.keyboard('{Delete}');
    expect(tabNames()).toEqual(['Today', '*Revise', 'Brain']);
    expect([focused(), router.state.location.pathname]).toEqual(['Revise', '/revise']);
    await user.keyboard('{End}{Delete}');
    expect(tabNames()).toEqual(['Today', '*Revise']);
    expect(focused()).toBe('Revise');
    // The last close leaves one tab: the list empties and the focus goes to New tab.
    await user.keyboard('{Delete}');
    expect(screen.getByRole('tablist', { hidden: true })).not.toBeVisible();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'New tab' }));
    expect(screen.getByRole('button', { name: 'New tab' }).title).toBe('Open a second tab');
  });

  it('leaves shortcuts with Ctrl or Alt to the shell, and closes with the pointer through the mark', async () => {
    const user = userEvent.setup();
    const router = start(1);
    await act(async () => screen.getAllByRole('tab')[1].focus());
    await user.keyboard('{Control>}{ArrowRight}{/Control}{Alt>}{Delete}{/Alt}');
    expect([tabNames(), router.state.location.pathname]).toEqual([['Today', '*Units', 'Revise', 'Brain'], '/units']);
    const mark = screen.getAllByRole('tab')[0].querySelector<HTMLElement>('[data-tab-close]');
    expect(mark?.getAttribute('aria-hidden')).toBe('true');
    expect(mark?.title).toBe('Close Today');
    await user.click(mark as HTMLElement);
    expect(tabNames()).toEqual(['*Units', 'Revise', 'Brain']);
  });
});
