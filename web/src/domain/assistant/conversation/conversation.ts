// The one live conversation of the workspace window. It turns a question into
// an assistant ask with memory, project memory, scope material and the send
// confirmation around it, keeps the messages while the answer streams, saves
// the chat into the notes folder when it changes and distils memory when the
// student leaves a chat. Kept apart from React so the provider is a thin
// wrapper and the behaviour can be driven directly.
import { ask as askModel, SendDeclined, cardQuestion, acceptProposal as carryOut, type AskProgress, type PlacedCitation, type Proposal, type TraceEntry } from '@/domain/assistant/ask';
import { AssistantError } from '@/domain/ai/claude/errors';
import { modelFor, type AiRuleEntry, type Block, type InputMessage, type PartTag, type PreparedAttachment } from '@/domain/ai/prompt/builder';
import { createFence, newNonce } from '@/domain/ai/prompt/fence';
import { blockReason, BLOCK_TEXT, readPolicy } from '@/domain/ai/policy/aiPolicy';
import { confirmSend, sendPreview, type SendItem } from '@/domain/ai/policy/sendConfirmation';
import { addAiUseEntry } from '@/domain/ai/policy/aiUse';
import { autoMode, NO_SCOPE, policyContext, questionFocus, scopeKey, isPimProject, attachmentFolder, type Scope, type ScopeAssessment } from '@/domain/assistant/scope/scope';
import { scopeMaterial } from '@/domain/assistant/scope/material';
import {
  applyArtifactOp,
  artifactListing,
  artifactViews,
  readArtifacts,
  removeArtifacts,
  writeArtifacts,
  type Artifact,
} from '@/domain/assistant/artifacts/artifactStore';
import {
  attach,
  attachPastedText,
  clearAttachments,
  fromStoredRef,
  isAvailable,
  prepareForSending,
  reread,
  toStoredRef,
  attachmentKind,
  mediaTypeFor,
  CHAT_ATTACHMENTS,
  type AttachFile,
  type Attachment,
} from '@/domain/assistant/attachments/attachments';
import { addProjectMemory, listProjects, projectMemoryBlock, projectScope, readProjectMemory, type Project } from '@/domain/ai/projects/projectStore';
import {
  chatId as makeChatId,
  deleteChat,
  deleteMemory,
  distilAnswer,
  distilConversation,
  isIncognito,
  listChats,
  listMemories,
  memoryBlock,
  readChat,
  saveChat,
  saveMemory,
  setIncognito as setStoreIncognito,
  subscribeIncognito,
  titleFromTurns,
  unitsOf,
  textWithoutCitations,
  withoutCitations,
  type ChatRecord,
  type ChatSummary,
  type ChatTurn,
  updateMemory,
  type MemoryDraft,
  type MemoryRecord,
} from '@/domain/notes/memory';
import { notesFolder } from '@/domain/notes/vaultIndex';
import { readWorkspace, type WorkspaceFile } from '@/domain/assignments/workspace';
import { runMarking, rangeText, type MarkingResult, type MarkingTarget } from '@/domain/assistant/marking/marking';
import { valueStore, type StoreApi } from '@/ui/store';
import { reportError, reportTo } from '@/platform/shell/report';

// ---------------------------------------------------------------- texts and limits

export const NOT_LIVE = 'Add your Anthropic API key in Settings to ask about your units and notes.';
export const EMPTY_QUESTION_WITH_FILES = "What's in this?";
export const READY = 'Getting it ready…';
export const MEMORY_NOTES_SENT = 12;
export const FLUSH_MS = 40;
export const MODE_KEY = 'tessel-assistant-mode';
export const CARRIED_KEY = 'tessel-assistant-carried-chat';
export const DEFAULT_MODELS = { quick: 'claude-sonnet-5', deep: 'claude-opus-5' };
export const MODES = {
  quick: { label: 'Quick ask', hint: 'Fast answers from Claude Sonnet' },
  deep: { label: 'Deep think', hint: 'Claude Opus thinks longer on harder questions' },
} as const;
export const MEMORY_PRE_TURN = "Noted. Where a claim comes from one of those notes I'll tag it [[memory:<id>]].";
export const NOTHING_TO_REMEMBER = 'There is nothing in that message to remember';
export const NOTHING_TO_DISTIL = 'There is nothing to distil yet';
export const NAME_THE_CHAT = 'Give the chat a name';
export const NOT_ATTACHED = 'Some of those files could not be attached: they are not in your notes folder, or the chat is full.';
export const MARK_NOTE = 'Not a mark, not from your marker, and carries no weight.';

const TOOL_LABELS: Record<string, [string, PendingState]> = {
  list_units: ['Looking at your units…', 'searching'],
  list_assessments: ['Checking your assessments…', 'searching'],
  get_assessment_details: ['Reading the assignment brief…', 'searching'],
  get_announcements: ['Reading Canvas announcements…', 'searching'],
  list_modules: ['Looking through unit modules…', 'searching'],
  search_notes: ['Searching your notes…', 'searching'],
  read_note: ['Reading your notes…', 'searching'],
  propose_assignment_workspace: ['Working out what to offer…', 'composing'],
  propose_notes_folder: ['Working out what to offer…', 'composing'],
  propose_file_note: ['Working out what to offer…', 'composing'],
  propose_study_block: ['Working out what to offer…', 'composing'],
  create_artifact: ['Making it…', 'composing'],
  update_artifact: ['Making a new version…', 'composing'],
};

export function toolLabel(name: string): { state: PendingState; label: string } {
  const known = TOOL_LABELS[name];
  return known ? { label: known[0], state: known[1] } : { label: 'Checking Canvas…', state: 'searching' };
}

// ---------------------------------------------------------------- records

export type Mode = 'quick' | 'deep';
export type PendingState = 'composing' | 'working' | 'searching';
export type Pending = { state: PendingState; label: string } | null;

export interface ShownDoc {
  path: string;
  name: string;
  held?: string;
}

