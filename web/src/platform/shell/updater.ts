// The updater add-on as the page uses it: ask for a newer release (with a time
// limit), then download, verify and install the one that was found, with
// progress on a channel. The found release stays held in the native half
// until its handle is closed.
import { Channel, invoke } from './core';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

interface UpdateRecord {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
}

export class Update {
  readonly rid: number;
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly body: string | null;
  readonly rawJson: unknown;

  constructor(record: UpdateRecord) {
    this.rid = record.rid;
    this.version = record.version;
    this.currentVersion = record.currentVersion;
    this.date = record.date ?? null;
    this.body = record.body ?? null;
    this.rawJson = record.rawJson;
  }

  /** Downloads, checks the signature and installs; rejects with the native sentence. */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const channel = new Channel<DownloadEvent>(onEvent);
    await invoke('plugin:updater|download_and_install', { rid: this.rid, onEvent: channel });
  }

  /** Lets the native half forget this release. */
  async close(): Promise<void> {
    await invoke('plugin:resources|close', { rid: this.rid });
  }
}

/** A newer release, or null when the running version is the newest. */
export async function check(options?: { timeout?: number }): Promise<Update | null> {
  const record = await invoke<UpdateRecord | null>('plugin:updater|check', options?.timeout === undefined ? {} : { timeout: options.timeout });
  return record ? new Update(record) : null;
}
