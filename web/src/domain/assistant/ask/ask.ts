// The assistant ask: the one way a feature asks the model something. It runs
// the tool loop (the model may call tools for up to 12 turns, each round of
// results going back as the next user turn), streams progress to the caller
// and returns the answer with its trace and citations. Every failure leaves
// as an AssistantError carrying one sentence for the student.
import { isDesktop } from '@/platform/shell/core';
import { secretExists, type SecretKey } from '@/platform/settings/secrets';
import { readSettings } from '@/platform/settings/settingsAccess';
import { notesFolder } from '@/domain/notes/vaultIndex';
import { CanvasError } from '@/domain/canvas/errors';
import { AssistantError, ClaudeApiError } from '@/domain/ai/claude/errors';
import { desktopTransport, streamClaude, UNREACHABLE, type ContentBlock, type StreamTransport } from '@/domain/ai/claude/streamClient';
import { createFence } from '@/domain/ai/prompt/fence';
import {
  buildMessages,
  buildPrompt,
  CitationNumbering,
  modeOf,
  modelFor,
  resolveCitation,
  type AiRuleEntry,
  type Citation,
  type InputMessage,
  type Mode,
  type OutputMessage,
} from '@/domain/ai/prompt/builder';
import { ARTIFACT_TOOL_NAMES, PROPOSAL_TOOL_NAMES, toolList } from '../tools/catalog';
import { readProposal, type Proposal } from '../tools/proposals';
import { DESKTOP_ONLY, isToolFailure, runTool, type ToolResult } from '../tools/runner';
import type { SendItem } from '@/domain/ai/policy/sendConfirmation';
import { sentItems } from './sentItems';
import { artifactConfirmation, scopeMaterial, scopePreface, validateArtifact, type ArtifactView, type ArtifactOperation, type AskScope } from './neighbours';

export const MAX_TURNS = 12;
export const TOO_MANY_STEPS = 'That needed too many steps. Try a narrower question.';
export const REFUSED = "I can't help with that one.";
export const NO_KEY = 'Add your Anthropic API key in Settings';
export const ONE_PROPOSAL_SUMMARY = 'one proposal per turn, not offered';
export const ONE_PROPOSAL_RESULT = 'You have already offered the student one thing this turn. Wait for their answer before offering another.';
export const TRACE_ARG = 80;

export interface AskRequest {
  messages: InputMessage[];
  rules?: AiRuleEntry[];
  mode?: Mode | string;
  scope?: AskScope;
  /** Scope material already built; when the member is absent the ask builds it. */
  scopeText?: string | null;
  instructions?: string;
  decisions?: Array<{ what: string; answer?: string; accepted?: boolean }>;
  focus?: string[];
  /** A nonce of at least 8 characters to reuse. */
  fence?: string;
  /** Present (even empty) switches the artifact tools on. */
  artifacts?: ArtifactView[];
  artifactText?: string;
  images?: Array<{ media_type: string; data: string }>;
  /** The scope material's preview items, each naming its fenced block; measured on the request. */
  scopeItems?: SendItem[];
  /**
   * Asked with the preview of the request once it is built and before it
   * goes; false stops the ask with a SendDeclined.
   */
  confirm?: (items: SendItem[]) => Promise<boolean>;
}

/** The student said no to the send preview: nothing was sent. */
export class SendDeclined extends Error {
  constructor() {
    super('Not sent');
    this.name = 'SendDeclined';
  }
}

export type PlacedCitation = Citation & { at: number };

export type AskProgress =
  | { type: 'phase'; phase: 'thinking' | 'writing' }
  | { type: 'text'; delta: string }
  | { type: 'thinking'; delta: string }
  | { type: 'cite'; citation: PlacedCitation }
  | { type: 'tool'; name: string }
  | { type: 'tool_done'; name: string; arg: string; summary: string }
  | { type: 'artifact'; op: 'create' | 'update'; version: number; id: string; title: string; operation: ArtifactOperation }
  | { type: 'proposal'; proposal: Proposal };

export type TraceEntry = [name: string, arg: string, summary: string];

export interface AskResult {
  text: string;
  trace: TraceEntry[];
  model: string;
  mode: Mode;
  route: 'own_key';
  citations: PlacedCitation[];
}

/** What the ask needs from its surroundings; tests put stand-ins behind it. */
export interface AskEnv {
  isDesktop(): boolean;
  secretExists(key: SecretKey): Promise<boolean>;
  modelSettings(): Promise<Partial<Record<'quickModel' | 'deepModel', string | null>>>;
  /** The existing notes folder, or null. */
  notesFolder(): Promise<string | null>;
  transport: StreamTransport;
  runTool(name: string, input: unknown, scope: AskScope): Promise<ToolResult>;
  now(): number;
}

export const shellAskEnv: AskEnv = {
  isDesktop,
  secretExists,
  modelSettings: async () => {
    const s = await readSettings();
    return { quickModel: s.quickModel, deepModel: s.deepModel };
  },
  notesFolder,
  transport: desktopTransport,
  runTool: (name, input, scope) => runTool(name, input, scope),
  now: () => Date.now(),
};

