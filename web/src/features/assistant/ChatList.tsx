// The saved chats, grouped, with pin, rename, delete and search.
import { useState } from 'react';
import { Pin, PinOff, Pencil, Trash2 } from 'lucide-react';
import { filterChats, type ChatSummary } from '@/domain/notes/memory';
import type { Project } from '@/domain/ai/projects/projectStore';
import { Button, cn, SearchField } from '@/ui';
import { groupChats, INCOGNITO_DELETE, TITLE_LIMIT } from '@/domain/assistant/conversation/chatList';

export interface ChatListProps {
  chats: readonly ChatSummary[];
  projects: readonly Project[];
  openId: string;
  incognito: boolean;
  error: string | null;
  onRetry(): void;
  onResume(id: string): void;
  onPin(id: string, pinned: boolean): void;
  onRename(id: string, title: string): void;
  onDelete(id: string): void;
}

function Entry({ chat, props }: { chat: ChatSummary; props: ChatListProps }) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const open = chat.id === props.openId;
  if (renaming !== null) {
    return (
      <li>
        <input
          autoFocus
          aria-label={`Rename ${chat.title}`}
          value={renaming}
          maxLength={TITLE_LIMIT}
          onChange={(e) => setRenaming(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              setRenaming(null);
            } else if (e.key === 'Enter') {
              const title = renaming.trim();
              setRenaming(null);
              if (title && title !== chat.title) props.onRename(chat.id, title);
            }
          }}
          onBlur={() => setRenaming(null)}
          className="w-full rounded-md border border-[var(--focus-ring)] bg-[var(--surface)] px-2 py-1 text-body"
        />
      </li>
    );
  }
  return (
    <li className="group">
      <div className={cn('flex items-center gap-1 rounded-md pr-1 hover:bg-[var(--hover)]', open && 'bg-[var(--action-tint)]')}>
        <button type="button" aria-current={open || undefined} onClick={() => props.onResume(chat.id)} className="min-w-0 flex-1 truncate px-2 py-1.5 text-left text-body text-[var(--ink)]">
          {chat.title}
        </button>
        <button type="button" aria-label={`${chat.pinned ? 'Unpin' : 'Pin'} ${chat.title}`} onClick={() => props.onPin(chat.id, !chat.pinned)} className="rounded p-1 text-[var(--text-2)] hover:bg-[var(--hover)]">
          {chat.pinned ? <PinOff aria-hidden className="size-3.5" /> : <Pin aria-hidden className="size-3.5" />}
        </button>
        <button type="button" aria-label={`Rename ${chat.title}`} onClick={() => setRenaming(chat.title)} className="rounded p-1 text-[var(--text-2)] hover:bg-[var(--hover)]">
          <Pencil aria-hidden className="size-3.5" />
        </button>
        <button
          type="button"
          aria-label={`Delete ${chat.title}`}
          disabled={props.incognito}
          title={props.incognito ? INCOGNITO_DELETE : `Delete ${chat.title}`}
          onClick={() => setConfirming(true)}
          className="rounded p-1 text-[var(--text-2)] hover:bg-[var(--hover)] disabled:opacity-40"
        >
          <Trash2 aria-hidden className="size-3.5" />
        </button>
      </div>
      {confirming && (
        <div role="alertdialog" aria-label={`Delete ${chat.title}`} className="m-1 flex flex-col gap-2 rounded-md border border-[var(--line)] p-2 text-meta">
          <p>
            Delete “{chat.title}”? Its artifacts go with it.
          </p>
          <div className="flex gap-2">
            <Button
              size="xs"
              variant="destructive"
              onClick={() => {
                setConfirming(false);
                props.onDelete(chat.id);
              }}
            >
              Delete
            </Button>
            <Button size="xs" variant="ghost" onClick={() => setConfirming(false)}>
              Keep
            </Button>
          </div>
        </div>
      )}
    </li>
  );
}

export function ChatList(props: ChatListProps) {
  const [query, setQuery] = useState('');
  const shown = filterChats([...props.chats], query);
  const groups = groupChats(shown, props.projects);
  return (
    <section aria-label="Recent chats" className="flex flex-col gap-2">
      <SearchField value={query} onChange={setQuery} label="Search chats" placeholder="Search chats" />
      <h3 className="px-2 text-meta font-medium text-[var(--text-2)]">Recent chats</h3>
      {props.error ? (
        <div className="flex flex-col gap-1 px-2 text-meta">
          <p>Your chats could not be read.</p>
          <Button size="xs" variant="outline" onClick={props.onRetry}>
            Retry
          </Button>
        </div>
      ) : groups.length === 0 ? (
        <p className="px-2 text-meta text-[var(--text-2)]">{props.chats.length ? 'No chat matches that search.' : 'Your chats appear here once you ask Pim something.'}</p>
      ) : (
        groups.map((g) => (
          <div key={g.key} role="group" aria-label={g.label}>
            <h4 className="px-2 pt-1 text-meta text-[var(--text-2)]">{g.label}</h4>
            <ul className="flex flex-col">
              {g.chats.map((c) => (
                <Entry key={c.id} chat={c} props={props} />
              ))}
            </ul>
          </div>
        ))
      )}
    </section>
  );
}
