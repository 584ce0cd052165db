import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { failure, text, thinking, toolUse, turn, type ClaudeStandin } from '../../../../../e2e/standins/claude.mjs';
import { ROOT, type TestEnv } from '@/domain/notes/testing';
import { claudeTestSession } from '@/domain/assistant/testing';
import { setIncognito, IncognitoError, saveMemory } from '@/domain/notes/memory';
import { setNoAi, setRule } from '@/domain/ai/policy/aiPolicy';
import { registerConfirmationHandler, skipAskingFor, type SendItem, type SendPreview } from '@/domain/ai/policy/sendConfirmation';
import { readAiUseEntries, setAiUseAppData } from '@/domain/ai/policy/aiUse';
import { saveArtifactAsNote, artifactFilePath } from '../artifacts/artifactStore';
import { createWorkspace, saveDraft, saveRubric } from '@/domain/assignments/workspace';
import { setMarkingEnv } from '@/domain/assistant/marking/marking';
import type { Rubric } from '@/domain/assignments/rubric';
import { CARRIED_KEY, Conversation, displayText, NOT_ATTACHED, NOT_LIVE, projectFiles, READY, type ChatMessage, type ConversationEnv } from './conversation';

let standin: ClaudeStandin;
let notes: TestEnv;
let live: { ai: boolean; models: { quick: string; deep: string } | null };
let conversations: Conversation[] = [];
let previews: SendPreview[];
let answer: boolean;
let offDialog: () => void;

const ASSESSMENTS = [{ id: '101:2001', unit: 'ABCD1234', name: 'Essay' }];

function open(): Conversation {
  const env: ConversationEnv = {
    live: () => live,
    assessments: () => ASSESSMENTS,
    unitCodes: () => ['ABCD1234', 'WXYZ9999'],
    now: () => notes.time,
  };
  const c = new Conversation(env);
  conversations.push(c);
  return c;
}

/** Waits until the condition holds, looking at every change and every few milliseconds. */
async function settled(c: Conversation, ok: () => boolean, limitMs = 3000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!ok()) {
    if (Date.now() > deadline) throw new Error('condition never held');
    await new Promise<void>((resolve) => {
      const off = c.subscribe(() => {
        off();
        resolve();
      });
      setTimeout(() => {
        off();
        resolve();
      }, 10);
    });
  }
}

const roles = (chat: ChatMessage[]) => chat.map((m) => m.role);
const chatFiles = () => notes.files.tree(`${ROOT}/Chats`).filter((n) => n.endsWith('.md'));
const memoryFiles = () => notes.files.tree(`${ROOT}/Memory`).filter((n) => n.endsWith('.md'));
const lastAi = (c: Conversation) => c.value.chat.filter((m): m is Extract<ChatMessage, { role: 'ai' }> => m.role === 'ai').at(-1);

const session = claudeTestSession();
beforeEach(() => {
  standin = session.standin;
  setIncognito(false);
  notes = session.notes;
  notes.files.dir(`${ROOT}/Chats`);
  notes.files.dir(`${ROOT}/Memory`);
  notes.files.dir('/app-data');
  setAiUseAppData(async () => '/app-data');
  live = { ai: true, models: null };
  previews = [];
  answer = true;
  offDialog = registerConfirmationHandler(async (p) => (previews.push(p), answer));
});
afterEach(() => {
  offDialog();
  for (const c of conversations) c.dispose();
  conversations = [];
  setIncognito(false);
  setMarkingEnv(null);
  setAiUseAppData(null);
});

