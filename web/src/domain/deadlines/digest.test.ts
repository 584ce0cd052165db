import { beforeEach, describe, expect, it } from 'vitest';
import {
  DIGEST_CAP,
  DIGEST_KEY,
  EMPTY_DIGEST,
  digestTitle,
  groupItems,
  heldMarks,
  itemTimeLabel,
  makeSnapshot,
  markAllSeen,
  parseDigest,
  readDigest,
  resetDigestCache,
  revealAssessmentItems,
  revealItem,
  unitsWithHeldHidden,
  updateDigest,
  writeDigest,
  type DigestState,
  type SnapshotAssessmentInput,
  type SnapshotInput,
} from './digest';

const MON = '2026-03-02T23:59:00.000Z';
const FRI = '2026-03-06T23:59:00.000Z';

function essay(over: Partial<SnapshotAssessmentInput> = {}): SnapshotAssessmentInput {
  return { id: '101:1', unit: 'ABCD1234', name: 'Essay', due: MON, mark: null, ...over };
}

/** Runs one sync after another through the digest, each at its own time. */
function sync(state: DigestState, at: string, input: Partial<SnapshotInput>): DigestState {
  const snap = makeSnapshot({ at, assessments: [], typed: new Set(), files: {}, announcements: {}, previous: state.baseline, ...input });
  return updateDigest(state, snap);
}

