// The chats tab: saved conversations with search, resume and delete.
import { useEffect, useMemo, useState } from 'react';
import { filterChats, searchChats, type ChatSummary } from '@/domain/notes/memory';
import type { AssistantValue } from '@/domain/assistant/conversation';
import type { Tone } from '@/ui';
import { Button, Card, EmptyState, SearchField, SectionHeader, UnitChip } from '@/ui';
import { ageLabel, messageOf, plural, SEARCH_DELAY_MS } from './noteRules';

type ChatsState = Pick<AssistantValue, 'history' | 'historyError' | 'incognito' | 'incognitoBlocked' | 'offRecord' | 'conversationId' | 'resume' | 'removeChat' | 'refreshHistory'>;

export function chatStatus(s: Pick<ChatsState, 'incognito' | 'incognitoBlocked' | 'offRecord'>): string {
  if (s.incognito) {
    return s.incognitoBlocked ? 'Incognito is on. This conversation was not saved. Turn it off to keep the next one.' : 'Incognito is on, so nothing from this chat reaches your notes.';
  }
  if (s.offRecord) return 'Incognito was on during this conversation, so it stays unsaved. The next one is saved to Chats in your notes folder.';
  return 'Chats are saved to Chats in your notes folder and can be distilled to one memory note.';
}

function newest(history: readonly ChatSummary[]): ChatSummary | null {
  let best: ChatSummary | null = null;
  for (const c of history) if (!best || Date.parse(c.updated) > Date.parse(best.updated)) best = c;
  return best;
}

export function ChatsTab({
  assistant,
  hasFolder,
  now,
  tone,
  onOpenPim,
}: {
  assistant: ChatsState;
  hasFolder: boolean;
  now: number;
  tone: (code: string) => Tone | undefined;
  onOpenPim: () => void;
}) {
  const { history, historyError, incognito, conversationId } = assistant;
  const [query, setQuery] = useState('');
  const [found, setFound] = useState<ChatSummary[] | null>(null);
  const [asking, setAsking] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const searching = query.trim().length >= 2;

  useEffect(() => {
    if (!searching) {
      setFound(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      searchChats(query).then(
        (list) => live && setFound(list),
        () => live && setFound(filterChats(history, query)),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, searching, history]);

  const shown = useMemo(() => (searching ? found ?? filterChats(history, query) : history), [searching, found, history, query]);
  const latest = useMemo(() => newest(history), [history]);

  if (!hasFolder) {
    return (
      <Card tier="standard">
        <EmptyState title="No chats yet" body="Choose your notes folder in Settings to keep your chat history." />
      </Card>
    );
  }

  const resume = async (id: string) => {
    setFailure(null);
    try {
      await assistant.resume(id);
      onOpenPim();
    } catch (e) {
      setFailure(messageOf(e));
    }
  };
  const remove = async (id: string) => {
    setFailure(null);
    try {
      await assistant.removeChat(id);
    } catch (e) {
      setFailure(messageOf(e));
    } finally {
      setAsking(null);
    }
  };
  const age = (c: ChatSummary) => ageLabel(c.updated, now) + (c.id === conversationId ? ', open now' : '');

  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <p className="text-small text-[var(--text-2)]" role="status">
        {chatStatus(assistant)}
      </p>
      {latest && (
        <Card tier="standard" className="flex flex-col gap-2">
          <SectionHeader title="Pick up where you left off" />
          <div className="flex items-center justify-between gap-3">
            <div className="min-w-0">
              <p className="truncate text-body-strong text-[var(--ink)]">{latest.title}</p>
              <p className="truncate text-small text-[var(--text-2)]">{latest.preview}</p>
              <p className="text-small text-[var(--text-3)]">{`${plural(latest.turns, 'message', 'messages')}, ${age(latest)}`}</p>
            </div>
            <Button variant="secondary" onClick={() => void resume(latest.id)}>
              Resume
            </Button>
          </div>
        </Card>
      )}
      <Card tier="standard" className="flex flex-col gap-3">
        <SectionHeader title="All chats" meta={searching ? `${shown.length} of ${history.length}` : shown.length} />
        <SearchField label="Search your chats" placeholder="Search your chats" value={query} onChange={setQuery} />
        {incognito && <p className="text-small text-[var(--text-2)]">Deleting is also a change to your vault, so it waits until incognito is off.</p>}
        {failure && <p className="text-small text-[var(--ink)]">{failure}</p>}
        {historyError ? (
          <EmptyState title="Chat history could not be read" body={historyError} action={<Button onClick={() => void assistant.refreshHistory()}>Retry</Button>} />
        ) : history.length === 0 ? (
          <EmptyState title="No chats yet" body="Ask Pim something and the conversation is filed in Chats in your notes folder." action={<Button onClick={onOpenPim}>Open Pim</Button>} />
        ) : shown.length === 0 ? (
          <EmptyState title="No matches" body="No chat matches that search." />
        ) : (
          <table className="w-full text-left text-small">
            <thead className="text-[var(--text-3)]">
              <tr>
                <th className="py-1 font-medium">Chat</th>
                <th className="py-1 font-medium">Unit</th>
                <th className="py-1 font-medium">Messages</th>
                <th className="py-1 font-medium">Updated</th>
                <th className="py-1" />
              </tr>
            </thead>
            <tbody>
              {shown.map((c) => (
                <tr key={c.id} className="border-t border-[var(--line)] align-top">
                  <td className="max-w-[22rem] py-2 pr-3">
                    <p className="truncate text-body text-[var(--ink)]">{c.title}</p>
                    <p className="truncate text-[var(--text-2)]">{c.preview}</p>
                  </td>
                  <td className="py-2 pr-3">
                    <div className="flex gap-1">
                      {c.units.slice(0, 2).map((u) => (
                        <UnitChip key={u} tone={tone(u)}>
                          {u}
                        </UnitChip>
                      ))}
                    </div>
                  </td>
                  <td className="py-2 pr-3 tabular-nums">{c.turns}</td>
                  <td className="py-2 pr-3 text-[var(--text-2)]">{age(c)}</td>
                  <td className="py-2">
                    <div className="flex justify-end gap-1">
                      {asking === c.id ? (
                        <>
                          <Button size="sm" variant="destructive" onClick={() => void remove(c.id)} disabled={incognito}>
                            Delete
                          </Button>
                          <Button size="sm" variant="ghost" onClick={() => setAsking(null)}>
                            Keep
                          </Button>
                        </>
                      ) : (
                        <>
                          <Button size="sm" variant="ghost" onClick={() => void resume(c.id)} aria-label={`Resume ${c.title}`}>
                            Resume
                          </Button>
                          <Button size="sm" variant="ghost" onClick={() => setAsking(c.id)} disabled={incognito} aria-label={`Delete ${c.title}`}>
                            Delete
                          </Button>
                        </>
                      )}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Card>
    </div>
  );
}