describe('asking', () => {
  it('streams an answer into one message, showing what it is doing', async () => {
    const c = open();
    const labels: string[] = [];
    c.subscribe(() => {
      const p = c.value.pending?.label;
      if (p && labels.at(-1) !== p) labels.push(p);
    });
    standin.enqueue(turn([text('Let me look.'), toolUse('search_notes', { query: 'loss aversion' })]), turn([thinking('Hmm.'), text('Losses loom larger than gains.')]));
    expect(await c.ask('  What did I write about loss aversion?  ')).toBe(true);
    expect(roles(c.value.chat)).toEqual(['user', 'ai']);
    expect(c.value.chat[0]).toMatchObject({ text: 'What did I write about loss aversion?', mode: 'quick' });
    const ai = lastAi(c)!;
    expect(ai).toMatchObject({ text: 'Let me look.\n\nLosses loom larger than gains.', streaming: false, model: 'claude-sonnet-5', thinking: 'Hmm.' });
    expect(ai.trace.map(([name]) => name)).toEqual(['search_notes']);
    expect(labels).toEqual(expect.arrayContaining([READY, 'Thinking…', 'Searching your notes…']));
    expect(labels.some((l) => l === 'Writing…' || l === 'Writing your answer…')).toBe(true);
    expect(c.value.pending).toBeNull();
    // a plain question with no scope, page or file needs no confirmation
    expect(previews).toHaveLength(0);
  });

  it('sends a long question deep even when quick is chosen, and keeps a chosen deep', async () => {
    const c = open();
    c.setMode('quick');
    await c.ask(`Tell me about this: ${'x'.repeat(700)}`);
    expect(standin.requests[0].body.model).toBe('claude-opus-5');
    await c.ask('And briefly?');
    expect(standin.requests[1].body.model).toBe('claude-sonnet-5');
    c.setMode('deep');
    expect(localStorage.getItem('tessel-assistant-mode')).toBe('deep');
    await c.ask('Short one');
    expect(standin.requests[2].body.model).toBe('claude-opus-5');
    // the earlier turns go with each question
    expect(standin.requests[2].body.messages.map((m: { role: string }) => m.role)).toEqual(['user', 'assistant', 'user', 'assistant', 'user']);
  });

  it('ignores an empty question and a second one while the first runs', async () => {
    const c = open();
    expect(await c.ask('   ')).toBe(false);
    standin.enqueue(turn(text('Slow answer.'), { delayMs: 30 }));
    const first = c.ask('First?');
    expect(await c.ask('Second?')).toBe(false);
    expect(await first).toBe(true);
    expect(roles(c.value.chat)).toEqual(['user', 'ai']);
  });

  it('says so without a key, and when the AI policy blocks the ask', async () => {
    const c = open();
    live = { ai: false, models: null };
    expect(await c.ask('Hello?')).toBe(true);
    expect(c.value.chat.at(-1)).toEqual({ role: 'error', text: NOT_LIVE });
    live = { ai: true, models: null };
    setNoAi(true);
    await c.ask('Hello again?');
    expect(c.value.chat.at(-1)).toEqual({ role: 'error', text: 'No-AI mode is on. Turn it off in Settings to use AI.', code: 'ai_off' });
    expect(standin.requests).toHaveLength(0);
  });

  it('shows a failure in the chat, and a retry goes through', async () => {
    const c = open();
    standin.enqueue(failure(529, 'overloaded_error', 'Overloaded'));
    await c.ask('Why?');
    expect(roles(c.value.chat)).toEqual(['user', 'error']);
    expect(c.value.chat[1]).toMatchObject({ text: 'Claude API error (529): Overloaded' });
    standin.enqueue(turn(text('Because.')));
    await c.ask('Why?');
    expect(lastAi(c)?.text).toBe('Because.');
  });

  it('stops: a message with text is kept as stopped, one with nothing is removed', async () => {
    const c = open();
    standin.enqueue(turn(text('Nothing yet'), { delayMs: 200 }));
    const quiet = c.ask('One?');
    await new Promise((r) => setTimeout(r, 60));
    c.stop();
    await quiet;
    expect(roles(c.value.chat)).toEqual(['user']);

    standin.enqueue(turn(text('A long answer that streams slowly in pieces'), { delayMs: 25, chunk: 4 }));
    const streamed = c.ask('Two?');
    await new Promise<void>((resolve) => {
      const off = c.subscribe(() => {
        if ((lastAi(c)?.text.length ?? 0) > 0) {
          off();
          resolve();
        }
      });
    });
    c.stop();
    await streamed;
    expect(lastAi(c)).toMatchObject({ stopped: true, streaming: false });
    expect(lastAi(c)!.text.length).toBeGreaterThan(0);
  });
});

