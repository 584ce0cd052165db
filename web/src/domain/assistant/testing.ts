// Puts the Claude stand-in behind the assistant ask for tests: each model turn
// goes to it over HTTPS the way the native relay sends it, and its events come
// back on a channel the way the relay relays them. Canvas and the notes folder
// are the test stand-ins of their own features.
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { startClaudeStandin, type ClaudeStandin } from '../../../../e2e/standins/claude.mjs';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { resetPolicyCache } from '@/domain/ai/policy/aiPolicy';
import { resetAiUseMemory } from '@/domain/ai/policy/aiUse';
import { resetSkipList } from '@/domain/ai/policy/sendConfirmation';
import type { StreamTransport } from '@/domain/ai/claude/streamClient';
import { setAskEnv, type AskEnv } from './ask/ask';
import { runTool } from './tools/runner';

export interface TestAsk extends AskEnv {
  desktop: boolean;
  /** The key the relay sends; null means no key is stored. */
  key: string | null;
  canvasToken: boolean;
  vault: string | null;
  settings: Partial<Record<'quickModel' | 'deepModel', string | null>>;
  time: number;
}

export function relayTransport(standin: ClaudeStandin, key: () => string | null): StreamTransport {
  return {
    open(onMessage) {
      let open = true;
      const handle = { deliver: (m: unknown) => open && onMessage(m) };
      return { handle, close: () => (open = false) };
    },
    invoke(_command, args) {
      const channel = args.onEvent as { deliver(m: unknown): void };
      return standin.relay({ body: args.body, betas: args.betas, key: key() }, (event) => channel.deliver(event));
    },
  };
}

export function installAskStandin(standin: ClaudeStandin, options: { vault?: string | null; canvasToken?: boolean; now?: number } = {}): TestAsk {
  const t: TestAsk = {
    desktop: true,
    key: standin.key,
    canvasToken: options.canvasToken ?? false,
    vault: options.vault ?? null,
    settings: {},
    // Thursday 10 December 2026, 09:05 in the university's zone.
    time: options.now ?? Date.UTC(2026, 11, 9, 22, 5),
    isDesktop: () => t.desktop,
    secretExists: async (key) => (key === 'anthropic_api_key' ? t.key !== null : t.canvasToken),
    modelSettings: async () => t.settings,
    notesFolder: async () => t.vault,
    transport: relayTransport(standin, () => t.key),
    runTool: (name, input, scope) => runTool(name, input, scope, () => t.desktop),
    now: () => t.time,
  };
  setAskEnv(t);
  return t;
}

export interface ClaudeTestSession {
  standin: ClaudeStandin;
  notes: TestEnv;
  ask: TestAsk;
}

/**
 * One Claude stand-in for a test file, and before each test a clean slate:
 * the stand-in's script and log, local storage, the policy cache, the
 * send-confirmation skips and the AI-use memory, a fresh notes folder, and the
 * ask pointed at the stand-in with that folder. Read the members inside tests;
 * they are replaced before each one.
 */
export function claudeTestSession(options: { vault?: string | null } = {}): ClaudeTestSession {
  const session = {} as ClaudeTestSession;
  beforeAll(async () => {
    session.standin = await startClaudeStandin();
  });
  afterAll(async () => {
    await session.standin?.close();
  });
  beforeEach(() => {
    session.standin.reset();
    localStorage.clear();
    resetPolicyCache();
    resetSkipList();
    resetAiUseMemory();
    session.notes = installTestEnv();
    session.ask = installAskStandin(session.standin, { vault: options.vault === undefined ? ROOT : options.vault });
  });
  return session;
}
