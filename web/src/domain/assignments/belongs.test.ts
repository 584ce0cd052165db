import { describe, expect, it } from 'vitest';
import { workspaceBelongs, workspaceOfAssessment, type WorkspaceKey } from './belongs';

const ws = (over: Partial<WorkspaceKey> & { path?: string }): WorkspaceKey & { path: string } => ({
  name: 'Folder',
  folder: 'Folder',
  canvasAssignmentId: null,
  path: 'COMP1010/Assignments/Folder',
  ...over,
});

describe('which workspace stands for an assessment', () => {
  it.each([
    ['the assignment id, as the workspace stores it', { id: '11:7', name: 'Essay' }, ws({ canvasAssignmentId: '7', name: 'Other' }), true],
    ['the assignment id, stored with its course', { id: '11:7', name: 'Essay' }, ws({ canvasAssignmentId: '11:7', name: 'Other' }), true],
    ['another assignment id', { id: '11:7', name: 'Essay' }, ws({ canvasAssignmentId: '8', name: 'Reading log' }), false],
    ['the name in another case', { id: '11:7', name: 'Lab Report' }, ws({ name: ' lab report ' }), true],
    ['the folder name', { id: '11:7', name: 'Lab Report' }, ws({ folder: 'LAB REPORT', name: 'x' }), true],
    ['the folder given as a full notes path', { id: '11:7', name: 'Lab Report' }, ws({ folder: 'COMP1010/Assignments/Lab Report', name: 'x' }), true],
    ['a hand-added deadline with no Canvas id', { id: 'manual-3', name: 'Essay' }, ws({ canvasAssignmentId: '3', name: 'Other' }), false],
    ['an assessment without a name', { id: 'manual-3', name: '  ' }, ws({ name: '' , folder: '' }), false],
  ])('%s', (_, a, w, expected) => {
    expect(workspaceBelongs(a, w)).toBe(expected);
  });

  it('prefers the folder linked by id to one that only shares the name', () => {
    const byName = ws({ name: 'Essay', folder: 'Essay', path: 'COMP1010/Assignments/Essay' });
    const byId = ws({ name: 'Essay draft', folder: 'Essay-2', canvasAssignmentId: '7', path: 'COMP1010/Assignments/Essay-2' });
    expect(workspaceOfAssessment([byName, byId], { id: '11:7', name: 'Essay' })?.path).toBe('COMP1010/Assignments/Essay-2');
    expect(workspaceOfAssessment([byName], { id: '11:9', name: 'Quiz' })).toBeNull();
  });

  it('matches a real workspace record made for a Canvas assessment', async () => {
    // A record as the workspace list gives it: the hub stores the assignment part of the id.
    const record = { id: 'COMP1010/Assignments/Essay', unit: 'COMP1010', name: 'Essay', folder: 'Essay', path: 'COMP1010/Assignments/Essay', canvasAssignmentId: '7', canvasCourseId: '11' };
    expect(workspaceOfAssessment([record], { id: '11:7', name: 'Essay (final)' })).toBe(record);
  });
});