describe('the send confirmation', () => {
  it('asks for a scoped question, and "Don\'t ask again" holds for that unit', async () => {
    const c = open();
    c.setScope({ kind: 'unit', unit: 'ABCD1234' });
    await c.ask('What is due this week?');
    expect(previews).toHaveLength(1);
    expect(previews[0]).toMatchObject({ unit: 'ABCD1234', destination: 'Anthropic' });
    expect(previews[0].items[0]).toEqual({ kind: 'question', label: 'Your question', chars: 'What is due this week?'.length });
    skipAskingFor('abcd1234');
    await c.ask('And next week?');
    expect(previews).toHaveLength(1);
    expect(standin.requests).toHaveLength(2);
  });

  it('warns the asker just before the confirmation, and never for a question that needs none', async () => {
    const c = open();
    const warned: number[] = [];
    await c.ask('Hello there', { beforeConfirm: () => warned.push(previews.length) });
    expect(warned).toEqual([]);
    c.setScope({ kind: 'unit', unit: 'ABCD1234' });
    await c.ask('What is due this week?', { beforeConfirm: () => warned.push(previews.length) });
    expect(warned).toEqual([0]);
    expect(previews).toHaveLength(1);
  });

  it('declining takes the question back out and leaves the composer as it was', async () => {
    const c = open();
    c.setScope({ kind: 'unit', unit: 'ABCD1234' });
    c.setDraft('What should I revise?');
    answer = false;
    expect(await c.ask(c.value.draft, { fromComposer: true })).toBe(false);
    expect(c.value.chat).toEqual([]);
    expect(c.value.draft).toBe('What should I revise?');
    expect(standin.requests).toHaveLength(0);
  });

  it('sends the page the student is looking at with the question', async () => {
    const c = open();
    await c.ask('What does this slide mean?', { context: { label: 'Slide 4', unit: 'ABCD1234', week: 3, page: 4, text: 'Prospect theory' } });
    expect(previews[0].items.map((i) => i.label)).toEqual(expect.arrayContaining(['Slide 4']));
    expect(standin.requests[0].raw).toContain('Unit: ABCD1234\\nWeek: 3\\nPage or slide: 4\\n\\nText on that page:\\nProspect theory');
  });
});

describe('a question handed over with pictures', () => {
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';
  const GIF = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';

  it('asks at once, lists each attached picture before sending, and sends them as image blocks', async () => {
    const c = open();
    c.setScope({ kind: 'unit', unit: 'ABCD1234' });
    const taken: boolean[] = [];
    await c.receive({ where: 'panel', ask: { text: 'Which of these graphs is right?', images: [PNG, GIF] }, settled: (t) => taken.push(t) });
    expect(taken).toEqual([true]);
    const items = previews[0].items;
    expect(items.filter((i) => i.label.startsWith('Attached picture'))).toEqual([
      { kind: 'file', label: 'Attached picture 1', chars: 0 },
      { kind: 'file', label: 'Attached picture 2', chars: 0 },
    ]);
    expect(items[0]).toEqual({ kind: 'question', label: 'Your question', chars: 'Which of these graphs is right?'.length });
    expect(c.value.chat[0]).toMatchObject({ role: 'user', text: 'Which of these graphs is right?', images: [PNG, GIF] });
    const last = standin.requests[0].body.messages.at(-1);
    expect(last.content.filter((b: { type: string }) => b.type === 'image').map((b: { source: { media_type: string; data: string } }) => [b.source.media_type, b.source.data])).toEqual([
      ['image/png', 'iVBORw0KGgo='],
      ['image/gif', 'R0lGODlhAQABAAAAACw='],
    ]);

    await c.newChat();
    await c.receive({ ask: { text: 'And this one?', images: [PNG] }, settled: () => undefined });
    expect(previews[1].items.filter((i) => i.label.startsWith('Attached picture')).map((i) => i.label)).toEqual(['Attached picture']);
  });

  it('tells the sender when the student declines', async () => {
    const c = open();
    c.setScope({ kind: 'unit', unit: 'ABCD1234' });
    answer = false;
    const taken: boolean[] = [];
    await c.receive({ ask: { text: "What's in this image?", images: [PNG] }, settled: (t) => taken.push(t) });
    expect(taken).toEqual([false]);
    expect(c.value.chat).toEqual([]);
    expect(standin.requests).toHaveLength(0);
  });
});

describe('proposals', () => {
  it('opens a proposal, carries it out when accepted and tells the model what was decided', async () => {
    const c = open();
    standin.enqueue(
      turn([text('I can file that.'), toolUse('propose_file_note', { title: 'Loss aversion', why: 'you asked to keep it' })]),
      turn(text('Offered.')),
    );
    await c.ask('Keep this as a note');
    const index = c.value.chat.findIndex((m) => m.role === 'proposal');
    expect(c.value.chat[index]).toMatchObject({ state: 'open', proposal: { kind: 'note', title: 'Loss aversion' } });
    const href = await c.acceptProposal(index);
    expect(href).toBeTruthy();
    expect(c.value.chat[index]).toMatchObject({ state: 'done', href });
    expect(await c.acceptProposal(index)).toBeNull();
    await c.ask('Thanks');
    expect(standin.requests.at(-1)!.raw).toContain('yes: File a note called Loss aversion');
  });

  it('a dismissed proposal stays dismissed', async () => {
    const c = open();
    standin.enqueue(turn([toolUse('propose_file_note', { title: 'X note', why: 'why not' })]), turn(text('Offered.')));
    await c.ask('Offer something');
    const index = c.value.chat.findIndex((m) => m.role === 'proposal');
    c.dismissProposal(index);
    expect(c.value.chat[index]).toMatchObject({ state: 'dismissed' });
  });
});

