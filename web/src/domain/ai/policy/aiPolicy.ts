// The AI policy: per assessment and per unit, whether generative AI may be
// used, plus the global No-AI mode. Kept in local storage so every window
// reads the same record; changes from other windows arrive as storage events.
// A change that local storage did not take (its limit, or a full disk) is
// not held here either: a student who turned AI off must never read it as
// off while a restart would bring it back.
import { bump, createChanges, onStorageKey, useStore, whileWatched } from '@/ui/store';
import { isRecord, readStoredJson } from '@/domain/notes/json';
import { asideChars, storeOver, withRoom, type ReadWhole, type TextStorage } from '@/platform/shell/keep';

export const POLICY_KEY = 'tessel-ai-policy';

export const RULE_LEVELS = ['not-allowed', 'limited', 'allowed-acknowledge', 'allowed', 'unknown'] as const;
export type RuleLevel = (typeof RULE_LEVELS)[number];
export type RuleSource = 'outline' | 'student';

export interface PolicyRule {
  rule: RuleLevel;
  source: RuleSource;
  at: string;
}

export interface Policy {
  noAi: boolean;
  unitsOff: string[];
  rules: ReadonlyMap<string, PolicyRule>;
}

export type BlockReason = 'no-ai-mode' | 'unit-off' | 'not-allowed';

export const BLOCK_TEXT: Record<BlockReason, string> = {
  'no-ai-mode': 'No-AI mode is on. Turn it off in Settings to use AI.',
  'unit-off': 'AI is turned off for this unit.',
  'not-allowed': 'This assessment does not allow AI.',
};

export const RULE_EXPLANATION: Record<RuleLevel, string> = {
  'not-allowed': 'This assessment does not allow AI. Tessel turns its AI help off for it.',
  limited: 'Some AI use is allowed, on the terms in the unit outline. Read them before you use it.',
  'allowed-acknowledge': 'AI use is allowed if you acknowledge it. Tessel logs each request you make for this task, so the statement writes itself.',
  allowed: 'AI use is allowed for this assessment.',
  unknown: 'Tessel has not been told this rule yet. Check the unit outline and set it here, so AI help follows it.',
};

export const RULE_PICKER: Array<{ rule: RuleLevel; label: string }> = [
  { rule: 'not-allowed', label: 'No AI' },
  { rule: 'limited', label: 'Limited' },
  { rule: 'allowed-acknowledge', label: 'Acknowledge' },
  { rule: 'allowed', label: 'Allowed' },
];

/** The badge words of a rule. */
export const RULE_BADGE: Record<RuleLevel, string> = {
  'not-allowed': 'No AI',
  limited: 'Limited AI',
  'allowed-acknowledge': 'Allowed, acknowledge',
  allowed: 'Allowed',
  unknown: 'Check outline',
};

const SHORT_VALUES: Record<string, RuleLevel> = { no: 'not-allowed', limited: 'limited', ok: 'allowed-acknowledge', na: 'unknown' };

/** A rule level from a stored value or an outline's AI text; anything unknown is "unknown". */
export function readLevel(value: unknown): RuleLevel {
  if (typeof value !== 'string') return 'unknown';
  const text = value.trim().toLowerCase();
  if ((RULE_LEVELS as readonly string[]).includes(text)) return text as RuleLevel;
  return Object.hasOwn(SHORT_VALUES, text) ? SHORT_VALUES[text] : 'unknown';
}

const EMPTY: Policy = { noAi: false, unitsOff: [], rules: new Map() };

function unitCode(unit: unknown): string {
  return typeof unit === 'string' ? unit.trim().toUpperCase() : '';
}

function sortedUnits(values: Iterable<unknown>): string[] {
  return [...new Set([...values].map(unitCode).filter(Boolean))].sort();
}

const isText = (value: unknown): value is string => typeof value === 'string';

