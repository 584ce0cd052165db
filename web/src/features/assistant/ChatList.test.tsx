import { act, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter } from 'react-router';
import { describe, expect, it } from 'vitest';
import type { ChatSummary } from '@/domain/notes/memory';
import type { Project } from '@/domain/ai/projects/projectStore';
import type { ChatMessage } from '@/domain/assistant/conversation/conversation';
import type { Proposal } from '@/domain/assistant/ask';
import { ChatList, type ChatListProps } from './ChatList';
import { MessageList, type MessageListProps } from './MessageList';
import { ageLabel, citationWhere, greeting, groupChats, infoLine } from '@/domain/assistant/conversation/chatList';
import { Fragment } from 'react';
import { markdownBlocks, topBlocks } from '@/domain/assistant/artifacts/markdownCuts';
import { markdownTree } from '@/domain/assistant/artifacts/markdown';
import { answer as randomAnswer } from '@/domain/assistant/artifacts/longAnswers.fixture';
import { toElements } from '@/ui/safeHtml';

const chat = (id: string, title: string, extra: Partial<ChatSummary> = {}): ChatSummary => ({
  id,
  path: `Chats/${id}.md`,
  title,
  units: [],
  created: '2026-03-01T00:00:00Z',
  updated: '2026-03-01T00:00:00Z',
  turns: 2,
  preview: '',
  project: null,
  projectFolder: null,
  pinned: false,
  named: false,
  ...extra,
});

const project = (id: string, name: string): Project => ({
  id,
  name,
  description: '',
  instructions: '',
  folder: `Pim/Projects/${name}`,
  source: 'new',
  unit: null,
  assessmentId: null,
  created: '',
  updated: '',
});

describe('chat grouping and labels', () => {
  it('puts pinned chats first, then projects and loose chats by their newest chat', () => {
    const chats = [
      chat('a', 'Loose old', { updated: '2026-03-01T00:00:00Z' }),
      chat('b', 'Essay plan', { project: 'p1', updated: '2026-03-05T00:00:00Z' }),
      chat('c', 'Pinned one', { pinned: true, project: 'p1' }),
      chat('d', 'Gone project', { project: 'p-gone', updated: '2026-03-03T00:00:00Z' }),
      chat('e', 'Loose new', { updated: '2026-03-04T00:00:00Z' }),
    ];
    const groups = groupChats(chats, [project('p1', 'Essay')]);
    expect(groups.map((g) => [g.label, g.chats.map((c) => c.id)])).toEqual([
      ['Pinned', ['c']],
      ['Essay', ['b']],
      ['Not in a project', ['e', 'a']],
      ['Project', ['d']],
    ]);
  });

  it.each([
    [59_000, 'just now'],
    [89_000, '1 min ago'],
    [91_000, '2 min ago'],
    [59 * 60_000 + 40_000, '1 h ago'],
    [90 * 60_000 - 1000, '1 h ago'],
    [23 * 3_600_000 + 40 * 60_000, '1 d ago'],
    [36 * 3_600_000 - 1000, '1 d ago'],
    [6 * 86_400_000 + 11 * 3_600_000, '6 d ago'],
    [6 * 86_400_000 + 13 * 3_600_000, 'date'],
  ])('a chat %i ms old reads %s, rounded within its unit', (ago, label) => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const at = new Date(now - ago).toISOString();
    const said = ageLabel(at, now);
    if (label === 'date') expect(said).toMatch(/^\d{1,2} Mar$/);
    else expect(said).toBe(label);
  });

  it('reads ages, greetings and citation places as the student sees them', () => {
    const now = Date.parse('2026-03-10T12:00:00Z');
    const ages: Array<[string, string]> = [
      ['2026-03-10T11:59:40Z', 'just now'],
      ['2026-03-10T11:15:00Z', '45 min ago'],
      ['2026-03-10T02:00:00Z', '10 h ago'],
      ['2026-03-07T12:00:00Z', '3 d ago'],
    ];
    for (const [iso, label] of ages) expect(ageLabel(iso, now)).toBe(label);
    expect(ageLabel('2026-02-14T12:00:00Z', now)).toMatch(/^1[34] Feb$/);
    expect([greeting(9), greeting(12, 'Sam Lee'), greeting(17, ' ')]).toEqual(['Good morning', 'Good afternoon, Sam', 'Good evening']);
    const places: Array<[Parameters<typeof citationWhere>[0], string]> = [
      [{ title: 'Lecture notes', unit: 'comp1010', week: 3, page: 4 }, 'COMP1010 Week 3 · page 4'],
      [{ title: 'COMP1010 Week 3 slides', unit: 'COMP1010', week: 3, page: null }, ''],
      [{ title: 'Reading p. 12', unit: null, week: null, page: 12 }, ''],
      [{ title: 'Slide 4 of the deck', unit: 'STAT2020', week: null, page: 4 }, 'STAT2020'],
    ];
    for (const [c, where] of places) expect(citationWhere(c), c.title).toBe(where);
  });

  it('says what the empty chat draws on, leaving out what is not there', () => {
    const cases: Array<[boolean, number, number, string[]]> = [
      [true, 0, 0, ['Reads your Canvas units']],
      [false, 1, 1, ['1 note in your folder', '1 no-AI assessment respected']],
      [true, 1234, 3, ['Reads your Canvas units', '1,234 notes in your folder', '3 no-AI assessments respected']],
      [false, 0, 0, []],
    ];
    for (const [canvas, notes, noAi, parts] of cases) expect(infoLine(canvas, notes, noAi), `${canvas} ${notes} ${noAi}`).toEqual(parts);
  });
});

