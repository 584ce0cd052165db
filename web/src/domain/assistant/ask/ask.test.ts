import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  charCitation,
  failure,
  hangUp,
  pageCitation,
  streamError,
  text,
  thinking,
  toolUse,
  turn,
  type ClaudeStandin,
} from '../../../../../e2e/standins/claude.mjs';
import { ROOT, type TestEnv } from '@/domain/notes/testing';
import { createWorkspace } from '@/domain/assignments/workspace';
import { claudeTestSession, type TestAsk } from '../testing';
import { AssistantError, ClaudeApiError, ProposalError, PROPOSAL_INCOMPLETE } from '@/domain/ai/claude/errors';
import { CanvasError } from '@/domain/canvas/errors';
import { ask, MAX_TURNS, REFUSED, TOO_MANY_STEPS, toAssistantError, type AskProgress, type AskRequest } from './ask';

let standin: ClaudeStandin;
let t: TestAsk;
let notes: TestEnv;

const session = claudeTestSession();
beforeEach(() => {
  ({ standin, notes, ask: t } = session);
});

const question = (content: string, extra: Partial<AskRequest> = {}): AskRequest => ({ messages: [{ role: 'user', content }], ...extra });

async function asked(request: AskRequest, signal?: AbortSignal) {
  const events: AskProgress[] = [];
  const result = await ask(request, (e) => events.push(e), signal);
  return { result, events, streamed: events.flatMap((e) => (e.type === 'text' ? [e.delta] : [])).join('') };
}

const blockWhy = { why: 'the quiz closes on Friday' };
const fileNote = (title: string) => toolUse('propose_file_note', { title, ...blockWhy });

