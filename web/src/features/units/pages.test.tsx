import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CanvasSnapshot } from '@/domain/canvas';
import { StudyDataProvider, setStudyEnv } from '@/domain/study';
import { resetHurdleCache } from '@/domain/study/hurdles';
import { AssessmentsPage, FilePage, UnitOverviewPage, UnitsListPage, WeeksPage } from './pages';
import { gridColumns } from './UnitsListPage';
import { canvasTotal } from './UnitOverviewPage';

const NOW = new Date(2026, 3, 29, 12, 0); // Wednesday of teaching week 9
const inHours = (h: number) => new Date(NOW.getTime() + h * 3_600_000).toISOString();
const STATUS = { canvas: true, anthropic: false, aiRoute: null, models: null, vault: null } as never;

function snapshot(): CanvasSnapshot {
  const a = (id: string, name: string, due: string | null, weight: number | null, over: object = {}) => ({
    id: `101:${id}`, unit: 'ABCD1234', name, due, dueText: '', weight, group: '', status: 'todo' as const, mark: null, url: null, ...over,
  });
  return {
    me: { name: 'Ada' },
    syncedAt: NOW.toISOString(),
    units: [
      { id: '101', code: 'ABCD1234', name: 'Intro to Tessellation', term: 'S1', score: 70 },
      { id: '102', code: 'WXYZ5678', name: 'WXYZ5678', term: 'S1', score: null },
    ],
    assessments: [
      a('1', 'Essay', inHours(30), 30),
      a('2', 'Final Examination', inHours(24 * 40), 50),
      a('3', 'Reflection', null, null, { dueText: 'End of term' }),
      a('4', 'Pitch', inHours(-300), 20, { status: 'marked', mark: 72.5 }),
    ],
  } as CanvasSnapshot;
}

function Where() {
  const l = useLocation();
  return <p data-testid="where">{l.pathname + l.search}</p>;
}

function mount(path: string, env: { units?: boolean; syncing?: boolean; assessments?: CanvasSnapshot['assessments'] } = {}) {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  const none = { ...snapshot(), units: [], assessments: [] };
  const own = env.assessments ? { ...snapshot(), assessments: env.assessments } : null;
  setStudyEnv({
    isDesktop: () => true,
    readStatus: async () => STATUS,
    snapshot: () => (env.syncing ? new Promise<CanvasSnapshot>(() => {}) : Promise.resolve(env.units === false ? none : (own ?? snapshot()))),
    now: () => Date.now(),
  });
  return render(
    <MemoryRouter initialEntries={[path]}>
      <StudyDataProvider>
        <Routes>
          <Route path="/units" element={<UnitsListPage />} />
          <Route path="/units/:code" element={<UnitOverviewPage />} />
          <Route path="/units/:code/weeks" element={<WeeksPage />} />
          <Route path="/units/:code/assessments" element={<AssessmentsPage />} />
          <Route path="/units/:code/file" element={<FilePage />} />
        </Routes>
        <Where />
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

afterEach(() => {
  localStorage.clear();
  resetHurdleCache();
  vi.useRealTimers();
});

describe('units list', () => {
  it('shows a card per unit and the marks panels', async () => {
    mount('/units');
    expect(await screen.findByText('2 this semester')).toBeTruthy();
    expect(screen.getByRole('link', { name: /ABCD1234 Intro to Tessellation/ })).toBeTruthy();
    expect(screen.getByText(/Next: Essay/)).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Finished units' })).toBeTruthy();
  });

  it('says there are no units yet, and shows skeletons while the first sync runs', async () => {
    const { unmount } = mount('/units', { units: false });
    expect(await screen.findByText('No units yet')).toBeTruthy();
    unmount();
    mount('/units', { syncing: true });
    expect(document.querySelector('[aria-busy="true"]')).not.toBeNull();
  });

  it.each([
    [8, 4],
    [6, 3],
    [4, 4],
    [3, 3],
    [0, 3],
  ])('%i units take %i columns on very wide windows', (n, cols) => expect(gridColumns(n)).toBe(cols));
});

describe('unit route guard', () => {
  it('reads a lower-case code as the unit', async () => {
    mount('/units/abcd1234');
    expect(await screen.findByRole('heading', { name: 'Intro to Tessellation' })).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'ABCD1234 sections' })).toBeTruthy();
  });

  it('sends a code that is not a unit code back to the list', async () => {
    mount('/units/notacode');
    expect((await screen.findByTestId('where')).textContent).toBe('/units');
  });

  it('shows Unit not found for a unit outside the enrolments', async () => {
    mount('/units/QQQQ1111');
    expect(await screen.findByText('That unit is not in your enrolments.')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Back to units' })).toBeTruthy();
  });

  it("titles a unit by its code when its name is only the code", async () => {
    mount('/units/WXYZ5678');
    expect(await screen.findByRole('heading', { name: 'WXYZ5678', level: 1 })).toBeTruthy();
  });
});

