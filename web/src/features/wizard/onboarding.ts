// Setup progress: "onboarding.json" in the desktop app, local storage in a
// plain browser. The record is read defensively (earlier wizards stored other
// step names) and written only when the student acts.
import { isDesktop } from '@/platform/shell/core';
import { load, type Store } from '@/platform/shell/store';
import { readStatus, type StatusRecord } from '@/domain/study/status';

export const STEPS = ['welcome', 'connect', 'finish'] as const;
export type Step = (typeof STEPS)[number];
export const STEP_LABELS: Record<Step, string> = { welcome: 'welcome', connect: 'connections', finish: 'finish' };
export const SKIPPABLE: ReadonlySet<Step> = new Set<Step>(['welcome']);

export const CONNECTIONS = ['canvas', 'timetable', 'notes', 'claude'] as const;
export type Connection = (typeof CONNECTIONS)[number];
export const CONNECTION_NAMES: Record<Connection, string> = { canvas: 'Canvas', timetable: 'Timetable', notes: 'Notes folder', claude: 'Claude key' };
export const MISSING_TEXT: Record<Connection, string> = {
  canvas: 'Units, deadlines and marks stay empty until Canvas is connected.',
  timetable: 'The calendar shows only due dates until a timetable is added.',
  notes: 'Notes stay read-only until a folder is set.',
  claude: 'Everything except Ask, rubric checks and flashcards still works.',
};

export const ONBOARDING_KEY = 'tessel-onboarding';
export const ONBOARDING_FILE = 'onboarding.json';

export interface OnboardingRecord {
  version: number;
  startedAt: string | null;
  completedAt: string | null;
  lastStep: Step | null;
  skipped: Step[];
}

export interface SetupLive {
  desktop: boolean;
  canvas: boolean;
  claude: boolean;
  vault: StatusRecord['vault'];
  models: { quick: string; deep: string } | null;
  timetable: boolean;
}

export const defaultRecord = (): OnboardingRecord => ({ version: 2, startedAt: null, completedAt: null, lastStep: null, skipped: [] });
export const defaultLive = (timetable = false, desktop = false): SetupLive => ({ desktop, canvas: false, claude: false, vault: null, models: null, timetable });

const isStep = (value: unknown): value is Step => typeof value === 'string' && (STEPS as readonly string[]).includes(value);
const EARLIER_STEPS = new Set(['claude', 'canvas', 'notes', 'timetable', 'notyet']);
const inStepOrder = (steps: Iterable<Step>): Step[] => {
  const set = new Set(steps);
  return STEPS.filter((s) => set.has(s));
};
const text = (value: unknown): string | null => (typeof value === 'string' && value.trim() !== '' ? value : null);

export function normaliseRecord(value: unknown): OnboardingRecord {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return defaultRecord();
  const v = value as Record<string, unknown>;
  const skipped = Array.isArray(v.skipped) ? inStepOrder(v.skipped.filter(isStep)) : [];
  const last = typeof v.lastStep === 'string' && EARLIER_STEPS.has(v.lastStep) ? 'welcome' : v.lastStep;
  return {
    version: typeof v.version === 'number' && Number.isFinite(v.version) ? v.version : 2,
    startedAt: text(v.startedAt),
    completedAt: text(v.completedAt),
    lastStep: isStep(last) ? last : null,
    skipped,
  };
}

export function startingStep(record: OnboardingRecord): Step {
  if (record.completedAt || record.lastStep === 'connect' || record.lastStep === 'finish') return 'finish';
  if (record.lastStep === 'welcome' || record.skipped.includes('welcome')) return 'connect';
  return 'welcome';
}

// ---------------------------------------------------------------- the file

let handle: Promise<Store> | null = null;
function onboardingFile(): Promise<Store> {
  if (!handle) {
    const pending = load(ONBOARDING_FILE, { autoSave: false });
    handle = pending;
    pending.catch(() => {
      if (handle === pending) handle = null;
    });
  }
  return handle;
}

/** Forgets the cached file handle (tests). */
export function forgetOnboardingFile(): void {
  handle = null;
}

const FIELDS = ['version', 'startedAt', 'completedAt', 'lastStep', 'skipped'] as const;

