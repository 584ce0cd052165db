// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { markBlurSupport, NO_BLUR_ATTRIBUTE, viewComposites } from './rendering';
import { BACKDROP_BLUR_ATTRIBUTE, useFlat } from '@/ui/motion';

function Probe() {
  return <span data-testid="flat">{String(useFlat())}</span>;
}

afterEach(() => {
  delete window.__tesselRendering;
  document.documentElement.removeAttribute(NO_BLUR_ATTRIBUTE);
  vi.unstubAllGlobals();
});

describe('surfaces where the view cannot blur', () => {
  // jsdom's style engine, like WebKit's, accepts a backdrop blur whether or not it can be drawn.
  const acceptsBlur = () => vi.stubGlobal('CSS', { supports: () => true });

  it('takes only an explicit "no compositing" from the shell as a view that cannot blur', () => {
    expect(viewComposites(window)).toBe(true);
    for (const [facts, composites] of [
      [{ compositing: false }, false],
      [{ compositing: true }, true],
      [{}, true],
      [{ compositing: 'false' }, true],
    ] as const) {
      window.__tesselRendering = facts;
      expect(viewComposites(window)).toBe(composites);
    }
  });

  it('is flat when the shell says the view does not composite, though the style engine accepts a blur', () => {
    acceptsBlur();
    window.__tesselRendering = { compositing: true };
    markBlurSupport();
    const composited = render(<Probe />);
    expect(composited.getByTestId('flat').textContent).toBe('false');
    composited.unmount();

    window.__tesselRendering = { compositing: false };
    markBlurSupport();
    expect(document.documentElement.getAttribute(BACKDROP_BLUR_ATTRIBUTE)).toBe('off');
    const flat = render(<Probe />);
    expect(flat.getByTestId('flat').textContent).toBe('true');
  });

  it('follows the root attribute while the page runs', async () => {
    acceptsBlur();
    const view = render(<Probe />);
    expect(view.getByTestId('flat').textContent).toBe('false');
    await act(async () => {
      document.documentElement.setAttribute(BACKDROP_BLUR_ATTRIBUTE, 'off');
      await Promise.resolve();
    });
    expect(view.getByTestId('flat').textContent).toBe('true');
  });
});
