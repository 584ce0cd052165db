import { beforeEach, describe, expect, it, vi } from 'vitest';
import { failure, hangUp, text, turn, type Answer, type ClaudeRequest, type ClaudeStandin } from '../../../../e2e/standins/claude.mjs';
import { ROOT, type TestEnv } from '@/domain/notes/testing';
import { claudeTestSession, type TestAsk } from '@/domain/assistant/testing';
import { setNoAi, setUnitAi } from '@/domain/ai/policy/aiPolicy';
import { NotesError, NO_NOTES_FOLDER } from '@/domain/notes';
import { ReferencesDesk, type DeskEnv } from './desk';
import { fillPrompt } from './format';
import { loadReferences, referencesOf, type FilingContext, type ReferenceRecord } from './records';

let standin: ClaudeStandin;
let notes: TestEnv;
let assistant: TestAsk;

const session = claudeTestSession();
beforeEach(() => {
  ({ standin, notes, ask: assistant } = session);
});

const ECON: FilingContext = { unit: 'ECON1101', session: null, source: 'page' };
const NOW = Date.UTC(2026, 11, 12, 5, 6, 7, 89);

interface Harness {
  desk: ReferencesDesk;
  copied: string[];
  confirmed: Array<Parameters<DeskEnv['confirm']>[0]>;
}

function makeDesk(env: Partial<DeskEnv> = {}, refs: ReferenceRecord[] = []): Harness {
  const copied: string[] = [];
  const confirmed: Harness['confirmed'] = [];
  const desk = new ReferencesDesk({
    refs,
    env: {
      now: () => NOW,
      copy: async (t) => {
        copied.push(t);
        return true;
      },
      confirm: async (preview) => {
        confirmed.push(preview);
        return true;
      },
      quickModel: async () => 'claude-sonnet-5',
      ...env,
    },
  });
  return { desk, copied, confirmed };
}

const page = (url: string, fields: Record<string, string> = {}) => ({ url, title: '', site: '', author: '', published: '', untitled: !fields.title, ...fields });

/** The user message of a request to the stand-in. */
function promptOf(request: ClaudeRequest): string {
  const content = request.body.messages[0].content;
  return typeof content === 'string' ? content : content.map((b: { text?: string }) => b.text ?? '').join('');
}

function answerJson(value: unknown, around = true): Answer {
  const json = JSON.stringify(value);
  return turn(text(around ? `Sure, here they are:\n${json}\nLet me know.` : json));
}

describe('keeping references', () => {
  it('keeps a captured page under the filing context and says what it kept', async () => {
    const { desk } = makeDesk();
    expect(await desk.add(page('https://example.org/a', { title: ' Loss aversion ' }), ECON)).toEqual({ text: 'Kept: Loss aversion' });
    expect(await desk.add(page('https://example.org/b'), { unit: null, session: null, source: 'none' })).toEqual({
      text: 'Kept. That page gave no title, so the sheet will mark it.',
    });
    expect(await desk.add({ title: 'no link' }, ECON)).toBeNull();
    expect(await desk.add({ url: '' }, ECON)).toBeNull();
    expect(await desk.add('https://example.org/c', ECON)).toBeNull();
    expect(desk.state.refs.map((r) => [r.url, r.unit, r.title])).toEqual([
      ['https://example.org/a', 'ECON1101', 'Loss aversion'],
      ['https://example.org/b', null, ''],
    ]);
    // Every change is stored whole.
    expect(loadReferences().map((r) => r.id)).toEqual(desk.state.refs.map((r) => r.id));
  });

  it('deletes, moves within the unit and notes, storing each change', async () => {
    const { desk } = makeDesk();
    await desk.add(page('https://example.org/1', { title: 'one' }), ECON);
    await desk.add(page('https://example.org/x', { title: 'other unit' }), { unit: 'LAWS1001', session: null, source: 'chosen' });
    await desk.add(page('https://example.org/2', { title: 'two' }), ECON);
    const [one, , two] = desk.state.refs;
    await desk.move('ECON1101', two.id, -1);
    expect(desk.state.refs.map((r) => r.title)).toEqual(['other unit', 'two', 'one']);
    const before = desk.state;
    await desk.move('ECON1101', two.id, -1);
    expect(desk.state).toBe(before);
    await desk.note(one.id, 'n'.repeat(250));
    expect(loadReferences().find((r) => r.id === one.id)?.note).toHaveLength(200);
    expect(await desk.remove(two.id)).toEqual({ text: 'Deleted.' });
    expect(loadReferences().map((r) => r.title)).toEqual(['other unit', 'one']);
  });
});