/**
 * A stored record as far as it can be read, and whether it read whole: a
 * record cut short keeps the fields before the cut, a value nested too deep
 * is skipped, and a field of the wrong type reads as its default. Anything
 * of that kind makes it not whole, so a change sets the stored text aside
 * before it writes over it.
 */
export function readStoredPolicy(raw: string | null): { policy: Policy; whole: boolean } {
  if (!raw) return { policy: EMPTY, whole: true };
  const read = readStoredJson(raw, 8);
  if (!read || !isRecord(read.value)) return { policy: EMPTY, whole: false };
  const value = read.value;
  let whole = read.whole;
  const rules = new Map<string, PolicyRule>();
  if (isRecord(value.rules)) {
    for (const [id, entry] of Object.entries(value.rules)) {
      if (!isRecord(entry) || !isText(entry.rule)) {
        whole = false;
        continue;
      }
      const rule = readLevel(entry.rule);
      if (rule === 'unknown') continue;
      rules.set(id, {
        rule,
        source: entry.source === 'student' ? 'student' : 'outline',
        at: typeof entry.at === 'string' ? entry.at : '',
      });
    }
  } else if (value.rules !== undefined) {
    whole = false;
  }
  if (value.noAi !== undefined && typeof value.noAi !== 'boolean') whole = false;
  const unitsOff = Array.isArray(value.unitsOff) ? value.unitsOff : [];
  if ((value.unitsOff !== undefined && !Array.isArray(value.unitsOff)) || !unitsOff.every(isText)) whole = false;
  return { policy: { noAi: value.noAi === true, unitsOff: sortedUnits(unitsOff), rules }, whole };
}

export function parsePolicy(raw: string | null): Policy {
  return readStoredPolicy(raw).policy;
}

/** The sentence said once when a stored record that did not read whole is set aside. */
export const POLICY_SET_ASIDE = 'Some of your AI settings could not be read, so Tessel set them aside as they were.';

// A change never writes over a record it could not read whole: that record
// is kept as it was under a key of its own first.
const STORED: ReadWhole = { key: POLICY_KEY, whole: (stored) => readStoredPolicy(stored).whole, setAside: POLICY_SET_ASIDE };

export function serialisePolicy(policy: Policy): string {
  return JSON.stringify({ v: 1, noAi: policy.noAi, unitsOff: policy.unitsOff, rules: Object.fromEntries(policy.rules) });
}

// ---------------------------------------------------------------- the shared record

let cached: { raw: string | null; policy: Policy } | null = null;
let listening = false;
// Once anyone has followed the record, other windows' changes keep clearing
// the cache for good: readers that do not follow it read it too.
const changes = whileWatched(createChanges(), () => {
  if (!listening) {
    listening = true;
    onStorageKey(POLICY_KEY, () => {
      cached = null;
      bump(changes);
    });
  }
  return () => {};
});

function storage(): TextStorage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readPolicy(): Policy {
  if (cached) return cached.policy;
  let raw: string | null = null;
  try {
    raw = storage()?.getItem(POLICY_KEY) ?? null;
  } catch {
    raw = null;
  }
  cached = { raw, policy: parsePolicy(raw) };
  return cached.policy;
}

/** Stores the record; false when it did not land, and then nothing here changes. */
function write(policy: Policy): boolean {
  const raw = serialisePolicy(policy);
  if (!storeOver(STORED, raw, storage())) {
    // What is stored is what every reader sees: forget any copy of a record
    // another window may have changed meanwhile.
    cached = null;
    return false;
  }
  cached = { raw, policy };
  bump(changes);
  return true;
}

/** A change of the record, with the room on disk for it asked first; false when nothing was stored. */
function keepChange(change: () => boolean): Promise<boolean> {
  const chars = POLICY_KEY.length + serialisePolicy(readPolicy()).length + 256 + asideChars(STORED, storage());
  // Worked out again after the check, from the record as it is by then.
  return withRoom(chars, change);
}

export function subscribePolicy(fn: () => void): () => void {
  return changes.subscribe(() => fn());
}