export async function readOnboarding(): Promise<OnboardingRecord> {
  if (!isDesktop()) {
    try {
      const raw = localStorage.getItem(ONBOARDING_KEY);
      return raw === null ? defaultRecord() : normaliseRecord(JSON.parse(raw));
    } catch {
      return defaultRecord();
    }
  }
  const store = await onboardingFile();
  const values = await Promise.all(FIELDS.map((key) => store.get<unknown>(key)));
  const raw: Record<string, unknown> = {};
  FIELDS.forEach((key, i) => {
    if (values[i] !== undefined) raw[key] = values[i];
  });
  return normaliseRecord(raw);
}

export async function saveOnboarding(record: OnboardingRecord): Promise<void> {
  if (!isDesktop()) {
    try {
      localStorage.setItem(ONBOARDING_KEY, JSON.stringify(record));
    } catch {
      // a browser view keeps no progress then
    }
    return;
  }
  const store = await onboardingFile();
  for (const key of FIELDS) await store.set(key, record[key]);
  await store.save();
}

export async function readSetupLive(timetable: boolean): Promise<SetupLive> {
  if (!isDesktop()) return defaultLive(timetable);
  const status = await readStatus();
  return { desktop: true, canvas: status.canvas, claude: status.anthropic, vault: status.vault, models: status.models, timetable };
}

export function needsSetup(record: OnboardingRecord, live: SetupLive): boolean {
  if (!live.desktop || record.completedAt) return false;
  return !live.canvas && !live.claude && !live.vault && !live.timetable;
}

// ---------------------------------------------------------------- wizard state

export interface WizardState {
  step: Step;
  skipped: Step[];
  resolved: Step[];
  startedAt: string | null;
  completedAt: string | null;
  ready: boolean;
}

export const initialWizard = (): WizardState => ({ step: 'welcome', skipped: [], resolved: [], startedAt: null, completedAt: null, ready: false });

export type WizardAction =
  | { type: 'hydrate'; stored: OnboardingRecord; now: string }
  | { type: 'resolve'; step: Step }
  | { type: 'skip'; step: Step }
  | { type: 'goto'; step: Step }
  | { type: 'back' }
  | { type: 'complete'; now: string }
  | { type: 'restart'; now: string };

const next = (step: Step): Step => STEPS[Math.min(STEPS.length - 1, STEPS.indexOf(step) + 1)];
const previous = (step: Step): Step => STEPS[Math.max(0, STEPS.indexOf(step) - 1)];

export function wizardReducer(state: WizardState, action: WizardAction): WizardState {
  switch (action.type) {
    case 'hydrate': {
      const step = startingStep(action.stored);
      const before = STEPS.slice(0, STEPS.indexOf(step));
      return {
        step,
        skipped: [...action.stored.skipped],
        resolved: before.filter((s) => !action.stored.skipped.includes(s)),
        startedAt: action.stored.startedAt ?? action.now,
        completedAt: action.stored.completedAt,
        ready: true,
      };
    }
    case 'resolve':
      return {
        ...state,
        skipped: state.skipped.filter((s) => s !== action.step),
        resolved: inStepOrder([...state.resolved, action.step]),
        step: next(action.step),
      };
    case 'skip':
      if (!SKIPPABLE.has(action.step)) return state;
      return {
        ...state,
        skipped: inStepOrder([...state.skipped, action.step]),
        resolved: state.resolved.filter((s) => s !== action.step),
        step: next(action.step),
      };
    case 'goto':
      return { ...state, step: action.step };
    case 'back':
      return { ...state, step: previous(state.step) };
    case 'complete':
      return { ...state, step: 'finish', completedAt: action.now };
    case 'restart':
      return { ...state, step: 'welcome', skipped: [], resolved: [], completedAt: null, startedAt: state.startedAt ?? action.now };
  }
}

export function recordOf(state: WizardState): OnboardingRecord {
  let lastStep: Step | null = null;
  for (const s of STEPS) if (state.resolved.includes(s) || state.skipped.includes(s)) lastStep = s;
  return { version: 2, startedAt: state.startedAt, completedAt: state.completedAt, lastStep, skipped: [...state.skipped] };
}
