// Types of the Canvas stand-in, for the front end's tests and the benchmark.
export const CANVAS_HOST: string;
export const FILE_HOST: string;
export const TOKEN: string;
export const TIMETABLE_HOST: string;
export const FEED_PATH: string;
export const TIMETABLE_PATH: string;

export interface StandinRequest {
  method: string;
  path: string;
  query: Array<[string, string]>;
  host: string | undefined;
  authorization: string | null;
}

export interface CanvasResponse {
  status: number;
  body: unknown;
  link: string | null;
}

export interface StandinFile {
  id: number;
  display_name: string;
  size: number;
  locked: boolean;
  'content-type': string;
  bytes: Uint8Array;
}

export interface CanvasStandin {
  data: {
    self: Record<string, unknown>;
    courses: Array<Record<string, unknown>>;
    files: Map<string, StandinFile>;
    [key: string]: unknown;
  };
  token: string;
  requests: StandinRequest[];
  caFile: string;
  ca: string;
  clientToken: string | null;
  foreignNext: string | null;
  failures: Map<string, number>;
  /** Web pages (by path, on every host) served as HTML. */
  pages: Map<string, string>;
  /** API paths answered with a JSON array of about this many bytes, no length announced. */
  oversized: Map<string, number>;
  /** Calendar paths whose answers wait until this promise settles. */
  holds: Map<string, Promise<unknown>>;
  /** File ids whose bytes stop halfway and hang there, as a download cut short. */
  stalls: Set<string>;
  /** Calendar answers sent in full, by path. */
  calendarsSent: Map<string, number>;
  pageSize: number;
  port: number;
  origin: string;
  fileHost: string | null;
  close(): Promise<void>;
  appEnv(): Record<string, string>;
  request(args: { method: string; path: string; query?: Array<[string, string]> }): Promise<CanvasResponse>;
  fetchBytes(url: string): Promise<{ bytes: Uint8Array; contentType: string; host: string }>;
  /** What "ics_fetch" does, done from Node against this stand-in. */
  fetchCalendar(url: string): Promise<{ text: string; content_type: string }>;
  now: number;
}

export function startCanvasStandin(options?: {
  institution?: 'small' | 'large';
  pageSize?: number;
  token?: string;
  now?: number;
  fileHost?: string | null;
  authority?: unknown;
}): Promise<CanvasStandin>;

export function proxyRequest(standin: CanvasStandin, args: { method: string; path: string; query?: Array<[string, string]> }): Promise<CanvasResponse>;
