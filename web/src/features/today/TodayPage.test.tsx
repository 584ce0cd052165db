import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { startingLive, type Assessment, type Live, type Unit } from '@/domain/study';
import type { Timetable } from '@/domain/calendars';

// Wednesday 4 March 2026, 10:00 local time.
const NOW = new Date(2026, 2, 4, 10, 0);

const fake = vi.hoisted(() => ({
  noAi: false,
  live: null as unknown as Live,
  assessments: [] as Assessment[],
  units: [] as Unit[],
  timetable: null as Timetable | null,
  asked: [] as unknown[],
  modules: (async () => []) as (code: unknown) => Promise<unknown[]>,
  downloaded: new Set<string>(),
}));

vi.mock('@/platform/shell/core', () => ({ isDesktop: () => false, invoke: async () => null, listen: async () => () => {} }));
vi.mock('@/domain/ai/policy/aiPolicy', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/domain/ai/policy/aiPolicy')>()),
  useNoAi: () => fake.noAi,
}));
vi.mock('@/domain/assistant/AssistantOpen', () => ({ useAssistantOpen: () => ({ openAssistant: (r: unknown) => fake.asked.push(r) }) }));
vi.mock('@/domain/canvas', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/domain/canvas')>()),
  unitModules: (code: unknown) => fake.modules(code),
  downloadedIds: async () => fake.downloaded,
}));
vi.mock('@/domain/revision/hooks', () => ({ useReviseDueCount: () => ({ due: 0, minutes: 0 }) }));
vi.mock('@/domain/study', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/study')>();
  return {
    ...real,
    useStudyData: () => ({
      today: NOW,
      live: fake.live,
      units: fake.units,
      assessments: fake.assessments,
      timetable: fake.timetable,
      past: [],
      unitTone: () => undefined,
    }),
  };
});

import { TodayPage } from './TodayPage';
import { resetLayoutStateForTests } from './layoutStore';
import { weekSessions } from '@/domain/sessions/sessionStore';
import { resetPolicyCache, setRule } from '@/domain/ai/policy/aiPolicy';
import { ClassList } from '@/domain/calendars/classes';

const at = (minutes: number) => new Date(NOW.getTime() + minutes * 60_000);

function show() {
  return render(
    <MemoryRouter initialEntries={['/today']}>
      <TodayPage />
    </MemoryRouter>,
  );
}

const cardOrder = () => [...document.querySelectorAll('[data-card]')].map((el) => `${el.getAttribute('data-card')}:${el.className}`);

beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
  resetLayoutStateForTests();
  fake.noAi = false;
  fake.live = { ...startingLive(false), state: 'empty' };
  fake.assessments = [];
  fake.units = [];
  fake.timetable = null;
  fake.asked = [];
  fake.modules = async () => [];
  fake.downloaded = new Set();
});

