// The references desk: the reference list of the workspace and what the
// student does with it from the persona's panel. Operations answer with the
// line the panel shows; the sheet write and the fill wait on the notes
// folder, the clipboard or the assistant, and the list may change meanwhile,
// so each of them merges into the list as it stands when it finishes. A change
// shows only once local storage took it: one it refused is said so, and the
// list stays as it is kept.
import type { AskRequest, AskResult } from '@/domain/assistant/ask';
import { BLOCK_TEXT, blockReason } from '@/domain/ai/policy/aiPolicy';
import { confirmSend, sendPreview, type SendPreview } from '@/domain/ai/policy/sendConfirmation';
import { refsCopy, type SaidLine } from '@/domain/companion/bridge';
import { isNotesError, writeNote } from '@/domain/notes';
import { readSettings } from '@/platform/settings/settingsAccess';
import { NOT_SAVED } from '@/platform/shell/keep';
import { valueStore, type StoreApi } from '@/ui/store';
import { fillPrompt, fillRecord, missingFields, readFillAnswer, sheetPath, sheetText } from './format';
import {
  makeReference,
  moveReference,
  noteReference,
  referencesOf,
  STYLE_LABEL,
  storeReferences,
  withUnit,
  type CitationStyle,
  type FilingContext,
  type ReferenceRecord,
  type RefPage,
} from './records';

export const NOTHING_FOR_SHEET = 'Nothing to put on a sheet yet.';
export const NOT_WRITTEN = 'That sheet could not be written to your notes folder';
export const NO_FOLDER_WRITTEN = 'No notes folder, so nothing was written.';
export const NEITHER = 'That sheet could not be written or copied';
export const NOTHING_MISSING = 'Nothing is missing.';
export const NOTHING_FILLED = 'Pim could not find those without guessing, so nothing changed.';
export const NO_ANSWER = 'Pim could not answer';
export const UNTITLED_KEPT = 'Kept. That page gave no title, so the sheet will mark it.';
export const DELETED = 'Deleted.';

export interface DeskState {
  refs: readonly ReferenceRecord[];
  style: CitationStyle;
  busy: boolean;
}

/** What the desk reaches outside itself; tests replace parts of it. */
export interface DeskEnv {
  now(): number;
  writeNote(rel: string, text: string): Promise<{ path: string }>;
  copy(text: string): Promise<boolean>;
  ask(request: AskRequest): Promise<Pick<AskResult, 'text'>>;
  confirm(preview: SendPreview): Promise<boolean>;
  quickModel(): Promise<string>;
  /** Keeps the whole list; false when it was not kept. */
  store(list: readonly ReferenceRecord[]): Promise<boolean>;
}

export const shellDeskEnv: DeskEnv = {
  now: () => Date.now(),
  writeNote,
  copy: refsCopy,
  // The assistant is loaded when a fill first needs it, not with the workspace.
  ask: async (request) => (await import('@/domain/assistant/ask')).ask(request),
  confirm: confirmSend,
  quickModel: async () => {
    const { modelFor } = await import('@/domain/ai/prompt/builder');
    return modelFor('quick', await readSettings().catch(() => ({})));
  },
  store: storeReferences,
};

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** A page record from the panel, or null when it carries no link. */
export function readPage(value: unknown): RefPage | null {
  if (typeof value !== 'object' || value === null) return null;
  const page = value as Record<string, unknown>;
  if (typeof page.url !== 'string' || page.url === '') return null;
  return { url: page.url, title: text(page.title), site: text(page.site), author: text(page.author), published: text(page.published) };
}

const REFUSED: SaidLine = { text: NOT_SAVED, bad: true };

function messageOf(error: unknown): string {
  return error instanceof Error && error.message ? error.message : '';
}

export class ReferencesDesk {
  private m_refs: readonly ReferenceRecord[];
  private m_style: CitationStyle;
  // A counter, not a flag: a second operation finishing first must not clear
  // the busy state of one still waiting.
  private m_running = 0;
  /** The changes being kept, one after another: each starts from the list the one before left. */
  private m_keeping: Promise<unknown> = Promise.resolve();
  // Set when the page goes for good: a change still waiting then is never
  // written, so it is said to be not kept while the page can still say so.
  private m_left = false;
  private m_leaving: (kept: false) => void = () => {};
  private readonly m_leftSignal = new Promise<false>((resolve) => {
    this.m_leaving = resolve;
  });
  private readonly m_env: DeskEnv;
  /** What the desk shows; follow it with `useStore(desk.store)`. */
  readonly store: StoreApi<DeskState>;

  constructor(options: { refs?: readonly ReferenceRecord[]; style?: CitationStyle; env?: Partial<DeskEnv> } = {}) {
    this.m_refs = options.refs ?? [];
    this.m_style = options.style ?? 'apa';
    this.m_env = { ...shellDeskEnv, ...options.env };
    this.store = valueStore(this.snapshot());
  }

  get state(): DeskState {
    return this.store.getState();
  }

  subscribe(fn: () => void): () => void {
    return this.store.subscribe(() => fn());
  }

  setStyle(style: CitationStyle): void {
    if (style === this.m_style) return;
    this.m_style = style;
    this.changed();
  }

  /**
   * The page is going (a reload, an update): every change not kept by now is
   * answered as not kept, and none starts after it.
   */
  leave(): void {
    this.m_left = true;
    this.m_leaving(false);
  }

