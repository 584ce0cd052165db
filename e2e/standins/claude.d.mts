// Types of the Claude stand-in, for the front end's tests.
export const API_KEY: string;
export const UNREACHABLE: string;
export const IDLE_MS: number;
export const MODELS: string[];

export interface TextBlock {
  type: 'text';
  text: string;
  citations: Array<Record<string, unknown>>;
}
export interface ThinkingBlock {
  type: 'thinking';
  thinking: string;
  signature: string;
}
export interface ToolUseBlock {
  type: 'tool_use';
  id: string;
  name: string;
  input: unknown;
}
export type ScriptBlock = TextBlock | ThinkingBlock | ToolUseBlock | Record<string, unknown>;

export interface StreamAnswer {
  events?: Array<[string, unknown]>;
  raw?: string[];
  hangUp?: boolean;
  delayMs?: number;
  trickleMs?: number;
  holdOpen?: boolean;
  readBytesPerSecond?: number;
  firstByteMs?: number;
}
export interface StatusAnswer {
  status: number;
  body: unknown;
}
export type Answer = StreamAnswer | StatusAnswer;

export function text(value: string, options?: { citations?: Array<Record<string, unknown>> }): TextBlock;
export function thinking(value: string): ThinkingBlock;
export function toolUse(name: string, input?: unknown, id?: string): ToolUseBlock;
export function charCitation(documentIndex: number, citedText: string, title?: string | null): Record<string, unknown>;
export function pageCitation(documentIndex: number, citedText: string, page: number): Record<string, unknown>;
export function turn(blocks: ScriptBlock | ScriptBlock[], options?: { stop?: string; model?: string; chunk?: number; delayMs?: number }): StreamAnswer;
export function failure(status: number, type: string, message: string): StatusAnswer;
export function streamError(type: string, message?: string): StreamAnswer;
export function hangUp(): StreamAnswer;
export function trickle(everyMs?: number): StreamAnswer;
export function quiet(): StreamAnswer;
export function slowUpload<T extends Answer>(answer: T, bytesPerSecond: number): T & { readBytesPerSecond: number };
export function lateStart<T extends Answer>(answer: T, ms: number): T & { firstByteMs: number };
export function rawStream(parts: string[], delayMs?: number): StreamAnswer;

export interface ClaudeRequest {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  raw: string;
  body: any;
  /** How long the request took to arrive, from its head to the end of its body. */
  uploadMs: number;
}

export interface RelayEvent {
  event: string;
  data?: unknown;
}

export interface ClaudeStandin {
  key: string;
  requests: ClaudeRequest[];
  queue: Answer[];
  respond: ((request: ClaudeRequest) => Answer | Promise<Answer>) | null;
  /** The model ids the key check lists. */
  models: string[];
  modelQueue: StatusAnswer[];
  enqueueModels(...answers: StatusAnswer[]): void;
  caFile: string;
  ca: string;
  port: number;
  origin: string;
  enqueue(...answers: Answer[]): void;
  reset(): void;
  close(): Promise<void>;
  appEnv(): Record<string, string>;
  relay(args: { body: unknown; betas?: string[]; key?: string | null; idleMs?: number }, onEvent: (event: RelayEvent) => void): Promise<null>;
}

export function startClaudeStandin(options?: { key?: string; authority?: unknown }): Promise<ClaudeStandin>;
export function relayStream(
  standin: ClaudeStandin,
  args: { body: unknown; betas?: string[]; key?: string | null; idleMs?: number },
  onEvent: (event: RelayEvent) => void,
): Promise<null>;
