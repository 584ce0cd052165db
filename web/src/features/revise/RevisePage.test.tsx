process.env.TZ = 'Australia/Sydney';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { resetIndexCache } from '@/domain/notes/vaultIndex';
import { BLOCKS_KEY } from '@/domain/planning/blocks';
import { shellSaveEnv, type SaveEnv } from '@/domain/planning/icsWriter';
import { ExamPlanSaveEnv } from './ExamPlanTab';
import { STORE_KEY, cardKey, invalidateReviseSources, readStore } from '@/domain/revision';
import { StudyDataProvider, setStudyEnv, useStudyData } from '@/domain/study';
import { RevisePage } from './RevisePage';

let env: TestEnv;
const NOW = new Date(2025, 2, 4, 9, 0);

function Probe() {
  const { toastMessage } = useStudyData();
  const { search } = useLocation();
  return (
    <>
      <p data-testid="toast">{toastMessage}</p>
      <p data-testid="search">{search}</p>
    </>
  );
}

let saveEnv: SaveEnv = shellSaveEnv;

function mount(address = '/revise') {
  setStudyEnv({
    isDesktop: () => false,
    readStatus: async () => Promise.reject(new Error('not here')),
    snapshot: async () => Promise.reject(new Error('not here')),
    now: () => Date.now(),
  });
  return render(
    <ExamPlanSaveEnv value={saveEnv}>
      <MemoryRouter initialEntries={[address]}>
        <StudyDataProvider>
          <RevisePage />
          <Probe />
        </StudyDataProvider>
      </MemoryRouter>
    </ExamPlanSaveEnv>,
  );
}

const manual = (list: Array<{ id: string; unit: string; name: string; weight: number | null; due: Date; kind?: string }>) =>
  localStorage.setItem('tessel-manual', JSON.stringify(list.map((m) => ({ ...m, due: m.due.toISOString() }))));
const search = () => screen.getByTestId('search').textContent ?? '';
const toast = () => screen.getByTestId('toast').textContent;
const key = (k: string, target: EventTarget = window) => act(() => void target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true })));
const CELLS = '---\nunit: BIOL1001\ncreated: 2025-03-01\n---\n\n# Cells\n\n## Cards\n\n### What is osmosis?\nWater moving.\n\n### Mitosis?\nDivision.\n\n### Ribosome?\nProteins.\n';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  env = installTestEnv();
  env.time = NOW.getTime();
  localStorage.clear();
  invalidateReviseSources();
  manual([
    { id: 'manual:1', unit: 'BIOL1001', name: 'Essay', weight: 20, due: new Date(2025, 3, 1, 17, 0) },
    { id: 'manual:2', unit: 'CHEM2002', name: 'Lab report', weight: 10, due: new Date(2025, 3, 2, 17, 0) },
  ]);
});
afterEach(() => vi.useRealTimers());
afterAll(() => setStudyEnv(null));