function list(overrides: Partial<ChatListProps> = {}) {
  const calls: string[] = [];
  const props: ChatListProps = {
    chats: [chat('c1', 'Loss aversion', { preview: 'losses loom larger', units: ['ECON1010'] }), chat('c2', 'Entropy basics', { updated: '2026-03-02T00:00:00Z' })],
    projects: [],
    openId: 'c1',
    incognito: false,
    error: null,
    onRetry: () => calls.push('retry'),
    onResume: (id) => calls.push(`resume ${id}`),
    onPin: (id, pinned) => calls.push(`pin ${id} ${pinned}`),
    onRename: (id, title) => calls.push(`rename ${id} ${title}`),
    onDelete: (id) => calls.push(`delete ${id}`),
    ...overrides,
  };
  render(<ChatList {...props} />);
  return calls;
}

describe('chat list', () => {
  it('resumes, pins, renames with Escape cancelling, and deletes after asking', async () => {
    const user = userEvent.setup();
    const calls = list();
    await user.click(screen.getByRole('button', { name: 'Entropy basics' }));
    await user.click(screen.getByRole('button', { name: 'Pin Loss aversion' }));
    await user.click(screen.getByRole('button', { name: 'Rename Loss aversion' }));
    const input = screen.getByRole('textbox', { name: 'Rename Loss aversion' });
    expect(input).toHaveAttribute('maxLength', '80');
    await user.clear(input);
    await user.type(input, 'Kept name{Escape}');
    expect(screen.queryByRole('textbox', { name: 'Rename Loss aversion' })).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Rename Loss aversion' }));
    await user.clear(screen.getByRole('textbox', { name: 'Rename Loss aversion' }));
    await user.type(screen.getByRole('textbox', { name: 'Rename Loss aversion' }), 'Prospect theory{Enter}');
    await user.click(screen.getByRole('button', { name: 'Delete Entropy basics' }));
    const ask = screen.getByRole('alertdialog', { name: 'Delete Entropy basics' });
    expect(ask).toHaveTextContent('Delete “Entropy basics”? Its artifacts go with it.');
    await user.click(within(ask).getByRole('button', { name: 'Keep' }));
    await user.click(screen.getByRole('button', { name: 'Delete Entropy basics' }));
    await user.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    expect(calls).toEqual(['resume c2', 'pin c1 true', 'rename c1 Prospect theory', 'delete c2']);
  });

  it('refuses deleting while incognito is on', () => {
    list({ incognito: true });
    const del = screen.getByRole('button', { name: 'Delete Loss aversion' });
    expect(del).toBeDisabled();
    expect(del).toHaveAttribute('title', 'Deleting waits until incognito is off');
  });

  it('filters from two characters on, over title, units and preview', async () => {
    const user = userEvent.setup();
    list();
    const search = screen.getByRole('searchbox', { name: 'Search chats' });
    const titles = () => screen.queryAllByRole('button', { name: /^(Loss aversion|Entropy basics)$/ }).map((b) => b.textContent);
    await user.type(search, 'l');
    expect(titles()).toEqual(['Entropy basics', 'Loss aversion']);
    await user.type(search, 'o');
    expect(titles()).toEqual(['Loss aversion']);
    await user.clear(search);
    await user.type(search, 'econ1010 loom');
    expect(titles()).toEqual(['Loss aversion']);
    await user.clear(search);
    await user.type(search, 'zz');
    expect(screen.getByText('No chat matches that search.')).toBeInTheDocument();
  });

  it('says when there are no chats and when they could not be read', async () => {
    const { unmount } = render(<ChatList {...({ chats: [], projects: [], openId: '', incognito: false, error: null } as unknown as ChatListProps)} />);
    expect(screen.getByText('Your chats appear here once you ask Pim something.')).toBeInTheDocument();
    unmount();
    const calls = list({ error: 'boom' });
    expect(screen.getByText('Your chats could not be read.')).toBeInTheDocument();
    await userEvent.setup().click(screen.getByRole('button', { name: 'Retry' }));
    expect(calls).toEqual(['retry']);
  });
});