describe('the tool loop', () => {
  it('runs a tool, sends its result back as the next user turn and answers', async () => {
    notes.files.put(`${ROOT}/ABCD1234/Lectures/Week 03/notes.md`, '# Week 3 notes\n\nLoss aversion: losses loom larger than gains.\n');
    standin.enqueue(
      turn([thinking('Look in their notes.'), text('Let me check your notes.'), toolUse('search_notes', { query: 'loss aversion' }, 'toolu_a')]),
      turn(text('Your Week 3 notes say losses loom larger than gains.')),
    );
    const { result, events, streamed } = await asked(question('What did I write about loss aversion?'));
    expect(result.text).toBe('Let me check your notes.\n\nYour Week 3 notes say losses loom larger than gains.');
    expect(streamed).toBe(result.text);
    expect(result.trace).toEqual([['search_notes', '{"query":"loss aversion"}', '1 notes']]);
    expect(result.model).toBe('claude-sonnet-5');
    expect(result.route).toBe('own_key');
    expect(events.map((e) => e.type).filter((type) => type !== 'text' && type !== 'thinking')).toEqual(['phase', 'tool', 'tool_done', 'phase']);
    expect(events.flatMap((e) => (e.type === 'thinking' ? [e.delta] : [])).join('')).toBe('Look in their notes.');
    expect(events.filter((e) => e.type === 'phase')).toEqual([
      { type: 'phase', phase: 'thinking' },
      { type: 'phase', phase: 'writing' },
    ]);

    expect(standin.requests).toHaveLength(2);
    const [first, second] = standin.requests.map((r) => r.body);
    expect(first.stream).toBe(true);
    expect(first.tools.map((tool: { name: string }) => tool.name)).toEqual(['search_notes', 'read_note', 'propose_assignment_session', 'propose_notes_session', 'propose_file_note', 'propose_study_block']);
    expect(second.messages).toHaveLength(3);
    expect(second.messages[1]).toEqual({
      role: 'assistant',
      content: [
        { type: 'thinking', thinking: 'Look in their notes.', signature: 'sig-standin' },
        { type: 'text', text: 'Let me check your notes.' },
        { type: 'tool_use', id: 'toolu_a', name: 'search_notes', input: { query: 'loss aversion' } },
      ],
    });
    const [toolResult] = second.messages[2].content;
    expect(toolResult).toMatchObject({ type: 'tool_result', tool_use_id: 'toolu_a' });
    expect(JSON.parse(toolResult.content)[0].path).toBe('ABCD1234/Lectures/Week 03/notes.md');
    expect(standin.requests[0].headers['x-api-key']).toBe(standin.key);
  });

  it('turns a second proposal into a refusal, in the same turn and three turns later', async () => {
    standin.enqueue(
      turn([fileNote('First'), fileNote('Second')]),
      turn(toolUse('search_notes', { query: 'plan' })),
      turn(toolUse('search_notes', { query: 'plan' })),
      turn(fileNote('Third')),
      turn(text('Done.')),
    );
    const { result, events } = await asked(question('Help me plan.'));
    const proposals = events.filter((e) => e.type === 'proposal');
    expect(proposals).toHaveLength(1);
    expect(proposals[0]).toMatchObject({ proposal: { kind: 'note', title: 'First' } });
    expect((proposals[0] as { proposal: { id: string } }).proposal.id).toMatch(/^toolu_standin_/);
    expect(result.trace.map(([name, , summary]) => [name, summary])).toEqual([
      ['propose_file_note', 'offered: File a note called First'],
      ['propose_file_note', 'one proposal per turn, not offered'],
      ['search_notes', '0 notes'],
      ['search_notes', '0 notes'],
      ['propose_file_note', 'one proposal per turn, not offered'],
    ]);
    const secondTurn = standin.requests[1].body.messages.at(-1).content;
    expect(secondTurn.map((r: { content: string }) => r.content)).toEqual([
      'Proposed. Waiting for the student: nothing has been created yet.',
      'You have already offered the student one thing this turn. Wait for their answer before offering another.',
    ]);
  });

  it('shows the model an incomplete proposal as an error result and goes on', async () => {
    standin.enqueue(turn(toolUse('propose_study_block', { unit_code: 'ABCD1234', start: '2026-03-05', minutes: 300, why: 'w' })), turn(text('Try an earlier start?')));
    const { result, events } = await asked(question('Plan it.'));
    expect(events.some((e) => e.type === 'proposal')).toBe(false);
    expect(result.trace[0][2]).toBe('error: That proposal was missing something. Give the unit code, the details it asks for and a one line why.');
    const [toolResult] = standin.requests[1].body.messages.at(-1).content;
    expect(toolResult).toMatchObject({ is_error: true, content: 'Error: That proposal was missing something. Give the unit code, the details it asks for and a one line why.' });
  });

  it('joins the text of paused turns with a blank line and sends no user turn between them', async () => {
    standin.enqueue(turn(text('One.'), { stop: 'pause_turn' }), turn(text('  Two.'), { stop: 'pause_turn' }), turn(text('Three.')));
    const { result, streamed } = await asked(question('Count.'));
    expect(result.text).toBe('One.\n\nTwo.\n\nThree.');
    expect(streamed).toBe('One.\n\n  Two.\n\nThree.');
    const last = standin.requests[2].body.messages;
    expect(last.map((m: { role: string }) => m.role)).toEqual(['user', 'assistant', 'assistant']);
  });

  it.each([
    ['with text keeps it', turn(text('I would rather not.'), { stop: 'refusal' }), 'I would rather not.'],
    ['without text says so', turn([], { stop: 'refusal' }), REFUSED],
  ])('a refusal %s', async (_label, answer, expected) => {
    standin.enqueue(answer);
    expect((await asked(question('Write my essay.'))).result.text).toBe(expected);
  });

  it('ends twelve tool rounds with the too-many-steps answer and no citations', async () => {
    standin.respond = () => turn(toolUse('search_notes', { query: 'again' }));
    const { result } = await asked(question('Keep looking.'));
    expect(result).toMatchObject({ text: TOO_MANY_STEPS, citations: [], model: 'claude-sonnet-5', mode: 'quick' });
    expect(result.trace).toHaveLength(MAX_TURNS);
    expect(standin.requests).toHaveLength(MAX_TURNS);
  });

  it('stops between two tool calls when the signal fires, with the signal reason', async () => {
    const controller = new AbortController();
    const reason = new Error('student pressed stop');
    standin.enqueue(turn([toolUse('search_notes', { query: 'a' }), toolUse('search_notes', { query: 'b' })]));
    const events: AskProgress[] = [];
    const failure = await ask(question('Look.'), (e) => {
      events.push(e);
      if (e.type === 'tool_done') controller.abort(reason);
    }, controller.signal).catch((e: unknown) => e);
    expect(failure).toBe(reason);
    expect(events.filter((e) => e.type === 'tool')).toHaveLength(1);
    expect(standin.requests).toHaveLength(1);
  });

  it('stops a stream under way when the signal fires, and nothing streams after', async () => {
    const controller = new AbortController();
    const reason = new Error('student pressed stop');
    standin.enqueue(turn(text('A long answer that keeps on going for a while.'), { chunk: 3, delayMs: 15 }));
    const events: AskProgress[] = [];
    const failure = await ask(question('Go on.'), (e) => {
      events.push(e);
      if (e.type === 'text') controller.abort(reason);
    }, controller.signal).catch((e: unknown) => e);
    expect(failure).toBe(reason);
    const count = events.length;
    await new Promise((r) => setTimeout(r, 200));
    expect(events.length).toBe(count);
    expect(events.filter((e) => e.type === 'text')).toHaveLength(1);
  });

  it('treats an artifact tool as unknown when the ask carries no artifacts', async () => {
    standin.enqueue(turn(toolUse('create_artifact', { kind: 'document', title: 'Notes', content: '# Notes' })), turn(text('Sorry.')));
    const { result } = await asked(question('Make notes.'));
    expect(result.trace[0][2]).toBe('error: Unknown tool create_artifact');
    expect(standin.requests[0].body.tools.map((tool: { name: string }) => tool.name)).not.toContain('create_artifact');
    expect(standin.requests[1].body.messages.at(-1).content[0]).toMatchObject({ is_error: true, content: 'Error: Unknown tool create_artifact' });
  });

  it('makes and revises artifacts when the ask carries them, and shows the model a refused one', async () => {
    standin.enqueue(
      turn([
        toolUse('create_artifact', { kind: 'flashcards', title: 'Week 3 deck', content: 'Q: What is loss aversion?\nA: Losses loom larger than gains.' }),
        toolUse('update_artifact', { id: 'a1', content: '# Summary v3', title: 'Summary' }),
        toolUse('update_artifact', { id: 'a3', content: 'x' }),
      ]),
      turn(text('Made a deck.')),
    );
    const request = question('Make me cards.', { artifacts: [{ id: 'a1', kind: 'document', title: 'Notes', version: 2 }], artifactText: 'a1: "Notes"' });
    const { result, events } = await asked(request);
    expect(events.filter((e) => e.type === 'artifact')).toEqual([
      expect.objectContaining({ type: 'artifact', op: 'create', version: 1, id: 'a2', title: 'Week 3 deck', operation: expect.objectContaining({ op: 'create', kind: 'flashcards' }) }),
      expect.objectContaining({ type: 'artifact', op: 'update', version: 3, id: 'a1', title: 'Summary', operation: expect.objectContaining({ op: 'update', id: 'a1' }) }),
    ]);
    expect(result.trace.map(([, , summary]) => summary)).toEqual([
      'made a2: Week 3 deck',
      'updated a1 to version 3',
      'error: There is no artifact "a3" in this conversation. Use an id from the list you were given, or create a new one.',
    ]);
    const body = standin.requests[0].body;
    expect(body.tools.map((tool: { name: string }) => tool.name).slice(-2)).toEqual(['create_artifact', 'update_artifact']);
    expect(body.messages[0].content[0].text).toMatch(/\n<<<ARTIFACTS [0-9a-f]{16}\na1: "Notes"\nARTIFACTS [0-9a-f]{16}>>>$/);
    const results = standin.requests[1].body.messages.at(-1).content;
    expect(results[0].content).toBe('Created artifact a2, "Week 3 deck" (version 1). It is open in the panel beside the chat. Nothing is saved to the student\'s folder until they press Save.');
    expect(results[1].content).toMatch(/^Updated artifact a1 to version 3\. The earlier versions are kept\./);
    expect(results[2].is_error).toBe(true);
  });

  it('reaches the scoped project folder with the project tools, after the other tools', async () => {
    const made = await createWorkspace('ABCD1234', 'Essay 2');
    standin.enqueue(turn(toolUse('list_project_files')), turn(toolUse('read_project_file', { path: '../../secrets.md' })), turn(text('Your draft is empty.')));
    const scope = { kind: 'project' as const, unit: 'ABCD1234', dir: made.id, label: 'Essay 2' };
    const { result } = await asked(question('How is my draft?', { scope }));
    expect(result.trace.map(([name, , summary]) => [name, summary])).toEqual([
      ['list_project_files', expect.stringMatching(/^listed \d+ project files$/)],
      ['read_project_file', 'refused a path outside the folder'],
    ]);
    const body = standin.requests[0].body;
    expect(body.tools.map((tool: { name: string }) => tool.name).slice(-2)).toEqual(['list_project_files', 'read_project_file']);
    expect(body.system[0].text).toContain("The student has scoped this conversation to one assignment's project folder in ABCD1234.");
    const listed = JSON.parse(standin.requests[1].body.messages.at(-1).content[0].content);
    expect(listed.files.map((f: { path: string }) => f.path)).toContain('draft.md');
  });

  it('cuts the traced input to 80 characters', async () => {
    standin.enqueue(turn(toolUse('search_notes', { query: 'q'.repeat(200) })), turn(text('None.')));
    const { result } = await asked(question('Find it.'));
    expect(result.trace[0][1]).toBe(`{"query":"${'q'.repeat(70)}`);
  });

  it('asks the deep model with thinking on and reports the model the API named', async () => {
    t.settings = { deepModel: 'claude-opus-5-1' };
    standin.enqueue(turn(text('Deep answer.'), { model: 'claude-opus-5-1-20261201' }));
    const { result } = await asked(question('Explain why.', { mode: 'deep' }));
    expect(result).toMatchObject({ model: 'claude-opus-5-1-20261201', mode: 'deep' });
    expect(standin.requests[0].body).toMatchObject({ model: 'claude-opus-5-1', thinking: { type: 'adaptive', display: 'summarized' } });
    expect(standin.requests[0].headers['anthropic-beta']).toBeUndefined();
  });
});

