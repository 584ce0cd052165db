// The memory and chats tabs over the real memory and chat stores of a test notes folder.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestEnv, type TestEnv } from '@/domain/notes/testing';
import { deleteChat, deleteMemory, listChats, listMemories, saveChat, saveMemory, setIncognito, updateMemory, type ChatRecord, type MemoryRecord } from '@/domain/notes/memory';
import type { AssistantValue } from '@/domain/assistant/conversation';
import { MemoryTab, pointsOf } from './MemoryTab';
import { ChatsTab, chatStatus } from './ChatsTab';

let env: TestEnv;

beforeEach(() => {
  env = installTestEnv();
  setIncognito(false);
});

const tone = () => undefined;

/** The conversation's memory and chat members over the real stores. */
function useStores(initial: { memories: MemoryRecord[]; history: Awaited<ReturnType<typeof listChats>> }, extra: Partial<AssistantValue> = {}) {
  const [memories, setMemories] = useState(initial.memories);
  const [history, setHistory] = useState(initial.history);
  const refreshMemories = async () => setMemories(await listMemories());
  const refreshHistory = async () => setHistory(await listChats());
  return {
    chat: [],
    memories,
    memoryError: null,
    memoryDraft: null,
    incognito: false,
    incognitoBlocked: false,
    offRecord: false,
    conversationId: 'none',
    citedMemories: [],
    history,
    historyError: null,
    saveCurrentMemory: async () => undefined,
    editMemory: async (r: MemoryRecord) => {
      await updateMemory(r);
      await refreshMemories();
    },
    removeMemory: async (id: string) => {
      await deleteMemory(id);
      await refreshMemories();
    },
    refreshMemories,
    resume: vi.fn(async () => undefined),
    removeChat: async (id: string) => {
      await deleteChat(id);
      await refreshHistory();
    },
    refreshHistory,
    ...extra,
  } as unknown as AssistantValue;
}

function chat(id: string, title: string, turns: string[], updated: string): ChatRecord {
  return {
    id,
    title,
    units: ['BIOL1001'],
    created: updated,
    updated,
    turns: turns.map((text, i) => ({ role: i % 2 ? 'assistant' : 'user', text })),
    project: null,
    projectFolder: null,
    pinned: false,
    named: true,
  };
}

describe('memory tab', () => {
  it('keeps the first 7 points and 3 threads of an edit, stripped of bullets', () => {
    const nine = Array.from({ length: 9 }, (_, i) => `- point ${i + 1}`).join('\n');
    expect(pointsOf(`${nine}\n\n`, 7)).toEqual(Array.from({ length: 7 }, (_, i) => `point ${i + 1}`));
    expect(pointsOf('* a\n\n  b  \n-c\nd\ne', 3)).toEqual(['a', 'b', 'c']);
  });

  it('empty, then a saved memory edited with nine points and deleted after asking', async () => {
    const memory = await saveMemory({ id: 'cells', topic: 'Cells', units: ['BIOL1001'], conversationId: 'c1', turns: 4, established: ['Cells are small.'], openThreads: [] }, env.time);
    function Host({ start }: { start: MemoryRecord[] }) {
      const assistant = useStores({ memories: start, history: [] });
      return <MemoryTab assistant={assistant} hasFolder tone={tone} />;
    }
    const { unmount } = render(<Host start={[]} />);
    expect(screen.getByText('Nothing to distil yet')).toBeTruthy();
    expect(screen.getByText('Distil a conversation above and it is filed in Memory in your notes folder.')).toBeTruthy();
    unmount();

    render(<Host start={[memory]} />);
    const item = screen.getByRole('listitem', { name: 'Cells' });
    expect(within(item).getByText('Cells are small.')).toBeTruthy();
    expect(within(item).getByText('4 turns')).toBeTruthy();
    fireEvent.click(within(item).getByRole('button', { name: 'Edit' }));
    const nine = Array.from({ length: 9 }, (_, i) => `- point ${i + 1}`).join('\n');
    fireEvent.change(within(item).getByLabelText(/What was established/), { target: { value: nine } });
    fireEvent.click(within(item).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(within(screen.getByRole('listitem', { name: 'Cells' })).getByText('point 7')).toBeTruthy());
    expect(screen.queryByText('point 8')).toBeNull();
    expect((await listMemories())[0].established).toHaveLength(7);

    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(screen.getByText('Delete this memory?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Keep' }));
    expect(await listMemories()).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.getByText('No memories yet')).toBeTruthy());
    expect(await listMemories()).toHaveLength(0);
  });

  it('shows the draft of the open chat; saving is off while incognito', async () => {
    const save = vi.fn(async () => undefined);
    const draft = { id: 'd', topic: 'Osmosis', units: ['BIOL1001'], conversationId: 'c', turns: 4, established: ['Water moves to salt.'], openThreads: [] };
    const base = { chat: [{ role: 'user', text: 'q' }, { role: 'ai', text: 'a' }], memories: [], memoryError: null, memoryDraft: draft, citedMemories: [], saveCurrentMemory: save, refreshMemories: async () => undefined };
    const { rerender } = render(<MemoryTab assistant={{ ...base, incognito: true } as unknown as AssistantValue} hasFolder tone={tone} />);
    expect(screen.getByText('2 messages')).toBeTruthy();
    expect(screen.getByText('4 turns in, 1 points out')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Save memory' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Incognito is on, so nothing is saved')).toBeTruthy();
    rerender(<MemoryTab assistant={{ ...base, incognito: false } as unknown as AssistantValue} hasFolder tone={tone} />);
    fireEvent.click(screen.getByRole('button', { name: 'Save memory' }));
    await waitFor(() => expect(screen.getByText('Saved as “Osmosis”')).toBeTruthy());
    expect(save).toHaveBeenCalledOnce();
  });
});