export interface PageContext {
  label?: string;
  unit?: string | null;
  week?: number | null;
  file?: { name: string } | null;
  page?: number | string | null;
  text?: string | null;
  notesExcerpt?: string | null;
}

export interface MarkState {
  state: 'working' | 'done' | 'failed';
  label: string;
  result?: MarkingResult;
  error?: string;
}

export type ChatMessage =
  | { role: 'user'; text: string; mode: Mode; images?: string[]; attachments?: Attachment[]; context?: PageContext }
  | {
      role: 'ai';
      text: string;
      thinking: string;
      trace: TraceEntry[];
      mode: Mode;
      streaming: boolean;
      model?: string;
      citations: PlacedCitation[];
      memories: string[];
      projectMemory: number;
      artifacts: Array<{ id: string; version: number }>;
      mark?: MarkState;
      stopped?: boolean;
      /** Read back from a saved chat, which keeps each turn on one line: shown as text, not as Markdown blocks. */
      saved?: boolean;
    }
  | { role: 'proposal'; proposal: Proposal; state: 'open' | 'working' | 'done' | 'dismissed'; result?: string; href?: string; error?: string }
  | { role: 'error'; text: string; code?: string };

export type AiMessage = Extract<ChatMessage, { role: 'ai' }>;

/** What a queued request to open the assistant carries. */
export interface AssistantRequest {
  where?: 'page' | 'panel';
  scope?: Scope;
  context?: PageContext;
  text?: string;
  attachments?: Attachment[];
  /** A question to ask at once, with its pictures (data URLs). */
  ask?: { text: string; images?: string[] };
  /** Told whether the question in `ask` was taken. */
  settled?: (taken: boolean) => void;
  [field: string]: unknown;
}

const textOf = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);

/**
 * The page context of a request made the way a class page asks (its label,
 * unit, week, open document, page, the page's text and the notes so far), so
 * the slide and the notes beside it go with the question.
 */
export function pageContextOf(request: AssistantRequest): PageContext | null {
  const label = textOf(request.contextLabel);
  if (!label) return null;
  const doc = request.document as { name?: unknown } | undefined;
  const page = typeof request.page === 'number' || typeof request.page === 'string' ? request.page : null;
  return {
    label,
    unit: textOf(request.unit),
    week: typeof request.week === 'number' ? request.week : null,
    file: doc && typeof doc.name === 'string' ? { name: doc.name } : null,
    page,
    text: textOf(request.pageText),
    notesExcerpt: textOf(request.notes),
  };
}

/** The open document of such a request, as an attachment read again from the notes folder. */
function documentAttachmentOf(request: AssistantRequest): Attachment[] {
  const a = request.attachment as { name?: unknown; path?: unknown } | undefined;
  if (!a || typeof a.name !== 'string' || typeof a.path !== 'string') return [];
  const kind = attachmentKind(a.name);
  if (!kind) return [];
  return [{ id: `doc-${a.path}`, name: a.name, kind, mediaType: mediaTypeFor(kind, a.name), size: 0, vaultPath: a.path }];
}

export interface AskOptions {
  attachments?: Attachment[];
  images?: string[];
  scope?: Scope;
  mode?: Mode;
  context?: PageContext;
  focus?: string[];
  fromComposer?: boolean;
  /** Called just before the send confirmation is asked for, so the caller can show where it opens. */
  beforeConfirm?: () => void;
}

/** What the conversation reads of the rest of the workspace. */
export interface ConversationEnv {
  /** The live status of the study data: whether a key is stored, and the models. */
  live(): { ai: boolean; models: { quick: string; deep: string } | null };
  assessments(): ReadonlyArray<ScopeAssessment & { outlineAi?: string | null }>;
  unitCodes(): string[];
  now(): number;
}

export interface ConversationState {
  chat: ChatMessage[];
  pending: Pending;
  storedMode: Mode;
  incognito: boolean;
  incognitoBlocked: boolean;
  offRecord: boolean;
  conversationId: string;
  title: string;
  named: boolean;
  pinned: boolean;
  created: string;
  history: ChatSummary[];
  historyError: string | null;
  memories: MemoryRecord[];
  memoryError: string | null;
  draft: string;
  pendingAttachments: Attachment[];
  attachError: string | null;
  context: PageContext | null;
  scope: Scope;
  focus: string[];
  artifacts: Artifact[];
  openArtifactId: string | null;
  /** The version of the open artifact shown, or null for its newest. */
  openArtifactVersion: number | null;
  /** A document shown in the side panel; `held` names an attachment kept only in memory for its chat. */
  doc: ShownDoc | null;
  projectFiles: WorkspaceFile[];
  projects: Project[];
  projectsError: string | null;
  canMark: boolean;
}

// ---------------------------------------------------------------- small helpers

function readMode(): Mode {
  try {
    return window.localStorage.getItem(MODE_KEY) === 'deep' ? 'deep' : 'quick';
  } catch {
    return 'quick';
  }
}

function store(key: string, value: string | null): void {
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // a failed write is ignored, as for every local setting
  }
}

function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const isAbort = (e: unknown, signal: AbortSignal) => signal.aborted || (e instanceof DOMException && e.name === 'AbortError');

/** The page context as the text attachment that goes with the question. */
const NOTES_HEADING = "The student's own notes so far:";

export function contextAttachment(context: PageContext): PreparedAttachment {
  const head: string[] = [];
  if (context.unit) head.push(`Unit: ${context.unit}`);
  if (context.week !== null && context.week !== undefined) head.push(`Week: ${context.week}`);
  if (context.file?.name) head.push(`File: ${context.file.name}`);
  if (context.page !== null && context.page !== undefined && context.page !== '') head.push(`Page or slide: ${context.page}`);
  const parts = [head.join('\n')];
  if (context.text && context.text.trim()) parts.push(`Text on that page:\n${context.text.trim()}`);
  if (context.notesExcerpt && context.notesExcerpt.trim()) parts.push(`${NOTES_HEADING}\n${context.notesExcerpt.trim()}`);
  const name = context.label || "What I'm looking at";
  const slide = context.page !== null && context.page !== undefined && context.page !== '';
  return {
    name,
    kind: 'text',
    mediaType: 'text/plain',
    text: parts.filter((p) => p !== '').join('\n\n'),
    source: { unit: context.unit ?? null, week: context.week ?? null, page: null },
    part: { kind: 'page', label: name, slide, notesHeading: NOTES_HEADING },
  };
}

