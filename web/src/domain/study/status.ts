// What the student has connected.
import { isDesktop } from '@/platform/shell/core';
import { notesFolderSummary, type NotesFolderSummary } from '@/domain/notes/folderAccess';
import { routeQuery, type AiRoute } from '@/platform/settings/aiRoute';
import { readSettings } from '@/platform/settings/settingsAccess';
import { secretExists } from '@/platform/settings/secrets';

export interface StatusRecord {
  canvas: boolean;
  anthropic: boolean;
  models: { quick: string; deep: string };
  model: string;
  vault: NotesFolderSummary | null;
  aiRoute: AiRoute;
}

export async function readStatus(): Promise<StatusRecord> {
  if (!isDesktop()) throw new Error('Status is only available in the Tessel desktop app');
  const [canvas, anthropic, settings, vault, aiRoute] = await Promise.all([
    secretExists('canvas_token'),
    secretExists('anthropic_api_key'),
    readSettings(),
    notesFolderSummary(),
    routeQuery(),
  ]);
  return {
    canvas,
    anthropic,
    models: { quick: settings.quickModel, deep: settings.deepModel },
    model: settings.quickModel,
    vault: vault ?? null,
    aiRoute,
  };
}
