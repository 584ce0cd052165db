process.env.TZ = 'Australia/Sydney';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '@/domain/assistant/conversation/conversation';
import { QuickNotesStore } from '@/domain/sessions/quickNotes';
import { chatMirror, isAppRoute, nextUpSnapshot, type HostAssessment, type NextUpInput } from './snapshots';
import { noteLine } from './capture';
import { render } from '@testing-library/react';
import { Message } from '../panel/blocks';

const said: unknown[] = [];
const back: unknown[] = [];
let shown = 0;
const forgotten: string[] = [];
const taken: string[] = [];
const given: string[] = [];
let policyReason: string | null = null;

vi.mock('@/domain/companion/bridge', async (orig) => ({
  ...(await orig<typeof import('@/domain/companion/bridge')>()),
  emitSaid: vi.fn(async (line: unknown) => void said.push(line)),
  emitQuestionBack: vi.fn(async (q: unknown) => void back.push(q)),
  dropForget: vi.fn(async (token: string) => void forgotten.push(token)),
  dropTake: vi.fn(async (token: string) => {
    taken.push(token);
    if (token === 'gone') throw new Error('That file is no longer there');
    return new TextEncoder().encode('hello').buffer;
  }),
  // "lost": taken, then pushed out of what the native side remembers.
  dropGiveBack: vi.fn(async (tokens: string[]) => (given.push(...tokens), tokens.filter((t) => t !== 'lost'))),
  showMain: vi.fn(async () => void shown++),
}));
vi.mock('@/domain/ai/policy/aiPolicy', async (orig) => ({
  ...(await orig<typeof import('@/domain/ai/policy/aiPolicy')>()),
  blockReason: () => policyReason,
}));

const { answerQuestion, carryOut, NOT_SENT } = await import('./CompanionHost');
const attachments = await import('@/domain/assistant/attachments/attachments');

const at = (h: number, m = 0) => new Date(2026, 2, 10, h, m);
const cls = (h: number, m: number, title = 'Lecture') => ({
  start: at(h, m).toISOString(),
  end: at(h + 1, m).toISOString(),
  title,
  unit: 'COMP1010',
  where: 'Room 1',
});
const task = (id: string, due: Date | null, extra: Partial<HostAssessment> = {}): HostAssessment => ({
  id,
  unit: 'COMP1010',
  name: `Task ${id}`,
  due: due ? due.toISOString() : null,
  weight: null,
  status: 'todo',
  ...extra,
});

function input(over: Partial<NextUpInput>): NextUpInput {
  return { today: at(9), clock: at(9), name: null, syncing: false, events: [], assessments: [], blocks: [], classRoute: () => '/units/COMP1010/weeks', ...over };
}

beforeEach(() => {
  said.length = 0;
  back.length = 0;
  shown = 0;
  forgotten.length = 0;
  taken.length = 0;
  given.length = 0;
  policyReason = null;
});

