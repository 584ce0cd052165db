// The workspace root: the fixed nesting of app-wide providers around the router.
import { useMemo } from 'react';
import { createHashRouter, RouterProvider, type RouteObject } from 'react-router';
import { AtmosphereProvider, ThemeProvider } from '@/ui/theme';
import { StudyDataProvider } from '@/domain/study';
// The provider's own module, not the folder's index: the index brings the conversation's engine.
import { LazyAssistantProvider } from '@/domain/assistant/conversation/LazyAssistantProvider';
import { CompanionHost } from '@/features/companion/lazyHost';
import { CatchAll, FEATURES, guardRegistry, RegistryProvider, type FeatureDescriptor } from '@/app/router';
import { ShellLayout } from '@/app/chrome/ShellLayout';
import { Guard } from '@/ui/Guard';
import { MotionFeatures } from '@/ui/lazyMotion';
import { lazyAfterFirstFrame } from '@/ui/lazyAfterFirstFrame';

// It draws nothing and works only after a sync, so its code waits for the first frame.
const DigestRefresher = lazyAfterFirstFrame(() => import('@/features/deadlines/DigestRefresher').then((m) => m.DigestRefresher));

/** Built once when the workspace module loads. */
export const GUARDED_REGISTRY: readonly FeatureDescriptor[] = guardRegistry(FEATURES);

export function buildRoutes(features: readonly FeatureDescriptor[]): RouteObject[] {
  const fullscreen = features.filter((f) => f.fullscreen).flatMap((f) => f.routes);
  const framed = features.filter((f) => !f.fullscreen).flatMap((f) => f.routes);
  return [
    ...fullscreen.map((r) => ({ path: r.path, element: r.element })),
    {
      element: <ShellLayout />,
      children: [...framed.map((r) => ({ path: r.path, element: r.element })), { path: '*', element: <CatchAll /> }],
    },
  ];
}

function WorkspaceRouter() {
  const router = useMemo(() => createHashRouter(buildRoutes(GUARDED_REGISTRY)), []);
  return <RouterProvider router={router} />;
}

export function WorkspaceRoot() {
  return (
    <ThemeProvider>
      <MotionFeatures>
      <AtmosphereProvider>
        <Guard label="Tessel" className="m-8">
          <StudyDataProvider>
            <LazyAssistantProvider>
              <CompanionHost />
              <DigestRefresher />
              <RegistryProvider value={GUARDED_REGISTRY}>
                <WorkspaceRouter />
              </RegistryProvider>
            </LazyAssistantProvider>
          </StudyDataProvider>
        </Guard>
      </AtmosphereProvider>
      </MotionFeatures>
    </ThemeProvider>
  );
}
