import '@testing-library/jest-dom/vitest';
import { configure } from '@testing-library/react';
import { vi } from 'vitest';

// findBy and waitFor wait for a condition; their default of one second made
// them wait on time instead, and a busy machine failed tests that were right.
// The test's own limit still ends one whose condition never comes.
configure({ asyncUtilTimeout: 15_000 });
// vi.waitFor has the same one-second default, and no setting for it.
const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: 15_000, ...options })) as typeof vi.waitFor;

// Components render on their own in tests, without the workspace root that
// loads the animation engine later: give them the whole library at once, so
// enter and exit animations run as they do in the app.
vi.mock('@/ui/lazyMotion', async () => {
  const real = await import('motion/react');
  return {
    m: real.motion,
    MotionFeatures: ({ children }: { children: unknown }) => children,
    animateValue: async (...args: Parameters<typeof real.animate>) => {
      await real.animate(...args);
    },
  };
});