describe('next-up snapshot', () => {
  it.each([
    ['a class at 10:30 is next up at 09:00', [cls(10, 30)], 'class'],
    ['a class at 10:31 is too far ahead, so the open assessment shows', [cls(10, 31)], 'assessment'],
    ['a class that started at 08:59 has gone', [cls(8, 59)], 'assessment'],
    ['a class starting this minute counts', [cls(9, 0)], 'class'],
  ])('%s', (_name, events, kind) => {
    const s = nextUpSnapshot(input({ events, assessments: [task('a', at(20))] }));
    expect(s.next?.kind).toBe(kind);
  });

  it('puts overdue work first, then the earlier due time, then the heavier weight', () => {
    const tasks = [task('later', at(8, 30)), task('heavy', at(8), { weight: 40 }), task('light', at(8), { weight: 10 }), task('future', at(7, 0)), task('done', at(6), { status: 'submitted' })];
    tasks[3] = task('future', new Date(2026, 2, 11));
    expect(nextUpSnapshot(input({ assessments: tasks })).next).toMatchObject({ title: 'Task heavy', overdue: true, to: '/deadlines?id=heavy' });
    expect(nextUpSnapshot(input({ assessments: [task('x', null)] })).next).toBeNull();
  });

  it('names the student by first word, lists the day in order and at most six due items', () => {
    const s = nextUpSnapshot(
      input({
        name: '  Ada  Lovelace ',
        syncing: true,
        events: [cls(14, 0, 'Tutorial'), cls(11, 0)],
        blocks: [
          { title: 'Read', unit: 'COMP1010', date: '2026-03-10', start: '12:00', end: '11:00' },
          { title: 'Bad', unit: null, date: '2026-03-10', start: 'soon', end: '13:00' },
          { title: 'Tomorrow', unit: null, date: '2026-03-11', start: '09:00', end: '10:00' },
        ],
        assessments: Array.from({ length: 8 }, (_, i) => task(String(i), at(10 + i))),
      }),
    );
    expect(s.name).toBe('Ada');
    expect(s.loading).toBe(true);
    expect(s.today?.map((d) => d.title)).toEqual(['Lecture', 'Read', 'Tutorial']);
    const block = s.today?.[1];
    expect(block && Date.parse(block.end) >= Date.parse(block.start)).toBe(true);
    expect(s.due).toHaveLength(6);
  });
});

describe('chat mirror', () => {
  const user = (i: number): ChatMessage => ({ role: 'user', text: `q${i}`, mode: 'quick' });
  it('mirrors the last twelve messages and puts the offer card after them', () => {
    const chat = Array.from({ length: 30 }, (_, i) => user(i));
    expect(chatMirror({ chat, pending: null, live: true, incognito: false, offerOpen: false }).messages).toHaveLength(12);
    const withOffer = chatMirror({ chat, pending: { state: 'searching', label: 'Searching' }, live: true, incognito: false, offerOpen: true });
    expect(withOffer.messages).toHaveLength(13);
    expect(withOffer.messages[0]).toMatchObject({ text: 'q18' });
    expect(withOffer.messages[12]).toMatchObject({ role: 'proposal', id: 'pim-home-offer' });
    expect(withOffer.pending).toEqual({ orb: 'searching', label: 'Searching' });
  });

  it('marks setup hints and images, and drops the question mark of a proposal', () => {
    const chat: ChatMessage[] = [
      { role: 'user', text: 'look', mode: 'quick', images: ['data:image/png;base64,AA'] },
      { role: 'error', text: 'Add your Anthropic API key in Settings' },
      { role: 'error', text: 'Overloaded' },
      { role: 'proposal', proposal: { kind: 'note', id: 'p1', why: 'because', unit: null, title: 'Plan' }, state: 'open' },
    ];
    const m = chatMirror({ chat, pending: null, live: false, incognito: true, offerOpen: false }).messages;
    expect(m[0]).toMatchObject({ withImage: true });
    expect(m[1]).toMatchObject({ setup: true });
    expect(m[2]).toMatchObject({ setup: false });
    expect(m[3]).toMatchObject({ role: 'proposal', text: 'File a note called Plan', id: 'p1', why: 'because' });
  });

  it('says which answers came back from a saved chat, so the popover shows them as text', () => {
    const answer = (saved?: boolean): ChatMessage => ({ role: 'ai', text: '# Plan - read', thinking: '', trace: [], mode: 'quick', streaming: false, citations: [], memories: [], projectMemory: 0, artifacts: [], ...(saved ? { saved } : {}) });
    const m = chatMirror({ chat: [answer(true), answer()], pending: null, live: true, incognito: false, offerOpen: false }).messages;
    expect(m).toEqual([
      { role: 'ai', text: '# Plan - read', streaming: false, saved: true },
      { role: 'ai', text: '# Plan - read', streaming: false },
    ]);
    render(<Message message={m[0]} onAnswer={() => undefined} />);
    expect(document.querySelector('.pim-answer h1')).toBeNull();
    expect(document.querySelector('.pim-answer p')?.textContent).toBe('# Plan - read');
  });
});