describe('chats tab', () => {
  it('status lines', () => {
    expect(chatStatus({ incognito: true, incognitoBlocked: true, offRecord: true })).toBe('Incognito is on. This conversation was not saved. Turn it off to keep the next one.');
    expect(chatStatus({ incognito: true, incognitoBlocked: false, offRecord: true })).toBe('Incognito is on, so nothing from this chat reaches your notes.');
    expect(chatStatus({ incognito: false, incognitoBlocked: false, offRecord: true })).toBe('Incognito was on during this conversation, so it stays unsaved. The next one is saved to Chats in your notes folder.');
    expect(chatStatus({ incognito: false, incognitoBlocked: false, offRecord: false })).toBe('Chats are saved to Chats in your notes folder and can be distilled to one memory note.');
  });

  it('lists, searches into turns after title matches, resumes and deletes', async () => {
    const now = Date.parse('2025-03-04T10:00:00Z');
    await saveChat(chat('2025-03-04-aaaa', 'Osmosis questions', ['What is osmosis?', 'Water moving.'], '2025-03-04T09:55:00Z'));
    await saveChat(chat('2025-03-03-bbbb', 'Cell walls', ['Tell me about walls', 'They hold osmosis pressure in plants.'], '2025-03-03T10:00:00Z'));
    await saveChat(chat('2025-02-01-cccc', 'Essay plan', ['Plan the essay', 'Sure.'], '2025-02-01T10:00:00Z'));
    const history = await listChats();
    const onOpenPim = vi.fn();
    let resume: ReturnType<typeof vi.fn> | undefined;
    function Host() {
      const assistant = useStores({ memories: [], history }, { conversationId: '2025-03-04-aaaa' });
      resume = assistant.resume as unknown as ReturnType<typeof vi.fn>;
      return <ChatsTab assistant={assistant} hasFolder now={now} tone={tone} onOpenPim={onOpenPim} />;
    }
    render(<Host />);
    const latest = screen.getByRole('heading', { name: 'Pick up where you left off' }).parentElement!.parentElement!.parentElement as HTMLElement;
    expect(within(latest).getByText('2 messages, 5 min ago, open now')).toBeTruthy();
    expect(screen.getByText('1 d ago')).toBeTruthy();
    expect(screen.getByText('1 Feb')).toBeTruthy();

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search your chats' }), { target: { value: 'osmosis' } });
    await waitFor(() => expect(screen.getByText('2 of 3')).toBeTruthy());
    const rows = screen.getAllByRole('row').slice(1);
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toContain('Osmosis questions');
    expect(rows[1].textContent).toContain('Cell walls');

    fireEvent.click(screen.getByRole('button', { name: 'Resume Cell walls' }));
    await waitFor(() => expect(onOpenPim).toHaveBeenCalled());
    expect(resume).toHaveBeenCalledWith('2025-03-03-bbbb');

    fireEvent.change(screen.getByRole('searchbox', { name: 'Search your chats' }), { target: { value: 'zebra' } });
    await waitFor(() => expect(screen.getByText('No chat matches that search.')).toBeTruthy());
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search your chats' }), { target: { value: '' } });

    fireEvent.click(screen.getByRole('button', { name: 'Delete Essay plan' }));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(screen.queryByText('Essay plan')).toBeNull());
    expect((await listChats()).map((c) => c.id)).toEqual(expect.not.arrayContaining(['2025-02-01-cccc']));
  });

  it('empty, and deleting is held while incognito', async () => {
    const onOpenPim = vi.fn();
    const { rerender } = render(<ChatsTab assistant={{ history: [], historyError: null, incognito: false, incognitoBlocked: false, offRecord: false, conversationId: 'x' } as unknown as AssistantValue} hasFolder now={0} tone={tone} onOpenPim={onOpenPim} />);
    expect(screen.getByText('Ask Pim something and the conversation is filed in Chats in your notes folder.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open Pim' }));
    expect(onOpenPim).toHaveBeenCalled();
    await saveChat(chat('2025-03-04-aaaa', 'Osmosis', ['q', 'a'], '2025-03-04T09:55:00Z'));
    const history = await listChats();
    rerender(<ChatsTab assistant={{ history, historyError: null, incognito: true, incognitoBlocked: false, offRecord: false, conversationId: 'x' } as unknown as AssistantValue} hasFolder now={0} tone={tone} onOpenPim={onOpenPim} />);
    expect((screen.getByRole('button', { name: 'Delete Osmosis' }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Deleting is also a change to your vault, so it waits until incognito is off.')).toBeTruthy();
    rerender(<ChatsTab assistant={{ history: [], historyError: 'Chats could not be listed', incognito: false, conversationId: 'x', refreshHistory: async () => undefined } as unknown as AssistantValue} hasFolder now={0} tone={tone} onOpenPim={onOpenPim} />);
    expect(screen.getByText('Chat history could not be read')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry' })).toBeTruthy();
  });
});
