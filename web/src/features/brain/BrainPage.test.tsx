process.env.TZ = 'Australia/Sydney';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { setIncognito } from '@/domain/notes/memory';
import { StudyDataProvider, setStudyEnv, useStudyData } from '@/domain/study';
import { AssistantProvider } from '@/domain/assistant/conversation';
import type { StatusRecord } from '@/domain/study/status';
import { BrainPage } from './BrainPage';

let env: TestEnv;
let vault: StatusRecord['vault'];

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

function mount(address = '/brain') {
  setStudyEnv({
    isDesktop: () => true,
    readStatus: async () =>
      ({ canvas: false, anthropic: false, models: { quick: 'q', deep: 'd' }, model: 'q', vault, aiRoute: null }) as unknown as StatusRecord,
    snapshot: async () => Promise.reject(new Error('not here')),
    now: () => Date.now(),
  });
  return render(
    <MemoryRouter initialEntries={[address]}>
      <StudyDataProvider>
        <AssistantProvider>
          <BrainPage />
          <Probe />
        </AssistantProvider>
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

const toast = () => screen.getByTestId('toast').textContent;
const noteCard = () => screen.getByRole('heading', { name: 'Note', level: 2 }).closest('div.flex.flex-col') as HTMLElement;
const reader = () => screen.getByTestId('markdown-view');
const button = (name: string) => screen.getByRole('button', { name });
const T = (day: number) => Date.UTC(2025, 2, day, 1, 0);

beforeEach(() => {
  localStorage.clear();
  env = installTestEnv();
  setIncognito(false);
  vault = { name: 'Tessel', notes: 0 };
  env.files.put(`${ROOT}/_Brain/Index.md`, '# Index\n\n- [[Week 3]]\n- [[Not written yet]]\n- [x] Read chapter 2\n- [ ] Quiz', T(1));
  env.files.put(`${ROOT}/Week 3.md`, '---\ntags: [biology]\n---\n# Week 3\n\nCells are small. See [[Osmosis|the osmosis note]].', T(3));
  env.files.put(`${ROOT}/Osmosis.md`, '# Osmosis\n\nWater moves. Back to [[Week 3]].', T(2));
  env.files.put(`${ROOT}/ABCD1234/Lectures/Week 03/Week 3.md`, '# Week 3 lecture\n', T(4));
});

afterEach(() => {
  setStudyEnv(null);
  setIncognito(false);
});

describe('notes tab', () => {
  it('opens the folder index first, renders links and tasks, and follows a link to its backlinks', async () => {
    mount();
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Index' })).toBeTruthy());
    expect(screen.getByText('Tessel · 4 notes')).toBeTruthy();
    const missing = within(reader()).getByText('Not written yet');
    expect(missing.getAttribute('title')).toBe('Not in your notes yet');
    const done = within(reader()).getByRole('checkbox', { name: 'Done' }) as HTMLInputElement;
    expect(done.checked && done.disabled).toBe(true);
    expect(within(reader()).getByText('Read chapter 2').className).toContain('line-through');
    fireEvent.click(within(reader()).getByRole('button', { name: 'Week 3' }));
    await waitFor(() => expect(within(reader()).getByText('the osmosis note')).toBeTruthy());
    expect(screen.getByText('#biology')).toBeTruthy();
    const backlinks = screen.getByRole('heading', { name: 'Backlinks' }).closest('div.flex.flex-col') as HTMLElement;
    // Both other notes link here; the context line shows links as their labels.
    await waitFor(() => expect(within(backlinks).getByRole('button', { name: 'Osmosis' })).toBeTruthy());
    expect(within(backlinks).getByText('Water moves. Back to Week 3.')).toBeTruthy();
    // The tree opened the folders above the open note: none for a root note; open the unit folder by hand.
    const tree = screen.getByRole('tree', { name: 'Folders' });
    fireEvent.click(within(tree).getByRole('button', { name: /ABCD1234/ }));
    fireEvent.click(within(tree).getByRole('button', { name: /Lectures/ }));
    fireEvent.click(within(tree).getByRole('button', { name: /Week 03/ }));
    fireEvent.click(within(tree).getByRole('button', { name: 'Week 3 lecture' }));
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Week 3 lecture' })).toBeTruthy());
    expect((button('Rename') as HTMLButtonElement).disabled).toBe(true);
    expect(button('Delete').getAttribute('title')).toBe("Tessel finds this note by where it sits in its unit, so it can't be renamed or deleted from Brain.");
  });

  it('a note in the address opens once and leaves the address; the tab comes from it too', async () => {
    mount('/brain?note=Osmosis.md');
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Osmosis' })).toBeTruthy());
    await waitFor(() => expect(screen.getByTestId('search').textContent).toBe(''));
    fireEvent.click(screen.getByRole('tab', { name: 'Graph' }));
    expect(screen.getByTestId('search').textContent).toBe('?tab=graph');
  });

  it('renames a note whose heading is its name, carrying the heading along', async () => {
    mount('/brain?note=Week%203.md');
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Week 3' })).toBeTruthy());
    fireEvent.click(button('Rename'));
    const form = screen.getByRole('form', { name: 'New name' });
    await waitFor(() => expect(within(form).getByText('2 notes link to this one by name. Those links stop working until you update them.')).toBeTruthy());
    fireEvent.change(within(form).getByRole('textbox'), { target: { value: 'Week: three' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Rename' }));
    expect(within(form).getByRole('alert').textContent).toBe('A note name can\'t hold / \\ : * ? " < > or |.');
    fireEvent.change(within(form).getByRole('textbox'), { target: { value: 'Osmosis' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Rename' }));
    await waitFor(() => expect(within(form).getByRole('alert').textContent).toBe('A note with that name is already in this folder.'));
    fireEvent.change(within(form).getByRole('textbox'), { target: { value: 'Week three' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Rename' }));
    await waitFor(() => expect(toast()).toBe('Renamed to Week three'));
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Week three' })).toBeTruthy());
    expect(env.files.text(`${ROOT}/Week three.md`)).toContain('# Week three\n');
    expect(env.files.nodes.has(`${ROOT}/Week 3.md`)).toBe(false);
  });

  it('warns that a heading other than the file name stays', async () => {
    env.files.put(`${ROOT}/cells.md`, '# Cells and tissues\n', T(5));
    mount('/brain?note=cells.md');
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Cells and tissues' })).toBeTruthy());
    fireEvent.click(button('Rename'));
    expect(screen.getByText("This note's title, Cells and tissues, is written inside it and stays as it is. Only the file name changes.")).toBeTruthy();
  });

  it('deletes after asking, then opens the most recent other note', async () => {
    mount('/brain?note=Osmosis.md');
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Osmosis' })).toBeTruthy());
    fireEvent.click(button('Delete'));
    const ask = screen.getByRole('alertdialog', { name: 'Delete Osmosis?' });
    expect(within(ask).getByText("The file Osmosis.md is removed from your notes folder. 1 note links to it and will show a link that goes nowhere. This can't be undone.")).toBeTruthy();
    fireEvent.click(within(ask).getByRole('button', { name: 'Keep it' }));
    expect(env.files.nodes.has(`${ROOT}/Osmosis.md`)).toBe(true);
    fireEvent.click(button('Delete'));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete note' }));
    await waitFor(() => expect(toast()).toBe('Deleted Osmosis'));
    expect(env.files.nodes.has(`${ROOT}/Osmosis.md`)).toBe(false);
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Week 3 lecture' })).toBeTruthy());
  });

  it('creates a note at the root and refuses a second of that name', async () => {
    mount();
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Index' })).toBeTruthy());
    fireEvent.click(button('New note'));
    const form = screen.getByRole('form', { name: 'Note name' });
    expect(within(form).getByPlaceholderText('Reading list for week 9')).toBeTruthy();
    fireEvent.change(within(form).getByRole('textbox'), { target: { value: 'Reading list.md' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Create note' }));
    await waitFor(() => expect(toast()).toBe('Created Reading list'));
    expect(env.files.text(`${ROOT}/Reading list.md`)).toBe('# Reading list\n\n');
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Reading list' })).toBeTruthy());
    fireEvent.click(button('New note'));
    const again = screen.getByRole('form', { name: 'Note name' });
    fireEvent.change(within(again).getByRole('textbox'), { target: { value: 'Reading list' } });
    fireEvent.click(within(again).getByRole('button', { name: 'Create note' }));
    await waitFor(() => expect(within(again).getByRole('alert').textContent).toBe('A note with that name is already in this folder.'));
  });

  it('searches from two characters and says when nothing matches', async () => {
    mount();
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Index' })).toBeTruthy());
    const field = screen.getByRole('searchbox', { name: 'Search notes' });
    fireEvent.change(field, { target: { value: 'w' } });
    expect(screen.getByRole('list', { name: 'Recently edited' })).toBeTruthy();
    fireEvent.change(field, { target: { value: 'water' } });
    const results = await screen.findByRole('list', { name: 'Search results' });
    fireEvent.click(within(results).getByRole('button', { name: /Osmosis/ }));
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Osmosis' })).toBeTruthy());
    fireEvent.change(field, { target: { value: 'zebrafish' } });
    await waitFor(() => expect(screen.getByText('Nothing in your notes matches that search.')).toBeTruthy());
  });

  it('while incognito nothing can be changed', async () => {
    setIncognito(true);
    localStorage.setItem('tessel-incognito-default', 'true');
    mount('/brain?note=Osmosis.md');
    await waitFor(() => expect(within(reader()).getByRole('heading', { name: 'Osmosis' })).toBeTruthy());
    await waitFor(() => expect((button('Rename') as HTMLButtonElement).disabled).toBe(true));
    expect(within(noteCard()).getByText("Incognito is on, so notes can't be changed.")).toBeTruthy();
    expect((button('New note') as HTMLButtonElement).disabled).toBe(true);
  });

  it('without a notes folder every card says so', async () => {
    vault = null;
    mount();
    await waitFor(() => expect(screen.getByText('Choose your notes folder in Settings to read your notes here.')).toBeTruthy());
    expect(screen.getByText('Choose your notes folder in Settings to browse your notes here.')).toBeTruthy();
    expect(screen.getByText('Choose your notes folder in Settings to see how your notes link to each other.')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Open settings' }).length).toBeGreaterThan(0);
    fireEvent.click(screen.getByRole('tab', { name: 'Graph' }));
    expect(screen.getByText('Choose your notes folder in Settings to see your notes as a graph.')).toBeTruthy();
  });
});
