// The Make actions of a lecture page: one kind at a time, the last error held
// until dismissed, and why each kind cannot be made right now.
import { createContext, useCallback, useContext, useEffect, useRef, useState } from 'react';
import { isDesktop } from '@/platform/shell/core';
import { secretExists } from '@/platform/settings/secrets';
import { usePolicy } from '@/domain/ai/policy/aiPolicy';
import type { AiRuleEntry } from '@/domain/ai/prompt/builder';
import type { LectureRecord, MakeKind } from '@/domain/sessions/records';
import { runMake, shellMakeEnv, whyNot, type GeneratedRecord, type MakeEnv, type SlideOnScreen } from './make';

const appReady = async () => isDesktop() && (await secretExists('anthropic_api_key').catch(() => false));
/** What Make reaches outside the page: the model and files, and whether the model can be reached. */
export interface MakeSurroundings {
  env?: MakeEnv;
  ready?: () => Promise<boolean>;
}

/** Make's surroundings; the app's unless a tree provides others. */
export const MakeContext = createContext<MakeSurroundings>({});

function useSurroundings(): Required<MakeSurroundings> {
  const given = useContext(MakeContext);
  return { env: given.env ?? shellMakeEnv, ready: given.ready ?? appReady };
}

/** Whether the model can be reached: the desktop app with a key stored. */
export function useClaudeReady(): boolean {
  const [ready, setReady] = useState(false);
  const { ready: readyCheck } = useSurroundings();
  useEffect(() => {
    let live = true;
    void readyCheck().then(
      (ok) => live && setReady(ok),
      () => live && setReady(false),
    );
    return () => {
      live = false;
    };
  }, [readyCheck]);
  return ready;
}

export interface MakeInputs {
  unit: string;
  week: number;
  /** The record with the page's current notes and transcript. */
  record: LectureRecord;
  mayGenerate: boolean;
  sessionPath: string | null;
  slide: SlideOnScreen;
  rules?: readonly AiRuleEntry[];
  store(kind: MakeKind, generated: GeneratedRecord): void;
  makeFolder(): Promise<string | null>;
  /** Called when a file was made, so the page can show its tab. */
  onMade?(kind: MakeKind): void;
}

export interface MakeHook {
  run(kind: MakeKind): Promise<void>;
  running: MakeKind | null;
  error: string | null;
  dismissError(): void;
  why(kind: MakeKind): string | null;
  claudeReady: boolean;
}

export function useMake(inputs: MakeInputs): MakeHook {
  usePolicy();
  const claudeReady = useClaudeReady();
  const makeEnv = useRef(shellMakeEnv);
  makeEnv.current = useSurroundings().env;
  const [running, setRunning] = useState<MakeKind | null>(null);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(inputs);
  latest.current = inputs;
  const busy = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const why = useCallback(
    (kind: MakeKind) => {
      const i = latest.current;
      return whyNot({ unit: i.unit, kind, notes: i.record.notes, transcript: i.record.transcript, mayGenerate: i.mayGenerate, claudeReady, slidePage: i.slide.page });
    },
    [claudeReady],
  );

  const run = useCallback(
    async (kind: MakeKind) => {
      if (busy.current) return;
      const reason = why(kind);
      if (reason) {
        setError(reason);
        return;
      }
      busy.current = true;
      setRunning(kind);
      setError(null);
      try {
        const i = latest.current;
        const outcome = await runMake(
          kind,
          { unit: i.unit, week: i.week, record: i.record, mayGenerate: i.mayGenerate, claudeReady, sessionPath: i.sessionPath, slide: i.slide, rules: i.rules, store: i.store, makeFolder: i.makeFolder },
          makeEnv.current,
        );
        if ('error' in outcome) {
          if (live.current) setError(outcome.error);
        } else if ('made' in outcome) {
          latest.current.onMade?.(kind);
        }
      } finally {
        busy.current = false;
        if (live.current) setRunning(null);
      }
    },
    [why, claudeReady],
  );

  return { run, running, error, dismissError: () => setError(null), why, claudeReady };
}
