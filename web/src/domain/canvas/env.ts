// What the Canvas client needs from its surroundings: the shell test, the two
// native Canvas commands, the keychain question and a clock. The shell's
// versions are the default; tests and the benchmark put a stand-in behind them.
import { invoke, isDesktop } from '@/platform/shell/core';
import { secretExists } from '@/platform/settings/secrets';

export interface CanvasResponse {
  status: number;
  body: unknown;
  link: string | null;
}

export interface DownloadResult {
  path: string;
  bytes: number;
  content_type: string;
}

export interface CanvasEnv {
  isDesktop(): boolean;
  /** The command "canvas_request"; rejects with the native sentence. */
  request(args: { method: string; path: string; query: Array<[string, string]> }): Promise<CanvasResponse>;
  /** The command "canvas_download"; rejects with the native sentence. */
  download(args: { fileId: number; destDir: string; filename?: string }): Promise<DownloadResult>;
  /** Whether a Canvas token is stored. */
  tokenStored(): Promise<boolean>;
  now(): number;
}

export const shellCanvasEnv: CanvasEnv = {
  isDesktop,
  request: (args) => invoke<CanvasResponse>('canvas_request', args),
  download: (args) => invoke<DownloadResult>('canvas_download', args),
  tokenStored: () => secretExists('canvas_token'),
  now: () => Date.now(),
};

let current: CanvasEnv = shellCanvasEnv;

export function canvasEnv(): CanvasEnv {
  return current;
}

/** Replaces the surroundings (null restores the shell's). */
export function setCanvasEnv(env: CanvasEnv | null): void {
  current = env ?? shellCanvasEnv;
}