describe('saving, reopening and deleting chats', () => {
  it('saves the chat into the notes folder and reopens it in a new window', async () => {
    const c = open();
    standin.enqueue(turn(text('Losses loom larger than gains [[memory:m1]].')));
    await c.ask('What is loss aversion in ABCD1234?');
    const [file] = chatFiles();
    expect(file).toBeDefined();
    const saved = notes.files.text(`${ROOT}/Chats/${file}`)!;
    expect(saved).toContain('Losses loom larger than gains.');
    expect(saved).not.toContain('[[memory:');
    expect(localStorage.getItem(CARRIED_KEY)).toBe(c.value.conversationId);
    expect(c.value.title).toBe('Loss aversion in ABCD1234');
    expect(c.value.history.map((h) => h.id)).toEqual([c.value.conversationId]);

    const again = open();
    await again.resume(c.value.conversationId);
    expect(roles(again.value.chat)).toEqual(['user', 'ai']);
    expect(again.value.chat[1]).toMatchObject({ text: 'Losses loom larger than gains.' });
    expect(again.value.title).toBe('Loss aversion in ABCD1234');
    standin.enqueue(turn(text('Yes.')));
    await again.ask('Is that from Kahneman?');
    expect(chatFiles()).toHaveLength(1);
    expect(notes.files.text(`${ROOT}/Chats/${file}`)).toContain('Is that from Kahneman?');
  });

  it('distils memory when the student leaves a chat, and a carried chat at the next start', async () => {
    const c = open();
    standin.enqueue(turn(text('Loss aversion means losses are felt about twice as strongly as equal gains.')));
    await c.ask('Explain loss aversion for ABCD1234');
    expect(memoryFiles()).toHaveLength(0);
    await c.newChat();
    expect(memoryFiles()).toHaveLength(1);
    expect(c.value.chat).toEqual([]);
    expect(c.value.title).toBe('New chat');

    // A chat left when the window closed is distilled once at the next start.
    const d = open();
    standin.enqueue(turn(text('Framing changes choices between equal outcomes.')));
    await d.ask('What is framing?');
    const later = open();
    await later.start();
    expect(memoryFiles()).toHaveLength(2);
    expect(localStorage.getItem(CARRIED_KEY)).toBeNull();
  });

  it('deleting a chat removes its file and artifacts, and starts a new one', async () => {
    const c = open();
    standin.enqueue(turn([toolUse('create_artifact', { kind: 'document', title: 'Summary', content: '# Summary\n\nLosses loom larger.' })]), turn(text('Made it.')));
    await c.ask('Make me a summary');
    expect(c.value.artifacts.map((a) => a.title)).toEqual(['Summary']);
    expect(c.value.openArtifactId).toBe(c.value.artifacts[0].id);
    const id = c.value.conversationId;
    const artifactFile = `${ROOT}/${artifactFilePath(id)}`;
    expect(notes.files.text(artifactFile)).toContain('Losses loom larger.');
    await c.addPastedText('x'.repeat(2500));
    expect(c.value.pendingAttachments).toHaveLength(1);
    await c.removeChat(id);
    expect(chatFiles()).toHaveLength(0);
    expect(notes.files.text(artifactFile)).toBeUndefined();
    expect(c.value.conversationId).not.toBe(id);
    expect(c.value.artifacts).toEqual([]);
    expect(c.value.pendingAttachments).toEqual([]);
    expect(c.value.history).toEqual([]);
  });

  it('renames and pins a saved chat', async () => {
    const c = open();
    await c.ask('Hello there');
    await c.renameChat(c.value.conversationId, '  My   chat  ');
    await c.pinChat(c.value.conversationId, true);
    expect(c.value).toMatchObject({ title: 'My chat', named: true, pinned: true });
    expect(c.value.history[0]).toMatchObject({ title: 'My chat', pinned: true });
    await expect(c.renameChat(c.value.conversationId, '   ')).rejects.toThrow('Give the chat a name');
  });
});

