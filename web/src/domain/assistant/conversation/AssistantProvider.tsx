// The provider of the workspace window's one conversation. The behaviour
// lives in Conversation; this keeps one instance for the window, feeds it the
// live status and course data of the study store, and hands components a
// value that changes when the conversation does.
import { createContext, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from '@/ui/store';
import { useStudyData, type StudyData } from '@/domain/study';
import type { AttachFile } from '@/domain/assistant/attachments/attachments';
import type { Project } from '@/domain/ai/projects/projectStore';
import type { Scope } from '@/domain/assistant/scope/scope';
import { citedIds, type MemoryDraft, type MemoryRecord } from '@/domain/notes/memory';
import type { MarkingResult, MarkingTarget } from '@/domain/assistant/marking/marking';
import { useFirstFramePainted } from '@/ui/useFirstFramePainted';
import { setLiveConversation } from './live';
import { Conversation, MODES, type AskOptions, type AssistantRequest, type ConversationEnv, type ConversationState, type Mode, type ShownDoc } from './conversation';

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

const AssistantContext = createContext<AssistantValue | null>(null);

export function AssistantProvider({ children }: { children: ReactNode }) {
  const study = useStudyData();
  const studyRef = useRef(study);
  studyRef.current = study;
  const [conversation] = useState(() => {
    const env: ConversationEnv = {
      live: () => ({ ai: studyRef.current.live.ai, models: studyRef.current.live.models }),
      assessments: () => studyRef.current.assessments.map((a) => ({ id: a.id, unit: a.unit, name: a.name })),
      unitCodes: () => studyRef.current.units.map((u) => u.code),
      now: () => Date.now(),
    };
    return new Conversation(env);
  });
  useEffect(() => {
    setLiveConversation(conversation);
    // The conversation lives as long as the window; leaving only stops a running ask.
    return () => {
      setLiveConversation(null);
      conversation.stop();
    };
  }, [conversation]);
  // The chat history and projects are not in the first frame: read once it is on screen.
  const painted = useFirstFramePainted();
  useEffect(() => {
    if (!painted) return;
    void conversation.start();
    void conversation.refreshHistory();
    void conversation.refreshProjects();
  }, [conversation, painted]);
  const state = useStore(conversation.store);
  const live = study.live.ai;
  const route = study.live.aiRoute;
  const models = study.live.models ?? conversation.models;
  const value = useMemo<AssistantValue>(() => {
    const c = conversation;
    const cited = new Set<string>();
    for (const m of state.chat) if (m.role === 'ai') for (const id of citedIds(m.text)) cited.add(id);
    return {
      ...state,
      live,
      mode: state.storedMode,
      models,
      modes: MODES,
      setMode: (mode) => c.setMode(mode),
      ask: (text, options) => c.ask(text, options),
      stop: () => c.stop(),
      clear: () => c.clear(),
      setIncognito: (on) => c.setIncognito(on),
      acceptProposal: (index) => c.acceptProposal(index),
      dismissProposal: (index) => c.dismissProposal(index),
      newChat: () => c.newChat(),
      resume: (id) => c.resume(id),
      removeChat: (id) => c.removeChat(id),
      refreshHistory: () => c.refreshHistory(),
      saveCurrentMemory: () => c.saveCurrentMemory(),
      removeMemory: (id) => c.removeMemory(id),
      refreshMemories: () => c.refreshMemories(),
      citedMemories: [...cited],
      setDraft: (text) => c.setDraft(text),
      addFiles: (files) => c.addFiles(files),
      addPastedText: (text) => c.addPastedText(text),
      removeAttachment: (id) => c.removeAttachment(id),
      attachmentCount: c.attachmentCount,
      clearContext: () => c.clearContext(),
      clearComposer: () => c.clearComposer(),
      receive: (request) => c.receive(request),
      setScope: (scope) => c.setScope(scope),
      followScope: (scope) => c.followScope(scope),
      clearScope: () => c.clearScope(),
      setFocus: (focus) => c.setFocus(focus),
      markMyWork: (target, label, callback) => c.markMyWork(target, label, callback),
      refreshProjects: () => c.refreshProjects(),
      project: c.currentProject,
      enterProject: (project) => c.enterProject(project),
      openArtifact: (id) => c.setOpenArtifact(id),
      setOpenArtifact: (id) => c.setOpenArtifact(id),
      rememberMessage: (index) => c.rememberMessage(index),
      openVersion: (id, version) => c.openVersion(id, version),
      openDoc: (doc) => c.showDoc(doc),
      showDoc: (doc) => c.showDoc(doc),
      memoryDraft: c.memoryDraft(),
      editMemory: (record) => c.editMemory(record),
      route,
      pinChat: (id, pinned) => c.pinChat(id, pinned),
      renameChat: (id, name) => c.renameChat(id, name),
      conversation: c,
    };
  }, [conversation, state, live, models, route]);
  return <AssistantContext.Provider value={value}>{children}</AssistantContext.Provider>;
}

export function useAssistant(): AssistantValue {
  const value = useContext(AssistantContext);
  if (!value) throw new Error('useAssistant must be used inside AssistantProvider');
  return value;
}
