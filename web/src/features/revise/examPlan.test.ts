import { describe, expect, it } from 'vitest';
import type { UnitBlock } from '@/domain/planning/blocks';
import type { Exam, ExamEvent } from '@/domain/planning/exams';
import { planPicture } from './examPlan';

const NOW = new Date(2025, 2, 4, 9, 0);
const exam: Exam = {
  assessment: { id: 'final', unit: 'BIOL1001', name: 'Final exam', due: new Date(2025, 2, 20, 9, 0).toISOString(), weight: 50, status: 'todo' },
  at: new Date(2025, 2, 20, 9, 0),
  dated: true,
  source: 'canvas',
  venue: '',
  seat: '',
  conditions: '',
  viaUnit: false,
};
const none = { ticks: {}, skips: {} };
const stored = (picture: { kept: UnitBlock[] }): UnitBlock[] => picture.kept.map(({ unit, block }) => ({ unit, block: { ...block, unit: undefined } }));

describe('the exam plan picture', () => {
  it('previews a ticked exam without anything stored, and is in sync once that preview is stored', () => {
    expect(planPicture([exam], [], NOW, none, [], new Set()).preview).toEqual([]);
    const ticked = planPicture([exam], [], NOW, { ticks: { final: true }, skips: {} }, [], new Set());
    expect(ticked.preview.length).toBeGreaterThan(0);
    expect(ticked.inSync).toBe(false);

    const after = planPicture([exam], [], NOW, none, stored(ticked), new Set());
    expect([...after.planned]).toEqual(['final']);
    expect(after.inSync).toBe(true);
    expect(after.onCalendar.get('final')).toBe(ticked.kept.length);
  });

  it('is out of sync when a new class sits where a stored block was placed', () => {
    const first = planPicture([exam], [], NOW, { ticks: { final: true }, skips: {} }, [], new Set());
    const block = first.kept[0].block;
    const [y, m, d] = block.date.split('-').map(Number);
    const [h, mi] = block.start.split(':').map(Number);
    const clash: ExamEvent = {
      start: new Date(y, m - 1, d, h, mi).toISOString(),
      end: new Date(y, m - 1, d, h + 2, mi).toISOString(),
      title: 'BIOL1001 Lab',
      unit: 'BIOL1001',
      where: null,
    };
    const later = planPicture([exam], [clash], NOW, none, stored(first), new Set());
    expect(later.inSync).toBe(false);
    expect(later.preview.some(({ block: b }) => b.id === block.id && b.start === block.start)).toBe(false);
  });

  it('stays in sync when the student skipped a stored block earlier, and an untick is a change', () => {
    const first = planPicture([exam], [], NOW, { ticks: { final: true }, skips: {} }, [], new Set());
    const gone = first.kept[0].block.id;
    const kept = stored(first).filter(({ block }) => block.id !== gone);
    const after = planPicture([exam], [], NOW, none, kept, new Set([gone]));
    expect(after.inSync).toBe(true);
    expect(after.skipped.has(gone)).toBe(true);
    expect(planPicture([exam], [], NOW, { ticks: { final: false }, skips: {} }, kept, new Set([gone])).inSync).toBe(false);
  });
});