describe('digest updates', () => {
  it('records only a baseline on the first sync', () => {
    const first = sync(EMPTY_DIGEST, '2026-03-01T10:00:00Z', {
      assessments: [essay({ mark: 75 })],
      files: { ABCD1234: { f1: 'slides.pdf' } },
      announcements: { ABCD1234: [{ title: 'Welcome', at: '2026-03-01T09:00:00Z' }] },
    });
    expect(first.items).toEqual([]);
    expect(first.since).toBeNull();
    expect(first.baseline?.assessments['101:1'].mark).toBe(75);
  });

  it('lists a released mark, a new file and a new announcement, and holds the mark until opened', () => {
    let s = sync(EMPTY_DIGEST, '2026-03-01T10:00:00Z', { assessments: [essay()], files: { ABCD1234: { f1: 'a.pdf' } }, announcements: { ABCD1234: [] } });
    s = sync(s, '2026-03-02T10:00:00Z', {
      assessments: [essay({ mark: ' 78 ' }), { id: '101:2', unit: 'ABCD1234', name: 'New quiz', mark: 90 }],
      files: { ABCD1234: { f1: 'a.pdf', f2: 'b.pdf' } },
      announcements: { ABCD1234: [{ title: 'Exam venue', at: '2026-03-02T08:00:00Z' }] },
    });
    expect(s.items.map((i) => i.id)).toEqual(['mark:101:1', 'file:ABCD1234:f2', 'ann:ABCD1234:2026-03-02T08:00:00Z|Exam venue']);
    expect(s.items[0].mark).toBe('78');
    expect(s.items[2].at).toBe('2026-03-02T08:00:00Z');
    expect(s.since).toBe('2026-03-01T10:00:00Z');
    // The quiz is new since the baseline: no item, and not held.
    const assessments = [{ id: '101:1', mark: '78' }, { id: '101:2', mark: 90 }];
    expect([...heldMarks(s, assessments, new Set())]).toEqual(['101:1']);
    const opened = revealItem(s, 'mark:101:1');
    expect(heldMarks(opened, assessments, new Set()).size).toBe(0);
    expect(revealAssessmentItems(s, '101:1').revealed).toEqual(['mark:101:1']);
  });

  it('holds a mark that arrived since the last snapshot, unless the student typed it', () => {
    const s = sync(EMPTY_DIGEST, '2026-03-01T10:00:00Z', { assessments: [essay(), essay({ id: '101:3', name: 'Lab' })] });
    const now = [{ id: '101:1', mark: 70 }, { id: '101:3', mark: 60 }, { id: 'manual:x', mark: 50, manual: true }];
    expect([...heldMarks(s, now, new Set(['101:3']))]).toEqual(['101:1']);
  });

  it('never lists a typed mark, nor a Canvas mark released under it later', () => {
    const typed = new Set(['101:1']);
    let s = sync(EMPTY_DIGEST, '2026-03-01T10:00:00Z', { assessments: [essay()] });
    s = sync(s, '2026-03-02T10:00:00Z', { assessments: [essay({ mark: 88 })], typed });
    s = sync(s, '2026-03-03T10:00:00Z', { assessments: [essay({ mark: 72 })], typed });
    expect(s.items).toEqual([]);
    expect(s.baseline?.assessments['101:1'].mark).toBeNull();
  });

  it('drops a due date moved and moved back, and ignores a change under a minute', () => {
    let s = sync(EMPTY_DIGEST, '2026-03-01T10:00:00Z', { assessments: [essay({ due: MON })] });
    s = sync(s, '2026-03-02T10:00:00Z', { assessments: [essay({ due: FRI })] });
    expect(s.items).toMatchObject([{ id: 'moved:101:1', from: MON, to: FRI }]);
    s = sync(s, '2026-03-03T10:00:00Z', { assessments: [essay({ due: '2026-03-07T23:59:00.000Z' })] });
    expect(s.items).toMatchObject([{ from: MON, to: '2026-03-07T23:59:00.000Z' }]);
    s = sync(s, '2026-03-04T10:00:00Z', { assessments: [essay({ due: MON })] });
    expect(s.items).toEqual([]);
    expect(s.since).toBeNull();
    s = sync(s, '2026-03-05T10:00:00Z', { assessments: [essay({ due: '2026-03-02T23:59:30.000Z' })] });
    expect(s.items).toEqual([]);
    s = sync(s, '2026-03-06T10:00:00Z', { assessments: [essay({ due: null })] });
    expect(s.items).toMatchObject([{ kind: 'moved', to: null }]);
  });

  it('keeps only the newest items up to the cap, ordered by kind then newest first', () => {
    let s = sync(EMPTY_DIGEST, '2026-03-01T00:00:00Z', { files: { ABCD1234: {} } });
    const files: Record<string, string> = {};
    for (let n = 1; n <= DIGEST_CAP + 1; n++) {
      files[`f${n}`] = `file ${n}.pdf`;
      const at = new Date(Date.UTC(2026, 2, 1, 0, n)).toISOString();
      s = sync(s, at, { files: { ABCD1234: { ...files } } });
    }
    expect(s.items).toHaveLength(DIGEST_CAP);
    expect(s.items.some((i) => i.id === 'file:ABCD1234:f1')).toBe(false);
    expect(s.items[0].id).toBe(`file:ABCD1234:f${DIGEST_CAP + 1}`);
    expect(s.since).toBe('2026-03-01T00:00:00Z');
  });

  it('keeps files and announcements of units that were not read this time', () => {
    let s = sync(EMPTY_DIGEST, '2026-03-01T00:00:00Z', { files: { ABCD1234: { f1: 'a' }, WXYZ5678: { g1: 'b' } } });
    s = sync(s, '2026-03-02T00:00:00Z', { files: { ABCD1234: { f1: 'a' } } });
    expect(s.baseline?.files.WXYZ5678).toEqual({ g1: { title: 'b' } });
    s = sync(s, '2026-03-03T00:00:00Z', { files: { WXYZ5678: { g1: 'b', g2: 'c' } } });
    expect(s.items.map((i) => i.id)).toEqual(['file:WXYZ5678:g2']);
  });

  it('clears everything on mark all seen', () => {
    let s = sync(EMPTY_DIGEST, '2026-03-01T00:00:00Z', { assessments: [essay()] });
    expect(markAllSeen(s)).toBe(s);
    s = sync(s, '2026-03-02T00:00:00Z', { assessments: [essay({ mark: 80 })] });
    const seen = markAllSeen(revealItem(s, 'mark:101:1'));
    expect(seen).toMatchObject({ items: [], since: null, revealed: [] });
    expect(seen.baseline).toBe(s.baseline);
  });
});