describe('the Today page', () => {
  it('with nothing connected says so in the heading and the cards', () => {
    show();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(/^Nothing here yet\.$/);
    expect(screen.getByText('Connect Canvas and your timetable in Settings to see what is next.')).toBeInTheDocument();
    expect(screen.getByText('Deadlines show here once Canvas is connected, or once you add one.')).toBeInTheDocument();
    expect(screen.getByText('Your average shows here once a mark is released, and cards to revise once you make a study set.')).toBeInTheDocument();
    expect(screen.getByText('Released marks, moved due dates, new files and announcements show here from your next sync.')).toBeInTheDocument();
    expect(screen.getByText(/^Hi · Wednesday 4 March$/)).toBeInTheDocument();
  });

  it('counts the timetable exam in the week as the Deadlines glance does, with its status from the deadline list', () => {
    fake.live = { ...startingLive(true), state: 'live', canvasConfigured: true, me: { name: 'Ada Lovelace' } };
    fake.units = [{ code: 'MATH1131', name: 'Mathematics 1A', score: null } as Unit];
    // Friday's exam comes from the timetable alone; no Canvas assessment stands for it.
    fake.timetable = {
      events: ClassList.of([{ uid: 'x1', title: 'MATH1131 Final Exam', unit: 'MATH1131', where: 'Hall A', start: new Date(2026, 2, 6, 9, 0).toISOString(), end: new Date(2026, 2, 6, 11, 0).toISOString() }]),
      source: { kind: 'file', label: 'timetable.ics', importedAt: NOW.toISOString() },
    };
    show();
    const card = screen.getByTestId('due-card');
    expect(within(card).getByText('MATH1131 Final Exam')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: "What's due this week" })).toBeInTheDocument();
  });

  it('with Canvas data shows the next deadline and the week', () => {
    fake.live = { ...startingLive(true), state: 'live', canvasConfigured: true, me: { name: 'Ada Lovelace' } };
    fake.units = [{ code: 'COMP1010', name: 'Programming', score: 72.5, courseId: '1', campus: '', captured: 0, cards: 0 }];
    fake.assessments = [
      { id: 'a1', unit: 'COMP1010', name: 'Essay draft', due: at(5 * 60).toISOString(), dueText: '', weight: 20, group: '', status: 'todo', mark: null, url: null, ai: 'na' },
      { id: 'a2', unit: 'COMP1010', name: 'Final report', due: at(20 * 24 * 60).toISOString(), dueText: '', weight: 40, group: '', status: 'todo', mark: null, url: null, ai: 'na' },
    ] as Assessment[];
    show();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Essay draft due in 5 h.');
    expect(screen.getByText(/^Hi, Ada/)).toBeInTheDocument();
    const next = screen.getByTestId('next-up-card');
    expect(within(next).getByText('Open deadline ›')).toHaveAttribute('href', '#/deadlines?id=a1');
    expect(within(next).getByText(/COMP1010 · Due Wed 4 Mar, 15:00 · 20%/)).toBeInTheDocument();
    const due = screen.getByTestId('due-card');
    expect(within(due).getByText('Essay draft')).toBeInTheDocument();
    expect(within(due).queryByText('Final report')).toBeNull();
    expect(within(screen.getByTestId('semester-card')).getByText('72.5')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: "What's due this week" })).toBeInTheDocument();
  });

  it('shows the AI rule of the next deadline', () => {
    fake.live = { ...startingLive(true), state: 'live', canvasConfigured: true, me: { name: 'Ada' } };
    fake.assessments = [
      { id: 'a1', unit: 'COMP1010', name: 'Essay draft', due: at(5 * 60).toISOString(), dueText: '', weight: 20, group: '', status: 'todo', mark: null, url: null, ai: 'na' },
    ] as Assessment[];
    setRule('a1', 'not-allowed', 'student');
    show();
    expect(within(screen.getByTestId('next-up-card')).getByText('No AI')).toBeInTheDocument();
  });

  it('says under the next class what its week has on Canvas and in the notes folder', async () => {
    const lecture = (title: string) => ({
      events: ClassList.of([{ uid: 'c1', title, unit: 'COMP1010', where: 'Hall 1', start: at(30).toISOString(), end: at(120).toISOString() }]),
      source: { kind: 'file', label: 'Timetable', importedAt: NOW.toISOString() },
    }) as Timetable;
    const week2 = [
      { name: 'Week 1', week: 1, items: [{ type: 'File', title: 'Lecture 1 slides', contentId: '11', embeddedFileIds: [] }] },
      { name: 'Week 2', week: 2, items: [{ type: 'File', title: 'Lecture 2 slides', contentId: '21', embeddedFileIds: [] }] },
    ];
    fake.live = { ...startingLive(true), state: 'live', canvasConfigured: true, me: { name: 'Ada' } };
    const line = async () => (await within(screen.getByTestId('next-up-card')).findByTestId('week-materials')).textContent;
    const cases: Array<{ title: string; modules: () => Promise<unknown[]>; downloaded: string[]; notes?: boolean; text: string }> = [
      { title: 'Lecture', modules: async () => week2, downloaded: [], text: 'Week 2 slides on Canvas only, no notes yet' },
      { title: 'Lecture', modules: async () => week2, downloaded: ['21'], notes: true, text: 'Week 2 slides ready, notes started' },
      { title: 'Lecture', modules: async () => week2, downloaded: ['11'], text: 'Week 2 slides on Canvas only, no notes yet' },
      { title: 'Tutorial', modules: async () => week2, downloaded: ['21'], text: 'No Week 2 questions on Canvas yet, no notes yet' },
      { title: 'Lecture', modules: async () => [], downloaded: [], text: 'Week 2: no notes yet' },
      { title: 'Lecture', modules: () => Promise.reject(new Error('Canvas returned 500 for courses/1/modules')), downloaded: [], notes: true, text: 'Week 2: notes started' },
    ];
    for (const c of cases) {
      weekSessions.patch('COMP1010', 'lecture', 2, { notes: c.notes ? 'Key terms' : '' });
      fake.timetable = lecture(c.title);
      fake.modules = c.modules;
      fake.downloaded = new Set(c.downloaded);
      const view = show();
      await waitFor(async () => expect(await line()).toBe(c.text));
      view.unmount();
    }
  });

  it('hands a question from the ask box to Pim\'s panel, and takes back one the panel did not ask', async () => {
    show();
    const box = screen.getByRole('textbox', { name: 'Ask Pim' }) as HTMLTextAreaElement;
    expect(box).toHaveAttribute('placeholder', 'Ask about your units, files and notes');
    const starter = within(screen.getByRole('group', { name: 'Suggestions' })).getByRole('button', { name: 'Plan my study' });
    expect(starter).toHaveAttribute('title', 'Plan my study for the rest of this week around my classes and deadlines');
    fireEvent.change(box, { target: { value: '  What is on this week?  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(fake.asked).toHaveLength(1));
    const request = fake.asked[0] as { where: string; ask: { text: string; images: string[] }; settled: (taken: boolean) => void };
    expect(request).toMatchObject({ where: 'panel', ask: { text: 'What is on this week?', images: [] } });
    expect(box.value).toBe('');
    request.settled(false);
    await waitFor(() => expect(box.value).toBe('  What is on this week?  '));
  });

  it('has no ask box in no-AI mode; a starter only fills the box', () => {
    show();
    fireEvent.click(screen.getByRole('button', { name: 'Plan my study' }));
    expect(screen.getByLabelText('Ask Pim')).toHaveValue('Plan my study for the rest of this week around my classes and deadlines');
    expect(fake.asked).toEqual([]);
    fake.noAi = true;
    show();
    expect(screen.getAllByLabelText('Ask Pim')).toHaveLength(1);
  });

  it('waves on the first visit of the day only', () => {
    const first = show();
    expect(screen.getByTestId('wave')).toBeInTheDocument();
    first.unmount();
    show();
    expect(screen.queryByTestId('wave')).toBeNull();
  });

  it('edits the layout: hiding widens the neighbour, undo, hiding everything, reset', () => {
    show();
    expect(cardOrder()).toEqual(['next-up:lg:col-span-7', 'semester:lg:col-span-5', 'due:lg:col-span-12', 'changed:lg:col-span-12']);
    fireEvent.click(screen.getByRole('button', { name: 'Edit layout' }));
    expect(screen.getByRole('button', { name: 'Reset' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Move Next up earlier' })).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Hide This semester' }));
    expect(cardOrder()[0]).toBe('next-up:lg:col-span-12');
    expect(screen.getByText('This semester hidden', { selector: 'span' })).toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent('This semester hidden');
    expect(JSON.parse(localStorage.getItem('tessel-today-layout')!).cards).toContainEqual({ id: 'semester', hidden: true });
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    expect(cardOrder()).toHaveLength(4);
    fireEvent.click(screen.getByRole('button', { name: 'Move Due in the next 7 days later' }));
    expect(cardOrder().map((c) => c.split(':')[0])).toEqual(['next-up', 'semester', 'changed', 'due']);
    for (const name of ['Next up', 'This semester', 'Due in the next 7 days', 'What changed']) fireEvent.click(screen.getByRole('button', { name: `Hide ${name}` }));
    expect(screen.getByText('Every section is hidden. Edit layout brings them back.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Show What changed' }));
    expect(cardOrder()).toEqual(['changed:lg:col-span-12']);
    fireEvent.click(screen.getByRole('button', { name: 'Reset' }));
    expect(cardOrder().map((c) => c.split(':')[0])).toEqual(['next-up', 'semester', 'due', 'changed']);
    expect(JSON.parse(localStorage.getItem('tessel-today-layout')!)).toEqual({ version: 1, cards: [], tiles: [] });
  });

  it('reads a stored layout with the missing cards placed after their neighbours', () => {
    localStorage.setItem('tessel-today-layout', JSON.stringify({ version: 1, cards: [{ id: 'changed' }, { id: 'next-up' }], tiles: [] }));
    show();
    expect(cardOrder().map((c) => c.split(':')[0])).toEqual(['changed', 'next-up', 'semester', 'due']);
  });

  it('shows only a skeleton while the store syncs', () => {
    fake.live = { ...startingLive(true), state: 'syncing' };
    show();
    expect(screen.getByTestId('today-skeleton')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { level: 1 })).toBeNull();
  });
});
