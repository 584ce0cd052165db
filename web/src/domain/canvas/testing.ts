// Puts the Canvas stand-in behind the Canvas client for tests: requests go to
// it over HTTPS the way the native proxy sends them, and downloads land in the
// in-memory notes folder the way the native download places them (a device
// name given its "_", then a free name, never over an existing file).
import type { CanvasStandin } from '../../../../e2e/standins/canvas.mjs';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { setCanvasEnv, type CanvasEnv, type CanvasResponse, type DownloadResult } from './env';
import { forgetSnapshot } from './client';
import { forgetModuleTrees } from './materials';

export { ROOT };

export interface TestCanvas extends CanvasEnv {
  notes: TestEnv;
  desktop: boolean;
  token: boolean;
  time: number;
  requests: Array<{ method: string; path: string; query: Array<[string, string]> }>;
  downloads: Array<{ fileId: number; destDir: string; filename?: string }>;
  /** Replaces the next downloads' outcome (for failures). */
  failDownload: string | null;
}

function numbered(name: string, n: number): string {
  const dot = name.lastIndexOf('.');
  return dot <= 0 ? `${name}-${n}` : `${name.slice(0, dot)}-${n}${name.slice(dot)}`;
}

export function installStandin(standin: CanvasStandin, now: number): TestCanvas {
  const notes = installTestEnv();
  notes.time = now;
  forgetSnapshot();
  forgetModuleTrees();
  const t: TestCanvas = {
    notes,
    desktop: true,
    token: true,
    time: now,
    requests: [],
    downloads: [],
    failDownload: null,
    isDesktop: () => t.desktop,
    now: () => t.time,
    tokenStored: async () => t.token,
    request: async (args): Promise<CanvasResponse> => {
      t.requests.push({ method: args.method, path: args.path, query: args.query });
      return standin.request(args);
    },
    download: async (args): Promise<DownloadResult> => {
      t.downloads.push(args);
      if (t.failDownload) throw t.failDownload;
      const meta = await standin.request({ method: 'GET', path: `/api/v1/files/${args.fileId}`, query: [] });
      const body = meta.body as { url?: string; display_name?: string; 'content-type'?: string };
      if (meta.status !== 200 || !body.url) throw 'That file is locked in Canvas';
      const file = await standin.fetchBytes(body.url);
      const plain = (args.filename ?? body.display_name ?? '').replace(/[/\\]/g, '') || `file-${args.fileId}`;
      const name = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\.|$)/i.test(plain) ? `_${plain}` : plain;
      await notes.files.mkdir(args.destDir, { recursive: true });
      for (let n = 1; ; n += 1) {
        const path = `${args.destDir}/${n === 1 ? name : numbered(name, n)}`;
        try {
          await notes.files.writeBytes(path, file.bytes, { createNew: true });
          return { path, bytes: file.bytes.length, content_type: file.contentType };
        } catch (error) {
          if (n > 99) throw error;
        }
      }
    },
  };
  setCanvasEnv(t);
  return t;
}
