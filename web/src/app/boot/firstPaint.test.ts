import { reportFirstPaint, type PaintedMoments } from './firstPaint';

describe('the workspace-painted report', () => {
  afterEach(() => vi.useRealTimers());

  it('waits for the root to have content, then reports once, after a painted frame', async () => {
    const root = document.createElement('div');
    const sent: PaintedMoments[] = [];
    reportFirstPaint(root, (m) => sent.push(m));
    await new Promise((r) => setTimeout(r, 60));
    expect(sent).toEqual([]);
    const before = performance.timeOrigin + performance.now();
    root.append(document.createElement('main'));
    await vi.waitFor(() => expect(sent).toHaveLength(1));
    expect(sent[0].frame).toBeGreaterThanOrEqual(before);
    // The window's first contentful paint never comes after the frame.
    expect(sent[0].fcp).toBeLessThanOrEqual(sent[0].frame);
    await new Promise((r) => setTimeout(r, 60));
    expect(sent).toHaveLength(1);
  });

  it('reports anyway when the root never fills, so the other windows still start', () => {
    vi.useFakeTimers();
    const sent: PaintedMoments[] = [];
    reportFirstPaint(document.createElement('div'), (m) => sent.push(m));
    vi.advanceTimersByTime(2999);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toHaveLength(1);
    vi.advanceTimersByTime(10_000);
    expect(sent).toHaveLength(1);
  });
});