describe('incognito', () => {
  it('writes no chat, no memory and no AI-use entry, and refuses artifact saves', async () => {
    setRule('101:2001', 'allowed-acknowledge', 'student');
    const c = open();
    c.setIncognito(true);
    c.setScope({ kind: 'unit', unit: 'ABCD1234', assessmentId: '101:2001' });
    standin.enqueue(turn([toolUse('create_artifact', { kind: 'document', title: 'Plan', content: 'Step one.' })]), turn(text('Here is a plan.')));
    await c.ask('Plan my essay');
    standin.enqueue(turn(text('Sure.')));
    await c.ask('And the intro?');
    expect(roles(c.value.chat)).toEqual(['user', 'ai', 'user', 'ai']);
    expect(c.value.artifacts.map((a) => a.title)).toEqual(['Plan']);
    expect(c.value.offRecord).toBe(true);
    expect(c.value.incognitoBlocked).toBe(true);
    await c.newChat();
    expect(chatFiles()).toHaveLength(0);
    expect(memoryFiles()).toHaveLength(0);
    expect(await readAiUseEntries({ id: '101:2001' })).toEqual([]);
    await expect(
      saveArtifactAsNote({ id: 'a1', kind: 'document', title: 'Plan', language: null, versions: [{ n: 1, content: 'x', at: '', turn: 0 }] }, { n: 1, content: 'x', at: '', turn: 0 }, { unit: null } as never),
    ).rejects.toBeInstanceOf(IncognitoError);
  });

  it('on the record, an answer about a known assessment is logged', async () => {
    setRule('101:2001', 'allowed-acknowledge', 'student');
    const c = open();
    c.setScope({ kind: 'unit', unit: 'ABCD1234', assessmentId: '101:2001' });
    standin.enqueue(turn(text('Start with the question.')));
    await c.ask('How do I start the essay?');
    let entries = await readAiUseEntries({ id: '101:2001' });
    for (let i = 0; i < 100 && entries.length === 0; i += 1) {
      await new Promise((r) => setTimeout(r, 10));
      entries = await readAiUseEntries({ id: '101:2001' });
    }
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({ purpose: 'answer questions about this assessment', excerpt: 'How do I start the essay?' });
  });

  it('turning incognito on in a chat with messages keeps that chat off the record after it is turned off', async () => {
    const c = open();
    await c.ask('First');
    c.setIncognito(true);
    c.setIncognito(false);
    await c.ask('Second');
    expect(c.value.offRecord).toBe(true);
    expect(chatFiles()).toHaveLength(1);
    // the save of the first exchange is the only one
    expect(notes.files.text(`${ROOT}/Chats/${chatFiles()[0]}`)).not.toContain('Second');
  });
});

const WORDS = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november'.split(' ');

describe('memory', () => {
  it('sends at most twelve memory notes, leaving out blocked units', async () => {
    for (let i = 0; i < 14; i += 1) {
      await saveMemory({ id: `m-${i}`, topic: WORDS[i], units: i === 0 ? ['WXYZ9999'] : ['ABCD1234'], conversationId: null, turns: 2, established: [`Fact ${i}.`], openThreads: [] });
    }
    expect(memoryFiles()).toHaveLength(14);
    const { setUnitAi } = await import('@/domain/ai/policy/aiPolicy');
    setUnitAi('WXYZ9999', false);
    const c = open();
    await c.ask('What do you remember?');
    const first = standin.requests[0].body.messages[0].content;
    const block = JSON.stringify(first);
    expect((block.match(/id: m-/g) ?? []).length).toBe(12);
    expect(block).not.toContain('id: m-0 ');
    expect(standin.requests[0].body.messages[1]).toMatchObject({ role: 'assistant' });
    expect(lastAi(c)!.memories).toHaveLength(12);
  });

  it('remembers one message, taking the question before an answer', async () => {
    const c = open();
    standin.enqueue(turn(text('Anchoring is relying too heavily on the first number seen.')));
    await c.ask('What is anchoring?');
    await c.rememberMessage(1);
    expect(memoryFiles()).toHaveLength(1);
    await expect(c.rememberMessage(7)).rejects.toThrow('There is nothing in that message to remember');
  });
});