/** The turns that are saved and sent: user and assistant messages with text, marking left out. */
export function chatTurns(chat: readonly ChatMessage[]): ChatTurn[] {
  const out: ChatTurn[] = [];
  for (const m of chat) {
    if (m.role === 'user') {
      const turn: ChatTurn = { role: 'user', text: m.text };
      if (m.attachments?.length) turn.attachments = m.attachments.map(toStoredRef);
      out.push(turn);
    } else if (m.role === 'ai' && !m.mark && m.text.trim() !== '') {
      out.push({ role: 'assistant', text: textWithoutCitations(m.text) });
    }
  }
  return out;
}

const OWN_FILES = new Set(['brief.md', 'rubric.md', 'plan.md', 'ai-use.md', '_assignment.md', '_workspace.json']);
const OWN_FOLDERS = ['_extracted/', '_converted/', 'versions/', 'marking/'];

/** The workspace's files other than its own, sorted by path. */
export function projectFiles(files: readonly WorkspaceFile[]): WorkspaceFile[] {
  return files.filter((f) => !OWN_FILES.has(f.rel) && !OWN_FOLDERS.some((d) => f.rel.startsWith(d))).sort((a, b) => (a.rel < b.rel ? -1 : a.rel > b.rel ? 1 : 0));
}

/** An assistant text as shown: memory tags out, spacing tidied, citations moved with the text. */
export function displayText(message: Pick<AiMessage, 'text' | 'citations'>): { text: string; citations: PlacedCitation[] } {
  // Most answers carry no memory tag: nothing to take out, nothing moves (and a long answer is not copied at every streamed piece).
  if (!message.text.includes('[[memory:')) return { text: message.text, citations: message.citations };
  const cleaned = withoutCitations(message.text, { keepLayout: true });
  return { text: cleaned.text, citations: message.citations.map((c) => ({ ...c, at: cleaned.position(c.at) })) };
}

const hasContent = (t: ChatTurn) => t.text.trim() !== '' || (t.attachments?.length ?? 0) > 0;

// ---------------------------------------------------------------- the conversation

export class Conversation {
  /** The conversation as the panel shows it; follow it with `useStore(conversation.store)`. */
  readonly store: StoreApi<ConversationState>;
  private controller: AbortController | null = null;
  private nonce = newNonce();
  private savedKey = '';
  private distilledKey = '';
  private project: Project | null = null;
  private offIncognito: () => void;

  constructor(private env: ConversationEnv) {
    this.store = valueStore<ConversationState>({
      chat: [],
      pending: null,
      storedMode: readMode(),
      incognito: isIncognito(),
      incognitoBlocked: false,
      offRecord: false,
      conversationId: makeChatId(env.now()),
      title: 'New chat',
      named: false,
      pinned: false,
      created: new Date(env.now()).toISOString(),
      history: [],
      historyError: null,
      memories: [],
      memoryError: null,
      draft: '',
      pendingAttachments: [],
      attachError: null,
      context: null,
      scope: NO_SCOPE,
      focus: [],
      artifacts: [],
      openArtifactId: null,
      openArtifactVersion: null,
      doc: null,
      projectFiles: [],
      projects: [],
      projectsError: null,
      canMark: false,
    });
    this.offIncognito = this.connect();
  }

  /** Follows the process-wide incognito switch until the returned function is called. */
  connect(): () => void {
    const follow = (on: boolean) => {
      if (on !== this.state.incognito) this.set({ incognito: on, offRecord: this.state.offRecord || (on && this.state.chat.length > 0) });
    };
    follow(isIncognito());
    return subscribeIncognito(follow);
  }

  dispose(): void {
    this.offIncognito();
    this.controller?.abort();
  }

  // ------------------------------------------------------------ state

  get value(): ConversationState {
    return this.state;
  }

  get currentProject(): Project | null {
    return this.project;
  }

  subscribe(fn: () => void): () => void {
    return this.store.subscribe(() => fn());
  }

  private get state(): ConversationState {
    return this.store.getState();
  }

  private set(patch: Partial<ConversationState>): void {
    this.store.setState({ ...this.state, ...patch }, true);
  }

  private setChat(update: (chat: ChatMessage[]) => ChatMessage[]): void {
    this.set({ chat: update(this.state.chat) });
  }

  private patchMessage<T extends ChatMessage>(target: T, patch: Partial<T>): T {
    const next = { ...target, ...patch } as T;
    this.setChat((chat) => chat.map((m) => (m === target ? next : m)));
    return next;
  }

  /** Whether an Anthropic key is stored, by the live status. */
  get live(): boolean {
    return this.env.live().ai;
  }

  get models(): { quick: string; deep: string } {
    return this.env.live().models ?? DEFAULT_MODELS;
  }

  setMode(mode: Mode): void {
    store(MODE_KEY, mode);
    this.set({ storedMode: mode });
  }

  setDraft(draft: string): void {
    this.set({ draft });
  }

  setFocus(focus: string[]): void {
    this.set({ focus });
  }

  setOpenArtifact(id: string | null): void {
    this.set({ openArtifactId: id, openArtifactVersion: null });
  }

  openVersion(id: string, version: number): void {
    this.set({ openArtifactId: id, openArtifactVersion: version });
  }

  /** Shows a notes-folder document in the side panel (null closes it). */
  showDoc(doc: ShownDoc | null): void {
    this.set({ doc });
  }

  clearContext(): void {
    this.set({ context: null });
  }

  clearComposer(): void {
    clearAttachments(this.state.pendingAttachments.map((a) => a.id));
    this.set({ draft: '', pendingAttachments: [], context: null, attachError: null });
  }

  // ------------------------------------------------------------ scope