describe('unit overview', () => {
  it('makes assignments primary for work due in 30 hours and outlines the unit', async () => {
    mount('/units/ABCD1234');
    const verbs = await screen.findByRole('region', { name: 'What to do now' }).catch(() => screen.findByLabelText('What to do now'));
    const primary = verbs.querySelector('[data-primary]') as HTMLElement;
    expect(primary.dataset.verb).toBe('assignments');
    const outline = screen.getByLabelText('Unit outline');
    expect(within(outline).getByText('Final exam, 50%, ' + within(outline).getByText(/^Final exam/).textContent!.split(', ')[2])).toBeTruthy();
    expect(within(outline).getByText('4 · 100% of the mark')).toBeTruthy();
    const stand = screen.getByLabelText('Where you stand');
    expect(within(stand).getByText('20% marked, 14.5 banked')).toBeTruthy();
    expect(within(stand).getByText('1 with no weight left out.', { exact: false })).toBeTruthy();
  });

  it('ends the outline with the Canvas total, the credit points and the teaching week', async () => {
    mount('/units/ABCD1234');
    const outline = await screen.findByLabelText('Unit outline');
    const rows = [...outline.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling?.textContent]);
    expect(rows.slice(-3)).toEqual([
      ['Canvas total', '70.0%'],
      ['Credit points', '6, assumed'],
      ['Teaching week', 'Week 9 of 13'],
    ]);
    expect(rows.map(([k]) => k).slice(0, 4)).toEqual(['Assessments', 'Exam', 'Hurdles', 'AI use']);
  });

  it('says a unit total is not released, and keeps it back while a new mark is unopened', () => {
    const cases: Array<[number | null, boolean, string]> = [
      [null, false, 'Not released yet'],
      [Number.NaN, false, 'Not released yet'],
      [78.55, false, '78.5%'],
      [64, false, '64.0%'],
      [64, true, 'New mark, open to see'],
      [null, true, 'New mark, open to see'],
    ];
    for (const [score, held, text] of cases) expect(canvasTotal(score, held), `${score} ${held}`).toBe(text);
  });

  it('projects over the listed weights while the What-if card counts a mark out of 100, once an added deadline takes the weights past 100', async () => {
    localStorage.setItem('tessel-manual', JSON.stringify([{ id: 'manual-1', unit: 'ABCD1234', name: 'Poster', weight: 10, due: inHours(24 * 20), kind: 'assignment' }]));
    const said = 'The weights add up to 110%, not 100%. Check them against the unit outline.';
    const first = mount('/units/ABCD1234');
    const stand = await screen.findByLabelText('Where you stand');
    await within(stand).findByText('Still to come');
    const still = within(stand).getByText('Still to come').nextElementSibling?.textContent;
    expect(still).toBe('90%');
    expect(within(stand).getByText(said)).toBeTruthy();
    first.unmount();
    mount('/units');
    expect(await screen.findByText('20.0% marked, 14.5 banked, 80.0% to go')).toBeTruthy();
    expect(screen.getByText(said)).toBeTruthy();
    localStorage.removeItem('tessel-manual');
  });

  // 62.8% marked at 77.9 and the rest listed as one report, the unit's Canvas
  // score 70; WXYZ5678 has nothing listed. The overview projects over the
  // listed weights: (4892.12 + 78 × still to come) / total. The What-if card
  // banks 48.9212 and leaves 100 − 62.8 = 37.2 open whatever the total:
  // 48.9212 + 70 × 0.372 = 74.9612 beside 75 averages 74.98, and a 75 average
  // needs (150 − 48.9212) / 1.372 = 73.7.
  it.each([
    [80, '17.2%', '77.9'],
    [100, '37.2%', '77.9'],
    [110, '47.2%', '77.9'],
  ])('with weights adding up to %i the overview and the What-if card each follow their own rule', async (total, still, projected) => {
    const a = (id: string, name: string, weight: number, over: object = {}) => ({
      id: `101:${id}`, unit: 'ABCD1234', name, due: inHours(24 * 10), dueText: '', weight, group: '', status: 'todo' as const, mark: null, url: null, ...over,
    });
    const assessments = [a('1', 'Coursework', 62.8, { status: 'marked', mark: 77.9, due: inHours(-300) }), a('2', 'Report', Math.round((total - 62.8) * 10) / 10)];
    const first = mount('/units/ABCD1234', { assessments });
    const stand = await screen.findByLabelText('Where you stand');
    await within(stand).findByText('Still to come');
    expect(within(stand).getByText('Still to come').nextElementSibling?.textContent).toBe(still);
    expect(within(stand).getByText('If you average 78 on the rest').nextElementSibling?.textContent).toBe(projected);
    first.unmount();
    mount('/units', { assessments });
    expect(await screen.findByText('62.8% marked, 48.9 banked, 37.2% to go')).toBeTruthy();
    // 74.98 shows as 75.0 and is still a Credit.
    const lines = [...document.querySelectorAll('p')].map((p) => p.textContent).filter((l) => l?.includes('average'));
    expect(lines).toEqual(['Projected average 75.0 · Across these 2 units · Credit', 'To reach a 75 average you need 73.7 on the work that is not marked yet.']);
  });

  it('records a hurdle and holds it in the outline', async () => {
    mount('/units/ABCD1234');
    fireEvent.click(await screen.findByRole('button', { name: 'Add a hurdle' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Assessment with a hurdle' }), { target: { value: '101:4' } });
    fireEvent.change(screen.getByRole('spinbutton'), { target: { value: '72.6' } });
    const submit = () => act(async () => fireEvent.submit(screen.getByRole('button', { name: 'Save hurdle' }).closest('form') as HTMLFormElement));
    // Local storage at its limit: nothing listed that a restart would lose, and the form keeps what was typed.
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    await submit();
    full.mockRestore();
    expect(screen.queryByText('Pitch · at least 73')).toBeNull();
    expect(screen.getByRole('spinbutton')).toHaveValue(72.6);
    await submit();
    expect(screen.getByText('Pitch · at least 73')).toBeTruthy();
    expect(screen.getByText('Missed')).toBeTruthy();
    expect(within(screen.getByLabelText('Unit outline')).getByText('1 recorded')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Remove the hurdle on Pitch' })));
    expect(within(screen.getByLabelText('Unit outline')).getByText('None recorded')).toBeTruthy();
  });
});

describe('weeks page', () => {
  it('folds weeks 1 to 7 in week 9 and marks the current week', async () => {
    mount('/units/ABCD1234/weeks');
    const weeks = await screen.findByLabelText('Weeks');
    expect(within(weeks).getByText(/Earlier weeks, 1 to 7/)).toBeTruthy();
    expect(weeks.querySelectorAll('[data-week]')).toHaveLength(6);
    expect(weeks.querySelector('[aria-current="true"]')?.getAttribute('data-week')).toBe('9');
    fireEvent.click(within(weeks).getByRole('button', { name: 'Show' }));
    expect(weeks.querySelectorAll('[data-week]')).toHaveLength(13);
    expect(within(weeks).getByRole('button', { name: 'Hide earlier weeks' })).toBeTruthy();
  });

  it('lists this week: the essay due in 30 hours first', async () => {
    mount('/units/ABCD1234/weeks');
    const panel = await screen.findByLabelText('This week');
    const items = within(panel).getAllByRole('listitem');
    expect(items[0].textContent).toContain('Essay');
    expect(items[0].textContent).toContain('Due within 48 hours');
    expect(items[1].textContent).toContain('Week 9 lecture');
  });

  it('opens a lecture from a row', async () => {
    mount('/units/ABCD1234/weeks');
    const weeks = await screen.findByLabelText('Weeks');
    const row = weeks.querySelector('[data-week="10"]') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: 'Lecture' }));
    expect(screen.getByTestId('where').textContent).toBe('/units/ABCD1234/weeks/10?stream=lecture');
  });

  it('opens a quick note in place of the weeks and comes back to the notes panel', async () => {
    mount('/units/ABCD1234/weeks');
    const weeks = await screen.findByLabelText('Weeks');
    fireEvent.click(within(weeks).getByRole('button', { name: 'Notes without a week' }));
    fireEvent.click(screen.getByRole('button', { name: /Blank note/ }));
    const editor = screen.getByRole('dialog', { name: 'Note' });
    expect(screen.queryByLabelText('Weeks')).toBeNull();
    expect(screen.getByRole('navigation', { name: 'ABCD1234 sections' })).toBeTruthy();
    fireEvent.change(within(editor).getByPlaceholderText('Untitled note'), { target: { value: 'What the tutor said' } });
    fireEvent.click(within(editor).getByRole('button', { name: 'Save and close' }));
    expect(await screen.findByLabelText('Weeks')).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Note' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Hide notes without a week' })).toBeTruthy();
    fireEvent.click(screen.getByText('What the tutor said'));
    expect(within(screen.getByRole('dialog', { name: 'Note' })).getByText('Close')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(await screen.findByLabelText('Weeks')).toBeTruthy();
  });

  it('shows the unit picker when there are no units', async () => {
    mount('/units/ABCD1234/weeks', { units: false });
    expect(await screen.findByText('Pick a unit')).toBeTruthy();
  });
});