describe('marking from the chat', () => {
  const RUBRIC: Rubric = {
    source: 'manual',
    unit: 'ABCD1234',
    totalPoints: 10,
    criteria: [{ id: 'clarity', name: 'Clarity', points: 10, bands: [{ label: 'Credit', points: 6.5, description: 'Clear.' }, { label: 'Fail', points: 2, description: 'Unclear.' }] }],
  };
  it('estimates a mark into the chat after the confirmation', async () => {
    const WS = 'ABCD1234/Assignments/Essay';
    await createWorkspace('ABCD1234', 'Essay', {});
    await saveRubric(WS, RUBRIC);
    await saveDraft(WS, 'Losses loom larger than gains, as Kahneman found.', { snapshot: false });
    setMarkingEnv({ route: async () => ({ kind: 'own_key' }) });
    const c = open();
    c.setScope({ kind: 'project', unit: 'ABCD1234', dir: WS, label: 'Essay' });
    await settled(c, () => c.value.canMark);
    expect(c.value.projectFiles.map((f) => f.rel)).toEqual(['draft.md']);
    const reply = JSON.stringify({ criteria: [{ criterionId: 'C1', level: 'Credit', quotes: ['losses loom larger than gains'] }] });
    standin.enqueue(turn(text(reply)), turn(text(reply)), turn(text(reply)));
    expect(await c.markMyWork({ kind: 'draft' }, 'draft.md')).toBe(true);
    expect(previews[0].items.map((i) => i.label)).toEqual(['draft.md', 'Essay brief', 'Rubric']);
    const ai = lastAi(c)!;
    expect(ai.text).toBe('Estimated 6.5 to 6.5 of 10 for draft.md. Not a mark, not from your marker, and carries no weight.');
    expect(ai.mark).toMatchObject({ state: 'done' });
    await settled(c, () => (notes.files.text(`${ROOT}/${WS}/ai-use.md`) ?? '').includes('estimate'));
    expect(notes.files.text(`${ROOT}/${WS}/ai-use.md`)).toContain('estimate a mark for my work against the rubric');
    // marking is not a chat turn
    expect(chatFiles()).toHaveLength(0);
  });
});

describe('what the chat panel shows', () => {
  it('takes memory tags out of an answer and moves its citations with the text', () => {
    const shown = displayText({
      text: 'Losses loom larger [[memory:2026-12-10-loss]] than gains.',
      citations: [{ n: 1, title: 'Slides', unit: null, week: null, page: 4, citedText: 'x', at: 'Losses loom larger [[memory:2026-12-10-loss]] than gains.'.length } as never],
    });
    expect(shown.text).toBe('Losses loom larger than gains.');
    expect(shown.citations[0].at).toBe(shown.text.length);
  });

  it("lists a workspace's files other than its own, by path", () => {
    const f = (rel: string) => ({ rel, name: rel.split('/').pop()!, size: 1, mtime: null });
    expect(projectFiles([f('rubric.md'), f('files/b.pdf'), f('marking/2026-run1.md'), f('draft.md'), f('_extracted/b.txt'), f('files/a.docx'), f('_workspace.json')]).map((x) => x.rel)).toEqual([
      'draft.md',
      'files/a.docx',
      'files/b.pdf',
    ]);
  });

  it('takes a queued request: scope, page, draft text, and only files of the notes folder', async () => {
    const c = open();
    await c.receive({
      scope: { kind: 'unit', unit: 'ABCD1234' },
      context: { label: 'Week 3 slides', unit: 'ABCD1234', week: 3 },
      text: 'Explain slide 4',
      attachments: [{ id: 'x1', name: 'elsewhere.pdf', kind: 'pdf', mediaType: 'application/pdf', size: 10, vaultPath: null }],
    });
    expect(c.value.scope).toEqual({ kind: 'unit', unit: 'ABCD1234' });
    expect(c.value.context?.label).toBe('Week 3 slides');
    expect(c.value.draft).toBe('Explain slide 4');
    expect(c.value.pendingAttachments).toEqual([]);
    expect(c.value.attachError).toBe(NOT_ATTACHED);
  });
});

// ---------------------------------------------------------------- the send preview against the request

/**
 * What the stand-in received, read without the app's help: the question,
 * the fenced blocks of the system prompt, each document, the pictures, the
 * earlier turns and the memory turn, each with its characters.
 */