  setScope(scope: Scope): void {
    if (scopeKey(scope) === scopeKey(this.state.scope)) return;
    if (!isPimProject(scope)) this.project = null;
    this.set({ scope, canMark: false });
    void this.checkCanMark(scope);
  }

  /** The page's scope, unless the chat is in a Pim project. */
  followScope(scope: Scope): void {
    if (isPimProject(this.state.scope)) return;
    this.setScope(scope);
  }

  clearScope(): void {
    this.project = null;
    this.set({ scope: NO_SCOPE, canMark: false, projectFiles: [] });
  }

  private async checkCanMark(scope: Scope): Promise<void> {
    if (scope.kind !== 'project') {
      this.set({ projectFiles: [] });
      return;
    }
    try {
      const read = await readWorkspace(scope.dir);
      const ok = !!read.rubric && read.rubric.criteria.length > 0;
      if (scopeKey(this.state.scope) === scopeKey(scope)) this.set({ canMark: ok, projectFiles: projectFiles(read.folderFiles) });
    } catch {
      // not an assignment workspace: nothing to mark against
      if (scopeKey(this.state.scope) === scopeKey(scope)) this.set({ canMark: false, projectFiles: [] });
    }
  }

  // ------------------------------------------------------------ incognito

  setIncognito(on: boolean): void {
    setStoreIncognito(on);
    this.set({ incognito: on, offRecord: this.state.offRecord || (on && this.state.chat.length > 0), incognitoBlocked: on ? this.state.incognitoBlocked : false });
  }

  private get onRecord(): boolean {
    return !this.state.incognito && !this.state.offRecord;
  }

  // ------------------------------------------------------------ ask

  get busy(): boolean {
    return this.controller !== null;
  }

  stop(): void {
    this.controller?.abort();
  }

  async ask(text: string, options: AskOptions = {}): Promise<boolean> {
    const attachments = options.attachments ?? (options.fromComposer ? this.state.pendingAttachments : []);
    const question = text.trim() || (attachments.length ? EMPTY_QUESTION_WITH_FILES : '');
    if (!question || this.busy) return false;
    const controller = new AbortController();
    this.controller = controller;
    try {
      return await this.runAsk(question, attachments, options, controller);
    } finally {
      if (this.controller === controller) this.controller = null;
      this.set({ pending: null });
      await this.saveIfChanged();
    }
  }