describe('held marks in averages', () => {
  it('recomputes a unit score without the held mark', () => {
    const assessments = [
      { id: 'a', unit: 'ABCD1234', name: 'Essay', weight: 50, mark: 80 },
      { id: 'b', unit: 'ABCD1234', name: 'Report', weight: 50, mark: 40 },
    ];
    const units = [{ code: 'ABCD1234', score: 60 }, { code: 'WXYZ5678', score: 70 }];
    expect(unitsWithHeldHidden(units, assessments, new Set(['b']))).toEqual([{ code: 'ABCD1234', score: 80 }, { code: 'WXYZ5678', score: 70 }]);
    expect(unitsWithHeldHidden(units, assessments, new Set(['a', 'b']))[0].score).toBeNull();
  });
});

describe('stored state', () => {
  beforeEach(() => {
    localStorage.clear();
    resetDigestCache();
  });

  it.each([null, 'not json', '{"v":2,"items":[]}', '[]'])('reads %s as the empty state', (raw) => {
    expect(parseDigest(raw)).toEqual(EMPTY_DIGEST);
  });

  it('drops malformed items and keeps the rest', () => {
    const raw = JSON.stringify({
      v: 1,
      baseline: { v: 1, at: 'x', assessments: { a: { unit: 'U', name: 'N', due: 5, mark: '  ' }, b: 'bad' }, files: [], announcements: {} },
      items: [{ id: 'mark:a', kind: 'mark', unit: 'U', title: 'N', at: '2026-01-01T00:00:00Z', mark: 3 }, { id: 'x', kind: 'other' }],
      since: 7,
      revealed: ['mark:a', 3],
    });
    const s = parseDigest(raw);
    expect(s.items).toHaveLength(1);
    expect(s.baseline?.assessments).toEqual({ a: { unit: 'U', name: 'N', due: null, mark: null } });
    expect(s.since).toBeNull();
    expect(s.revealed).toEqual(['mark:a']);
  });

  it('writes through local storage and reads back after the cache is dropped', () => {
    const s = sync(EMPTY_DIGEST, '2026-03-01T00:00:00Z', { assessments: [essay()] });
    writeDigest(s);
    resetDigestCache();
    expect(readDigest()).toEqual(s);
    expect(JSON.parse(localStorage.getItem(DIGEST_KEY)!).v).toBe(1);
  });
});

describe('texts', () => {
  const now = new Date(2026, 2, 12, 15, 0); // Thursday 12 March 2026

  it.each([
    [null, 'What changed'],
    [new Date(2026, 2, 12, 8, 0), 'What changed today'],
    [new Date(2026, 2, 11, 23, 0), 'What changed since yesterday'],
    [new Date(2026, 2, 9, 9, 0), 'What changed since Monday'],
    [new Date(2026, 2, 2, 9, 0), 'What changed since Mon 2 Mar'],
    [new Date(2025, 11, 30, 9, 0), 'What changed since Tue 30 Dec 2025'],
  ])('titles since %s as %s', (since, title) => {
    expect(digestTitle(since ? since.toISOString() : null, now)).toBe(title);
  });

  it.each([
    [new Date(2026, 2, 12, 9, 5), '09:05'],
    [new Date(2026, 2, 11, 9, 5), 'Yesterday'],
    [new Date(2026, 2, 7, 9, 5), 'Sat'],
    [new Date(2026, 2, 5, 9, 5), 'Thu 5 Mar'],
  ])('labels an item at %s as %s', (at, label) => {
    expect(itemTimeLabel(at.toISOString(), now)).toBe(label);
  });

  it('groups three or more new files of a unit at the place of the first', () => {
    const item = (id: string, kind: 'file' | 'mark', unit: string) => ({ id, kind, unit, title: id, at: '2026-03-01T00:00:00Z' });
    const entries = groupItems([item('m', 'mark', 'A'), item('f1', 'file', 'A'), item('g1', 'file', 'B'), item('f2', 'file', 'A'), item('f3', 'file', 'A')]);
    expect(entries.map((e) => (e.type === 'files' ? `${e.unit}:${e.items.length}` : e.item.id))).toEqual(['m', 'A:3', 'g1']);
  });
});
