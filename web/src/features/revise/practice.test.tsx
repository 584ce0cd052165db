process.env.TZ = 'Australia/Sydney';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { text, turn, type ClaudeStandin } from '../../../../e2e/standins/claude.mjs';
import { ROOT, type TestEnv } from '@/domain/notes/testing';
import { claudeTestSession } from '@/domain/assistant/testing';
import { registerConfirmationHandler, type SendPreview } from '@/domain/ai/policy/sendConfirmation';
import { startingLive, type Unit } from '@/domain/study';
import { PracticeTab } from './PracticeTab';
import type { Rubric } from '@/domain/assignments/rubric';
import {
  estimatedTotal,
  headingQuestions,
  interleave,
  makePaper,
  markedLine,
  markingCriteria,
  missesByWeek,
  paperMarkdown,
  parseReply,
  practiceMaterial,
  practicePrompt,
  type PracticeQuestion,
} from './practice';
import type { UnitNote } from '@/domain/assistant/studySets/setMaker';

const GOLDEN = join(dirname(fileURLToPath(import.meta.url)), '__golden__');
const range = { from: 1, to: 13 };
const q = (week: number | null, prompt: string): PracticeQuestion => ({ id: '', week, prompt, answer: '', source: 'Claude' });
const criterion = (id: string, name: string, points: number) => ({ id, name, points, bands: [{ label: 'Full', points, description: '' }, { label: 'Half', points: points / 2, description: '' }, { label: 'None', points: 0, description: '' }] });
const rubric = (names: string[], points = 10): Rubric => ({ source: 'canvas', unit: 'BIOL1001', totalPoints: names.length * points, criteria: names.map((n, i) => criterion(`c${i}`, n, points)) });

describe('reading a reply', () => {
  it('keeps the first of a repeated number, drops a week outside the range, mixes the weeks and pairs answers', () => {
    const reply = [
      '1. [Week 3] Explain **osmosis**.',
      '2. (week 03) - Compare diffusion with osmosis.',
      '2. A second number two, ignored',
      'and its continuation.',
      '3. Week 4: Apply the gradient.',
      '4. [Week 14] Out of range.',
      '5. [Week 5] Teach the membrane.',
      '',
      '## Answers',
      '',
      '1. Water **moves**.',
      '2. Both passive.',
      '3. Down the gradient.',
    ].join('\n');
    const questions = parseReply(reply, range, 8);
    expect(questions.map((x) => [x.id, x.week, x.prompt, x.answer])).toEqual([
      ['q1', 3, 'Explain osmosis.', 'Water moves.'],
      ['q2', 4, 'Apply the gradient.', 'Down the gradient.'],
      ['q3', 5, 'Teach the membrane.', ''],
      ['q4', 3, 'Compare diffusion with osmosis.', 'Both passive.'],
      ['q5', null, 'Out of range.', ''],
    ]);
    expect(parseReply('No numbered lines here.', range)).toEqual([]);
    expect(parseReply(reply, range, 2)).toHaveLength(2);
  });

  it('interleaves weeks 3, 3, 4 and 5 as 3, 4, 5, 3', () => {
    expect(interleave([q(3, 'a'), q(3, 'b'), q(4, 'c'), q(5, 'd')]).map((x) => x.week)).toEqual([3, 4, 5, 3]);
  });
});

describe('the paper', () => {
  it('self-marks against question criteria only, and times the paper from its marks', () => {
    expect(markingCriteria(rubric(['Q1', 'Q2', 'Question 3', 'Presentation']))?.map((c) => c.name)).toEqual(['Q1', 'Q2', 'Question 3']);
    expect(markingCriteria(rubric(['Content', 'Structure', 'Style']))).toHaveLength(3);
    expect(markingCriteria(rubric(['Q1', 'Q2']))).toBeNull();
    const criteria = markingCriteria(rubric(['Q1', 'Q2', 'Q3']));
    const paper = makePaper('BIOL1001', { from: 3, to: 5 }, [q(3, 'a'), q(4, 'b'), q(5, 'c')], 'ai', new Date(2025, 2, 4), criteria);
    expect([paper.totalMarks, paper.minutes, paper.selfMarkable]).toEqual([30, 35, true]);
    expect(makePaper('X', range, [q(1, 'a'), q(2, 'b')], 'notes', new Date(), markingCriteria(rubric(['A', 'B', 'C'], 12.5))).minutes).toBe(30);
    expect(makePaper('X', range, [q(1, 'a')], 'notes', new Date(), null)).toMatchObject({ totalMarks: 10, selfMarkable: false });

    const marks = { q1: 10, q2: 4 } as const;
    const ids = { ...paper, questions: paper.questions.map((x, i) => ({ ...x, id: `q${i + 1}` })) };
    expect(estimatedTotal(ids, marks)).toEqual({ points: 14, total: 30, percent: 47, band: 'F', unmarked: 1 });
    expect([...missesByWeek(ids, marks)]).toEqual([[4, 1]]);
    expect(markedLine(ids.questions, marks)).toBe('2 of 3 marked, 1 missed in Week 04');
    expect(markedLine(ids.questions, {})).toBe('3 to try');
    expect(paperMarkdown(ids)).toContain('Weeks 03 to 05. 30 marks, 35 minutes.\n\n## Question 1 (10 marks)\n\na\n\nWeek 03. Source: Claude\n');
  });
});