  private async runAsk(question: string, attachments: Attachment[], options: AskOptions, controller: AbortController): Promise<boolean> {
    const images = (options.images ?? []).slice(0, 4);
    const scope = options.scope ?? this.state.scope;
    const policy = policyContext(scope, this.env.assessments());
    const mode: Mode = options.mode ?? (this.state.storedMode === 'deep' ? 'deep' : autoMode(question, scope));
    const context = options.context ?? (options.fromComposer ? (this.state.context ?? undefined) : undefined);

    const user: ChatMessage = { role: 'user', text: question, mode };
    if (images.length) user.images = images;
    if (attachments.length) user.attachments = attachments;
    if (context) user.context = context;
    this.setChat((chat) => [...chat, user]);
    if (this.state.incognito) this.set({ offRecord: true });

    const live = this.env.live();
    if (!live.ai) {
      this.setChat((chat) => [...chat, { role: 'error', text: NOT_LIVE }]);
      return true;
    }
    const reason = blockReason(policy);
    if (reason) {
      this.setChat((chat) => [...chat, { role: 'error', text: BLOCK_TEXT[reason], code: 'ai_off' }]);
      return true;
    }
    this.set({ pending: { state: 'composing', label: READY } });

    // Memory and the project's memory go first, as data.
    const pre: InputMessage[] = [];
    let memoryIds: string[] = [];
    let projectItems: string[] = [];
    const project = isPimProject(scope) ? this.project : null;
    let instructions = '';
    let material: { text: string; items: SendItem[] } | null = null;
    const turns: InputMessage[] = [];
    try {
      const memories = await this.sendableMemories();
      memoryIds = memories.map((m) => m.id);
      if (project) {
        projectItems = await readProjectMemory(project).catch(() => []);
        instructions = project.instructions;
      }
      // Memory and the project's memory go as blocks of their own, so the send preview can measure each.
      const memoryText = memoryBlock(memories);
      const projectText = project ? projectMemoryBlock(project.name, projectItems) : '';
      const blocks: Block[] = [];
      if (memoryText !== '') blocks.push({ type: 'text', text: memoryText, part: { kind: 'memory', notes: memories.length } });
      if (projectText !== '') blocks.push({ type: 'text', text: projectText, part: { kind: 'project-memory', points: projectItems.length } });
      if (blocks.length) pre.push({ role: 'user', content: blocks }, { role: 'assistant', content: MEMORY_PRE_TURN });

      for (const m of this.state.chat) {
        if (m.role === 'ai' && m.text.trim() !== '' && !m.mark) turns.push({ role: 'assistant', content: withoutCitations(m.text, { keepLayout: true }).text, part: { kind: 'turn' } });
        if (m.role !== 'user') continue;
        const prepared: PreparedAttachment[] = [];
        if (m.context) prepared.push(contextAttachment(m.context));
        for (const a of m.attachments ?? []) {
          if (!isAvailable(a)) continue;
          const p = await prepareForSending(a);
          if (p) prepared.push(p);
        }
        const part: PartTag = m === user ? { kind: 'question' } : { kind: 'turn' };
        turns.push(prepared.length ? { role: 'user', content: m.text, attachments: prepared, part } : { role: 'user', content: m.text, part });
      }
      if (scope.kind !== 'none') material = await scopeMaterial(scope, createFence(this.nonce));
    } catch (e) {
      this.setChat((chat) => [...chat, { role: 'error', text: `Couldn't read what goes with that question: ${message(e)}` }]);
      return true;
    }

    // The send confirmation, when unit content goes with the question: the
    // ask shows it the request it built, so the dialog lists what is sent.
    const model = modelFor(mode, { quickModel: this.models.quick, deepModel: this.models.deep });
    const unitContent = scope.kind !== 'none' || (material?.items.length ?? 0) > 0 || this.state.chat.some((m) => m.role === 'user' && (m.context || m.attachments?.length));
    const going = () => {
      if (options.fromComposer) this.set({ pendingAttachments: [], context: null, attachError: null });
      this.set({ pending: { state: 'working', label: mode === 'deep' ? 'Thinking it through…' : 'Thinking…' } });
    };
    const confirm =
      unitContent || project
        ? async (items: SendItem[]) => {
            options.beforeConfirm?.();
            const yes = await confirmSend(
              sendPreview({ model, unit: policy.unit, assessmentId: policy.assessmentId, rule: policy.rule, askEveryTime: project ? true : undefined }, items),
            );
            if (yes) going();
            return yes;
          }
        : undefined;
    if (!confirm) going();
    // The answer streams into one message, written at most every 40 ms.
    let ai: AiMessage | null = null;
    let textBuffer = '';
    let thinkingBuffer = '';
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ensure = (): AiMessage => {
      if (ai) return ai;
      ai = { role: 'ai', text: '', thinking: '', trace: [], mode, streaming: true, citations: [], memories: memoryIds, projectMemory: projectItems.length, artifacts: [] };
      const created = ai;
      this.setChat((chat) => [...chat, created]);
      return created;
    };
    const flush = () => {
      if (timer) clearTimeout(timer);
      timer = null;
      if (!ai || (textBuffer === '' && thinkingBuffer === '')) return;
      ai = this.patchMessage(ai, { text: ai.text + textBuffer, thinking: ai.thinking + thinkingBuffer });
      textBuffer = '';
      thinkingBuffer = '';
    };
    const later = () => {
      timer ??= setTimeout(flush, FLUSH_MS);
    };
    const onProgress = (event: AskProgress) => {
      ensure();
      if (event.type !== 'text' && event.type !== 'thinking') flush();
      switch (event.type) {
        case 'phase':
          if (event.phase === 'writing') this.set({ pending: { state: 'working', label: 'Writing your answer…' } });
          return;
        case 'thinking':
          thinkingBuffer += event.delta;
          this.set({ pending: { state: 'working', label: 'Thinking it through…' } });
          later();
          return;
        case 'text':
          textBuffer += event.delta;
          if (this.state.pending?.label !== 'Writing…') this.set({ pending: { state: 'working', label: 'Writing…' } });
          later();
          return;
        case 'cite': {
          const at = ai!.text.length + textBuffer.length;
          ai = this.patchMessage(ai!, { citations: [...ai!.citations, { ...event.citation, at }] });
          return;
        }
        case 'tool':
          this.set({ pending: toolLabel(event.name) });
          return;
        case 'tool_done':
          ai = this.patchMessage(ai!, { trace: [...ai!.trace, [event.name, event.arg, event.summary]] });
          return;
        case 'proposal':
          this.setChat((chat) => [...chat, { role: 'proposal', proposal: event.proposal, state: 'open' }]);
          return;
        case 'artifact': {
          const turn = this.state.chat.filter((m) => m.role === 'ai').length - 1;
          const artifacts = applyArtifactOp(this.state.artifacts, event.operation, new Date(this.env.now()).toISOString(), Math.max(turn, 0));
          this.set({ artifacts, openArtifactId: event.id });
          ai = this.patchMessage(ai!, { artifacts: [...ai!.artifacts, { id: event.id, version: event.version }] });
          return;
        }
      }
    };

    const decisions = this.state.chat.flatMap((m) =>
      m.role === 'proposal' && (m.state === 'done' || m.state === 'dismissed') ? [{ what: cardQuestion(m.proposal).replace(/\?$/, ''), accepted: m.state === 'done' }] : [],
    );
    const focus = [...new Set([...(options.focus ?? this.state.focus), ...questionFocus(question)])];
    try {
      const result = await askModel(
        {
          messages: [...pre, ...turns],
          rules: this.aiRules(),
          mode,
          scope,
          scopeText: material?.text ?? null,
          instructions,
          decisions,
          focus,
          fence: this.nonce,
          artifacts: artifactViews(this.state.artifacts),
          artifactText: artifactListing(this.state.artifacts),
          images: images.map(dataUrlImage).filter((i): i is { media_type: string; data: string } => i !== null),
          scopeItems: material?.items ?? [],
          confirm,
        },
        onProgress,
        controller.signal,
      );
      flush();
      const done = ensure();
      ai = this.patchMessage(done, { text: result.text, trace: result.trace, model: result.model, citations: result.citations, streaming: false });
      const known = policy.assessmentId ? this.env.assessments().find((a) => a.id === policy.assessmentId) : undefined;
      if (known && this.onRecord) {
        void addAiUseEntry({ id: known.id, name: known.name }, { model: result.model, purpose: 'answer questions about this assessment', excerpt: question }).catch(reportTo('recording AI use'));
      }
    } catch (e) {
      flush();
      if (e instanceof SendDeclined) {
        this.setChat((chat) => chat.filter((m) => m !== user));
        return false;
      }
      if (isAbort(e, controller.signal)) {
        if (ai) ai = this.patchMessage(ai as AiMessage, { streaming: false, stopped: true });
      } else {
        if (ai) ai = this.patchMessage(ai as AiMessage, { streaming: false });
        this.setChat((chat) => [...chat, { role: 'error', text: message(e instanceof AssistantError ? e : e) }]);
      }
    } finally {
      if (timer) clearTimeout(timer);
      const last = ai as AiMessage | null;
      if (last && last.text.trim() === '' && last.trace.length === 0) this.setChat((chat) => chat.filter((m) => m !== last));
    }
    return true;
  }

  private async sendableMemories(): Promise<MemoryRecord[]> {
    let memories = this.state.memories;
    try {
      memories = await listMemories();
      this.set({ memories, memoryError: null });
    } catch (error) {
      // no notes folder or no memory yet: the ask goes without
      reportError('reading memories for an ask', error);
    }
    return memories.filter((m) => m.units.every((u) => blockReason({ unit: u }) === null)).slice(0, MEMORY_NOTES_SENT);
  }