describe('a change the storage does not take', () => {
  it('is said to be not kept whether the storage says no, fails or throws, and the next change is kept', async () => {
    const refusing: Array<DeskEnv['store']> = [
      async () => false,
      () => Promise.reject(new Error('the room check failed')),
      () => {
        throw new Error('the room check threw');
      },
    ];
    const refused = { text: "Tessel couldn't save that.", bad: true };
    for (const [i, refuse] of refusing.entries()) {
      let store: DeskEnv['store'] = refuse;
      const kept: string[][] = [];
      const { desk } = makeDesk({ store: (list) => store(list) });
      expect([await desk.add(page('https://example.org/a', { title: 'A' }), ECON), await desk.remove('r:none')], `refusal ${i}`).toEqual([refused, refused]);
      expect(desk.state.refs).toEqual([]);

      store = async (list) => {
        kept.push(list.map((r) => r.title));
        return true;
      };
      expect(await desk.add(page('https://example.org/b', { title: 'B' }), ECON)).toEqual({ text: 'Kept: B' });
      expect(kept).toEqual([['B']]);
    }
  });

  it('answers every change still waiting as not kept when the page goes, and keeps nothing after', async () => {
    const asked: string[][] = [];
    let answer: (kept: boolean) => void = () => {};
    const { desk } = makeDesk({
      store: (list) => {
        asked.push(list.map((r) => r.title));
        return new Promise<boolean>((resolve) => {
          answer = resolve;
        });
      },
    });
    const first = desk.add(page('https://example.org/a', { title: 'A' }), ECON);
    const second = desk.add(page('https://example.org/b', { title: 'B' }), ECON);
    await vi.waitFor(() => expect(asked).toEqual([['A']]));
    desk.leave();
    const refused = { text: "Tessel couldn't save that.", bad: true };
    expect(await Promise.all([first, second])).toEqual([refused, refused]);
    // An answer that still comes changes nothing the student was told.
    answer(true);
    expect(await desk.add(page('https://example.org/c', { title: 'C' }), ECON)).toEqual(refused);
    expect(asked).toEqual([['A']]);
    expect(desk.state.refs).toEqual([]);
  });
});

