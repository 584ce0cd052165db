// The provider of the workspace window's one conversation. The behaviour
// lives in Conversation; this keeps one instance for the window, feeds it the
// live status and course data of the study store, and hands components a
// value that changes when the conversation does.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useStore } from '@/ui/store';
import { useStudyData } from '@/domain/study';
import { citedIds } from '@/domain/notes/memory';
import { useFirstFramePainted } from '@/ui/useFirstFramePainted';
import { setLiveConversation } from './live';
import { AssistantContext, type AssistantValue } from './context';
import { Conversation, MODES, type ConversationEnv } from './conversation';


/** The window's conversation and the value handed to components; the engine behind both providers. */
export function useAssistantEngine(): AssistantValue {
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
  return useMemo<AssistantValue>(() => {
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
}

export function AssistantProvider({ children }: { children: ReactNode }) {
  const value = useAssistantEngine();
  return <AssistantContext.Provider value={value}>{children}</AssistantContext.Provider>;
}

/** Runs the engine beside the tree of a provider that mounted before the engine's code arrived. */
export function AssistantEngineHost({ onValue }: { onValue(value: AssistantValue): void }) {
  const value = useAssistantEngine();
  useLayoutEffect(() => onValue(value), [onValue, value]);
  return null;
}
