import '@testing-library/jest-dom/vitest';
import { vi } from 'vitest';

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