describe('writing the sheet', () => {
  async function withRefs(env: Partial<DeskEnv> = {}): Promise<Harness> {
    const h = makeDesk(env);
    await h.desk.add(page('https://example.org/a', { title: 'Loss aversion', author: 'Kim Lee', published: '2024-03-05' }), ECON);
    await h.desk.add(page('https://example.org/b'), { unit: null, session: null, source: 'none' });
    return h;
  }

  it('writes the unit sheet into its folder and copies the same text', async () => {
    const { desk, copied } = await withRefs();
    const busy: boolean[] = [];
    desk.subscribe(() => busy.push(desk.state.busy));
    expect(await desk.writeSheet('ECON1101')).toEqual({ text: 'APA 7 sheet written to ECON1101/References.md and copied.' });
    const written = await notes.files.readText(`${ROOT}/ECON1101/References.md`);
    expect(written).toContain('# References for ECON1101\n');
    expect(written).toContain('- Kim Lee. (2024, March 5). Loss aversion. https://example.org/a\n');
    expect(written).not.toContain('example.org/b');
    expect(copied).toEqual([written]);
    expect(busy).toEqual([true, false]);
  });

  it('puts the sheet without a unit at the root, in the style set, replacing the last one', async () => {
    const { desk } = await withRefs();
    desk.setStyle('aglc');
    notes.files.put(`${ROOT}/References.md`, 'an older sheet\n');
    expect(await desk.writeSheet(null)).toEqual({ text: 'AGLC 4 sheet written to References.md and copied.' });
    expect(await notes.files.readText(`${ROOT}/References.md`)).toContain("- '[No title]' (Web Page, n d) <https://example.org/b>.\n");
  });

  it('has nothing to write for a unit without references', async () => {
    const { desk, copied } = await withRefs();
    expect(await desk.writeSheet('LAWS1001')).toEqual({ text: 'Nothing to put on a sheet yet.' });
    expect(copied).toEqual([]);
  });

  it.each([
    ['written, not copied', {}, false, { text: 'APA 7 sheet written to ECON1101/References.md.' }],
    ['no notes folder, copied', { notesError: NO_NOTES_FOLDER }, true, { text: 'Copied. No notes folder yet. Choose one in Settings' }],
    ['a disk failure, copied', { plainError: true }, true, { text: 'Copied. That sheet could not be written to your notes folder' }],
    ['no notes folder, not copied', { notesError: NO_NOTES_FOLDER }, false, { text: NO_NOTES_FOLDER, bad: true }],
    ['a disk failure, not copied', { plainError: true }, false, { text: 'That sheet could not be written to your notes folder', bad: true }],
  ] as const)('reports %s', async (_what, failing, copies, expected) => {
    const env: Partial<DeskEnv> = { copy: async () => copies };
    if ('notesError' in failing) env.writeNote = async () => Promise.reject(new NotesError(failing.notesError));
    if ('plainError' in failing) env.writeNote = async () => Promise.reject(new Error('EIO: the disk went away'));
    const { desk } = await withRefs(env);
    expect(await desk.writeSheet('ECON1101')).toEqual(expected);
    expect(desk.state.busy).toBe(false);
  });

  it('reports a clipboard copy that throws as not copied', async () => {
    const { desk } = await withRefs({ copy: () => Promise.reject(new Error('gone')) });
    expect(await desk.writeSheet('ECON1101')).toEqual({ text: 'APA 7 sheet written to ECON1101/References.md.' });
  });
});

