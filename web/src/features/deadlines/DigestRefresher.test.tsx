import { act, render, waitFor } from '@testing-library/react';
import { afterAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CanvasSnapshot } from '@/domain/canvas';
import { StudyDataProvider, setStudyEnv, useStudyData, type StudyData } from '@/domain/study';
import { readDigest, resetDigestCache } from '@/domain/deadlines/digest';
import { DigestRefresher } from './DigestRefresher';

const files = vi.hoisted(() => ({ list: [{ fileId: '1', title: 'slides.pdf', module: 'Week 1', itemUrl: null }] }));
vi.mock('@/domain/canvas/client', async (original) => ({
  ...(await original<typeof import('@/domain/canvas/client')>()),
  moduleFileItems: async () => files.list,
  announcementsFetch: async (codes: string[]) => ({ posts: [], failed: codes.filter((c) => c !== 'ABCD1234') }),
}));

let snap: CanvasSnapshot;
function snapshotAt(at: string, mark: number | null): CanvasSnapshot {
  return {
    me: { name: 'Ada' },
    syncedAt: at,
    units: [{ id: '101', code: 'ABCD1234', name: 'Intro', term: 'S1', score: null }],
    assessments: [{ id: '101:1', unit: 'ABCD1234', name: 'Essay', due: null, dueText: '', weight: 40, group: '', status: mark === null ? 'todo' : 'marked', mark, url: null }],
  };
}

let store: StudyData | null = null;
function Grab() {
  store = useStudyData();
  return null;
}

beforeEach(() => {
  localStorage.clear();
  resetDigestCache();
  setStudyEnv({
    isDesktop: () => true,
    readStatus: async () => ({ canvas: true, anthropic: false, aiRoute: null, models: null, vault: null }) as never,
    snapshot: async () => snap,
    now: () => Date.now(),
  });
});
afterAll(() => setStudyEnv(null));

describe('the digest refresher', () => {
  it('records a baseline on the first sync, then lists a released mark and a new file after the next one', async () => {
    snap = snapshotAt('2026-03-01T10:00:00.000Z', null);
    render(
      <StudyDataProvider>
        <DigestRefresher />
        <Grab />
      </StudyDataProvider>,
    );
    await waitFor(() => expect(readDigest().baseline?.at).toBe('2026-03-01T10:00:00.000Z'));
    expect(readDigest().items).toEqual([]);
    expect(readDigest().baseline?.files).toEqual({ ABCD1234: { 1: { title: 'slides.pdf' } } });

    snap = snapshotAt('2026-03-02T10:00:00.000Z', 72);
    files.list = [...files.list, { fileId: '2', title: 'notes.pdf', module: 'Week 2', itemUrl: null }];
    await act(async () => {
      await store!.refresh();
    });
    await waitFor(() => expect(readDigest().baseline?.at).toBe('2026-03-02T10:00:00.000Z'));
    expect(readDigest().items.map((i) => i.id)).toEqual(['mark:101:1', 'file:ABCD1234:2']);
    expect(readDigest().since).toBe('2026-03-01T10:00:00.000Z');
  });
});