let env: AskEnv = shellAskEnv;

/** Replaces the surroundings (null restores the shell's). */
export function setAskEnv(next: AskEnv | null): void {
  env = next ?? shellAskEnv;
}

// ---------------------------------------------------------------- errors

/** The one form in which a failure leaves the ask. */
export function toAssistantError(error: unknown): AssistantError {
  if (error instanceof AssistantError) return error;
  if (error instanceof ClaudeApiError) {
    switch (error.status) {
      case 401:
        return new AssistantError('Claude rejected your API key. Check it in Settings', 401);
      case 403:
        return new AssistantError("This API key can't use that model", 403);
      case 429:
        return new AssistantError('Rate limited by the Claude API. Try again shortly.', 429);
      case 0:
        return new AssistantError(UNREACHABLE, 502);
      default:
        if (error.status === 400 && error.message === NO_KEY) return new AssistantError(NO_KEY, 400);
        return new AssistantError(`Claude API error (${error.status}): ${error.message}`, 502);
    }
  }
  if (error instanceof CanvasError || isToolFailure(error)) return new AssistantError(error.message, 502);
  console.error('assistant ask failed', error);
  return new AssistantError('Something went wrong in Tessel', 500);
}

// ---------------------------------------------------------------- the loop

function accepted(d: { answer?: string; accepted?: boolean }): boolean {
  return d.accepted === true || d.answer === 'yes' || d.answer === 'accepted';
}

/** Assistant content as it goes back to the API: empty text blocks are refused there. */
function replayable(content: ContentBlock[]): ContentBlock[] {
  return content.filter((b) => !(b.type === 'text' && (typeof b.text !== 'string' || b.text === '')));
}

/**
 * Asks the model. Progress arrives through `onProgress` while the ask runs;
 * the promise resolves with the answer or rejects with an AssistantError (or,
 * once `signal` has fired, with its reason).
 */
export async function ask(request: AskRequest, onProgress?: (event: AskProgress) => void, signal?: AbortSignal): Promise<AskResult> {
  if (!env.isDesktop()) throw new AssistantError(DESKTOP_ONLY, 400);
  try {
    return await runAsk(request, onProgress, signal);
  } catch (error) {
    if (signal?.aborted || error instanceof SendDeclined) throw error;
    throw toAssistantError(error);
  }
}