describe('the fill', () => {
  async function gappy(): Promise<Harness & { ids: string[] }> {
    const h = makeDesk();
    await h.desk.add(page('https://example.org/a', { title: 'Loss aversion', site: 'Behavioural Notes' }), ECON);
    await h.desk.add(page('https://example.org/b', { author: 'Kim Lee' }), ECON);
    await h.desk.add(page('https://example.org/whole', { title: 'Whole', author: 'A', published: '2024' }), ECON);
    await h.desk.add(page('https://example.org/other'), { unit: 'LAWS1001', session: null, source: 'chosen' });
    return { ...h, ids: h.desk.state.refs.map((r) => r.id) };
  }

  it('asks the quick model about what is missing and fills only empty fields, flagged', async () => {
    const { desk, ids, confirmed } = await gappy();
    const [a, b, whole] = ids;
    standin.enqueue(
      answerJson([
        { id: a, author: 'Behavioural Notes Team', published: '2022-05-01', title: 'Not this' },
        { id: b, author: 'Someone Else', title: 'Found title', published: 'sometime' },
        { id: whole, author: 'Replaced' },
      ]),
    );
    const sent = fillPrompt(referencesOf(desk.state.refs, 'ECON1101'));
    const busy: boolean[] = [];
    desk.subscribe(() => busy.push(desk.state.busy));
    expect(await desk.fill('ECON1101')).toEqual({ text: 'Pim filled 2 of them. Every field it wrote is marked.' });
    expect(busy[0]).toBe(true);
    expect(desk.state.busy).toBe(false);

    const [request] = standin.requests;
    expect(request.body.model).toBe('claude-sonnet-5');
    expect(request.body.messages).toHaveLength(1);
    const prompt = promptOf(request);
    expect(prompt).toContain(`1. id: ${a}\n   link: https://example.org/a\n   title: Loss aversion\n   site: Behavioural Notes\n   missing: author, published`);
    expect(prompt).toContain(`2. id: ${b}\n   link: https://example.org/b\n   missing: title, published`);
    expect(prompt).not.toContain('example.org/whole');
    expect(prompt).not.toContain('example.org/other');
    expect(confirmed).toHaveLength(1);
    expect(confirmed[0]).toMatchObject({ unit: 'ECON1101', model: 'claude-sonnet-5', destination: 'Anthropic', totalChars: sent.length });
    expect(confirmed[0].items.map((i) => [i.kind, i.label])).toEqual([['context', 'Links and titles of 2 references']]);
    expect(prompt).toContain(sent);

    const stored = loadReferences();
    expect(stored.map((r) => r.url)).toEqual(['https://example.org/other', 'https://example.org/a', 'https://example.org/b', 'https://example.org/whole']);
    expect(stored[1]).toMatchObject({ title: 'Loss aversion', author: 'Behavioural Notes Team', published: '2022-05-01', filled: ['author', 'published'] });
    expect(stored[2]).toMatchObject({ author: 'Kim Lee', title: 'Found title', published: '', filled: ['title'] });
    expect(stored[3].author).toBe('A');
    expect(stored[3].filled).toBeUndefined();

    // The sheet then names what Pim wrote.
    await desk.writeSheet('ECON1101');
    const sheet = await notes.files.readText(`${ROOT}/ECON1101/References.md`);
    expect(sheet).toContain('## Filled by Pim\n\nPim suggested these fields because the page did not give them. They are not checked facts.\n\n- author, published: Loss aversion\n- title: Found title\n');
  });

  it('changes nothing when the answer names every reference but gives nothing usable', async () => {
    const { desk, ids } = await gappy();
    const before = desk.state.refs;
    standin.enqueue(answerJson(ids.map((id) => ({ id, author: '  ', published: 'March 2024' }))));
    expect(await desk.fill('ECON1101')).toEqual({ text: 'Pim could not find those without guessing, so nothing changed.' });
    expect(desk.state.refs).toBe(before);
  });

  it('has nothing to ask when nothing is missing or the unit has no references', async () => {
    const { desk } = await gappy();
    expect(await desk.fill('MATH1131')).toEqual({ text: 'Nothing is missing.' });
    expect(standin.requests).toHaveLength(0);
  });

  it.each([
    ['No-AI mode', () => setNoAi(true), 'No-AI mode is on. Turn it off in Settings to use AI.'],
    ['AI off for the unit', () => setUnitAi('econ1101', false), 'AI is turned off for this unit.'],
  ])('stops at the AI policy: %s', async (_what, block, expected) => {
    const { desk, confirmed } = await gappy();
    block();
    expect(await desk.fill('ECON1101')).toEqual({ text: expected, bad: true });
    expect(confirmed).toHaveLength(0);
    expect(standin.requests).toHaveLength(0);
    expect(desk.state.busy).toBe(false);
  });

  it('sends nothing and says nothing when the student declines the send', async () => {
    const { desk } = await gappy();
    const declining = makeDesk({ confirm: async () => false }, [...desk.state.refs]);
    expect(await declining.desk.fill('ECON1101')).toBeNull();
    expect(standin.requests).toHaveLength(0);
    expect(declining.desk.state.busy).toBe(false);
  });

  it.each([
    ['a rejected key', () => standin.enqueue(failure(401, 'authentication_error', 'invalid x-api-key')), { text: 'Claude rejected your API key. Check it in Settings', bad: true }],
    ['an overloaded server', () => standin.enqueue(failure(529, 'overloaded_error', 'Overloaded')), { text: 'Claude API error (529): Overloaded', bad: true }],
    ['a dropped connection', () => standin.enqueue(hangUp()), { bad: true }],
    ['no key', () => (assistant.key = null), { text: 'Add your Anthropic API key in Settings', bad: true }],
  ])('reports %s and clears busy', async (_what, arrange, expected) => {
    const { desk } = await gappy();
    const before = desk.state.refs;
    arrange();
    const line = await desk.fill('ECON1101');
    expect(line).toMatchObject(expected);
    expect(line?.text).toBeTruthy();
    expect(desk.state.refs).toBe(before);
    expect(desk.state.busy).toBe(false);
  });

  it('reports a failure without a message as Pim could not answer', async () => {
    const { desk } = makeDesk({ ask: () => Promise.reject(new Error('')) }, []);
    await desk.add(page('https://example.org/a'), ECON);
    expect(await desk.fill('ECON1101')).toEqual({ text: 'Pim could not answer', bad: true });
  });

  it('merges into the list as it is when the answer arrives', async () => {
    const { desk, ids } = await gappy();
    const [a, b] = ids;
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    standin.respond = async () => {
      await held;
      return answerJson([{ id: a, author: 'Found Author' }, { id: b, title: 'Found title' }]);
    };
    const filling = desk.fill('ECON1101');
    await vi.waitFor(() => expect(standin.requests).toHaveLength(1));
    expect(desk.state.busy).toBe(true);
    // Meanwhile: one kept, one deleted, a note written, and the title of b typed in.
    await desk.add(page('https://example.org/new', { title: 'Added meanwhile' }), ECON);
    await desk.remove(ids[2]);
    await desk.note(a, 'read this first');
    await desk.move('ECON1101', b, -1);
    release();
    expect(await filling).toEqual({ text: 'Pim filled 2 of them. Every field it wrote is marked.' });
    expect(loadReferences().map((r) => [r.url, r.author, r.title, r.note, r.filled ?? []])).toEqual([
      ['https://example.org/other', '', '', '', []],
      ['https://example.org/b', 'Kim Lee', 'Found title', '', ['title']],
      ['https://example.org/a', 'Found Author', 'Loss aversion', 'read this first', ['author']],
      ['https://example.org/new', '', 'Added meanwhile', '', []],
    ]);
  });

  it('loses nothing when two fills run at once', async () => {
    const { desk, ids } = await gappy();
    const [a, b] = ids;
    const gates: Array<() => void> = [];
    let calls = 0;
    standin.respond = async () => {
      const n = calls++;
      await new Promise<void>((r) => gates.push(r));
      // The first answers the author of a and a title for b; the second, a
      // different author for a (already filled by then) and a date for b.
      return n === 0
        ? answerJson([{ id: a, author: 'First Author' }, { id: b, title: 'First title' }])
        : answerJson([{ id: a, author: 'Second Author', published: '2021' }, { id: b, title: 'Second title', published: '2020-02' }]);
    };
    const first = desk.fill('ECON1101');
    const second = desk.fill('ECON1101');
    await vi.waitFor(() => expect(gates).toHaveLength(2));
    gates[0]();
    expect(await first).toEqual({ text: 'Pim filled 2 of them. Every field it wrote is marked.' });
    expect(desk.state.busy).toBe(true);
    gates[1]();
    expect(await second).toEqual({ text: 'Pim filled 2 of them. Every field it wrote is marked.' });
    expect(desk.state.busy).toBe(false);
    const byUrl = new Map(loadReferences().map((r) => [r.url, r]));
    expect(byUrl.get('https://example.org/a')).toMatchObject({ author: 'First Author', published: '2021', filled: ['author', 'published'] });
    expect(byUrl.get('https://example.org/b')).toMatchObject({ title: 'First title', published: '2020-02', filled: ['title', 'published'] });
  });
});