function received(body: { system: Array<{ text: string }>; messages: Array<{ role: string; content: unknown }> }) {
  const blocks = (c: unknown) => (typeof c === 'string' ? [{ type: 'text', text: c }] : (c as Array<Record<string, unknown>>));
  const fenced = (s: string) => {
    const m = /^<<<.* ([0-9a-f]{16})\n([\s\S]*)\n.* \1>>>$/.exec(s);
    return m ? m[2] : s;
  };
  const system = body.system.map((b) => b.text).join('\n');
  const scope = [...system.matchAll(/<<<(.+) ([0-9a-f]{16})\n([\s\S]*?)\n\1 \2>>>/g)].map((m) => m[3].length).sort((a, b) => a - b);
  const messages = body.messages;
  const last = blocks(messages.at(-1)!.content);
  const texts = last.filter((b) => b.type === 'text');
  const memoryTurn = messages.length > 2 && messages[1].role === 'assistant' && String(messages[1].content).startsWith('Noted.');
  const earlier = messages.slice(memoryTurn ? 2 : 0, -1).flatMap((m) => blocks(m.content).filter((b) => b.type === 'text').map((b) => String(b.text).length));
  const docs = messages.flatMap((m) => blocks(m.content)).filter((b) => b.type === 'document').map((b) => ({ title: String(b.title), chars: fenced(String((b.source as { data: string }).data)).length }));
  return {
    question: String(texts.at(-1)!.text).length,
    scope,
    docs,
    images: messages.flatMap((m) => blocks(m.content)).filter((b) => b.type === 'image').length,
    earlier: earlier.reduce((a, b) => a + b, 0),
    memory: memoryTurn ? blocks(messages[0].content).map((b) => String(b.text).length) : [],
  };
}

