import { act, render, waitFor } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { installTestEnv, ROOT } from '@/domain/notes/testing';
import { getIndex, markStale, summary } from '@/domain/notes';
import { setNotesEnv } from '@/domain/notes/env';
import { StudyDataProvider, setStudyEnv, useStudyData, type StudyData } from '.';

let latest: StudyData;
function Probe() {
  latest = useStudyData();
  return null;
}

afterEach(() => {
  setStudyEnv(null);
  setNotesEnv(null);
});

it('keeps the note count read at start-up current as the folder gains notes', async () => {
  const env = installTestEnv();
  env.files.put(`${ROOT}/One.md`, '# One\n');
  setStudyEnv({
    isDesktop: () => true,
    readStatus: async () => ({ canvas: false, anthropic: false, models: { quick: 'q', deep: 'd' }, model: 'q', vault: await summary(), aiRoute: 'key' }) as never,
    snapshot: () => new Promise(() => {}),
    now: () => Date.now(),
  });
  render(<StudyDataProvider><Probe /></StudyDataProvider>);
  await waitFor(() => expect(latest.live.vault?.notes).toBe(1));
  for (const name of ['Two', 'Three', 'Four']) env.files.put(`${ROOT}/${name}.md`, `# ${name}\n`);
  // Brain, search or the chat read the folder again; nothing reads the status again.
  markStale();
  await act(async () => {
    await getIndex();
  });
  expect(latest.live.vault?.notes).toBe(4);
});
