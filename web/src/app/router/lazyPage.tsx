// Pages load when their route is first shown, so the first bundle holds the
// frame and little else. The page's Guard catches a chunk that fails to load;
// its retry asks for the chunk again instead of replaying the failure.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';

export function lazyPage<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  const make = (): LazyExoticComponent<ComponentType<P>> =>
    lazy(() =>
      load().then(
        (component) => ({ default: component }),
        (error: unknown) => {
          current = make();
          throw error;
        },
      ),
    );
  let current = make();
  function LazyPage(props: P) {
    const Page = current;
    return (
      <Suspense fallback={null}>
        <Page {...props} />
      </Suspense>
    );
  }
  return LazyPage;
}