describe('citations', () => {
  const attached = (content: string) => ({
    messages: [
      {
        role: 'user',
        content,
        attachments: [
          { name: 'Week 3 slides.pdf', kind: 'text', mediaType: 'text/plain', text: 'Loss aversion: losses loom larger.', source: { unit: 'ABCD1234', week: 3, page: 12 } },
          { name: 'Reading.txt', kind: 'text', mediaType: 'text/plain', text: 'Framing effects.', source: { unit: 'ABCD1234', week: 3, page: null } },
        ],
      },
    ],
  });

  it('places each citation where its text block ends, numbered by document and page, across turns', async () => {
    standin.enqueue(
      turn([text('  Losses loom larger.', { citations: [charCitation(0, 'losses loom larger'), charCitation(0, 'losses  loom\nlarger')] }), toolUse('search_notes', { query: 'x' })]),
      turn([
        text('Framing matters.', { citations: [charCitation(1, 'Framing effects.'), pageCitation(0, 'slide 14', 14)] }),
        text(' And again.', { citations: [charCitation(0, 'again'), charCitation(7, 'no such document')] }),
      ]),
    );
    const { result, events } = await asked(attached('What do the slides say?') as AskRequest);
    expect(result.text).toBe('Losses loom larger.\n\nFraming matters. And again.');
    expect(result.citations.map(({ n, page, at, title }) => ({ n, page, at, title }))).toEqual([
      { n: 1, page: 12, at: 19, title: 'Week 3 slides.pdf' },
      { n: 2, page: null, at: 37, title: 'Reading.txt' },
      { n: 3, page: 14, at: 37, title: 'Week 3 slides.pdf' },
      { n: 1, page: 12, at: 48, title: 'Week 3 slides.pdf' },
    ]);
    expect(result.text.slice(0, 19)).toBe('Losses loom larger.');
    expect(result.text.slice(21, 37)).toBe('Framing matters.');
    expect(result.citations[0]).toMatchObject({ quote: 'losses loom larger', unit: 'ABCD1234', week: 3 });
    expect(events.filter((e) => e.type === 'cite').map((e) => (e as { citation: { at: number } }).citation.at)).toEqual([19, 37, 37, 48]);
    const docs = standin.requests[0].body.messages[0].content.filter((b: { type: string }) => b.type === 'document');
    expect(docs.map((d: { citations: unknown }) => d.citations)).toEqual([{ enabled: true }, { enabled: true }]);
  });
});

