import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { accentVars, applyAccent, ACCENT_VARIABLES, mix } from './accent';
import { bandFor } from './band';
import { ThemeProvider, useTheme } from './ThemeProvider';
import { resetThemeStoreForTests, THEME_EVENT, THEME_LS_KEY } from './themeStore';

describe('accents', () => {
  it.each([
    ['teal', 'light', { '--action': '#0F5D55', '--action-hover': '#0B443E', '--action-pressed': '#0A3C36', '--action-tint': '#DDE8E7', '--action-tint-solid': '#DDE8E7', '--action-text': '#0F5D55', '--action-edge': 'transparent', '--focus-ring': '#0F5D55' }],
    ['teal', 'dark', { '--action': '#23766B', '--action-hover': '#358177', '--action-pressed': '#1D6158', '--action-tint': '#253E3B', '--action-tint-solid': '#253E3B', '--action-text': '#86B4AE', '--action-edge': '#86B4AE', '--focus-ring': '#86B4AE' }],
    ['navy', 'light', {}],
    ['navy', 'dark', {}],
    ['sepia', 'light', {}],
  ] as const)('%s in %s mode', (accent, mode, vars) => {
    expect(accentVars(accent, mode)).toEqual(vars);
  });

  it('mixes per channel, clamped and rounded half up', () => {
    expect(mix('#000000', '#FFFFFF', 0.5)).toBe('#808080');
    expect(mix('#0F5D55', '#000000', 0)).toBe('#0F5D55');
    expect(mix('#102030', '#FFFFFF', 1)).toBe('#FFFFFF');
  });

  it('switching from violet back to navy removes all eight inline variables', () => {
    const el = document.createElement('div');
    applyAccent(el, 'violet', 'dark');
    expect(ACCENT_VARIABLES.every((name) => el.style.getPropertyValue(name) !== '')).toBe(true);
    applyAccent(el, 'navy', 'dark');
    expect(ACCENT_VARIABLES.map((name) => el.style.getPropertyValue(name))).toEqual(Array(8).fill(''));
  });
});

describe('band rule', () => {
  it.each([
    ['/today', { kind: 'app' }],
    ['/units/', { kind: 'app' }],
    ['/pim', { kind: 'app' }],
    ['/units/abcd1234', { kind: 'unit', code: 'ABCD1234' }],
    ['/units/abcd1234/files', { kind: 'unit', code: 'ABCD1234' }],
    ['/units/ABCD1234/weeks/3', null],
    ['/calendar', null],
    ['/', null],
  ])('%s', (path, band) => {
    expect(bandFor(path)).toEqual(band);
  });
});

describe('theme provider', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.removeAttribute('data-theme');
  });

  function Probe() {
    const { theme, resolved, setTheme } = useTheme();
    return (
      <button onClick={() => setTheme(theme === 'dark' ? 'system' : 'dark')}>
        {theme}/{resolved}
      </button>
    );
  }

  it('starts from the stored mirror and writes the mirror when the choice changes', async () => {
    localStorage.setItem(THEME_LS_KEY, 'dark');
    render(<ThemeProvider><Probe /></ThemeProvider>);
    expect(screen.getByRole('button').textContent).toBe('dark/dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    await act(async () => screen.getByRole('button').click());
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    expect(localStorage.getItem(THEME_LS_KEY)).toBe('system');
  });

  it('ignores a stored value that is not a theme', () => {
    localStorage.setItem(THEME_LS_KEY, 'sepia');
    render(<ThemeProvider><Probe /></ThemeProvider>);
    expect(screen.getByRole('button').textContent).toBe('system/light');
  });

  describe('in the desktop app', () => {
    const asked: string[] = [];
    beforeEach(() => {
      asked.length = 0;
      resetThemeStoreForTests();
      window.webkit = {
        messageHandlers: {
          tessel: {
            postMessage: vi.fn(async (raw: string) => {
              asked.push((JSON.parse(raw) as { name: string }).name);
              return JSON.stringify({ ok: null });
            }),
          },
        },
      };
    });
    afterEach(() => {
      delete window.webkit;
    });

    it('reads the theme file in the workspace, and only the mirror where the page has no grant for it', async () => {
      localStorage.setItem(THEME_LS_KEY, 'dark');
      const persona = render(<ThemeProvider mirrorOnly><Probe /></ThemeProvider>);
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
      expect(screen.getByRole('button').textContent).toBe('dark/dark');
      expect(asked.filter((name) => name.startsWith('plugin:store'))).toEqual([]);
      persona.unmount();
      render(<ThemeProvider><Probe /></ThemeProvider>);
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
      expect(asked).toContain('plugin:store|load');
    });

    it("follows a theme chosen in the workspace while the persona's window stays open", async () => {
      localStorage.setItem(THEME_LS_KEY, 'light');
      render(<ThemeProvider mirrorOnly><Probe /></ThemeProvider>);
      await act(async () => {
        await new Promise((r) => setTimeout(r, 0));
      });
      expect(document.documentElement.getAttribute('data-theme')).toBe('light');
      await act(async () => window.__tessel!.receive({ kind: 'event', event: THEME_EVENT, payload: 'dark' }));
      expect(screen.getByRole('button').textContent).toBe('dark/dark');
      expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
      // A window sharing the local storage hears of it through the mirror too; nonsense is ignored.
      await act(async () => window.dispatchEvent(new StorageEvent('storage', { key: THEME_LS_KEY, newValue: 'system' })));
      expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
      await act(async () => window.__tessel!.receive({ kind: 'event', event: THEME_EVENT, payload: 'sepia' }));
      expect(screen.getByRole('button').textContent).toBe('system/light');
    });

    it('tells the other windows when the workspace changes the theme', async () => {
      render(<ThemeProvider><Probe /></ThemeProvider>);
      await act(async () => screen.getByRole('button').click());
      expect(asked).toContain('plugin:event|emit');
    });
  });

  it('fails outside the provider', () => {
    expect(() => render(<Probe />)).toThrow('useTheme must be used inside ThemeProvider');
  });
});
