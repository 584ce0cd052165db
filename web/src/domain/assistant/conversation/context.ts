// What components read of the window's conversation, without the conversation's
// code: the workspace's first frame shows none of it, so the root's provider
// can mount before the engine has loaded and components that need it wait.
import { createContext, use, useContext } from 'react';
import type { StudyData } from '@/domain/study';
import type { AttachFile } from '@/domain/assistant/attachments/attachments';
import type { Project } from '@/domain/ai/projects/projectStore';
import type { Scope } from '@/domain/assistant/scope/scope';
import type { MemoryDraft, MemoryRecord } from '@/domain/notes/memory';
import type { MarkingResult, MarkingTarget } from '@/domain/assistant/marking/marking';
import type { AskOptions, AssistantRequest, Conversation, ConversationState, Mode, MODES, ShownDoc } from './conversation';

export interface AssistantValue extends ConversationState {
  live: boolean;
  mode: Mode;
  models: { quick: string; deep: string };
  modes: typeof MODES;
  setMode(mode: Mode): void;
  ask(text: string, options?: AskOptions): Promise<boolean>;
  stop(): void;
  clear(): Promise<void>;
  setIncognito(on: boolean): void;
  acceptProposal(index: number): Promise<string | null>;
  dismissProposal(index: number): void;
  newChat(): Promise<boolean>;
  resume(id: string): Promise<void>;
  removeChat(id: string): Promise<void>;
  refreshHistory(): Promise<void>;
  saveCurrentMemory(): Promise<void>;
  removeMemory(id: string): Promise<void>;
  refreshMemories(): Promise<void>;
  citedMemories: string[];
  setDraft(text: string): void;
  addFiles(files: AttachFile[]): Promise<void>;
  addPastedText(text: string): Promise<void>;
  removeAttachment(id: string): void;
  attachmentCount: number;
  clearContext(): void;
  clearComposer(): void;
  receive(request: AssistantRequest): Promise<void>;
  setScope(scope: Scope): void;
  followScope(scope: Scope): void;
  clearScope(): void;
  setFocus(focus: string[]): void;
  markMyWork(target: MarkingTarget, label: string, callback?: (result: MarkingResult | null) => void): Promise<boolean>;
  refreshProjects(): Promise<void>;
  project: Project | null;
  enterProject(project: Project): Promise<void>;
  openArtifact(id: string): void;
  setOpenArtifact(id: string | null): void;
  rememberMessage(index: number): Promise<string>;
  openVersion(id: string, version: number): void;
  openDoc(doc: ShownDoc): void;
  showDoc(doc: ShownDoc | null): void;
  memoryDraft: MemoryDraft | null;
  editMemory(record: MemoryRecord): Promise<void>;
  /** How the assistant answers: the AI route of the live status. */
  route: StudyData['live']['aiRoute'];
  pinChat(id: string, pinned: boolean): Promise<void>;
  renameChat(id: string, name: string): Promise<void>;
  /** The conversation itself, for the few callers that drive it step by step. */
  conversation: Conversation;
}

/** The engine's code is still on its way: `ready` settles with the value once it runs. */
export interface PendingAssistant {
  pending: true;
  ready: Promise<AssistantValue>;
  /** Asks for the engine now, not only once the first frame has painted. */
  request(): void;
}

export const AssistantContext = createContext<AssistantValue | PendingAssistant | null>(null);

export function useAssistant(): AssistantValue {
  const value = useContext(AssistantContext);
  if (!value) throw new Error('useAssistant must be used inside AssistantProvider');
  if (isPending(value)) {
    value.request();
    return use(value.ready);
  }
  return value;
}

function isPending(value: AssistantValue | PendingAssistant): value is PendingAssistant {
  return (value as Partial<PendingAssistant>).pending === true;
}