describe('the review run', () => {
  it('shows, grades and stops from the keyboard, moving each graded card out of the run and into the store', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/cells.md`, CELLS);
    mount();
    expect(await screen.findByText('cards due today')).toBeInTheDocument();
    expect(screen.getByText('3 cards due · about a minute')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Start review' }));
    expect(search()).toContain('review=1');
    expect(screen.getByText('Reviewing every unit')).toBeInTheDocument();
    expect(screen.getByText(/^Card 1 of 3/)).toBeInTheDocument();
    const first = screen.getByTestId('review-front').textContent as string;

    // Grade keys do nothing until the answer is shown.
    key('3');
    expect(screen.getByText(/^Card 1 of 3/)).toBeInTheDocument();
    key(' ');
    expect(screen.getByRole('group', { name: 'How well did you know it?' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /^Good/ })).toHaveTextContent('1 d');
    key('3');
    await waitFor(() => expect(readStore()[cardKey('BIOL1001', first)]).toMatchObject({ due: '2025-03-05', interval: 1, reps: 1, lastGrade: 4 }));
    expect(await screen.findByText(/^Card 2 of 3/)).toBeInTheDocument();
    expect(screen.getByTestId('review-front').textContent).not.toBe(first);

    // Typing in a field neither shows nor grades nor stops.
    const field = document.body.appendChild(document.createElement('input'));
    key(' ', field);
    key('Escape', field);
    expect(screen.queryByRole('group', { name: 'How well did you know it?' })).toBeNull();
    expect(search()).toContain('review=1');
    field.remove();

    // Again: the card is due tomorrow, so it leaves today's run.
    const second = screen.getByTestId('review-front').textContent as string;
    key('Enter');
    key('1');
    await waitFor(() => expect(readStore()[cardKey('BIOL1001', second)]).toMatchObject({ due: '2025-03-05', lapses: 1, reps: 0 }));
    expect(await screen.findByText(/^Card 3 of 3/)).toBeInTheDocument();

    // A modifier held leaves the key to someone else.
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', ctrlKey: true, bubbles: true })));
    expect(search()).toContain('review=1');
    key('Escape');
    expect(search()).not.toContain('review');
    expect(screen.getByRole('tablist', { name: 'Revise view' })).toBeInTheDocument();
    expect(screen.getByText('1 card due · about a minute')).toBeInTheDocument();
  });

  it('says so when a grade cannot be saved, and keeps the card and the schedule before it', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/cells.md`, CELLS);
    const before = JSON.stringify({ [cardKey('BIOL1001', 'What is osmosis?')]: { due: '2025-03-01', interval: 6, ease: 2.5, reps: 2, lapses: 0, lastGrade: 4 } });
    localStorage.setItem(STORE_KEY, before);
    mount('/revise?review=1');
    await screen.findByText(/^Card 1 of 3/);
    expect(screen.getByTestId('review-front')).toHaveTextContent('What is osmosis?');
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    try {
      key(' ');
      key('3');
      await waitFor(() => expect(toast()).toBe("Tessel couldn't save that."));
    } finally {
      full.mockRestore();
    }
    expect(localStorage.getItem(STORE_KEY)).toBe(before);
    expect(readStore()[cardKey('BIOL1001', 'What is osmosis?')]).toMatchObject({ due: '2025-03-01', reps: 2 });
    // The card is still the one to grade; graded again with room, it is stored.
    expect(screen.getByText(/^Card 1 of 3/)).toBeInTheDocument();
    expect(screen.getByTestId('review-front')).toHaveTextContent('What is osmosis?');
    key(' ');
    key('3');
    await waitFor(() => expect(readStore()[cardKey('BIOL1001', 'What is osmosis?')]).toMatchObject({ due: '2025-03-19', interval: 15, reps: 3 }));
    expect(await screen.findByText(/^Card 2 of 3/)).toBeInTheDocument();
  });

  it('ends with the count reviewed and the day the next cards come back', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/cells.md`, CELLS);
    mount('/revise?review=1');
    await screen.findByText(/^Card 1 of 3/);
    for (let i = 0; i < 3; i += 1) {
      fireEvent.click(screen.getByRole('button', { name: /^Show answer/ }));
      fireEvent.click(screen.getByRole('button', { name: /^Easy/ }));
      if (i < 2) await screen.findByText(new RegExp(`^Card ${i + 2} of 3`));
    }
    expect(await screen.findByText('3 reviewed. That is everything due today.')).toBeInTheDocument();
    expect(screen.getByText('The next cards come back on Wed 5 Mar.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Back to Revise' }));
    expect(await screen.findByText('Nothing due today', { selector: 'p' })).toBeInTheDocument();
    expect(screen.getByText('3 cards in your deck. The next come back Wed 5 Mar.')).toBeInTheDocument();
  });

  it('says nothing is due when a run starts on an empty queue', async () => {
    mount('/revise?review=1');
    expect(await screen.findByText('Nothing is due right now.')).toBeInTheDocument();
    expect(screen.getByText('Each card comes back when it is next due.')).toBeInTheDocument();
  });
});

describe('the page address', () => {
  it.each([
    ['/revise?unit=XXXX0000&tab=foo', 'Cards', 'All units'],
    ['/revise?unit=chem2002&tab=coverage', 'Coverage', 'CHEM2002'],
    ['/revise?tab=plan', 'Exam plan', 'All units'],
  ])('%s shows the %s tab for %s', async (address, tab, unit) => {
    mount(address);
    expect(await screen.findByRole('tab', { name: tab })).toHaveAttribute('aria-selected', 'true');
    const units = screen.getByRole('group', { name: 'Unit' });
    expect(within(units).getByRole('button', { name: unit })).toHaveAttribute('aria-pressed', 'true');
  });

  it('switching tabs closes an open sheet, and pressing the chosen unit again clears the filter', async () => {
    mount('/revise?tab=coverage&week=3&unit=BIOL1001');
    await screen.findByRole('tab', { name: 'Coverage' });
    fireEvent.click(screen.getByRole('tab', { name: 'Cards' }));
    expect(search()).toBe('?unit=BIOL1001');
    fireEvent.click(within(screen.getByRole('group', { name: 'Unit' })).getByRole('button', { name: 'BIOL1001' }));
    expect(search()).toBe('');
  });
});

describe('the cards tab', () => {
  it('with no cards says how to make some', async () => {
    mount();
    expect(await screen.findByText('No cards yet')).toBeInTheDocument();
    expect(screen.getByText('No study sets yet')).toBeInTheDocument();
    expect(screen.getByText('Nothing due today')).toBeInTheDocument();
  });

  it('approves cards Claude wrote into the deck, and dropping the last card of such a set deletes its file', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/pim.md`, '---\nunit: BIOL1001\ngenerated_by: tessel-ai\n---\n# Pim deck\n## Cards\n### Keep me?\nYes.\n### Drop me?\nNo.\n');
    mount();
    const region = await screen.findByRole('region', { name: 'Cards to approve' });
    expect(within(region).getByText('2 from Pim deck')).toBeInTheDocument();
    await act(async () => fireEvent.click(within(region).getByRole('button', { name: 'Approve Keep me?' })));
    expect(toast()).toBe('Card added to your deck');
    expect(readStore()[cardKey('BIOL1001', 'Keep me?')]).toMatchObject({ due: '2025-03-04', reps: 0 });
    expect(await screen.findByText('card due today')).toBeInTheDocument();

    fireEvent.click(within(screen.getByRole('region', { name: 'Cards to approve' })).getByRole('button', { name: 'Drop Drop me?' }));
    await waitFor(() => expect(toast()).toBe('Card dropped'));
    expect(env.files.text(`${ROOT}/BIOL1001/Revise/pim.md`)).not.toContain('Drop me?');
    expect(env.files.text(`${ROOT}/BIOL1001/Revise/pim.md`)).toContain('Keep me?');

    env.files.put(`${ROOT}/CHEM2002/Revise/only.md`, '---\nunit: CHEM2002\ngenerated_by: tessel-ai\n---\n# Only\n## Cards\n### Lonely?\nYes.\n');
    act(() => {
      resetIndexCache();
      invalidateReviseSources();
    });
    const again = await screen.findByRole('button', { name: 'Drop Lonely?' });
    fireEvent.click(again);
    await waitFor(() => expect(toast()).toBe('Card dropped'));
    expect(await env.files.exists(`${ROOT}/CHEM2002/Revise/only.md`)).toBe(false);
  });

  it('lists sets, opens one, and saving an edited question makes it a new card due today while the old schedule stays', async () => {
    env.files.put(`${ROOT}/BIOL1001/Revise/cells.md`, CELLS);
    const oldKey = cardKey('BIOL1001', 'Mitosis?');
    localStorage.setItem(STORE_KEY, JSON.stringify({ [oldKey]: { due: '2025-03-10', interval: 6, ease: 2.5, reps: 2, lapses: 0, lastGrade: 4 } }));
    mount();
    const table = await screen.findByRole('region', { name: 'Study sets' });
    expect(await within(table).findByText('1 set')).toBeInTheDocument();
    fireEvent.click(within(table).getByRole('button', { name: 'Cells' }));
    expect(search()).toContain('set=BIOL1001%2FRevise%2Fcells.md');
    const sheet = screen.getByRole('dialog', { name: 'Study set' });
    expect(within(sheet).getByText('Next on 2025-03-10')).toBeInTheDocument();
    expect(within(sheet).getByRole('button', { name: 'Save' })).toBeDisabled();

    fireEvent.click(within(sheet).getByRole('button', { name: 'Edit card 2' }));
    fireEvent.change(within(sheet).getByLabelText('Card 2 question'), { target: { value: 'What is   mitosis?' } });
    fireEvent.click(within(sheet).getByRole('button', { name: 'Done' }));
    fireEvent.click(within(sheet).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(toast()).toBe('Study set saved'));
    expect(env.files.text(`${ROOT}/BIOL1001/Revise/cells.md`)).toContain('### What is mitosis?');
    const store = readStore();
    expect(store[cardKey('BIOL1001', 'What is mitosis?')]).toMatchObject({ due: '2025-03-04', reps: 0 });
    expect(store[oldKey]).toMatchObject({ due: '2025-03-10' });

    fireEvent.click(within(screen.getByRole('dialog', { name: 'Study set' })).getByRole('button', { name: 'Delete set' }));
    expect(screen.getByText('Delete 3 cards and the file?')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(toast()).toBe('Study set deleted'));
    expect(await env.files.exists(`${ROOT}/BIOL1001/Revise/cells.md`)).toBe(false);
    await waitFor(() => expect(search()).not.toContain('set='));
    expect(readStore()[cardKey('BIOL1001', 'What is mitosis?')]).toBeUndefined();
  });
});

