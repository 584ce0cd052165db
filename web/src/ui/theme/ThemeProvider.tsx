import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  applyTheme,
  readAtmosphere,
  readAtmosphereMirror,
  readTheme,
  readThemeMirror,
  onThemeChosen,
  saveAtmosphere,
  saveTheme,
  type Atmosphere,
  type Theme,
} from './themeStore';

interface ThemeValue {
  theme: Theme;
  resolved: 'light' | 'dark';
  setTheme: (value: Theme) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);
const DARK_QUERY = '(prefers-color-scheme: dark)';

function systemMode(): 'light' | 'dark' {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches ? 'dark' : 'light';
  } catch {
    return 'light';
  }
}

/**
 * `mirrorOnly`: the page may not read the theme file (the persona's windows
 * hold no grant for the store) and takes the choice from the mirror the
 * workspace keeps.
 */
export function ThemeProvider({ children, mirrorOnly = false }: { children: ReactNode; mirrorOnly?: boolean }) {
  const [theme, setChoice] = useState<Theme>(() => readThemeMirror() ?? 'system');
  const [system, setSystem] = useState<'light' | 'dark'>(systemMode);
  // A choice made before the file answers wins over the file's older value.
  const chosen = useRef(false);

  // The persona's windows outlive many choices made in the workspace: they
  // follow each one as it is made rather than the mirror read at start.
  useEffect(() => {
    if (!mirrorOnly) return;
    const stop = onThemeChosen(setChoice);
    return () => {
      void stop.then((fn) => fn());
    };
  }, [mirrorOnly]);

  useEffect(() => {
    if (mirrorOnly) return;
    let live = true;
    void readTheme().then((value) => {
      if (live && value && !chosen.current) setChoice(value);
    });
    return () => {
      live = false;
    };
  }, [mirrorOnly]);

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const list = window.matchMedia(DARK_QUERY);
    const onChange = () => setSystem(list.matches ? 'dark' : 'light');
    list.addEventListener?.('change', onChange);
    return () => list.removeEventListener?.('change', onChange);
  }, []);

  useLayoutEffect(() => {
    applyTheme(theme);
  }, [theme]);

  const setTheme = useCallback((value: Theme) => {
    chosen.current = true;
    setChoice(value);
    applyTheme(value);
    void saveTheme(value);
  }, []);

  const value = useMemo<ThemeValue>(
    () => ({ theme, resolved: theme === 'system' ? system : theme, setTheme }),
    [theme, system, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error('useTheme must be used inside ThemeProvider');
  return value;
}

interface AtmosphereValue {
  atmosphere: Atmosphere;
  setAtmosphere: (value: Atmosphere) => void;
}

const AtmosphereContext = createContext<AtmosphereValue | null>(null);

export function AtmosphereProvider({ children }: { children: ReactNode }) {
  const [atmosphere, setChoice] = useState<Atmosphere>(() => readAtmosphereMirror() ?? 'crimson');
  const chosen = useRef(false);
  useEffect(() => {
    let live = true;
    void readAtmosphere().then((value) => {
      if (live && value && !chosen.current) setChoice(value);
    });
    return () => {
      live = false;
    };
  }, []);
  const setAtmosphere = useCallback((value: Atmosphere) => {
    chosen.current = true;
    setChoice(value);
    void saveAtmosphere(value);
  }, []);
  const value = useMemo(() => ({ atmosphere, setAtmosphere }), [atmosphere, setAtmosphere]);
  return <AtmosphereContext.Provider value={value}>{children}</AtmosphereContext.Provider>;
}

let outsideValue: AtmosphereValue | null = null;

export function useAtmosphere(): AtmosphereValue {
  const value = useContext(AtmosphereContext);
  if (value) return value;
  outsideValue ??= { atmosphere: readAtmosphereMirror() ?? 'crimson', setAtmosphere: () => {} };
  return outsideValue;
}