describe('assessments page', () => {
  it('sorts by due date with no date last and opens the drawer by query', async () => {
    mount('/units/ABCD1234/assessments');
    const table = await screen.findByRole('table', { name: 'ABCD1234 assessments' });
    const names = within(table).getAllByRole('row').slice(1).map((r) => r.children[1].textContent?.trim());
    expect(names).toEqual(['Pitch', 'Essay', 'Final Examination', 'Reflection']);
    expect(within(table).getByText('End of term')).toBeTruthy();
    expect(screen.getByText('4 in this unit · 1 done')).toBeTruthy();
    fireEvent.click(within(table).getByText('Final Examination'));
    expect(screen.getByTestId('where').textContent).toBe('/units/ABCD1234/assessments?id=101%3A2');
    const drawer = screen.getByRole('dialog', { name: 'Assessment details' });
    expect(within(drawer).getByText('ABCD1234 · Exam')).toBeTruthy();
    expect(within(drawer).getByText('Not for exams')).toBeTruthy();
    expect(within(drawer).getByText('50% of ABCD1234')).toBeTruthy();
  });
});

describe('file page', () => {
  it.each([
    ['ABCD1234/Lectures/w1.pdf', false],
    ['ABCD1234/../x.pdf', true],
    ['WXYZ5678/Lectures/w1.pdf', true],
  ])('%s refused: %s', async (path, refused) => {
    mount(`/units/ABCD1234/file?path=${encodeURIComponent(path)}`);
    await screen.findByRole('link', { name: 'Back to files' });
    expect(screen.queryByText('That file cannot be opened here') !== null).toBe(refused);
  });
});
