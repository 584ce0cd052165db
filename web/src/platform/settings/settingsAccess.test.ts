import { beforeEach, describe, expect, it, vi } from 'vitest';
// The same cases the native reader is held to.
import cleaning from '../../../../tests/fixtures/settings-cleaning.json';

const fixture = cleaning as unknown as { values: Array<{ name: string; stored: unknown; cleaned: string | null }> };

const shell = vi.hoisted(() => ({
  desktop: true,
  file: new Map<string, unknown>(),
  saves: 0,
  /** The coming saves in order: true where the disk refuses that one. */
  refuse: [] as boolean[],
  loads: 0,
  failLoad: false,
  defaultsCalls: 0,
  failDefaults: false,
  invoked: [] as string[],
}));

vi.mock('@/platform/shell/core', () => ({
  isDesktop: () => shell.desktop,
  invoke: async (name: string) => {
    shell.invoked.push(name);
    if (name === 'settings_defaults') {
      shell.defaultsCalls += 1;
      if (shell.failDefaults) throw 'no defaults';
      return { ...DEFAULTS };
    }
    throw `${name} is not stubbed`;
  },
}));

// The store add-on as the native half keeps it: values in memory over the
// file, a save writing them whole, and a refused save putting back what it
// held (all changes waiting, or the one change of a commit).
vi.mock('@/platform/shell/store', () => ({
  load: async (path: string) => {
    shell.loads += 1;
    if (shell.failLoad) throw 'cannot open';
    const memory = new Map(shell.file);
    const before = new Map<string, { had: boolean; value: unknown }>();
    const change = (key: string) => {
      if (!before.has(key)) before.set(key, { had: memory.has(key), value: memory.get(key) });
    };
    const putBack = (key: string, was: { had: boolean; value: unknown }) => {
      if (was.had) memory.set(key, was.value);
      else memory.delete(key);
    };
    const apply = (key: string, value: unknown) => {
      change(key);
      if (value === undefined) memory.delete(key);
      else memory.set(key, value);
    };
    const write = () => {
      shell.saves += 1;
      if (shell.refuse.shift()) throw 'Could not write settings.json: No space left on device.';
      shell.file.clear();
      for (const [key, value] of memory) shell.file.set(key, value);
      before.clear();
    };
    return {
      path,
      get: async (key: string) => memory.get(key),
      set: async (key: string, value: unknown) => apply(key, value),
      delete: async (key: string) => {
        const had = memory.has(key);
        if (had) apply(key, undefined);
        return had;
      },
      has: async (key: string) => memory.has(key),
      keys: async () => [...memory.keys()],
      save: async () => {
        try {
          write();
        } catch (error) {
          for (const [key, was] of before) putBack(key, was);
          before.clear();
          throw error;
        }
      },
      commit: async (key: string, value: unknown) => {
        const was = { had: memory.has(key), value: memory.get(key) };
        const waiting = before.has(key);
        apply(key, value);
        try {
          write();
        } catch (error) {
          putBack(key, was);
          if (!waiting) before.delete(key);
          throw error;
        }
      },
    };
  },
}));

const DEFAULTS = {
  vaultPath: '/home/s/Documents/Tessel',
  vaultInclude: '',
  canvasBaseUrl: 'https://canvas.example.edu',
  quickModel: 'claude-sonnet-5',
  deepModel: 'claude-opus-5',
  floatingOrb: 'on',
  pimLook: 'ring',
  pimAccent: 'navy',
  pimNotify: 'on',
  pimQuietFrom: '22:00',
  pimQuietTo: '07:00',
  pimCitation: 'apa',
  pimHome: 'auto',
  pimNoNotch: 'orb',
  pimPeek: 'hover',
  pimSneak: 'on',
};

const { cleanSettingValue } = await import('./clean');
const settingsModule = await import('./settingsAccess');
// Each case gets its own access, so no cached file handle carries over.
const freshAccess = () => ({ ...settingsModule, ...settingsModule.createSettingsAccess() });
let access = freshAccess();

beforeEach(() => {
  Object.assign(shell, { desktop: true, saves: 0, refuse: [], loads: 0, failLoad: false, defaultsCalls: 0, failDefaults: false, invoked: [] });
  shell.file.clear();
  access = freshAccess();
});