async function runAsk(request: AskRequest, onProgress: ((event: AskProgress) => void) | undefined, signal: AbortSignal | undefined): Promise<AskResult> {
  const progress = (event: AskProgress) => {
    try {
      onProgress?.(event);
    } catch (error) {
      // A caller's display failing must not end the ask.
      console.warn('assistant progress callback failed', error);
    }
  };

  if (!(await env.secretExists('anthropic_api_key'))) throw new AssistantError(NO_KEY, 400);
  const mode = modeOf(request.mode);
  const scope: AskScope = request.scope ?? { kind: 'none' };

  const [settings, hasCanvas, root, scopeText, preface] = await Promise.all([
    env.modelSettings().catch(() => ({}) as Partial<Record<'quickModel' | 'deepModel', string | null>>),
    env.secretExists('canvas_token').catch(() => false),
    env.notesFolder().catch(() => null),
    'scopeText' in request ? Promise.resolve(request.scopeText ?? null) : scope.kind !== 'none' ? scopeMaterial(scope).then((m) => m?.text ?? null).catch(() => null) : Promise.resolve(null),
    scopePreface(scope).catch(() => ''),
  ]);
  const hasVault = root !== null;
  const model = modelFor(mode, settings);
  const hasArtifacts = Array.isArray(request.artifacts);
  const tools = toolList({ hasCanvas, hasVault, scope, artifacts: hasArtifacts });
  const fence = createFence(request.fence);
  const built = buildPrompt(
    {
      rules: request.rules,
      instructions: request.instructions,
      decisions: (request.decisions ?? []).map((d) => ({ what: d.what, accepted: accepted(d) })),
      focus: request.focus,
      artifacts: hasArtifacts,
      artifactText: request.artifactText,
      tools,
    },
    { mode, model, hasCanvas, hasVault, scope: scope.kind, scopePreface: preface, scopeText: scopeText ?? undefined, fence, now: env.now() },
  );
  const { messages: first, docs, parts } = buildMessages(request.messages, {
    fence,
    contextText: built.context,
    cite: true,
    images: (request.images ?? []).map((i) => ({ mediaType: i.media_type, data: i.data })),
  });

  if (request.confirm) {
    const system = (built.body.system as Array<{ text: string }>).map((b) => b.text).join('\n');
    const items = sentItems({
      system,
      messages: first,
      parts,
      fence,
      scopeItems: request.scopeItems,
      instructions: request.instructions,
      artifacts: request.artifacts?.length ?? 0,
    });
    if (!(await request.confirm(items))) throw new SendDeclined();
  }

  const messages: Array<OutputMessage | { role: 'user' | 'assistant'; content: unknown }> = [...first];
  const numbering = new CitationNumbering();
  const pieces: string[] = [];
  let length = 0;
  const citations: PlacedCitation[] = [];
  const trace: TraceEntry[] = [];
  const artifacts: ArtifactView[] = (request.artifacts ?? []).map((a) => ({ ...a }));
  let proposed = false;
  let reported: string | null = null;

  progress({ type: 'phase', phase: 'thinking' });

  for (let turn = 0; turn < MAX_TURNS; turn += 1) {
    let turnText = '';
    let separated = false;
    let held: Citation[] = [];
    const placed: Array<{ citation: Citation; position: number }> = [];
    const start = () => (pieces.length ? length + 2 : 0);
    const lead = () => turnText.length - turnText.trimStart().length;

    const result = await streamClaude(
      { ...built.body, messages },
      built.betas,
      (delta) => {
        switch (delta.type) {
          case 'text':
            if (!separated && pieces.length) progress({ type: 'text', delta: '\n\n' });
            separated = true;
            turnText += delta.delta;
            progress({ type: 'text', delta: delta.delta });
            return;
          case 'thinking':
            progress({ type: 'thinking', delta: delta.delta });
            return;
          case 'citation': {
            const citation = resolveCitation(delta.citation, docs, numbering);
            if (citation && !held.some((c) => c.n === citation.n)) held.push(citation);
            return;
          }
          case 'block_end':
            for (const citation of held) {
              placed.push({ citation, position: turnText.length });
              const trimmed = turnText.trim().length;
              progress({ type: 'cite', citation: { ...citation, at: start() + Math.min(Math.max(turnText.length - lead(), 0), trimmed) } });
            }
            held = [];
            return;
        }
      },
      signal,
      env.transport,
    );
    if (result.model) reported = result.model;

    const trimmed = turnText.trim();
    if (trimmed) {
      const at = start();
      const skip = lead();
      for (const { citation, position } of placed) {
        citations.push({ ...citation, at: at + Math.min(Math.max(position - skip, 0), trimmed.length) });
      }
      pieces.push(trimmed);
      length = at + trimmed.length;
    }

    if (result.stop_reason === 'pause_turn') {
      const content = replayable(result.content);
      // The API refuses an empty assistant turn; the next turn goes on without one.
      if (content.length) messages.push({ role: 'assistant', content });
      continue;
    }
    if (result.stop_reason !== 'tool_use') {
      let text = pieces.join('\n\n').trim();
      if (result.stop_reason === 'refusal' && text === '') text = REFUSED;
      return { text, trace, model: reported ?? model, mode, route: 'own_key', citations };
    }

    messages.push({ role: 'assistant', content: replayable(result.content) });
    const results: Array<Record<string, unknown>> = [];
    for (const block of result.content) {
      if (block.type !== 'tool_use') continue;
      if (signal?.aborted) throw signal.reason ?? new DOMException('The request was aborted', 'AbortError');
      const name = String(block.name ?? '');
      const id = String(block.id ?? '');
      const input = block.input ?? {};
      progress({ type: 'tool', name });
      let content: string;
      let summary: string;
      let isError = false;
      if (hasArtifacts && ARTIFACT_TOOL_NAMES.has(name)) {
        try {
          const op = validateArtifact(name, input, artifacts);
          content = artifactConfirmation(op, artifacts);
          let version = 1;
          let title = op.title ?? '';
          if (op.op === 'create') {
            artifacts.push({ id: op.id, kind: op.kind, title: op.title, version: 1 });
            summary = `made ${op.id}: ${op.title}`;
          } else {
            const entry = artifacts.find((a) => a.id === op.id);
            version = (entry?.version ?? 0) + 1;
            if (entry) {
              entry.version = version;
              if (op.title) entry.title = op.title;
              title = entry.title;
            }
            summary = `updated ${op.id} to version ${version}`;
          }
          progress({ type: 'artifact', op: op.op, version, id: op.id, title, operation: op });
        } catch (error) {
          const message = error instanceof Error ? error.message : String(error);
          summary = `error: ${message}`;
          content = `Error: ${message}`;
          isError = true;
        }
      } else {
        try {
          [content, summary] = await env.runTool(name, input, scope);
          if (PROPOSAL_TOOL_NAMES.has(name)) {
            const proposal = readProposal(id, name, input);
            if (proposed) {
              summary = ONE_PROPOSAL_SUMMARY;
              content = ONE_PROPOSAL_RESULT;
            } else if (proposal) {
              proposed = true;
              progress({ type: 'proposal', proposal });
            }
          }
        } catch (error) {
          if (!isToolFailure(error)) throw error;
          summary = `error: ${error.message}`;
          content = `Error: ${error.message}`;
          isError = true;
        }
      }
      const arg = JSON.stringify(input).slice(0, TRACE_ARG);
      trace.push([name, arg, summary]);
      progress({ type: 'tool_done', name, arg, summary });
      results.push({ type: 'tool_result', tool_use_id: id, content, ...(isError ? { is_error: true } : {}) });
    }
    messages.push({ role: 'user', content: results });
    progress({ type: 'phase', phase: 'writing' });
  }
  return { text: TOO_MANY_STEPS, trace, model, mode, route: 'own_key', citations: [] };
}