  private aiRules(): AiRuleEntry[] {
    const rules = readPolicy().rules;
    const assessments = this.env.assessments();
    const out: AiRuleEntry[] = [];
    for (const [id, r] of Object.entries(rules)) {
      if (r.rule !== 'not-allowed' && r.rule !== 'limited') continue;
      const a = assessments.find((x) => x.id === id);
      out.push({ unit: a?.unit ?? '', name: a?.name ?? id, ai: r.rule });
    }
    for (const a of assessments) {
      const outline = (a.outlineAi ?? '').trim().toLowerCase();
      if ((outline === 'no' || outline === 'limited') && !out.some((r) => r.name === a.name && r.unit === a.unit)) out.push({ unit: a.unit, name: a.name, ai: outline });
    }
    return out;
  }

  // ------------------------------------------------------------ proposals

  async acceptProposal(index: number): Promise<string | null> {
    const m = this.state.chat[index];
    if (!m || m.role !== 'proposal' || m.state === 'working' || m.state === 'done') return null;
    let current = this.patchMessage(m, { state: 'working', error: undefined });
    try {
      const done = await carryOut(m.proposal);
      current = this.patchMessage(current, { state: 'done', result: done.text, href: done.link });
      return done.link;
    } catch (e) {
      this.patchMessage(current, { state: 'open', error: message(e) });
      return null;
    }
  }

  dismissProposal(index: number): void {
    const m = this.state.chat[index];
    if (m && m.role === 'proposal' && m.state === 'open') this.patchMessage(m, { state: 'dismissed' });
  }

  // ------------------------------------------------------------ saving

  private saveKey(): string {
    const turns = chatTurns(this.state.chat);
    return `${this.state.conversationId}|${turns.length}|${turns.at(-1)?.text.length ?? 0}`;
  }

  /** Writes the chat when it has changed, unless it is off the record. Returns whether it wrote. */
  async saveIfChanged(): Promise<boolean> {
    if (this.busy) return false;
    const turns = chatTurns(this.state.chat);
    if (turns.filter(hasContent).length < 2) return false;
    const key = this.saveKey();
    if (key === this.savedKey) return false;
    if (this.state.incognito || this.state.offRecord) {
      if (this.state.incognito) this.set({ incognitoBlocked: true });
      return false;
    }
    this.savedKey = key;
    const s = this.state;
    const project = isPimProject(s.scope) ? this.project : null;
    const title = s.named ? s.title : titleFromTurns(turns);
    const record: ChatRecord = {
      id: s.conversationId,
      title,
      units: unitsOf(turns.map((t) => t.text).join('\n'), this.env.unitCodes()),
      created: s.created,
      updated: new Date(this.env.now()).toISOString(),
      turns,
      project: project?.id ?? null,
      projectFolder: project?.folder ?? null,
      pinned: s.pinned,
      named: s.named,
    };
    try {
      await saveChat(record);
      if (s.artifacts.length) await writeArtifacts(s.conversationId, this.renumbered(s.artifacts), project?.folder ?? null);
      store(CARRIED_KEY, s.conversationId);
      this.set({ title });
      await this.refreshHistory();
      return true;
    } catch (e) {
      this.savedKey = '';
      this.set({ historyError: message(e) });
      return false;
    }
  }

  /** Each artifact version's turn as an index into the saved turns. */
  private renumbered(artifacts: Artifact[]): Artifact[] {
    const aiIndexes: number[] = [];
    let turn = 0;
    for (const m of this.state.chat) {
      if (m.role === 'user') turn += 1;
      else if (m.role === 'ai' && !m.mark && m.text.trim() !== '') {
        aiIndexes.push(turn);
        turn += 1;
      } else if (m.role === 'ai') aiIndexes.push(turn);
    }
    return artifacts.map((a) => ({ ...a, versions: a.versions.map((v) => ({ ...v, turn: aiIndexes[v.turn] ?? v.turn })) }));
  }

  async refreshHistory(): Promise<void> {
    try {
      this.set({ history: await listChats(), historyError: null });
    } catch (e) {
      this.set({ historyError: message(e) });
    }
  }

  // ------------------------------------------------------------ memory

  async refreshMemories(): Promise<void> {
    try {
      this.set({ memories: await listMemories(), memoryError: null });
    } catch (e) {
      this.set({ memoryError: message(e) });
    }
  }

  /** Distils the chat being left when it changed and is on the record. */
  private async distil(force = false): Promise<boolean> {
    const turns = chatTurns(this.state.chat).filter(hasContent);
    if (turns.length < 2 || !this.onRecord) return false;
    const key = this.saveKey();
    if (!force && key === this.distilledKey) return false;
    await this.saveIfChanged();
    const draft = distilConversation(turns, this.env.unitCodes(), this.state.conversationId, this.env.now());
    await saveMemory(draft, this.env.now());
    this.distilledKey = key;
    const project = isPimProject(this.state.scope) ? this.project : null;
    if (project && draft.established.length) await addProjectMemory(project, draft.established).catch(reportTo('saving project memory'));
    void this.refreshMemories();
    return true;
  }

  async saveCurrentMemory(): Promise<void> {
    if (chatTurns(this.state.chat).filter(hasContent).length < 2) throw new Error(NOTHING_TO_DISTIL);
    await this.distil(true);
  }

  /** Keeps the message in memory; the topic it was kept under. */
  async rememberMessage(index: number): Promise<string> {
    const m = this.state.chat[index];
    if (!m || (m.role !== 'user' && m.role !== 'ai') || m.text.trim() === '') throw new Error(NOTHING_TO_REMEMBER);
    let question = '';
    if (m.role === 'ai') {
      for (let i = index - 1; i >= 0; i -= 1) {
        const earlier = this.state.chat[i];
        if (earlier.role === 'user') {
          question = earlier.text;
          break;
        }
      }
    }
    const draft = distilAnswer(m.text, question, this.env.unitCodes(), this.state.conversationId, this.env.now());
    await saveMemory(draft, this.env.now());
    void this.refreshMemories();
    return draft.topic;
  }