describe('the cleaning rule matches the native reader', () => {
  it.each(fixture.values)('$name', ({ stored, cleaned }) => {
    expect(cleanSettingValue(stored) ?? null).toBe(cleaned);
  });
});

describe('readSettings', () => {
  it('returns exactly the defaults when nothing is stored', async () => {
    expect(await access.readSettings()).toEqual(DEFAULTS);
  });

  it('lays cleaned stored values over the defaults, in key order', async () => {
    shell.file.set('pimAccent', "  ' teal '  ");
    shell.file.set('pimLook', '""');
    shell.file.set('pimNotify', 5);
    shell.file.set('theme', 'dark');
    const settings = await access.readSettings();
    expect(settings.pimAccent).toBe('teal');
    expect(settings.pimLook).toBe('ring');
    expect(settings.pimNotify).toBe('on');
    expect(Object.keys(settings)).toEqual([...access.SETTING_KEYS]);
  });

  it('passes a failed defaults request on and asks again next time', async () => {
    shell.failDefaults = true;
    await expect(access.readSettings()).rejects.toBe('no defaults');
    shell.failDefaults = false;
    await expect(access.readSettings()).resolves.toEqual(DEFAULTS);
    expect(shell.defaultsCalls).toBe(2);
  });

  it('shares one store opening and one defaults request between concurrent first calls', async () => {
    await Promise.all([access.readSettings(), access.readSettings(), access.readSettingDefaults()]);
    expect(shell.loads).toBe(1);
    expect(shell.defaultsCalls).toBe(1);
  });

  it('outside the desktop app rejects without calling anything', async () => {
    shell.desktop = false;
    await expect(access.readSettings()).rejects.toThrow('Settings is only available in the Tessel desktop app');
    await expect(access.writeSetting('pimAccent', 'teal')).rejects.toThrow('Settings is only available in the Tessel desktop app');
    expect(shell.invoked).toEqual([]);
    expect(shell.loads).toBe(0);
  });
});

describe('writeSetting', () => {
  it.each([
    ['a quoted value is stored clean', '"violet"', 'violet'],
    ['an empty value removes the key', '', undefined],
    ['no value removes the key', undefined, undefined],
    ['a pair of quotes removes the key', " '  ' ", undefined],
  ])('%s', async (_name, value, stored) => {
    shell.file.set('pimAccent', 'teal');
    await access.writeSetting('pimAccent', value);
    expect(shell.file.get('pimAccent')).toBe(stored);
    expect(shell.saves).toBe(1);
    if (stored === undefined) expect((await access.readSettings()).pimAccent).toBe('navy');
  });

  it('refuses a key outside the list and touches nothing', async () => {
    await expect(access.writeSetting('theme', 'dark')).rejects.toThrow('Unknown setting theme');
    expect(shell.loads).toBe(0);
    expect(shell.file.size).toBe(0);
  });

  // Two controls changed at once (the notification card writes three keys
  // in one go) on a disk that refuses one of the saves.
  it.each([
    ['the first save refused', [true, false]],
    ['the second save refused', [false, true]],
  ])('%s: a write that resolves is stored, one that rejects is in neither the file nor the store', async (_name, refuse) => {
    shell.file.set('pimAccent', 'navy');
    shell.refuse = [...refuse];
    const writes = [
      ['pimAccent', 'teal'],
      ['pimLook', 'braid'],
    ] as const;
    const outcomes = await Promise.allSettled(writes.map(([key, value]) => access.writeSetting(key, value)));
    const read = await access.readSettings();
    writes.forEach(([key, value], index) => {
      const kept = outcomes[index].status === 'fulfilled';
      expect(kept, key).toBe(!refuse[index]);
      expect(shell.file.get(key) === value, `${key} in the file`).toBe(kept);
      expect(read[key] === value, `${key} read back`).toBe(kept);
    });
  });

  it('opens again after a failed opening', async () => {
    shell.failLoad = true;
    await expect(access.writeSetting('pimLook', 'braid')).rejects.toBe('cannot open');
    shell.failLoad = false;
    await access.writeSetting('pimLook', 'braid');
    expect(shell.file.get('pimLook')).toBe('braid');
  });
});

it('isOn reads only the string "on"', () => {
  expect([access.isOn('on'), access.isOn('On'), access.isOn('off'), access.isOn(true), access.isOn(undefined)]).toEqual([true, false, false, false, false]);
});