describe('without AI', () => {
  const notes: UnitNote[] = [
    { week: 1, name: 'Week 01 lecture notes', path: 'BIOL1001/Lectures/Week 01/notes.md', text: '# Week 1\n## Cell membranes\n## Summary\n### *Osmosis*\n' },
    { week: 2, name: 'Week 02 lecture notes', path: 'BIOL1001/Lectures/Week 02/notes.md', text: '# Lecture 2\n## ATP synthesis\n## cell membranes\n## Krebs cycle\n' },
  ];

  it('asks about the notes\' headings in turn, and Regenerate rotates to other headings and templates', () => {
    const first = headingQuestions(notes, range, 2, 0);
    expect(first.map((x) => x.prompt)).toEqual([
      'Explain cell membranes. Define the terms you use and give one example from the unit.',
      'Apply ATP synthesis to a case you have not seen. Set out your steps.',
    ]);
    expect(first[0].source).toBe('BIOL1001/Lectures/Week 01/notes.md');
    const again = headingQuestions(notes, range, 2, 1);
    expect(again.map((x) => x.prompt)).toEqual([
      'Apply osmosis to a case you have not seen. Set out your steps.',
      'What is the strongest argument against krebs cycle, and what answers it?',
    ]);
    expect(headingQuestions([], range)).toEqual([]);
  });

  it('gives the model one material per week and the prompt in its golden shape', () => {
    const material = practiceMaterial(notes, { from: 1, to: 2 });
    expect(material.map((m) => [m.name, m.week])).toEqual([
      ['Week 01 notes', 1],
      ['Week 02 notes', 2],
    ]);
    expect(practicePrompt('BIOL1001', { from: 1, to: 2 }, material, 3)).toBe(readFileSync(join(GOLDEN, 'practice-prompt.txt'), 'utf8'));
  });
});

describe('the practice tab with Claude', () => {
  let standin: ClaudeStandin;
  let env: TestEnv;
  let previews: SendPreview[];
  const units: Unit[] = [{ code: 'BIOL1001', name: 'Cells', score: null, courseId: null, campus: '', captured: 0, cards: 0 }];
  const live = { ...startingLive(true), state: 'live' as const, ai: true, models: { quick: 'claude-quick-test', deep: 'claude-deep-test' } };

  const session = claudeTestSession();
  beforeEach(() => {
    standin = session.standin;
    env = session.notes;
    previews = [];
    registerConfirmationHandler(async (p) => {
      previews.push(p);
      return true;
    });
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 01/notes.md`, '# Cells\nThe membrane bounds the cell.\n');
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 02/notes.md`, '# Osmosis\nWater crosses the membrane.\n');
  });

  it('writes a paper mixed across weeks, self-marks it against a pasted rubric and reports the misses', async () => {
    const misses = vi.fn();
    const toast = vi.fn();
    render(<PracticeTab units={units} fixedUnit="BIOL1001" assessments={[]} live={live} now={new Date(2025, 2, 4, 9)} toast={toast} onMisses={misses} />);
    fireEvent.click(await screen.findByRole('button', { name: /^Week 1, thin notes/ }));
    fireEvent.click(screen.getByRole('button', { name: /^Week 2, thin notes/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Paste a rubric' }));
    fireEvent.change(screen.getByLabelText('Rubric text'), { target: { value: 'Q1 /10\t10 strong\t4 weak\nQ2 /10\t10 strong\t4 weak\nQ3 /10\t10 strong\t4 weak\n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Use this rubric' }));
    expect(toast).toHaveBeenCalledWith('Rubric read. Self marking is on for the next paper.');
    expect(screen.getByText('Self marking is on: 3 criteria, 30 marks, from the rubric you pasted.')).toBeInTheDocument();

    standin.enqueue(turn(text('1. [Week 1] Explain the membrane.\n2. [Week 1] Why does the cell need one?\n3. [Week 2] Apply osmosis.\n\n## Answers\n\n1. It bounds the cell.\n2. To keep inside apart.\n3. Water follows solute.\n')));
    fireEvent.click(screen.getByRole('button', { name: 'Write questions' }));
    expect(await screen.findByText('Written by Claude from your notes. Check each answer against them.')).toBeInTheDocument();
    expect(previews[0].items.map((i) => [i.kind, i.label])).toEqual([
      ['notes', 'Week 01 notes'],
      ['notes', 'Week 02 notes'],
      ['context', 'What to write from it'],
    ]);
    const prompts = screen.getAllByRole('listitem').map((li) => li.textContent ?? '');
    expect(prompts[0]).toContain('Explain the membrane.');
    expect(prompts[1]).toContain('Apply osmosis.');
    expect(prompts[2]).toContain('Why does the cell need one?');

    for (const button of screen.getAllByRole('button', { name: 'Show answer' })) fireEvent.click(button);
    fireEvent.change(screen.getByRole('combobox', { name: 'Band for question 1' }), { target: { value: '10' } });
    fireEvent.change(screen.getByRole('combobox', { name: 'Band for question 2' }), { target: { value: '4' } });
    expect(screen.getByText('14 / 30')).toBeInTheDocument();
    expect(screen.getByText('47% F')).toBeInTheDocument();
    expect(screen.getByText('1 question still to mark. This is your own self assessment, not a mark.')).toBeInTheDocument();
    expect(screen.getByTestId('marked-line')).toHaveTextContent('2 of 3 marked, 1 missed in Week 02');
    expect([...(misses.mock.calls.at(-1)?.[1] ?? [])]).toEqual([[2, 1]]);
  });
});
