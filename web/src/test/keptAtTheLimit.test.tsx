// The writers a student relies on across a restart, with room and with the
// page's local storage at its limit: each says kept only when a fresh read
// (what the next start reads) finds the change, and at the limit each says
// it was not kept and leaves the stored state as it was.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, renderHook, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import type { ComponentType } from 'react';
import { keepNoAi, keepRule, keepUnitAi, readPolicy, resetPolicyCache, ruleOf, unitAiOn } from '@/domain/ai/policy/aiPolicy';
import { ReferencesDesk } from '@/domain/references/desk';
import { loadReferences } from '@/domain/references/records';
import { keepStatus, readDraft, transcriptSummary, useLiveTranscript } from '@/domain/sessions/liveTranscript';
import { QuickNotesStore, listNotes } from '@/domain/sessions/quickNotes';
import { NOT_SAVED } from '@/platform/shell/keep';
import { NoticeProvider } from '@/parts/connections/frame';

vi.mock('@/domain/study', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/domain/study')>();
  return {
    ...real,
    useStudyData: () => ({
      live: real.startingLive(false),
      units: [{ code: 'COMP1010', name: 'Computing 1' }],
      assessments: [],
      timetable: null,
      refresh: async () => {},
      unitTone: () => undefined,
    }),
  };
});

import { AiSection, MemorySection } from '@/features/settings/AiMemory';
import { readIncognitoDefault } from '@/domain/assistant/incognitoDefault';
import { incognitoStore } from '@/domain/notes/memory/store';
import { AiUseSection } from '@/parts/deadlines/AiUseSection';
import type { Assessment } from '@/domain/study';

const DRAFT_KEY = 'COMP1010|lecture|3';
const PASTED = 'Five words pasted in here';

/** Local storage as it is at its limit: every write is refused, as WebKit refuses it. */
function atTheLimit() {
  return vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
    throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
  });
}

/** What the next start reads: nothing cached in this page. */
function afterRestart() {
  resetPolicyCache();
}

interface Row {
  name: string;
  /** Does what the student does; resolves to whether the writer said it was kept. */
  write(): Promise<boolean>;
  /** Whether the change is there for a fresh read. */
  stored(): boolean;
  /** Whether this page still holds the change as if kept (it must not, once refused); typed text is checked in `write`. */
  shown?(): boolean;
}

let unmount: (() => void) | null = null;

const ROWS: Row[] = [
  {
    name: 'No-AI mode',
    write: () => keepNoAi(true),
    stored: () => readPolicy().noAi,
    shown: () => readPolicy().noAi,
  },
  {
    name: "a unit's AI switch",
    write: () => keepUnitAi('comp1010', false),
    stored: () => !unitAiOn('COMP1010'),
    shown: () => !unitAiOn('COMP1010'),
  },
  {
    name: "an assessment's AI rule",
    write: () => keepRule('101:7', 'not-allowed', 'student'),
    stored: () => ruleOf('101:7') === 'not-allowed',
    shown: () => ruleOf('101:7') === 'not-allowed',
  },
  (() => {
    let desk: ReferencesDesk;
    return {
      name: 'a kept reference',
      async write() {
        desk = new ReferencesDesk({ refs: loadReferences() });
        const line = await desk.add({ url: 'https://example.org/loss', title: 'Loss aversion' }, { unit: 'ECON1101', session: null, source: 'chosen' });
        if (line?.text === NOT_SAVED) {
          expect(line.bad).toBe(true);
          return false;
        }
        expect(line).toEqual({ text: 'Kept: Loss aversion' });
        return true;
      },
      stored: () => loadReferences().some((r) => r.url === 'https://example.org/loss'),
      shown: () => desk.state.refs.some((r) => r.url === 'https://example.org/loss'),
    };
  })(),
  (() => {
    let text = '';
    return {
      name: 'a pasted transcript draft',
      async write() {
        const hook = renderHook(() => useLiveTranscript(DRAFT_KEY, '', localStorage));
        unmount = hook.unmount;
        vi.useFakeTimers();
        try {
          act(() => hook.result.current.setText(PASTED));
          await act(async () => vi.runOnlyPendingTimers());
        } finally {
          vi.useRealTimers();
        }
        await vi.waitFor(() => expect(hook.result.current.held === false || readDraft(DRAFT_KEY) === PASTED).toBe(true));
        const current = hook.result.current;
        // Whatever was said, the text is still in the field.
        text = current.text;
        expect(text).toBe(PASTED);
        const summary = transcriptSummary({ listening: false, text, filed: false, micUsable: true, held: current.held });
        const status = keepStatus(text, '', false, current.held);
        if (!current.held) {
          expect([summary, status]).toEqual([`5 words. ${NOT_SAVED}`, NOT_SAVED]);
          return false;
        }
        expect([summary, status]).toEqual(['5 words, held in the app until you save', 'Held in the app until you keep it']);
        return true;
      },
      stored: () => readDraft(DRAFT_KEY) === PASTED,
    };
  })(),
  (() => {
    const store = new QuickNotesStore({ storage: () => localStorage, now: () => 1_700_000_000_000, desktop: () => false });
    return {
      name: 'a quick note',
      async write() {
        const result = await store.save({ id: 'n:1', unit: 'COMP1010', title: 'What the tutor said', text: 'Revise week 4', createdAt: 1, updatedAt: 1, path: null });
        return result.kept;
      },
      stored: () => listNotes(new QuickNotesStore({ storage: () => localStorage, now: () => 0, desktop: () => false }).store()).some((n) => n.title === 'What the tutor said'),
      shown: () => listNotes(store.store()).length > 0,
    };
  })(),
];

beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
});

afterEach(() => {
  vi.restoreAllMocks();
  unmount?.();
  unmount = null;
});

describe.each(ROWS)('$name', (row) => {
  it('with room, is said kept and read back after a restart', async () => {
    expect(await row.write()).toBe(true);
    afterRestart();
    expect(row.stored()).toBe(true);
  });

  it('at the local-storage limit, is said not kept, and neither this page nor a restart holds it', async () => {
    const full = atTheLimit();
    expect(await row.write()).toBe(false);
    if (row.shown) expect(row.shown()).toBe(false);
    full.mockRestore();
    afterRestart();
    expect(row.stored()).toBe(false);
  });
});

describe('the AI and Memory settings', () => {
  const renderSection = (Section: ComponentType) =>
    render(
      <MemoryRouter>
        <NoticeProvider>
          <Section />
        </NoticeProvider>
      </MemoryRouter>,
    );
  const switchOf = (label: string) => within(screen.getByRole('group', { name: label }));
  const notice = () => screen.getByRole('status');

  afterEach(() => incognitoStore.setState(false, true));

  it.each([
    { name: 'No-AI mode', Section: AiSection, label: 'No-AI mode', press: 'On', kept: 'No-AI mode on. Every AI button is hidden.', was: 'Off', stored: () => readPolicy().noAi },
    { name: "a unit's switch", Section: AiSection, label: 'AI for COMP1010', press: 'Off', kept: 'AI off for COMP1010', was: 'On', stored: () => !unitAiOn('COMP1010') },
    {
      name: 'starting in incognito',
      Section: MemorySection,
      label: 'Start in incognito',
      press: 'On',
      kept: 'Tessel will start in incognito. Incognito is on now.',
      was: 'Off',
      stored: readIncognitoDefault,
      // Turning it on turns incognito on now too; refused, nothing changes.
      alongside: 'Incognito is on right now',
    },
  ])('$name: a refused change leaves the switch where it was and says so; with room it moves', async ({ Section, label, press, kept, was, stored, alongside }) => {
    renderSection(Section);
    const full = atTheLimit();
    fireEvent.click(switchOf(label).getByRole('button', { name: press }));
    await vi.waitFor(() => expect(notice()).toHaveTextContent(NOT_SAVED));
    expect(switchOf(label).getByRole('button', { name: was })).toHaveAttribute('aria-pressed', 'true');
    if (alongside) expect(screen.queryByText(alongside)).toBeNull();
    full.mockRestore();
    afterRestart();
    expect(stored()).toBe(false);

    fireEvent.click(switchOf(label).getByRole('button', { name: press }));
    await vi.waitFor(() => expect(notice()).toHaveTextContent(kept));
    expect(switchOf(label).getByRole('button', { name: press })).toHaveAttribute('aria-pressed', 'true');
    if (alongside) expect(screen.getByText(alongside)).toBeInTheDocument();
    afterRestart();
    expect(stored()).toBe(true);
  });
});

describe("an assessment's AI rule in its details", () => {
  const essay = { id: '101:7', name: 'Essay', unit: 'COMP1010', ai: 'na' } as Assessment;

  it('a refused rule leaves the stored one showing with the picker open and says so; with room it is set', async () => {
    render(<AiUseSection assessment={essay} workspaceDir={null} />);
    const picker = () => within(screen.getByRole('group', { name: 'The rule in your unit outline' }));
    const full = atTheLimit();
    fireEvent.click(picker().getByRole('button', { name: 'No AI' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(NOT_SAVED);
    expect(screen.getByText('Check outline')).toBeInTheDocument();
    expect(picker().getByRole('button', { name: 'No AI' })).toHaveAttribute('aria-pressed', 'false');
    full.mockRestore();

    fireEvent.click(picker().getByRole('button', { name: 'No AI' }));
    expect(await screen.findByText('This assessment does not allow AI. Tessel turns its AI help off for it.')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    afterRestart();
    expect(ruleOf(essay.id)).toBe('not-allowed');
  });
});
