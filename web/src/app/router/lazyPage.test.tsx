import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Guard } from '@/ui/Guard';
import { lazyPage } from './lazyPage';

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => consoleError.mockRestore());

describe('lazyPage', () => {
  it('loads the page once, on first show, and passes its inputs through', async () => {
    const load = vi.fn(async () => ({ title }: { title: string }) => <h1>{title}</h1>);
    const Page = lazyPage(load);
    expect(load).not.toHaveBeenCalled();
    const { unmount } = render(<Page title="Deadlines" />);
    expect(await screen.findByRole('heading', { name: 'Deadlines' })).toBeInTheDocument();
    unmount();
    render(<Page title="Again" />);
    expect(await screen.findByRole('heading', { name: 'Again' })).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("lets the page's Guard retry a chunk that failed to load", async () => {
    const load = vi
      .fn<() => Promise<() => React.JSX.Element>>()
      .mockRejectedValueOnce(new Error('Failed to fetch dynamically imported module'))
      .mockResolvedValue(() => <h1>Calendar</h1>);
    const Page = lazyPage(load);
    render(
      <Guard label="Calendar">
        <Page />
      </Guard>,
    );
    expect(await screen.findByText(/Failed to fetch dynamically imported module/)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('heading', { name: 'Calendar' })).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
