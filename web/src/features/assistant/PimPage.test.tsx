import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setNotesEnv } from '@/domain/notes/env';
import { saveChat, setIncognito } from '@/domain/notes/memory';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { StudyDataProvider } from '@/domain/study';
import { AssistantProvider, useAssistant, type AssistantValue } from '@/domain/assistant/conversation';
import { createProject, listProjects } from '@/domain/ai/projects/projectStore';
import { resetPolicyCache, setNoAi, setRule } from '@/domain/ai/policy/aiPolicy';
import { attach } from '@/domain/assistant/attachments/attachments';
import { NO_SCOPE } from '@/domain/assistant/scope/scope';
import { setViewerEnv } from '@/domain/documents/open';
import { createWorkspace } from '@/domain/assignments/workspace';
import PimPage, { DocTab, HELD_GONE, ProjectPanel } from './PimPage';

let env: TestEnv;
let assistant: AssistantValue | null = null;

function Peek() {
  assistant = useAssistant();
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

function mount(at = '/pim') {
  return render(
    <MemoryRouter initialEntries={[at]}>
      <StudyDataProvider>
        <AssistantProvider>
          <Routes>
            <Route
              path="/pim"
              element={
                <>
                  <PimPage />
                  <Peek />
                </>
              }
            />
            <Route path="/today" element={<Peek />} />
          </Routes>
        </AssistantProvider>
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  localStorage.clear();
  resetPolicyCache();
  env = installTestEnv();
  env.files.dir(`${ROOT}/Chats`);
  env.files.dir(`${ROOT}/Memory`);
});
afterEach(() => {
  assistant = null;
  setIncognito(false);
  setNoAi(false);
  resetPolicyCache();
  setNotesEnv(null);
  setViewerEnv(null);
});

function inProviders(node: React.ReactNode) {
  return render(
    <MemoryRouter>
      <StudyDataProvider>
        <AssistantProvider>{node}</AssistantProvider>
      </StudyDataProvider>
    </MemoryRouter>,
  );
}

describe('project panel', () => {
  it('marks the files of a workspace whose assessment allows no AI, and nothing else', async () => {
    await createWorkspace('COMP1010', 'Essay one', { courseId: '11', id: '22' });
    await createWorkspace('COMP1010', 'Lab two', { courseId: '11', id: '23' });
    env.files.put(`${ROOT}/COMP1010/Assignments/Essay one/sources.md`, 'sources');
    env.files.put(`${ROOT}/COMP1010/Assignments/Lab two/results.md`, 'results');
    env.files.put(`${ROOT}/COMP1010/reading.md`, 'reading');
    setRule('11:22', 'not-allowed', 'student');
    const project = await createProject({ name: 'Comp', folder: { kind: 'unit', unit: 'COMP1010' } });
    inProviders(<ProjectPanel project={project} onOpenFile={() => {}} onClose={() => {}} onEdit={() => {}} />);
    const marked = () =>
      screen
        .getAllByRole('button')
        .filter((b) => b.textContent?.includes('Pim does not see this'))
        .map((b) => b.querySelector('span')?.textContent);
    await waitFor(() => expect(marked()).toContain('Assignments/Essay one/sources.md'));
    const rows = screen.getAllByRole('button').map((b) => b.querySelector('span')?.textContent ?? '');
    expect(rows).toEqual(expect.arrayContaining(['Assignments/Lab two/results.md', 'reading.md']));
    // every file of the blocked workspace, and only those
    expect(marked().sort()).toEqual(rows.filter((r) => r.startsWith('Assignments/Essay one/')).sort());
  });

  it('shows the drop overlay only while files are dragged over it, and edits from beside the instructions', async () => {
    const user = userEvent.setup();
    const project = await createProject({ name: 'Stats', folder: { kind: 'new' } });
    const edits: string[] = [];
    inProviders(<ProjectPanel project={project} onOpenFile={() => {}} onClose={() => {}} onEdit={() => edits.push(project.id)} />);
    const panel = screen.getByRole('region', { name: 'Stats' });
    fireEvent.dragOver(panel, { dataTransfer: { types: ['text/plain'], files: [] } });
    expect(screen.queryByText('Drop to add to the project')).toBeNull();
    fireEvent.dragOver(panel, { dataTransfer: { types: ['Files'], files: [] } });
    expect(screen.getByText('Drop to add to the project')).toBeInTheDocument();
    fireEvent.dragLeave(panel, { relatedTarget: document.body });
    expect(screen.queryByText('Drop to add to the project')).toBeNull();
    fireEvent.dragOver(panel, { dataTransfer: { types: ['Files'], files: [] } });
    fireEvent.drop(panel, { dataTransfer: { types: ['Files'], files: [] } });
    expect(screen.queryByText('Drop to add to the project')).toBeNull();
    await user.click(within(panel).getByRole('button', { name: 'Edit' }));
    expect(edits).toEqual([project.id]);
  });

  it('opens the project dialog from the Edit beside the instructions', async () => {
    const user = userEvent.setup();
    await createProject({ name: 'Stats', folder: { kind: 'new' } });
    mount();
    const rail = screen.getByRole('navigation', { name: 'Chats and projects' });
    await user.click(await within(rail).findByRole('button', { name: 'Stats' }));
    await waitFor(() => expect(assistant!.project?.name).toBe('Stats'));
    await user.click(screen.getByRole('button', { name: 'Files' }));
    const panel = await screen.findByRole('region', { name: 'Stats' });
    await user.click(within(panel).getByRole('button', { name: 'Edit' }));
    expect(screen.getByRole('dialog', { name: 'Edit project' })).toBeInTheDocument();
  });
});

describe('document tab', () => {
  it('says it is opening until the file is read, then shows it', async () => {
    let release: ((bytes: Uint8Array) => void) | null = null;
    setViewerEnv({ isDesktop: () => true, notesRoot: async () => '/home/s/Tessel/', readFile: () => new Promise((r) => (release = r)) });
    render(<DocTab doc={{ path: 'COMP1010/notes.txt', name: 'notes.txt' }} />);
    expect(screen.getByText('Opening notes.txt…')).toBeInTheDocument();
    await waitFor(() => expect(release).not.toBeNull());
    expect(screen.getByText('Opening notes.txt…')).toBeInTheDocument();
    await act(async () => release!(new TextEncoder().encode('Entropy rises.')));
    expect(await screen.findByText(/Entropy rises\./)).toBeInTheDocument();
    expect(screen.queryByText('Opening notes.txt…')).toBeNull();
  });

  it('shows a file held only for its chat while it is held, and says when it is gone', async () => {
    const made = await attach({ name: 'held.txt', bytes: new TextEncoder().encode('Held words.') }, { count: 0, incognito: true, scope: NO_SCOPE, chatId: 'c1' });
    expect(made.vaultPath).toBeNull();
    const { unmount } = render(<DocTab doc={{ path: '', name: 'held.txt', held: made.id }} />);
    expect(await screen.findByText(/Held words\./)).toBeInTheDocument();
    unmount();
    render(<DocTab doc={{ path: '', name: 'held.txt', held: 'gone-id' }} />);
    expect(screen.getByText(HELD_GONE)).toBeInTheDocument();
  });
});

describe('Pim page', () => {
  it('makes a project from the dialog and enters it', async () => {
    const user = userEvent.setup();
    mount();
    const rail = screen.getByRole('navigation', { name: 'Chats and projects' });
    expect(await within(rail).findByText('A project keeps chats, files and instructions together in one folder.')).toBeInTheDocument();
    await user.click(within(rail).getByRole('button', { name: 'New project' }));
    const dialog = screen.getByRole('dialog', { name: 'New project' });
    await user.click(within(dialog).getByRole('button', { name: 'Make project' }));
    expect(within(dialog).getByText('Give the project a name.')).toBeInTheDocument();
    await user.type(within(dialog).getByRole('textbox', { name: 'Name' }), 'Essay work');
    expect(dialog).toHaveTextContent('Made at Pim/Projects/Essay work');
    await user.click(within(dialog).getByRole('button', { name: 'Make project' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect((await listProjects()).map((p) => p.folder)).toEqual(['Pim/Projects/Essay work']);
    expect(env.files.tree(`${ROOT}/Pim/Projects`)).toEqual(['Essay work/', 'Essay work/Knowledge/']);
    // entered: the composer asks about the project, the rail lists it, the side panel shows it
    await waitFor(() => expect(screen.getByRole('textbox', { name: 'Message Pim' })).toHaveAttribute('placeholder', 'Ask Pim about Essay work'));
    expect(within(rail).getByRole('button', { name: 'Edit Essay work' })).toBeInTheDocument();
    expect(screen.getByRole('region', { name: 'Chats in this project' })).toHaveTextContent('Chats you start here are kept with the project.');
    const side = await screen.findByRole('complementary', { name: 'Side panel' });
    expect(side).toHaveTextContent('No files yet');
  });

  it('enters a project named in the address once the list holds it, and cleans the address', async () => {
    mount('/pim?project=p-later-0001');
    await waitFor(() => expect(assistant).not.toBeNull());
    expect(screen.getByTestId('where')).toHaveTextContent('/pim?project=p-later-0001');
    const made = await createProject({ name: 'Later', folder: { kind: 'new' } });
    // the list written by hand under the id the address names
    const text = env.files.text(`${ROOT}/Pim/projects.json`) ?? '';
    env.files.put(`${ROOT}/Pim/projects.json`, text.replace(made.id, 'p-later-0001'));
    await act(() => assistant!.refreshProjects());
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent(/^\/pim$/));
    expect(assistant!.project?.id).toBe('p-later-0001');
    expect(screen.getByRole('textbox', { name: 'Message Pim' })).toHaveAttribute('placeholder', 'Ask Pim about Later');
  });

  it('edits and removes a project, leaving it when it was open', async () => {
    const user = userEvent.setup();
    await createProject({ name: 'Stats', folder: { kind: 'new' } });
    mount();
    const rail = screen.getByRole('navigation', { name: 'Chats and projects' });
    await user.click(await within(rail).findByRole('button', { name: 'Stats' }));
    await waitFor(() => expect(assistant!.project?.name).toBe('Stats'));
    await user.click(within(rail).getByRole('button', { name: 'Edit Stats' }));
    const dialog = screen.getByRole('dialog', { name: 'Edit project' });
    expect(dialog).toHaveTextContent("A folder of its own: Pim/Projects/Stats. A project's folder does not move.");
    await user.click(within(dialog).getByRole('button', { name: 'Remove project' }));
    await user.click(within(within(dialog).getByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await waitFor(() => expect(assistant!.project).toBeNull());
    expect(await listProjects()).toEqual([]);
    expect(env.files.tree(`${ROOT}/Pim/Projects`)).toContain('Stats/');
  });

  it('reopens a saved chat from the list, and deleting the open chat starts a new one', async () => {
    const user = userEvent.setup();
    const turns = [
      { role: 'user' as const, text: 'What is entropy?' },
      { role: 'assistant' as const, text: 'A measure of disorder.' },
    ];
    await saveChat({ id: '2025-03-01-entropy', title: 'Entropy', units: [], created: '2025-03-01T00:00:00Z', updated: '2025-03-01T00:00:00Z', turns, project: null, projectFolder: null, pinned: false, named: true });
    mount();
    const rail = screen.getByRole('navigation', { name: 'Chats and projects' });
    await user.click(await within(rail).findByRole('button', { name: 'Entropy' }));
    expect(await screen.findByText('A measure of disorder.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Entropy' })).toBeInTheDocument();
    act(() => assistant!.setIncognito(true));
    expect(within(rail).getByRole('button', { name: 'Delete Entropy' })).toBeDisabled();
    act(() => assistant!.setIncognito(false));
    await user.click(within(rail).getByRole('button', { name: 'Delete Entropy' }));
    await user.click(within(within(rail).getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(assistant!.chat).toEqual([]));
    expect(assistant!.conversationId).not.toBe('2025-03-01-entropy');
    expect(await within(rail).findByText('Your chats appear here once you ask Pim something.')).toBeInTheDocument();
  });

  it('picks an assignment folder as the scope once the picker has read them', async () => {
    const user = userEvent.setup();
    const made = await createWorkspace('COMP1010', 'Essay one');
    mount();
    const picker = await screen.findByRole('combobox', { name: 'Ask about' });
    expect(within(picker).queryByRole('group', { name: 'Assignment folders' })).toBeNull();
    act(() => picker.focus());
    const group = await within(picker).findByRole('group', { name: 'Assignment folders' });
    await user.selectOptions(picker, within(group).getByRole('option'));
    await waitFor(() => expect(assistant!.scope).toMatchObject({ kind: 'project', unit: 'COMP1010', dir: made.id }));
    expect(screen.getByRole('textbox', { name: 'Message Pim' })).toHaveAttribute('placeholder', 'Ask about COMP1010');
  });

  it('hides and shows the rail and remembers it', async () => {
    const user = userEvent.setup();
    mount();
    await user.click(screen.getByRole('button', { name: 'Hide chats and projects' }));
    expect(localStorage.getItem('tessel-pim-rail')).toBe('closed');
    await user.click(screen.getByRole('button', { name: 'Show chats and projects' }));
    expect(localStorage.getItem('tessel-pim-rail')).toBe('open');
  });

  it('counts the no-AI assessments under the empty chat, and follows a rule set while it is shown', async () => {
    setRule('11:22', 'not-allowed', 'student');
    setRule('11:23', 'allowed', 'student');
    mount();
    expect(await screen.findByText(/1 no-AI assessment respected/)).toBeInTheDocument();
    act(() => void setRule('11:24', 'not-allowed', 'outline'));
    expect(await screen.findByText(/2 no-AI assessments respected/)).toBeInTheDocument();
  });

  it('goes to Today under No-AI mode', async () => {
    setNoAi(true);
    mount();
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/today'));
  });
});