describe('the send preview lists the request it goes with', () => {
  const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

  beforeEach(async () => {
    const { setAttachmentExtractor } = await import('../attachments/attachments');
    setAttachmentExtractor(async (bytes) => ({ text: new TextDecoder().decode(bytes), truncated: false }));
  });
  afterEach(async () => {
    const { setAttachmentExtractor } = await import('../attachments/attachments');
    setAttachmentExtractor(null);
  });

  async function check(c: Conversation, question: string, options: Parameters<Conversation['ask']>[1] = {}) {
    const before = previews.length;
    expect(await c.ask(question, options)).toBe(true);
    expect(previews).toHaveLength(before + 1);
    const items = previews.at(-1)!.items;
    const got = received(standin.requests.at(-1)!.body);
    // The question leads, at its true size.
    expect(items[0]).toEqual({ kind: 'question', label: 'Your question', chars: got.question });
    // The scope material is whatever is not one of the request's other parts.
    const docTitles = new Set(got.docs.flatMap((d) => [d.title, `Your notes, with ${d.title}`]));
    const other = (i: SendItem) =>
      i.kind === 'question' ||
      docTitles.has(i.label) ||
      (i.kind === 'file' && i.chars === 0) ||
      i.label === 'Earlier in this chat' ||
      / saved memory notes?$/.test(i.label) ||
      i.label === 'Your project instructions' ||
      /project's memory$|made in this chat$/.test(i.label);
    const scopeItems = items.filter((i) => !other(i));
    expect(scopeItems.map((i) => i.chars).sort((a, b) => a - b)).toEqual(got.scope);
    for (const doc of got.docs) {
      const listed = items.filter((i) => i.label === doc.title || i.label === `Your notes, with ${doc.title}`);
      expect(listed.reduce((n, i) => n + i.chars, 0)).toBe(doc.chars);
    }
    expect(items.filter((i) => i.label.startsWith('Attached picture')).length + items.filter((i) => i.kind === 'file' && i.chars === 0 && !i.label.startsWith('Attached picture')).length).toBe(got.images);
    expect(items.find((i) => i.label === 'Earlier in this chat')?.chars ?? 0).toBe(got.earlier);
    const memory = items.find((i) => / saved memory notes?$/.test(i.label));
    expect(memory ? [memory.chars] : []).toEqual(got.memory);
    const kinds = items.map((i) => i.label);
    // In the order the dialog lists them.
    const order = ['Your question', 'Earlier in this chat'];
    expect(kinds.indexOf(order[0])).toBe(0);
    if (kinds.includes(order[1]) && memory) expect(kinds.indexOf(order[1])).toBeLessThan(kinds.indexOf(memory.label));
    expect(previews.at(-1)!.totalChars).toBe(items.reduce((n, i) => n + i.chars, 0));
    return items;
  }

  it('in a unit, with and without earlier turns and memory notes', async () => {
    const c = open();
    c.setScope({ kind: 'unit', unit: 'ABCD1234', week: 3, label: 'Week 3' });
    let items = await check(c, 'What is due this week?');
    expect(items.map((i) => i.label)).toEqual(['Your question', 'ABCD1234 project folders']);
    await saveMemory({ id: 'm-1', topic: 'loss aversion', units: ['ABCD1234'], conversationId: null, turns: 2, established: ['Losses loom larger.'], openThreads: [] });
    items = await check(c, 'And next week?');
    expect(items.map((i) => i.label)).toEqual(['Your question', 'ABCD1234 project folders', 'Earlier in this chat', '1 saved memory note']);
  });

  it('on a page, with the notes beside it, a file and a picture', async () => {
    const { attach } = await import('../attachments/attachments');
    const c = open();
    const file = await attach({ name: 'reading.md', bytes: new TextEncoder().encode('# Reading\n\nProspect theory, in short.') }, { count: 0, incognito: false, scope: { kind: 'none' }, chatId: 'c1' });
    const items = await check(c, 'What does this slide mean?', {
      context: { label: 'Slide 4', unit: 'ABCD1234', week: 3, page: 4, text: 'Prospect theory', notesExcerpt: 'Losses loom larger.' },
      attachments: [file],
      images: [PNG],
    });
    expect(items.map((i) => [i.kind, i.label])).toEqual([
      ['question', 'Your question'],
      ['slide', 'Slide 4'],
      ['notes', 'Your notes, with Slide 4'],
      ['file', 'reading.md'],
      ['file', 'Attached picture'],
    ]);
    expect(items.find((i) => i.label === 'Your notes, with Slide 4')!.chars).toBe('Losses loom larger.'.length);
  });

  it('from a class page: the slide on screen and the notes beside it go with the question', async () => {
    const c = open();
    await c.receive({ where: 'panel', contextLabel: 'ABCD1234 Week 3, slide 2', unit: 'ABCD1234', week: 3, page: 2, pageText: 'Prospect theory', notes: 'Losses loom larger.' });
    expect(c.value.context).toMatchObject({ label: 'ABCD1234 Week 3, slide 2', page: 2, notesExcerpt: 'Losses loom larger.' });
    const items = await check(c, 'What does this slide mean?', { fromComposer: true });
    expect(items.map((i) => [i.kind, i.label])).toEqual([
      ['question', 'Your question'],
      ['slide', 'ABCD1234 Week 3, slide 2'],
      ['notes', 'Your notes, with ABCD1234 Week 3, slide 2'],
    ]);
    expect(standin.requests.at(-1)!.raw).toContain('Page or slide: 2');
  });

  it('in an assessment workspace, with its brief, rubric and draft', async () => {
    const WS = 'ABCD1234/Assignments/Essay';
    await createWorkspace('ABCD1234', 'Essay', { courseId: '101', id: '2001' });
    await saveRubric(WS, {
      source: 'manual',
      unit: 'ABCD1234',
      totalPoints: 10,
      criteria: [{ id: 'c', name: 'Clarity', points: 10, bands: [{ label: 'Credit', points: 6.5, description: 'Clear.' }] }],
    });
    await saveDraft(WS, 'Losses loom larger than gains.', { snapshot: false });
    const c = open();
    c.setScope({ kind: 'project', unit: 'ABCD1234', dir: WS, label: 'Essay', assessmentId: '101:2001' });
    const items = await check(c, 'Does my draft answer the brief?');
    expect(items.map((i) => i.label)).toEqual(['Your question', 'Brief', 'Rubric', 'draft.md', 'plan.md']);
    expect(previews.at(-1)).toMatchObject({ unit: 'ABCD1234', assessmentId: '101:2001' });
  });
});

describe('the send preview in a Pim project', () => {
  it('lists the folder, the instructions and the earlier turns as they go', async () => {
    const { createProject } = await import('@/domain/ai/projects/projectStore');
    const project = await createProject({ name: 'Behavioural economics', instructions: 'Answer as a tutor would.', folder: { kind: 'new' } });
    const c = open();
    await c.enterProject(project);
    await c.ask('What is in here?');
    await c.ask('And what matters most?');
    const items = previews.at(-1)!.items;
    const body = standin.requests.at(-1)!.body;
    const system: string = body.system.map((b: { text: string }) => b.text).join('\n');
    expect(items.map((i) => i.label)).toEqual(['Your question', 'Folder list', 'Earlier in this chat', 'Your project instructions']);
    expect(previews.at(-1)!.askEveryTime).toBe(true);
    expect(system).toContain('Answer as a tutor would.');
    expect(items.find((i) => i.label === 'Your project instructions')!.chars).toBe('Answer as a tutor would.'.length);
    const earlier = body.messages.slice(0, -1).reduce((n: number, m: { content: unknown }) => n + (typeof m.content === 'string' ? m.content.length : 0), 0);
    expect(items.find((i) => i.label === 'Earlier in this chat')!.chars).toBe(earlier);
  });
});
