import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setNotesEnv } from '@/notes/env';
import { saveChat, setIncognito } from '@/notes/memory';
import { installTestEnv, ROOT, type TestEnv } from '@/notes/testing';
import { StudyDataProvider } from '@/study';
import { AssistantProvider, useAssistant, type AssistantValue } from '@/assistant/conversation';
import { createProject, listProjects } from '@/assistant/projects/projectStore';
import { resetPolicyCache, setNoAi } from '@/assistant/policy/aiPolicy';
import { createWorkspace } from '@/assignments/workspace';
import PimPage from './PimPage';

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

  it('goes to Today under No-AI mode', async () => {
    setNoAi(true);
    mount();
    await waitFor(() => expect(screen.getByTestId('where')).toHaveTextContent('/today'));
  });
});
