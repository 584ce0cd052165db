import { beforeEach, describe, expect, it, vi } from 'vitest';

const fake = vi.hoisted(() => ({
  desktop: true,
  file: new Map<string, unknown>(),
  writes: [] as string[],
  saves: 0,
  failLoad: false,
  status: { canvas: false, anthropic: false, vault: null as null | { name: string; notes: number } },
}));

vi.mock('@/platform/shell/core', () => ({ isDesktop: () => fake.desktop }));
vi.mock('@/platform/shell/store', () => ({
  load: async (path: string) => {
    if (fake.failLoad) throw new Error('no store');
    return {
      path,
      get: async (key: string) => fake.file.get(key),
      set: async (key: string, value: unknown) => {
        fake.writes.push(key);
        fake.file.set(key, value);
      },
      save: async () => {
        fake.saves += 1;
      },
    };
  },
}));
vi.mock('@/domain/study/status', () => ({
  readStatus: async () => ({ ...fake.status, models: { quick: 'q', deep: 'd' }, model: 'q', aiRoute: 'direct' }),
}));

import {
  defaultLive,
  defaultRecord,
  forgetOnboardingFile,
  initialWizard,
  needsSetup,
  normaliseRecord,
  readOnboarding,
  recordOf,
  saveOnboarding,
  startingStep,
  wizardReducer,
  type OnboardingRecord,
  type WizardAction,
} from './onboarding';
import { makeFirstLaunchRedirect } from './firstLaunch';

beforeEach(() => {
  fake.desktop = true;
  fake.file = new Map();
  fake.writes = [];
  fake.saves = 0;
  fake.failLoad = false;
  fake.status = { canvas: false, anthropic: false, vault: null };
  forgetOnboardingFile();
  localStorage.clear();
});

describe('reading a stored record', () => {
  it.each<[string, unknown, Partial<OnboardingRecord>]>([
    ['not an object', 'finish', defaultRecord()],
    ['a list', [{ lastStep: 'finish' }], defaultRecord()],
    ['an earlier wizard step', { lastStep: 'canvas' }, { lastStep: 'welcome' }],
    ['"notyet" from an earlier wizard', { lastStep: 'notyet' }, { lastStep: 'welcome' }],
    ['an unknown step', { lastStep: 'done' }, { lastStep: null }],
    ['skipped kept in step order, others dropped', { skipped: ['finish', 'nope', 'welcome', 3] }, { skipped: ['welcome', 'finish'] }],
    ['skipped that is not a list', { skipped: 'welcome' }, { skipped: [] }],
    ['blank times', { startedAt: '  ', completedAt: 5 }, { startedAt: null, completedAt: null }],
    ['a version that is not finite', { version: 'x' }, { version: 2 }],
    ['a kept version', { version: 1 }, { version: 1 }],
  ])('%s', (_name, stored, expected) => {
    expect(normaliseRecord(stored)).toMatchObject(expected);
  });

  it.each<[string, Partial<OnboardingRecord>, string]>([
    ['nothing yet', {}, 'welcome'],
    ['completed', { completedAt: '2026-01-01T00:00:00Z' }, 'finish'],
    ['connect passed', { lastStep: 'connect' }, 'finish'],
    ['welcome passed', { lastStep: 'welcome' }, 'connect'],
    ['welcome skipped', { skipped: ['welcome'] }, 'connect'],
    ['an earlier wizard step', normaliseRecord({ lastStep: 'canvas' }), 'connect'],
  ])('starts at the right step: %s', (_name, record, step) => {
    expect(startingStep({ ...defaultRecord(), ...record })).toBe(step);
  });
});

