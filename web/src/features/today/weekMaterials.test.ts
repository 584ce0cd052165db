import { describe, expect, it } from 'vitest';
import type { UnitModule } from '@/domain/canvas';
import { materialStatus, materialsLine, streamMaterial } from './weekMaterials';

const file = (title: string, id: string) => ({ type: 'File' as const, title, contentId: id, embeddedFileIds: [] });
const page = (title: string, ids: string[]) => ({ type: 'Page' as const, title, contentId: null, embeddedFileIds: ids });
const MODULES: UnitModule[] = [
  { name: 'Unit information', week: null, items: [file('Lecture overview slides', '1')] },
  { name: 'Week 2', week: 2, items: [file('Lecture 2 slides', '21'), file('Tutorial 2 questions', '22'), page('Slides for the lab', ['23', '24'])] },
  { name: 'Week 3', week: 3, items: [page('Lecture 3 deck', []), file('Worked solutions', '31'), { type: 'ExternalUrl', title: 'Slides online', contentId: null, embeddedFileIds: [] }] },
];

describe('the week materials of a class', () => {
  it('reads slides for a lecture and questions for a tutorial', () => {
    expect(streamMaterial('lecture')).toBe('slides');
    expect(streamMaterial('tutorial')).toBe('questions');
  });

  it('tells downloaded, Canvas-only and missing material of the week apart', () => {
    const cases: Array<[number, 'slides' | 'questions', string[], string | null]> = [
      [2, 'slides', [], 'canvas'],
      [2, 'slides', ['21'], 'here'],
      // a page's first embedded file stands for the page
      [2, 'slides', ['23'], 'here'],
      [2, 'slides', ['24'], 'canvas'],
      [2, 'questions', ['21'], 'canvas'],
      [2, 'questions', ['22'], 'here'],
      // a page without files, a solution and an outside link are not slides
      [3, 'slides', ['31'], 'none'],
      [3, 'questions', [], 'none'],
      // a week with no module at all
      [9, 'slides', ['1'], 'none'],
    ];
    for (const [week, material, downloaded, status] of cases) {
      expect(materialStatus(MODULES, week, material, new Set(downloaded)), `week ${week} ${material} ${downloaded}`).toBe(status);
    }
    expect(materialStatus([], 2, 'slides', new Set())).toBeNull();
  });

  it('writes the line for each status with the notes part', () => {
    expect(materialsLine(4, 'slides', 'here', true)).toBe('Week 4 slides ready, notes started');
    expect(materialsLine(4, 'questions', 'canvas', false)).toBe('Week 4 questions on Canvas only, no notes yet');
    expect(materialsLine(4, 'slides', 'none', false)).toBe('No Week 4 slides on Canvas yet, no notes yet');
    expect(materialsLine(4, 'questions', null, true)).toBe('Week 4: notes started');
  });
});