  /** What leaving the chat now would distil, or null below two turns. */
  memoryDraft(): MemoryDraft | null {
    const turns = chatTurns(this.state.chat).filter(hasContent);
    return turns.length < 2 ? null : distilConversation(turns, this.env.unitCodes(), this.state.conversationId, this.env.now());
  }

  async editMemory(record: MemoryRecord): Promise<void> {
    await updateMemory(record, this.env.now());
    await this.refreshMemories();
  }

  async removeMemory(id: string): Promise<void> {
    await deleteMemory(id);
    await this.refreshMemories();
  }

  /** At start: a chat left behind by the last run is distilled once. */
  async start(): Promise<void> {
    const carried = readStored(CARRIED_KEY);
    if (!carried || this.state.incognito) return;
    try {
      if (!(await notesFolder())) return;
      if (carried !== this.state.conversationId) {
        const record = await readChat(carried);
        const turns = record.turns.filter((t) => t.text.trim() !== '');
        if (turns.length >= 2) {
          await saveChat(record);
          await saveMemory(distilConversation(turns, this.env.unitCodes(), record.id, this.env.now()), this.env.now());
        }
      }
    } catch (error) {
      // a carried chat that cannot be read is simply forgotten
      reportError('carrying a chat over', error);
    } finally {
      store(CARRIED_KEY, null);
    }
  }

  // ------------------------------------------------------------ chats

  private reset(patch: Partial<ConversationState> = {}): void {
    clearAttachments(this.state.pendingAttachments.map((a) => a.id));
    this.nonce = newNonce();
    this.savedKey = '';
    this.distilledKey = '';
    this.set({
      chat: [],
      conversationId: makeChatId(this.env.now()),
      title: 'New chat',
      named: false,
      pinned: false,
      created: new Date(this.env.now()).toISOString(),
      offRecord: this.state.incognito,
      incognitoBlocked: false,
      artifacts: [],
      openArtifactId: null,
      pendingAttachments: [],
      attachError: null,
      context: null,
      ...patch,
    });
  }

  async newChat(): Promise<boolean> {
    if (this.busy) return false;
    await this.distil().catch(reportTo('distilling the chat'));
    this.reset();
    return true;
  }

  /** Leaves a Pim project, or starts a new chat. */
  async clear(): Promise<void> {
    if (isPimProject(this.state.scope)) this.clearScope();
    else await this.newChat();
  }

  async resume(id: string): Promise<void> {
    if (this.busy || id === this.state.conversationId) return;
    const record = await readChat(id);
    const artifacts = await readArtifacts(id, record.projectFolder)
      .catch(() => [] as Artifact[])
      .then((found) => (found.length || !record.projectFolder ? found : readArtifacts(id).catch(() => [] as Artifact[])));
    await this.distil().catch(reportTo('distilling the chat'));
    const chat: ChatMessage[] = record.turns.map((t) =>
      t.role === 'user'
        ? { role: 'user', text: t.text, mode: 'quick', ...(t.attachments?.length ? { attachments: t.attachments.map((r) => ({ ...fromStoredRef(r), size: 0 })) } : {}) }
        : { role: 'ai', text: t.text, thinking: '', trace: [], mode: 'quick', streaming: false, citations: [], memories: [], projectMemory: 0, artifacts: [], saved: true },
    );
    this.reset({ chat, conversationId: record.id, title: record.title, named: record.named, pinned: record.pinned, created: record.created, artifacts, offRecord: false });
    this.savedKey = this.saveKey();
    this.distilledKey = this.savedKey;
    if (record.project) {
      const project = this.state.projects.find((p) => p.id === record.project) ?? (await listProjects().catch(() => [] as Project[])).find((p) => p.id === record.project);
      if (project) {
        this.project = project;
        this.set({ scope: projectScope(project) });
      }
    }
  }

  async removeChat(id: string): Promise<void> {
    const summary = this.state.history.find((c) => c.id === id);
    await deleteChat(id);
    const folders = new Set<string | null>([null, summary?.projectFolder ?? null]);
    if (id === this.state.conversationId && this.project) folders.add(this.project.folder);
    for (const folder of folders) await removeArtifacts(id, folder).catch(reportTo('removing the artifacts of a chat'));
    if (id === this.state.conversationId) {
      clearAttachments(this.state.chat.flatMap((m) => (m.role === 'user' ? (m.attachments ?? []).map((a) => a.id) : [])));
      this.distilledKey = this.saveKey();
      this.reset();
    }
    await this.refreshHistory();
  }

  private async rewriteSaved(patch: Partial<Pick<ChatRecord, 'pinned' | 'title' | 'named'>>, id: string): Promise<void> {
    const record = await readChat(id);
    await saveChat({ ...record, ...patch });
    if (id === this.state.conversationId) this.set({ ...(patch.pinned !== undefined ? { pinned: patch.pinned } : {}), ...(patch.title ? { title: patch.title, named: true } : {}) });
    await this.refreshHistory();
  }

  pinChat(id: string, pinned: boolean): Promise<void> {
    return this.rewriteSaved({ pinned }, id);
  }

  renameChat(id: string, name: string): Promise<void> {
    const title = name.replace(/\s+/g, ' ').trim().slice(0, 80);
    if (!title) return Promise.reject(new Error(NAME_THE_CHAT));
    return this.rewriteSaved({ title, named: true }, id);
  }

  // ------------------------------------------------------------ projects

  async refreshProjects(): Promise<void> {
    try {
      this.set({ projects: await listProjects(), projectsError: null });
    } catch (e) {
      this.set({ projectsError: message(e) });
    }
  }

  async enterProject(project: Project): Promise<void> {
    await this.distil().catch(reportTo('distilling the chat'));
    this.reset();
    this.project = project;
    this.set({ scope: projectScope(project) });
  }

  // ------------------------------------------------------------ composer

  private attachContext() {
    return { count: this.attachmentCount, incognito: this.state.incognito, scope: this.state.scope, chatId: this.state.conversationId };
  }

