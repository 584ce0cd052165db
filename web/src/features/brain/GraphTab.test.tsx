import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { GraphTab, type GraphState } from './GraphTab';
import { buildGraph, type GraphInput } from './graphModel';

beforeAll(() => {
  // jsdom draws nothing; the layout and captions are what is checked here.
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});

function graph(state: Partial<GraphState>, retry = () => undefined) {
  return { data: null, error: null, loading: false, ...state, retry };
}

describe('graph tab', () => {
  it('captions the graph, lists clusters past ten as more, and settles', async () => {
    const notes = Array.from({ length: 12 }, (_, i) => ({ path: `f${i}/a.md`, title: `A${i}` }));
    const input: GraphInput = { notes: [...notes, { path: 'hub.md', title: 'Hub' }], edges: [['f0/a.md', ['hub.md']]] };
    const data = buildGraph(input, [], 12);
    const onOpen = vi.fn();
    render(<GraphTab graph={graph({ data })} hasFolder openPath={null} onOpen={onOpen} />);
    const caption = screen.getByTestId('graph-caption');
    expect(caption.textContent).toBe('12 notes, 1 link, 2 connected. Click a note to open it, drag to move it, scroll to zoom. 1 least linked notes are not shown. Settling…');
    await waitFor(() => expect(caption.textContent).not.toContain('Settling'));
    expect(screen.getByRole('img').getAttribute('aria-label')).toBe('Note graph: 12 notes, 1 link, 12 clusters');
    expect(within(screen.getByLabelText('Clusters')).getByText('2 more')).toBeTruthy();
    const most = screen.getByRole('heading', { name: 'Most linked' }).closest('div.flex.flex-col') as HTMLElement;
    expect(within(most).getByText('12 clusters')).toBeTruthy();
    fireEvent.click(within(most).getByRole('button', { name: /Hub/ }));
    expect(onOpen).toHaveBeenCalledWith('hub.md');
  });

  it('says why there is no graph', () => {
    const retry = vi.fn();
    const { rerender } = render(<GraphTab graph={graph({ error: 'No notes folder yet. Choose one in Settings' }, retry)} hasFolder openPath={null} onOpen={() => undefined} />);
    expect(screen.getByText('The graph could not be built')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(retry).toHaveBeenCalled();
    rerender(<GraphTab graph={graph({ data: buildGraph({ notes: [], edges: [] }, []) })} hasFolder openPath={null} onOpen={() => undefined} />);
    expect(screen.getByText('Add a wikilink between two of your notes and they show up here.')).toBeTruthy();
    expect(screen.getByText('Your most linked notes appear here once your notes link to each other.')).toBeTruthy();
    rerender(<GraphTab graph={graph({})} hasFolder={false} openPath={null} onOpen={() => undefined} />);
    expect(screen.getByText('Choose your notes folder in Settings to see which notes you link to most.')).toBeTruthy();
  });
});