describe('failures', () => {
  const fail = (request: AskRequest = question('Hello?')) =>
    ask(request).then(
      () => {
        throw new Error('expected the ask to fail');
      },
      (e: unknown) => e as AssistantError,
    );

  it.each([
    ['401', failure(401, 'authentication_error', 'invalid x-api-key'), 401, 'Claude rejected your API key. Check it in Settings'],
    ['403', failure(403, 'permission_error', 'model not allowed'), 403, "This API key can't use that model"],
    ['429', failure(429, 'rate_limit_error', 'slow down'), 429, 'Rate limited by the Claude API. Try again shortly.'],
    ['529 with the API message', failure(529, 'overloaded_error', 'Overloaded'), 502, 'Claude API error (529): Overloaded'],
    ['502 with an HTML page', { status: 502, body: '<html>Bad gateway</html>' }, 502, 'Claude API error (502): Claude API error (502)'],
    ['an error event in the stream', streamError('overloaded_error'), 502, 'Claude API error (529): Claude API error (overloaded_error)'],
    ['a broken stream', hangUp(), 502, "Couldn't reach the Claude API"],
  ])('maps %s', async (_label, answer, status, message) => {
    standin.enqueue(answer);
    const error = await fail();
    expect(error).toBeInstanceOf(AssistantError);
    expect([error.status, error.message]).toEqual([status, message]);
  });

  it.each([
    ['the relay finding no key', new ClaudeApiError('Add your Anthropic API key in Settings', 400), 400, 'Add your Anthropic API key in Settings'],
    ['another 400', new ClaudeApiError('max_tokens too large', 400), 502, 'Claude API error (400): max_tokens too large'],
    ['an assistant error', new AssistantError('Send at least one message', 400), 400, 'Send at least one message'],
    ['a proposal error', new ProposalError(), 502, PROPOSAL_INCOMPLETE],
    ['a Canvas error', new CanvasError('Canvas returned 500 for courses', 500), 502, 'Canvas returned 500 for courses'],
    ['anything else', new TypeError('x is undefined'), 500, 'Something went wrong in Tessel'],
  ])('maps %s', (_label, error, status, message) => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const mapped = toAssistantError(error);
    quiet.mockRestore();
    expect(mapped).toBeInstanceOf(AssistantError);
    expect([mapped.status, mapped.message]).toEqual([status, message]);
  });

  it('asks nothing without a stored key, and outside the desktop app', async () => {
    t.key = null;
    expect(await fail()).toMatchObject({ status: 400, message: 'Add your Anthropic API key in Settings' });
    t.desktop = false;
    expect(await fail()).toMatchObject({ message: 'Pim needs the Tessel desktop app' });
    expect(standin.requests).toHaveLength(0);
  });

  it('refuses a conversation that starts with the assistant', async () => {
    expect(await fail({ messages: [{ role: 'assistant', content: 'Hi' }] })).toMatchObject({ status: 400, message: 'Send at least one message' });
  });

  it('keeps text already streamed when a later turn fails', async () => {
    standin.enqueue(turn([text('Checking.'), toolUse('search_notes', { query: 'x' })]), failure(429, 'rate_limit_error', 'slow'));
    let streamed = '';
    const error = await ask(question('Hi'), (e) => {
      if (e.type === 'text') streamed += e.delta;
    }).catch((e: unknown) => e);
    expect(error).toMatchObject({ status: 429 });
    expect(streamed).toBe('Checking.');
  });
});