describe('the wizard state', () => {
  const play = (stored: OnboardingRecord, ...actions: WizardAction[]) =>
    actions.reduce(wizardReducer, wizardReducer(initialWizard(), { type: 'hydrate', stored, now: 'NOW' }));

  it('looking around first records welcome as skipped and passed', () => {
    const state = play(defaultRecord(), { type: 'skip', step: 'welcome' });
    expect(state.step).toBe('connect');
    expect(recordOf(state)).toEqual({ version: 2, startedAt: 'NOW', completedAt: null, lastStep: 'welcome', skipped: ['welcome'] });
    expect(startingStep(recordOf(state))).toBe('connect');
  });

  it('resolving a skipped step moves it to resolved; only welcome can be skipped', () => {
    const state = play(defaultRecord(), { type: 'skip', step: 'welcome' }, { type: 'skip', step: 'connect' }, { type: 'back' }, { type: 'resolve', step: 'welcome' });
    expect([state.step, state.skipped, state.resolved]).toEqual(['connect', [], ['welcome']]);
    const finished = play(defaultRecord(), { type: 'resolve', step: 'welcome' }, { type: 'resolve', step: 'connect' }, { type: 'resolve', step: 'finish' });
    expect(finished.step).toBe('finish');
    expect(recordOf(finished).lastStep).toBe('finish');
  });

  it('hydrating resolves the steps before the start that were not skipped', () => {
    const state = play({ ...defaultRecord(), lastStep: 'connect', skipped: ['welcome'], startedAt: 'THEN' });
    expect([state.step, state.resolved, state.skipped, state.startedAt]).toEqual(['finish', ['connect'], ['welcome'], 'THEN']);
  });

  it('a restart keeps when setup began and forgets the rest', () => {
    const done = play({ ...defaultRecord(), startedAt: 'THEN', completedAt: 'LATER', lastStep: 'finish' });
    const again = wizardReducer(done, { type: 'restart', now: 'NOW' });
    expect(recordOf(again)).toEqual({ version: 2, startedAt: 'THEN', completedAt: null, lastStep: null, skipped: [] });
    expect(again.step).toBe('welcome');
    expect(wizardReducer(initialWizard(), { type: 'restart', now: 'NOW' }).startedAt).toBe('NOW');
  });
});

describe('the record on disk', () => {
  it('writes the five keys in order, then saves, and reads them back', async () => {
    const record = { version: 2, startedAt: 'A', completedAt: null, lastStep: 'welcome' as const, skipped: ['welcome' as const] };
    await saveOnboarding(record);
    expect(fake.writes).toEqual(['version', 'startedAt', 'completedAt', 'lastStep', 'skipped']);
    expect(fake.saves).toBe(1);
    expect(await readOnboarding()).toEqual(record);
  });

  it('passes a failure to open the file on', async () => {
    fake.failLoad = true;
    await expect(saveOnboarding(defaultRecord())).rejects.toThrow('no store');
    await expect(readOnboarding()).rejects.toThrow('no store');
  });

  it('lives in local storage in a browser view, bad text reading as the default', async () => {
    fake.desktop = false;
    await saveOnboarding({ ...defaultRecord(), lastStep: 'connect' });
    expect((await readOnboarding()).lastStep).toBe('connect');
    localStorage.setItem('tessel-onboarding', '{oops');
    expect(await readOnboarding()).toEqual(defaultRecord());
  });
});

describe('first launch', () => {
  // Each case starts from a redirect that has not run yet.
  let firstLaunchRedirect = makeFirstLaunchRedirect();
  it.each<[string, Partial<ReturnType<typeof defaultLive>>, Partial<OnboardingRecord>, boolean]>([
    ['nothing connected', {}, {}, true],
    ['only a Claude key', { claude: true }, {}, false],
    ['only a timetable', { timetable: true }, {}, false],
    ['setup completed', {}, { completedAt: 'X' }, false],
    ['outside the desktop app', { desktop: false }, {}, false],
  ])('%s', (_name, live, record, expected) => {
    expect(needsSetup({ ...defaultRecord(), ...record }, { ...defaultLive(false, true), ...live })).toBe(expected);
  });

  it('opens the wizard from an empty route, once, writing nothing', async () => {
    firstLaunchRedirect = makeFirstLaunchRedirect();
    window.location.hash = '';
    expect(await firstLaunchRedirect()).toBe(true);
    expect(window.location.hash).toBe('#/wizard');
    expect(fake.writes).toEqual([]);
    window.location.hash = '';
    expect(await firstLaunchRedirect()).toBe(false);
  });

  it('stays put with a key stored, on another route, or when the route changes while reading', async () => {
    fake.status.anthropic = true;
    firstLaunchRedirect = makeFirstLaunchRedirect();
    window.location.hash = '#/';
    expect(await firstLaunchRedirect()).toBe(false);
    fake.status.anthropic = false;
    firstLaunchRedirect = makeFirstLaunchRedirect();
    window.location.hash = '#/calendar';
    expect(await firstLaunchRedirect()).toBe(false);
    firstLaunchRedirect = makeFirstLaunchRedirect();
    window.location.hash = '';
    const landed = firstLaunchRedirect();
    window.location.hash = '#/today';
    expect(await landed).toBe(true);
    firstLaunchRedirect = makeFirstLaunchRedirect();
    window.location.hash = '';
    const pending = firstLaunchRedirect();
    window.location.hash = '#/settings/connections';
    expect(await pending).toBe(false);
    expect(window.location.hash).toBe('#/settings/connections');
  });

  it('counts a stored timetable as connected', async () => {
    localStorage.setItem('tessel-timetable', '{"events":[]}');
    firstLaunchRedirect = makeFirstLaunchRedirect();
    window.location.hash = '';
    expect(await firstLaunchRedirect()).toBe(false);
  });
});