  get attachmentCount(): number {
    return this.state.chat.reduce((n, m) => n + (m.role === 'user' ? (m.attachments?.length ?? 0) : 0), 0) + this.state.pendingAttachments.length;
  }

  async addFiles(files: AttachFile[]): Promise<void> {
    let error: string | null = null;
    for (const file of files) {
      try {
        const record = await attach(file, this.attachContext());
        this.set({ pendingAttachments: [...this.state.pendingAttachments, record] });
      } catch (e) {
        error ??= message(e);
      }
    }
    this.set({ attachError: error });
  }

  async addPastedText(text: string): Promise<void> {
    try {
      const record = await attachPastedText(text, this.attachContext());
      this.set({ pendingAttachments: [...this.state.pendingAttachments, record], attachError: null });
    } catch (e) {
      this.set({ attachError: message(e) });
    }
  }

  removeAttachment(id: string): void {
    clearAttachments([id]);
    this.set({ pendingAttachments: this.state.pendingAttachments.filter((a) => a.id !== id) });
  }

  /** Applies a queued request to open the assistant. */
  async receive(request: AssistantRequest): Promise<void> {
    if (request.scope) this.setScope(request.scope);
    const context = request.context ?? pageContextOf(request);
    if (context) this.set({ context });
    if (typeof request.text === 'string') this.set({ draft: request.text });
    await this.receiveAttachments(request);
    if (request.ask && typeof request.ask.text === 'string') {
      const images = (request.ask.images ?? []).filter((i) => typeof i === 'string');
      let taken = false;
      try {
        taken = await this.ask(request.ask.text, { images });
      } finally {
        request.settled?.(taken);
      }
    }
  }

  private async receiveAttachments(request: AssistantRequest): Promise<void> {
    const given = request.attachments ?? documentAttachmentOf(request);
    if (!given.length) return;
    const room = CHAT_ATTACHMENTS - this.attachmentCount;
    const usable = given.filter((a) => a.vaultPath !== null).slice(0, Math.max(room, 0));
    const added: Attachment[] = [];
    for (const a of usable) {
      try {
        const again = await reread(a);
        added.push({ ...again, unit: request.context?.unit ?? again.unit ?? null, week: request.context?.week ?? again.week ?? null });
      } catch {
        // a file that cannot be read again is left out, and said so below
      }
    }
    this.set({ pendingAttachments: [...this.state.pendingAttachments, ...added], attachError: added.length < given.length ? NOT_ATTACHED : null });
  }

  attachmentFolder(): string {
    return attachmentFolder(this.state.scope, this.state.conversationId);
  }

  // ------------------------------------------------------------ marking from the chat

  /** Estimates a mark for the draft or a file of the project's workspace, into the chat. */
  async markMyWork(target: MarkingTarget, label: string, callback?: (result: MarkingResult | null) => void): Promise<boolean> {
    const scope = this.state.scope;
    if (scope.kind !== 'project' || this.busy) return false;
    const read = await readWorkspace(scope.dir).catch(() => null);
    if (!read?.rubric || read.rubric.criteria.length === 0) return false;
    const policy = policyContext(scope, this.env.assessments());
    const reason = blockReason({ unit: policy.unit ?? read.workspace.unit, assessmentId: policy.assessmentId });
    if (reason) {
      this.setChat((chat) => [...chat, { role: 'error', text: BLOCK_TEXT[reason], code: 'ai_off' }]);
      return false;
    }
    const items: SendItem[] = [];
    if (target.kind === 'draft') items.push({ kind: 'draft', label: 'draft.md', chars: read.draft.trim().length });
    else items.push({ kind: 'file', label, chars: 0 });
    if (read.brief.trim()) items.push({ kind: 'context', label: read.workspace.name ? `${read.workspace.name} brief` : 'Assessment brief', chars: read.brief.trim().length });
    const rubricChars = read.rubric.criteria.reduce((n, c) => n + c.name.length + (c.description ?? '').length + c.bands.reduce((b, x) => b + x.label.length + x.description.length, 0), 0);
    items.push({ kind: 'rubric', label: 'Rubric', chars: rubricChars });
    const yes = await confirmSend(sendPreview({ model: this.models.quick, unit: policy.unit ?? read.workspace.unit, assessmentId: policy.assessmentId }, items));
    if (!yes) return false;

    const controller = new AbortController();
    this.controller = controller;
    let msg: AiMessage = {
      role: 'ai',
      text: '',
      thinking: '',
      trace: [],
      mode: 'quick',
      streaming: true,
      citations: [],
      memories: [],
      projectMemory: 0,
      artifacts: [],
      mark: { state: 'working', label },
    };
    this.setChat((chat) => [...chat, msg]);
    try {
      const result = await runMarking(
        scope.dir,
        target,
        { workspace: read.workspace, rubric: read.rubric, brief: read.brief, draft: read.draft },
        controller.signal,
      );
      msg = this.patchMessage(msg, {
        streaming: false,
        model: result.model,
        text: `Estimated ${rangeText(result.total)} for ${label}. ${MARK_NOTE}`,
        mark: { state: 'done', label, result },
      });
      if (this.onRecord) {
        const id = policy.assessmentId ?? `folder-${scope.dir}`;
        void addAiUseEntry({ id, name: read.workspace.name, workspaceDir: scope.dir }, { model: result.model, purpose: 'estimate a mark for my work against the rubric', excerpt: label }).catch(reportTo('recording AI use'));
      }
      callback?.(result);
    } catch (e) {
      this.patchMessage(msg, { streaming: false, stopped: controller.signal.aborted || undefined, mark: { state: 'failed', label, error: message(e) } });
      callback?.(null);
    } finally {
      if (this.controller === controller) this.controller = null;
    }
    return true;
  }
}

function dataUrlImage(url: string): { media_type: string; data: string } | null {
  const m = /^data:(image\/(?:png|jpeg|gif|webp));base64,([A-Za-z0-9+/=]+)$/.exec(url);
  return m ? { media_type: m[1], data: m[2] } : null;
}