describe('routes and lines from the surfaces', () => {
  it.each([
    ['/deadlines', true],
    ['//evil.example', false],
    ['deadlines', false],
    [42, false],
  ])('%s is an app route: %s', (to, ok) => expect(isAppRoute(to)).toBe(ok));

  it('an open intent with two slashes changes nothing', async () => {
    window.location.hash = '#/today';
    await carryOut({ kind: 'open', to: '//x' }, null);
    expect(window.location.hash).toBe('#/today');
    await carryOut({ kind: 'open', to: '/deadlines' }, null);
    expect(window.location.hash).toBe('#/deadlines');
  });

  it('notes a line, and a blank one says nothing', async () => {
    const store = new QuickNotesStore({ storage: () => localStorage, now: () => 1_000, desktop: () => false } as never);
    expect(await noteLine('   \n  ', 'COMP1010', store)).toBeNull();
    expect(await noteLine('Ask about recursion\nin week 3', 'COMP1010', store)).toEqual({ text: 'Noted: Ask about recursion' });
    expect(Object.values(store.store())).toHaveLength(1);
  });
});

describe('questions from the popover', () => {
  const assistant = (ask: (text: string, options?: unknown) => Promise<boolean>) =>
    ({ ask: vi.fn(ask), attachmentCount: 0, offRecord: false, scope: { kind: 'all' }, conversationId: 'c1' }) as never;

  it('ignores an empty question and refuses while AI is off, handing its files back untouched', async () => {
    const a = assistant(async () => true);
    await answerQuestion({ text: '  ' }, { assistant: a, context: { unit: null } });
    policyReason = 'unit-off';
    await answerQuestion({ text: 'hi', files: [{ token: 't1', name: 'a.txt' }, { token: 't2' } as never] }, { assistant: a, context: { unit: 'COMP1010' } });
    expect((a as { ask: ReturnType<typeof vi.fn> }).ask).not.toHaveBeenCalled();
    // Never taken, so still held: back in the box under the same tokens, none forgotten.
    expect(back).toEqual([{ text: 'hi', deep: false, files: [{ token: 't1', name: 'a.txt' }, { token: 't2', name: 'file' }] }]);
    expect(forgotten).toEqual([]);
    expect(taken).toEqual([]);
    expect(given).toEqual([]);
    expect(said).toHaveLength(1);
  });

  it('a vanished second file discards the first attachment and forgets both tokens', async () => {
    const cleared = vi.spyOn(attachments, 'clearAttachments');
    const a = assistant(async () => true);
    await answerQuestion({ text: 'what', files: [{ token: 'ok', name: 'a.txt' }, { token: 'gone', name: 'b.txt' }] }, { assistant: a, context: { unit: null } });
    expect(taken).toEqual(['ok', 'gone']);
    expect(forgotten).toEqual(['ok', 'gone']);
    expect(cleared).toHaveBeenCalledWith([expect.any(String)]);
    expect(said).toEqual([{ text: 'That file is no longer there', bad: true }]);
  });

  it('says nothing left only when the ask declined; a failure says its own sentence', async () => {
    await answerQuestion({ text: 'q', files: [{ token: 'ok', name: 'a.txt' }] }, { assistant: assistant(async () => false), context: { unit: null } });
    expect(said).toEqual([{ text: NOT_SENT }]);
    said.length = 0;
    await answerQuestion({ text: 'q', files: [{ token: 'ok', name: 'a.txt' }] }, { assistant: assistant(async () => { throw new Error('Overloaded'); }), context: { unit: null } });
    expect(said).toEqual([{ text: 'Overloaded', bad: true }]);
  });

  it('asks deep only when the question says so', async () => {
    const a = assistant(async () => true);
    await answerQuestion({ text: ' why ', deep: true, images: ['data:x'] }, { assistant: a, context: { unit: null } });
    await answerQuestion({ text: 'why' }, { assistant: a, context: { unit: null } });
    const calls = (a as { ask: ReturnType<typeof vi.fn> }).ask.mock.calls;
    expect(calls[0]).toEqual(['why', { images: ['data:x'], mode: 'deep', beforeConfirm: expect.any(Function) }]);
    expect(calls[1][1]).toEqual({ images: [], mode: undefined, beforeConfirm: expect.any(Function) });
  });

  it.each([
    ['declined at the confirmation', { text: ' why? ', deep: true }, async (): Promise<boolean> => false, { text: 'why?', deep: true }, { text: NOT_SENT }],
    ['declined with a picture', { text: 'see', images: ['data:image/png;base64,QQ=='] }, async (): Promise<boolean> => false, { text: 'see', deep: false, images: ['data:image/png;base64,QQ=='] }, { text: NOT_SENT }],
    ['failing before it went', { text: 'why?' }, async (): Promise<boolean> => { throw new Error('Overloaded'); }, { text: 'why?', deep: false }, { text: 'Overloaded', bad: true }],
    ['declined with files', { text: 'q', files: [{ token: 'ok', name: 'a.txt' }, { token: 'ok2', name: 'b.md' }] }, async (): Promise<boolean> => false, { text: 'q', deep: false, files: [{ token: 'ok', name: 'a.txt' }, { token: 'ok2', name: 'b.md' }] }, { text: NOT_SENT }],
    ['declined with only files', { text: '', files: [{ token: 'ok', name: 'a.txt' }] }, async (): Promise<boolean> => false, { text: '', deep: false, files: [{ token: 'ok', name: 'a.txt' }] }, { text: NOT_SENT }],
    ['failing before it went, with a file', { text: 'why?', files: [{ token: 'ok', name: 'a.txt' }] }, async (): Promise<boolean> => { throw new Error('Overloaded'); }, { text: 'why?', deep: false, files: [{ token: 'ok', name: 'a.txt' }] }, { text: 'Overloaded', bad: true }],
    ['declined, one file no longer there to give back', { text: 'q', files: [{ token: 'ok', name: 'a.txt' }, { token: 'lost', name: 'b.md' }] }, async (): Promise<boolean> => false, { text: 'q', deep: false, files: [{ token: 'ok', name: 'a.txt' }] }, { text: NOT_SENT }],
  ])('hands a question %s back to the popover with a line saying so', async (_name, q, ask, returned, line) => {
    await answerQuestion(q, { assistant: assistant(ask), context: { unit: null } });
    expect(back).toEqual([returned]);
    expect(said).toEqual([line]);
    // Files come back held under the tokens they were taken with; none is forgotten.
    expect(given).toEqual(taken);
    expect(forgotten).toEqual([]);
  });

  it('forgets the files of a question that went, and gives none back', async () => {
    await answerQuestion({ text: 'q', files: [{ token: 'ok', name: 'a.txt' }, { token: 'ok2', name: 'b.md' }] }, { assistant: assistant(async () => true), context: { unit: null } });
    expect(taken).toEqual(['ok', 'ok2']);
    expect(forgotten).toEqual(['ok', 'ok2']);
    expect(given).toEqual([]);
    expect(back).toEqual([]);
  });

  it('hands the words back when AI is off or a file could not be attached', async () => {
    policyReason = 'unit-off';
    await answerQuestion({ text: 'hi' }, { assistant: assistant(async () => true), context: { unit: 'COMP1010' } });
    policyReason = null;
    await answerQuestion({ text: 'what', files: [{ token: 'gone', name: 'b.txt' }] }, { assistant: assistant(async () => true), context: { unit: null } });
    expect(back).toEqual([{ text: 'hi', deep: false }, { text: 'what', deep: false }]);
  });

  it('brings the workspace into view only when the ask needs a confirmation there', async () => {
    await answerQuestion({ text: 'plain' }, { assistant: assistant(async () => true), context: { unit: null } });
    expect(shown).toBe(0);
    await answerQuestion({ text: 'about my unit' }, { assistant: assistant(async (_t, o) => ((o as { beforeConfirm: () => void }).beforeConfirm(), true)), context: { unit: null } });
    expect(shown).toBe(1);
    expect(back).toEqual([]);
  });
});