  /** Keeps a captured page under the filing context. */
  async add(value: unknown, context: FilingContext): Promise<SaidLine | null> {
    const page = readPage(value);
    if (!page) return null;
    const record = makeReference(page, context, this.m_env.now());
    if ((await this.change((refs) => [...refs, record])) === false) return REFUSED;
    return { text: record.title ? `Kept: ${record.title}` : UNTITLED_KEPT };
  }

  async remove(id: string): Promise<SaidLine> {
    if ((await this.change((refs) => refs.filter((r) => r.id !== id))) === false) return REFUSED;
    return { text: DELETED };
  }

  /** Moves a reference within its unit; a line only when the move was not kept. */
  async move(unit: string | null, id: string, step: number): Promise<SaidLine | null> {
    const kept = await this.change((refs) => {
      const next = moveReference(refs, unit, id, step);
      return next === refs ? null : next;
    });
    return kept === false ? REFUSED : null;
  }

  /** Sets a reference's note; a line only when the note was not kept. */
  async note(id: string, note: string): Promise<SaidLine | null> {
    const kept = await this.change((refs) => (refs.some((r) => r.id === id) ? noteReference(refs, id, note) : null));
    return kept === false ? REFUSED : null;
  }

  /** Writes the unit's sheet into the notes folder and copies the same text. */
  async writeSheet(unit: string | null): Promise<SaidLine> {
    // Changes asked for before the sheet are on it.
    await this.m_keeping;
    const records = referencesOf(this.m_refs, unit);
    if (records.length === 0) return { text: NOTHING_FOR_SHEET };
    const style = this.m_style;
    const label = STYLE_LABEL[style];
    return this.whileBusy(async () => {
      const sheet = sheetText(unit, records, style, this.m_env.now());
      let path: string | null = null;
      let writeError = '';
      try {
        path = (await this.m_env.writeNote(sheetPath(unit), sheet)).path;
      } catch (error) {
        writeError = (isNotesError(error) && error.message) || NOT_WRITTEN;
      }
      const copied = await this.m_env.copy(sheet).catch(() => false);
      if (path !== null && copied) return { text: `${label} sheet written to ${path} and copied.` };
      if (path !== null) return { text: `${label} sheet written to ${path}.` };
      if (copied) return { text: `Copied. ${writeError || NO_FOLDER_WRITTEN}` };
      return { text: writeError || NEITHER, bad: true };
    });
  }

  /**
   * Asks the assistant for the fields the unit's references lack. Null when
   * the student declined to send, which needs no line of its own.
   */
  async fill(unit: string | null): Promise<SaidLine | null> {
    await this.m_keeping;
    const reason = blockReason({ unit });
    if (reason) return { text: BLOCK_TEXT[reason], bad: true };
    const prompt = fillPrompt(referencesOf(this.m_refs, unit));
    if (!prompt) return { text: NOTHING_MISSING };
    return this.whileBusy(async () => {
      try {
        const wanting = referencesOf(this.m_refs, unit).filter((r) => missingFields(r).length > 0).length;
        const model = await this.m_env.quickModel();
        const label = `Links and titles of ${wanting} ${wanting === 1 ? 'reference' : 'references'}`;
        const preview = sendPreview({ model, unit }, [{ kind: 'context', label, chars: prompt.length }]);
        if (!(await this.m_env.confirm(preview))) return null;
        const answer = await this.m_env.ask({ messages: [{ role: 'user', content: prompt }], mode: 'quick' });
        return this.merge(unit, answer.text);
      } catch (error) {
        return { text: messageOf(error) || NO_ANSWER, bad: true };
      }
    });
  }

  // The answer lands on the list as it is now: records added, removed,
  // moved or filled by another fill meanwhile stay as they are, and a field
  // that holds text by now is still never replaced.
  private async merge(unit: string | null, answerText: string): Promise<SaidLine> {
    const answers = readFillAnswer(answerText);
    let gained = 0;
    const kept = await this.change((refs) => {
      gained = 0;
      const mine = referencesOf(refs, unit).map((r) => {
        const next = fillRecord(r, answers.get(r.id));
        if (next !== r) gained += 1;
        return next;
      });
      return gained === 0 ? null : withUnit(refs, unit, mine);
    });
    if (kept === false) return REFUSED;
    if (gained === 0) return { text: NOTHING_FILLED };
    return { text: `Pim filled ${gained} of them. Every field it wrote is marked.` };
  }

  private async whileBusy<T>(work: () => Promise<T>): Promise<T> {
    this.m_running += 1;
    this.changed();
    try {
      return await work();
    } finally {
      this.m_running -= 1;
      this.changed();
    }
  }

  /**
   * Works out the new list from the list as it stands when this change's
   * turn comes (null: nothing to change), keeps it and only then shows it.
   * Resolves to true when kept, false when not, null when nothing changed;
   * it never rejects, so every change ends in a line for the student.
   */
  private change(next: (refs: readonly ReferenceRecord[]) => readonly ReferenceRecord[] | null): Promise<boolean | null> {
    const run = this.m_keeping.then(async () => {
      if (this.m_left) return false;
      try {
        const list = next(this.m_refs);
        if (list === null) return null;
        const stored = Promise.resolve()
          .then(() => this.m_env.store(list))
          .catch(() => false);
        if ((await Promise.race([stored, this.m_leftSignal])) !== true || this.m_left) return false;
        this.m_refs = list;
        this.changed();
        return true;
      } catch {
        return false;
      }
    });
    this.m_keeping = run;
    return run;
  }

  private snapshot(): DeskState {
    return { refs: this.m_refs, style: this.m_style, busy: this.m_running > 0 };
  }

  private changed(): void {
    this.store.setState(this.snapshot(), true);
  }
}