/** Forgets the cached record (tests, and after local storage was replaced). */
export function resetPolicyCache(): void {
  cached = null;
}

/** Sets No-AI mode; false when it could not be stored (the mode is then as it was). */
export function setNoAi(on: boolean): boolean {
  const policy = readPolicy();
  if (policy.noAi === on) return true;
  return write({ ...policy, noAi: on });
}

/** Sets No-AI mode once the disk has room; false when it was not stored. */
export function keepNoAi(on: boolean): Promise<boolean> {
  return keepChange(() => setNoAi(on));
}

export function unitAiOn(unit: string): boolean {
  return !readPolicy().unitsOff.includes(unitCode(unit));
}

/** Turns AI on or off for a unit; false when it could not be stored (the unit is then as it was). */
export function setUnitAi(unit: string, on: boolean): boolean {
  const code = unitCode(unit);
  if (!code) return true;
  const policy = readPolicy();
  const off = policy.unitsOff.includes(code);
  if (off === !on) return true;
  return write({ ...policy, unitsOff: on ? policy.unitsOff.filter((u) => u !== code) : sortedUnits([...policy.unitsOff, code]) });
}

/** Turns a unit's AI on or off once the disk has room; false when it was not stored. */
export function keepUnitAi(unit: string, on: boolean): Promise<boolean> {
  return keepChange(() => setUnitAi(unit, on));
}

/** The stored rule of an assessment, else the rule read from its outline value. */
export function ruleOf(assessmentId: string | null | undefined, outline?: unknown): RuleLevel {
  const stored = assessmentId ? readPolicy().rules.get(assessmentId) : undefined;
  return stored ? stored.rule : readLevel(outline);
}

type RuleChange = 'changed' | 'same' | 'refused';

function changeRule(assessmentId: string, rule: RuleLevel, source: RuleSource, now: number): RuleChange {
  if (!assessmentId) return 'same';
  const policy = readPolicy();
  const current = policy.rules.get(assessmentId);
  if (source === 'outline' && current?.source === 'student') return 'same';
  const rules = new Map(policy.rules);
  if (rule === 'unknown') {
    if (!current) return 'same';
    rules.delete(assessmentId);
  } else {
    if (current && current.rule === rule && current.source === source) return 'same';
    rules.set(assessmentId, { rule, source, at: new Date(now).toISOString() });
  }
  return write({ ...policy, rules }) ? 'changed' : 'refused';
}

/**
 * Stores a rule. The outline never replaces what the student set; "unknown"
 * deletes the rule. Returns whether anything changed: a rule local storage
 * did not take changed nothing.
 */
export function setRule(assessmentId: string, rule: RuleLevel, source: RuleSource, now: number = Date.now()): boolean {
  return changeRule(assessmentId, rule, source, now) === 'changed';
}

/** Stores the student's rule once the disk has room; false when it was not stored (the rule is then as it was). */
export function keepRule(assessmentId: string, rule: RuleLevel, source: RuleSource, now: () => number = Date.now): Promise<boolean> {
  return keepChange(() => changeRule(assessmentId, rule, source, now()) !== 'refused');
}

export interface PolicyContext {
  unit?: string | null;
  assessmentId?: string | null;
  rule?: RuleLevel | null;
}

export function blockReason(context: PolicyContext): BlockReason | null {
  const policy = readPolicy();
  if (policy.noAi) return 'no-ai-mode';
  const unit = unitCode(context.unit);
  if (unit && policy.unitsOff.includes(unit)) return 'unit-off';
  const rule = context.rule ?? (context.assessmentId ? policy.rules.get(context.assessmentId)?.rule : undefined);
  return rule === 'not-allowed' ? 'not-allowed' : null;
}

// ---------------------------------------------------------------- hooks

export function usePolicy(): Policy {
  return useStore(changes, readPolicy);
}

export function useNoAi(): boolean {
  return usePolicy().noAi;
}
