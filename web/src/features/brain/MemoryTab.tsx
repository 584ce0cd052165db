// The memory tab: distil the open conversation into one memory note, and read,
// edit or delete the saved ones. Every write goes through the conversation,
// which refuses while incognito.
import { useState } from 'react';
import type { MemoryRecord } from '@/domain/notes/memory';
import type { AssistantValue } from '@/domain/assistant/conversation';
import { Badge, Button, Card, EmptyState, SectionHeader, UnitChip } from '@/ui';
import { messageOf, plural } from './noteRules';

export const ESTABLISHED_MOST = 7;
export const OPEN_MOST = 3;

/** Lines of an edit box as memory points: non-empty, a leading "-" or "*" dropped, at most `most`. */
export function pointsOf(text: string, most: number): string[] {
  return text
    .split('\n')
    .map((l) => l.trim().replace(/^[-*]\s*/, '').trim())
    .filter((l) => l !== '')
    .slice(0, most);
}

type MemoryState = Pick<AssistantValue, 'chat' | 'memories' | 'memoryError' | 'memoryDraft' | 'incognito' | 'citedMemories' | 'saveCurrentMemory' | 'editMemory' | 'removeMemory' | 'refreshMemories'>;

export function MemoryTab({ assistant, hasFolder, tone }: { assistant: MemoryState; hasFolder: boolean; tone: (code: string) => Parameters<typeof UnitChip>[0]['tone'] }) {
  const { chat, memories, memoryError, memoryDraft: draft, incognito, citedMemories } = assistant;
  const [saved, setSaved] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (!hasFolder) {
    return (
      <Card tier="standard">
        <EmptyState title="No memories yet" body="Choose your notes folder in Settings to keep one memory note per conversation." />
      </Card>
    );
  }
  const messages = chat.filter((m) => m.role === 'user' || m.role === 'ai').length;
  const save = async () => {
    if (!draft) return;
    setBusy(true);
    setFailure(null);
    try {
      await assistant.saveCurrentMemory();
      setSaved(draft.topic);
      await assistant.refreshMemories();
    } catch (e) {
      setFailure(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex flex-col gap-[var(--gap-card)]">
      <Card tier="standard" className="flex flex-col gap-3">
        <SectionHeader title="Distil this conversation" meta={messages > 0 ? plural(messages, 'message', 'messages') : 'No chat open'} />
        {draft ? (
          <div className="flex flex-col gap-2">
            <p className="text-body-strong text-[var(--ink)]">{draft.topic}</p>
            {draft.units.length > 0 && (
              <div className="flex gap-1.5">
                {draft.units.map((u) => (
                  <UnitChip key={u} tone={tone(u)}>
                    {u}
                  </UnitChip>
                ))}
              </div>
            )}
            <p className="text-small text-[var(--text-2)]">{`${draft.turns} turns in, ${draft.established.length} points out`}</p>
            {draft.established.length > 0 ? (
              <ul className="list-disc pl-5 text-body text-[var(--ink)]">
                {draft.established.map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
            ) : (
              <p className="text-body text-[var(--text-2)]">Nothing in this conversation reads as settled yet.</p>
            )}
            <div className="flex items-center gap-3">
              <Button onClick={save} disabled={incognito || busy}>
                Save memory
              </Button>
              {incognito && <span className="text-small text-[var(--text-2)]">Incognito is on, so nothing is saved</span>}
              {saved !== null && !incognito && <span className="text-small text-[var(--text-2)]">{`Saved as “${saved}”`}</span>}
            </div>
            {failure && <p className="text-small text-[var(--urgent-ink,var(--ink))]">{failure}</p>}
          </div>
        ) : (
          <EmptyState title="Nothing to distil yet" body="Ask Pim something first, then distil what it settled into one memory note." />
        )}
      </Card>
      <Card tier="standard" className="flex flex-col gap-3">
        <SectionHeader title="Saved memories" meta={memories.length} />
        {memoryError ? (
          <EmptyState title="Memory could not be read" body={memoryError} action={<Button onClick={() => void assistant.refreshMemories()}>Retry</Button>} />
        ) : memories.length === 0 ? (
          <EmptyState title="No memories yet" body="Distil a conversation above and it is filed in Memory in your notes folder." />
        ) : (
          <ul className="flex flex-col divide-y divide-[var(--line)]">
            {memories.map((m) => (
              <MemoryItem key={m.id} memory={m} cited={citedMemories.includes(m.id)} incognito={incognito} tone={tone} assistant={assistant} />
            ))}
          </ul>
        )}
      </Card>
    </div>
  );
}

function MemoryItem({
  memory,
  cited,
  incognito,
  tone,
  assistant,
}: {
  memory: MemoryRecord;
  cited: boolean;
  incognito: boolean;
  tone: (code: string) => Parameters<typeof UnitChip>[0]['tone'];
  assistant: MemoryState;
}) {
  const [editing, setEditing] = useState(false);
  const [asking, setAsking] = useState(false);
  const [topic, setTopic] = useState(memory.topic);
  const [established, setEstablished] = useState(memory.established.join('\n'));
  const [open, setOpen] = useState(memory.openThreads.join('\n'));
  const [failure, setFailure] = useState<string | null>(null);
  const restore = () => {
    setTopic(memory.topic);
    setEstablished(memory.established.join('\n'));
    setOpen(memory.openThreads.join('\n'));
    setEditing(false);
    setFailure(null);
  };
  const save = async () => {
    setFailure(null);
    try {
      await assistant.editMemory({
        ...memory,
        topic: topic.replace(/\s+/g, ' ').trim() || memory.topic,
        established: pointsOf(established, ESTABLISHED_MOST),
        openThreads: pointsOf(open, OPEN_MOST),
      });
      setEditing(false);
    } catch (e) {
      setFailure(messageOf(e));
    }
  };
  const remove = async () => {
    setFailure(null);
    try {
      await assistant.removeMemory(memory.id);
    } catch (e) {
      setFailure(messageOf(e));
      setAsking(false);
    }
  };
  const fieldClass = 'w-full rounded-lg border border-[var(--line-control)] bg-[var(--surface)] px-2 py-1 text-body text-[var(--ink)]';
  return (
    <li className="flex flex-col gap-2 py-3" aria-label={memory.topic}>
      {editing ? (
        <div className="flex flex-col gap-2">
          <label className="flex flex-col gap-1 text-small text-[var(--text-2)]">
            Topic
            <input className={fieldClass} value={topic} onChange={(e) => setTopic(e.target.value)} />
          </label>
          <label className="flex flex-col gap-1 text-small text-[var(--text-2)]">
            What was established
            <textarea className={fieldClass} rows={5} value={established} onChange={(e) => setEstablished(e.target.value)} />
            <span>One point per line, up to 7.</span>
          </label>
          <label className="flex flex-col gap-1 text-small text-[var(--text-2)]">
            Open threads
            <textarea className={fieldClass} rows={3} value={open} onChange={(e) => setOpen(e.target.value)} />
            <span>Up to 3.</span>
          </label>
          <div className="flex gap-2">
            <Button onClick={save} disabled={incognito}>
              Save
            </Button>
            <Button variant="ghost" onClick={restore}>
              Cancel
            </Button>
          </div>
        </div>
      ) : (
        <>
          <div className="flex flex-wrap items-center gap-2">
            <p className="text-body-strong text-[var(--ink)]">{memory.topic}</p>
            {memory.units.map((u) => (
              <UnitChip key={u} tone={tone(u)}>
                {u}
              </UnitChip>
            ))}
            {cited && <Badge variant="action">Cited in this chat</Badge>}
            <span className="text-small text-[var(--text-3)]">{`${memory.turns} turns`}</span>
          </div>
          {memory.established.length > 0 ? (
            <ul className="list-disc pl-5 text-body text-[var(--ink)]">
              {memory.established.map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          ) : (
            <p className="text-body text-[var(--text-2)]">Nothing was settled in that conversation.</p>
          )}
          {memory.openThreads.length > 0 && (
            <ul className="list-disc pl-5 text-small text-[var(--text-2)]">
              {memory.openThreads.map((item, i) => (
                <li key={i}>{item}</li>
              ))}
            </ul>
          )}
          <div className="flex flex-wrap items-center gap-2">
            <span className="font-mono text-small text-[var(--text-3)]">{memory.id}</span>
            <span className="flex-1" />
            {asking ? (
              <>
                <span className="text-small text-[var(--ink)]">Delete this memory?</span>
                <Button variant="destructive" size="sm" onClick={remove} disabled={incognito}>
                  Delete
                </Button>
                <Button variant="ghost" size="sm" onClick={() => setAsking(false)}>
                  Keep
                </Button>
              </>
            ) : (
              <>
                <Button variant="ghost" size="sm" onClick={() => setEditing(true)} disabled={incognito}>
                  Edit
                </Button>
                <Button variant="ghost" size="sm" onClick={() => setAsking(true)} disabled={incognito}>
                  Delete
                </Button>
              </>
            )}
          </div>
        </>
      )}
      {failure && <p className="text-small text-[var(--ink)]">{failure}</p>}
    </li>
  );
}