const note: Proposal = { kind: 'note', id: 'p1', why: 'You asked to keep this.', unit: 'COMP1010', title: 'Sorting' } as Proposal;

function messages(chat: ChatMessage[], extra: Partial<MessageListProps> = {}) {
  const calls: string[] = [];
  render(
    <MemoryRouter>
      <MessageList
        chat={chat}
        pending={null}
        artifacts={[]}
        incognito={false}
        onRemember={(i) => calls.push(`remember ${i}`)}
        onAccept={(i) => calls.push(`accept ${i}`)}
        onDismiss={(i) => calls.push(`dismiss ${i}`)}
        onOpenArtifact={() => undefined}
        {...extra}
      />
    </MemoryRouter>,
  );
  return calls;
}

const ai = (text: string, extra: Partial<Extract<ChatMessage, { role: 'ai' }>> = {}): ChatMessage => ({
  role: 'ai',
  text,
  thinking: '',
  trace: [],
  mode: 'quick',
  streaming: false,
  citations: [],
  memories: [],
  projectMemory: 0,
  artifacts: [],
  ...extra,
});

describe('messages', () => {
  it('places citation marks before trailing space and lists each source once, in order', () => {
    messages([
      ai('Quicksort is O(n log n) on average.  Worst case is quadratic.', {
        citations: [
          { n: 2, title: 'Week 4 slides', quote: 'worst case', page: 9, unit: 'COMP1010', week: 4, at: 62 },
          { n: 1, title: 'Sorting notes', quote: 'average case', page: null, unit: 'COMP1010', week: null, at: 37 },
          { n: 1, title: 'Sorting notes', quote: 'average case', page: null, unit: 'COMP1010', week: null, at: 37 },
        ],
        trace: [['search_notes', 'quicksort', '2 notes']],
        mode: 'deep',
      }),
    ]);
    const answer = screen.getByRole('article', { name: "Pim's answer" });
    const marks = answer.querySelectorAll('sup');
    expect([...marks].map((m) => m.getAttribute('aria-label'))).toEqual(['Source 1: Sorting notes, COMP1010', 'Source 1: Sorting notes, COMP1010', 'Source 2: Week 4 slides, COMP1010 · page 9']);
    expect(marks[0].previousSibling?.textContent?.endsWith('average.')).toBe(true);
    const sources = within(answer).getByRole('region', { name: 'Sources' });
    expect(within(sources).getAllByRole('listitem').map((li) => li.textContent?.slice(0, 3))).toEqual(['1.S', '2.W']);
    expect(within(sources).getByRole('link', { name: 'Week 4 slides' })).toHaveAttribute('href', '/units/COMP1010/weeks/4');
    expect(answer).toHaveTextContent('Deep think');
    expect(answer).toHaveTextContent('1 lookup');
  });

  it('shows an answer as written: nested lists nested, code indented, a memory tag gone', () => {
    messages([ai('Effects [[memory:m-1]] .\n\n- Gains\n  - concave\n\n```\nif x:\n    y  = 1\n```')]);
    const answer = screen.getByRole('article', { name: "Pim's answer" });
    expect(answer.querySelector('ul ul li')?.textContent).toBe('concave');
    expect(answer.querySelector('pre')?.textContent).toBe('if x:\n    y  = 1\n');
    expect(answer).toHaveTextContent('Effects.');
  });

  it('shows proposal cards open, failed, done and dismissed', async () => {
    const user = userEvent.setup();
    const calls = messages([
      { role: 'proposal', proposal: note, state: 'open' },
      { role: 'proposal', proposal: note, state: 'open', error: 'The folder is gone.' },
      { role: 'proposal', proposal: note, state: 'done', result: 'Filed Sorting', href: '/brain' },
      { role: 'proposal', proposal: note, state: 'dismissed' },
    ]);
    const cards = screen.getAllByRole('region');
    await user.click(within(cards[0]).getByRole('button', { name: 'Yes, do it' }));
    await user.click(within(cards[0]).getByRole('button', { name: 'Not now' }));
    expect(within(cards[1]).getByText("That didn't work")).toBeInTheDocument();
    expect(cards[1]).toHaveTextContent('The folder is gone.');
    await user.click(within(cards[1]).getByRole('button', { name: 'Try again' }));
    expect(screen.getByRole('link', { name: 'Filed Sorting' })).toHaveAttribute('href', '/brain');
    expect(screen.getByText(/^Not now: /)).toBeInTheDocument();
    expect(calls).toEqual(['accept 0', 'dismiss 0', 'accept 1']);
  });

  it('names errors by kind and keeps remembering off in incognito', () => {
    messages(
      [
        { role: 'user', text: 'hi', mode: 'quick' },
        { role: 'error', text: 'Add your Anthropic API key in Settings to ask about your units and notes.' },
        { role: 'error', text: 'AI is turned off for this unit.', code: 'ai_off' },
        { role: 'error', text: 'The network dropped.' },
      ],
      { incognito: true },
    );
    const alerts = screen.getAllByRole('alert').map((a) => a.firstChild?.textContent);
    expect(alerts).toEqual(['Pim is not set up yet', 'Not sent', "Couldn't get an answer"]);
    expect(screen.getByRole('link', { name: 'AI settings' })).toHaveAttribute('href', '/settings/ai');
    const remember = screen.getByRole('button', { name: 'Remember this' });
    expect(remember).toBeDisabled();
    expect(remember).toHaveAttribute('title', 'Incognito is on, so nothing is remembered.');
  });

  describe('a long answer drawn in pieces', () => {
    const paragraph = Array.from({ length: 300 }, (_, i) => `sentence ${i} of one long paragraph`).join('\n');
    const table = ['| Step | What to do |', '| --- | --- |', ...Array.from({ length: 150 }, (_, i) => `| ${i + 1} | ${'read the brief and note it '.repeat(3)}|`)].join('\n');
    const steps = Array.from({ length: 400 }, (_, i) => `${i + 1}. Step ${i + 1}: ${'do the next thing '.repeat(2)}`).join('\n');
    const answer = `# Plan\n\n${paragraph}\n\n${table}\n\n${steps}\n\nThat is all.`;

    const list = (props: Partial<MessageListProps>, chat: ChatMessage[]) => (
      <MemoryRouter>
        <MessageList chat={chat} pending={null} artifacts={[]} incognito={false} onRemember={() => undefined} onAccept={() => undefined} onDismiss={() => undefined} onOpenArtifact={() => undefined} {...props} />
      </MemoryRouter>
    );
    /** Lets the view draw the pieces it adds a few a task, until it is done. */
    const settle = async () => {
      for (let i = 0; i < 200 && document.querySelector('[aria-busy=true]'); i += 1) await act(() => new Promise((r) => setTimeout(r, 0)));
    };

    it.each([
      ['streamed in 2 KB pieces', 2_000],
      ['arriving whole', answer.length],
    ])('reads as one list numbered 1-400, one table with its header and whole paragraphs, %s', async (_label, size) => {
      expect(markdownBlocks(answer).length).toBeGreaterThan(4);
      const { rerender } = render(list({}, [ai(answer.slice(0, size), { streaming: true })]));
      for (let end = size; end < answer.length; end += size) {
        rerender(list({}, [ai(answer.slice(0, end), { streaming: true })]));
        await act(() => new Promise((r) => setTimeout(r, 0)));
      }
      rerender(list({}, [ai(answer)]));
      await settle();
      const prose = screen.getByRole('article', { name: "Pim's answer" }).querySelector('.prose-tessel') as HTMLElement;
      const lists = prose.querySelectorAll(':scope > ol');
      expect(lists).toHaveLength(1);
      expect(lists[0].hasAttribute('start')).toBe(false);
      const items = [...lists[0].querySelectorAll(':scope > li')].map((li) => li.textContent?.trim());
      expect(items).toEqual(Array.from({ length: 400 }, (_, i) => `Step ${i + 1}: ${'do the next thing '.repeat(2).trim()}`));
      const tables = prose.querySelectorAll(':scope > table');
      expect(tables).toHaveLength(1);
      expect([...tables[0].querySelectorAll('thead th')].map((th) => th.textContent)).toEqual(['Step', 'What to do']);
      expect([...tables[0].querySelectorAll('tbody tr')].map((tr) => tr.firstElementChild?.textContent)).toEqual(Array.from({ length: 150 }, (_, i) => String(i + 1)));
      expect([...prose.querySelectorAll(':scope > p')].map((p) => p.textContent?.slice(0, 12))).toEqual(['sentence 0 o', 'That is all.']);
      expect(prose.querySelector(':scope > p')?.textContent?.endsWith('sentence 299 of one long paragraph')).toBe(true);
    });
    /** The answer's HTML as the view draws the text read whole. */
    const whole = (text: string) => {
      const { container, unmount } = render(<div>{topBlocks(markdownTree(text)).map((b, i) => <Fragment key={i}>{toElements(b)}</Fragment>)}</div>);
      const html = (container.firstChild as HTMLElement).innerHTML;
      unmount();
      return html;
    };
    const steps150 = Array.from({ length: 150 }, (_, i) => `${i + 1}. Step ${i + 1}: read the brief and note it\n    - a point under step ${i + 1}`).join('\n');
    const quote = Array.from({ length: 200 }, (_, i) => (i === 120 ? '> - a list in the quote\n> - its second item' : `> line ${i} of a quoted passage`)).join('\n');
    const htmlBlock = `<div class="summary">\n${Array.from({ length: 300 }, (_, i) => `<p>point ${i}</p>`).join('\n')}\n## Next steps\n</div>\n\nAfter the block.`;
    const reference = `See [the unit guide][guide] first.\n\n${Array.from({ length: 300 }, (_, i) => `Paragraph ${i} of the answer.`).join('\n\n')}\n\n[guide]: https://example.org/unit-guide`;
    const table150 = ['| Week | Reading |', '| --- | --- |', ...Array.from({ length: 300 }, (_, i) => `| ${i + 1} | chapter ${i + 1} |`)].join('\n');

    it.each([
      ['a 150-item list with 4-space sub-points', steps150],
      ['a long quote with a list', quote],
      ['an HTML block running into a heading', htmlBlock],
      ['a reference link', reference],
      ['a long table', table150],
      ['a random long answer with raw HTML', randomAnswer(12)],
      ['a random long answer', randomAnswer(17)],
    ])('draws %s streamed in 2 KB pieces as the whole text reads', async (_label, text) => {
      const { rerender } = render(list({}, [ai(text.slice(0, 2_000), { streaming: true })]));
      for (let end = 4_000; end < text.length; end += 2_000) {
        rerender(list({}, [ai(text.slice(0, end), { streaming: true })]));
        await act(() => new Promise((r) => setTimeout(r, 0)));
      }
      rerender(list({}, [ai(text)]));
      await settle();
      const prose = screen.getByRole('article', { name: "Pim's answer" }).querySelector('.prose-tessel') as HTMLElement;
      expect(prose.innerHTML).toBe(whole(text));
    });
  });

  it('shows a turn of a reopened chat as the text it was, not one heading holding it all', () => {
    // A saved chat keeps each turn on one line: this answer began with a heading and held a list.
    messages([ai('# Plan for week 3 **Read** the brief first. - Draft the intro - Check the rubric', { saved: true })]);
    const answer = screen.getByRole('article', { name: "Pim's answer" });
    expect(answer.querySelector('h1, h2, h3, ul, ol')).toBeNull();
    expect(answer.querySelector('p')?.textContent).toBe('# Plan for week 3 Read the brief first. - Draft the intro - Check the rubric');
    expect(answer.querySelector('p strong')?.textContent).toBe('Read');
  });
});