describe('the coverage tab', () => {
  it('with no weeks mapped says how the map fills in', async () => {
    mount('/revise?tab=coverage');
    expect(await screen.findByText('Coverage by unit', { selector: 'h2' })).toBeInTheDocument();
    expect(await screen.findByText('Coverage appears here once your units and notes are connected')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Open settings' })).toBeInTheDocument();
  });

  it('for one unit shows its weeks, the gaps worst first, and a week sheet', async () => {
    const words = (n: number) => Array.from({ length: n }, (_, i) => `w${i}`).join(' ');
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 01/notes.md`, `# Week 1\n${words(150)}\n`);
    env.files.put(`${ROOT}/BIOL1001/Tutorials/Week 01/attempt.md`, `${words(20)}\n`);
    env.files.put(`${ROOT}/BIOL1001/Revise/Week 01.md`, '---\nunit: BIOL1001\n---\n# Week 01\n## Cards\n### Q?\nA.\n');
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 02/notes.md`, `${words(60)}\n`);
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 03/summary.md`, '---\ngenerated_by: tessel-ai\nrevise: yes\n---\nAI words here\n');
    mount('/revise?tab=coverage&unit=BIOL1001');
    const table = await screen.findByRole('region', { name: 'Week by week' });
    const rows = within(table).getAllByRole("row").slice(1) as HTMLTableRowElement[];
    expect(rows.map((r) => r.cells[0].textContent)).toEqual(['W01', 'W02', 'W03']);
    expect(rows[0].cells[1].textContent).toContain('Covered 4 of 4');
    expect(rows[1].cells[1].textContent).toContain('Thin 1 of 4');
    expect(rows[2].cells[1].textContent).toContain('Missing 0 of 4');
    const gaps = screen.getByRole('region', { name: 'Gaps' });
    expect(within(gaps).getAllByRole('row')[1].textContent).toContain('Write up the lecture Nothing written');
    expect(within(gaps).getByText('Worst first, from your notes and your own answers. A row opens that week.')).toBeInTheDocument();
    // One card due today: the main action starts a review.
    expect(screen.getByRole('button', { name: 'Review 1 card' })).toBeInTheDocument();
    expect(screen.getByText('No exam to count to')).toBeInTheDocument();

    fireEvent.click(within(table).getByRole('button', { name: 'W03' }));
    const sheet = screen.getByRole('dialog', { name: 'Week details' });
    expect(within(sheet).getByText('Week 03')).toBeInTheDocument();
    expect(within(sheet).getByText('AI files beside your notes')).toBeInTheDocument();
    expect(within(sheet).getByText('Flagged for revision')).toBeInTheDocument();
  });

  it('counts down to a unit\'s exam before it has any weeks, and says there are none to map', async () => {
    manual([{ id: 'manual:9', unit: 'BIOL1001', name: 'Final exam', weight: 50, due: new Date(2025, 5, 12, 9, 0), kind: 'exam' }]);
    mount('/revise?tab=coverage&unit=BIOL1001');
    const hero = await screen.findByRole('region', { name: 'Exam' });
    expect(within(hero).getByText('Final exam')).toBeInTheDocument();
    expect(within(hero).getByText('Time left')).toBeInTheDocument();
    expect(within(hero).getByText('No weeks to map yet. Connect Canvas in Settings, then take a set of notes.')).toBeInTheDocument();
    expect(within(hero).queryByText(/Every week has notes/)).toBeNull();
    expect(screen.queryByRole('region', { name: 'Week by week' })).toBeNull();
  });

  it('without weeks or an exam keeps the empty card for the unit', async () => {
    mount('/revise?tab=coverage&unit=CHEM2002');
    expect(await screen.findByText('Coverage appears here once this unit has weeks and notes')).toBeInTheDocument();
    expect(screen.queryByRole('region', { name: 'Exam' })).toBeNull();
  });

  it('counts down to an exam under 48 hours away as urgent', async () => {
    manual([{ id: 'manual:9', unit: 'BIOL1001', name: 'Final exam', weight: 50, due: new Date(2025, 2, 5, 15, 0), kind: 'exam' }]);
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 01/notes.md`, 'a few words\n');
    mount('/revise?tab=coverage&unit=BIOL1001');
    const hero = await screen.findByRole('region', { name: 'Exam' });
    expect(within(hero).getByText('Final exam')).toBeInTheDocument();
    expect(within(hero).getByText('Time left')).toBeInTheDocument();
    expect(within(hero).getByText('in 30 h')).toHaveClass('text-[var(--urgent)]');
  });
});

describe('the practice tab', () => {
  it('makes questions from note headings without AI, and a missed question counts as answered wrong in Coverage', async () => {
    env.files.put(`${ROOT}/BIOL1001/Lectures/Week 01/notes.md`, '# Week 1\n## Cell membranes\nWords of my own here.\n');
    mount('/revise?tab=practice&unit=BIOL1001');
    const tab = await screen.findByRole('region', { name: 'Practice exam' });
    fireEvent.click(await within(tab).findByRole('button', { name: /^Week 1, thin notes/ }));
    fireEvent.click(within(tab).getByRole('button', { name: /^Week 1, thin notes/ }));
    expect(within(tab).getByText(/Questions come from your note headings until Claude is connected in Settings\.$/)).toBeInTheDocument();
    fireEvent.click(within(tab).getByRole('button', { name: 'Make questions' }));
    expect(await within(tab).findByText('Explain cell membranes. Define the terms you use and give one example from the unit.')).toBeInTheDocument();
    expect(screen.getByTestId('marked-line')).toHaveTextContent('1 to try');
    fireEvent.click(within(tab).getByRole('button', { name: 'Show answer' }));
    expect(within(tab).getByRole('link', { name: 'Week 01 notes' })).toBeInTheDocument();
    fireEvent.click(within(tab).getByRole('button', { name: 'Missed it' }));
    expect(screen.getByTestId('marked-line')).toHaveTextContent('1 of 1 marked, 1 missed in Week 01');

    fireEvent.click(screen.getByRole('tab', { name: 'Coverage' }));
    const table = await screen.findByRole('region', { name: 'Week by week' });
    expect(within(table).getAllByRole('row')[1].textContent).toContain('1 answered wrong');
  });
});

describe('the exam plan tab', () => {
  it('without exams points to Deadlines', async () => {
    mount('/revise?tab=plan');
    expect(await screen.findByText('No exams to plan for yet')).toBeInTheDocument();
    expect(screen.getByRole('link', { name: 'Open Deadlines' })).toBeInTheDocument();
  });

  it('previews blocks without writing, adds them, and then reads as on the calendar', async () => {
    manual([{ id: 'manual:9', unit: 'BIOL1001', name: 'Final exam', weight: 50, due: new Date(2025, 2, 20, 9, 0), kind: 'exam' }]);
    const view = mount('/revise?tab=plan');
    const tick = await screen.findByRole('checkbox', { name: 'Plan for BIOL1001 Final exam' });
    expect(screen.getByText('Tick an exam to see its plan.')).toBeInTheDocument();
    fireEvent.click(tick);
    expect(screen.getByTestId('plan-summary').textContent).toMatch(/^\d+ blocks, [\d.]+ hours from .* around your classes$/);
    expect(localStorage.getItem(BLOCKS_KEY)).toBeNull();
    const add = screen.getByRole('button', { name: 'Add to calendar' });
    await act(async () => fireEvent.click(add));
    expect(toast()).toMatch(/^\d+ study blocks on your calendar$/);
    const stored = JSON.parse(localStorage.getItem(BLOCKS_KEY) as string) as Record<string, unknown[]>;
    expect(stored.BIOL1001.length).toBeGreaterThan(0);
    expect(screen.getByRole('button', { name: 'On your calendar' })).toBeDisabled();

    view.unmount();
    mount('/revise?tab=plan');
    expect(await screen.findByRole('button', { name: 'On your calendar' })).toBeDisabled();
    expect(screen.getByRole('checkbox', { name: 'Plan for BIOL1001 Final exam' })).toBeChecked();
    expect(screen.getByText(new RegExp(`${stored.BIOL1001.length} on your calendar`))).toBeInTheDocument();

    // Skipping every block and adding takes the plan off the calendar.
    for (const box of screen.getAllByRole('checkbox', { name: /^Keeping/ })) fireEvent.click(box);
    if (screen.queryByRole('button', { name: /^Show all/ })) {
      fireEvent.click(screen.getByRole('button', { name: /^Show all/ }));
      for (const box of screen.getAllByRole('checkbox', { name: /^Keeping/ })) fireEvent.click(box);
    }
    expect(screen.getByText('Every block is skipped, so nothing goes on your calendar')).toBeInTheDocument();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Update calendar' })));
    expect(toast()).toBe('Exam plan taken off your calendar');
    expect(JSON.parse(localStorage.getItem(BLOCKS_KEY) ?? '{}').BIOL1001).toBeUndefined();
  });

  it('exports the kept blocks as exam-plan.ics and says when the plan could not be copied', async () => {
    manual([{ id: 'manual:9', unit: 'BIOL1001', name: 'Final exam', weight: 50, due: new Date(2025, 2, 20, 9, 0), kind: 'exam' }]);
    const saved: Array<{ name: string; text: string }> = [];
    saveEnv = {
      isDesktop: () => true,
      pickPath: async (name) => `/home/s/${name}`,
      writeFile: async (path, text) => void saved.push({ name: path, text }),
      download: () => {},
      copy: async () => {},
    };
    try {
      mount('/revise?tab=plan');
      expect(screen.getByRole('button', { name: 'Export for your phone' })).toBeDisabled();
      fireEvent.click(await screen.findByRole('checkbox', { name: 'Plan for BIOL1001 Final exam' }));
      fireEvent.click(screen.getByRole('button', { name: 'Export for your phone' }));
      await waitFor(() => expect(toast()).toBe("Saved exam-plan.ics. Open it to add the blocks to your phone's calendar"));
      expect(saved[0].name).toBe('/home/s/exam-plan.ics');
      expect(saved[0].text).toContain('BEGIN:VCALENDAR');
      expect(localStorage.getItem(BLOCKS_KEY)).toBeNull();
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async () => Promise.reject(new Error('denied')) } });
      fireEvent.click(screen.getByRole('button', { name: 'Copy plan as markdown' }));
      await waitFor(() => expect(toast()).toBe('The plan could not be copied to the clipboard'));
    } finally {
      saveEnv = shellSaveEnv;
      Object.defineProperty(navigator, 'clipboard', { configurable: true, value: undefined });
    }
  });

  it('saves exam details from the sheet', async () => {
    manual([{ id: 'manual:9', unit: 'BIOL1001', name: 'Final exam', weight: 50, due: new Date(2025, 2, 20, 9, 0), kind: 'exam' }]);
    mount('/revise?tab=plan');
    fireEvent.click(await screen.findByRole('button', { name: 'Details' }));
    const sheet = screen.getByRole('dialog', { name: 'Exam details' });
    expect(within(sheet).getByText('50%')).toBeInTheDocument();
    fireEvent.click(within(sheet).getByRole('button', { name: 'Edit' }));
    fireEvent.change(within(sheet).getByLabelText('Venue'), { target: { value: 'Great Hall' } });
    fireEvent.change(within(sheet).getByLabelText('Seat'), { target: { value: 'B12' } });
    // Local storage at its limit: not kept, said so, and the form keeps what was typed.
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    await act(async () => fireEvent.click(within(sheet).getByRole('button', { name: 'Save details' })));
    full.mockRestore();
    expect(toast()).toBe("Tessel couldn't save that.");
    expect(localStorage.getItem('tessel-exam-dates')).toBeNull();
    expect(within(sheet).getByLabelText('Venue')).toHaveValue('Great Hall');
    await act(async () => fireEvent.click(within(sheet).getByRole('button', { name: 'Save details' })));
    expect(toast()).toBe('Exam details saved on this computer');
    expect(JSON.parse(localStorage.getItem('tessel-exam-dates') as string)['manual:9']).toMatchObject({ venue: 'Great Hall', seat: 'B12' });
    expect(within(screen.getByRole('dialog', { name: 'Exam details' })).getByText('Great Hall')).toBeInTheDocument();
  });
});
