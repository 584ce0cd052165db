// One address for every route of the feature registry, so that checks which
// must visit every page (the end-to-end accessibility audit) follow the
// registry as pages are added instead of a list kept by hand.
import type { FeatureDescriptor } from './registry';

export interface RouteAddress {
  feature: string;
  route: string;
  path: string;
  fullscreen: boolean;
}

/** Values for route parameters; any other parameter reads "sample". */
const SAMPLE: Record<string, string> = { code: 'ABCD1234', week: '1', id: '1' };

function fits(pattern: string, path: string): boolean {
  const want = pattern.split('/');
  const have = path.split('?')[0].split('/');
  return want.length === have.length && want.every((segment, i) => segment.startsWith(':') ? have[i] !== '' : segment === have[i]);
}

export function routeAddresses(features: readonly FeatureDescriptor[]): RouteAddress[] {
  return features.flatMap((feature) =>
    feature.routes.map((route) => {
      // A feature's own path is the most natural filling of its route.
      const path = fits(route.path, feature.path)
        ? feature.path
        : route.path
            .split('/')
            .map((segment) => (segment.startsWith(':') ? SAMPLE[segment.slice(1).replace(/\?$/, '')] ?? 'sample' : segment))
            .join('/');
      return { feature: feature.id, route: route.path, path, fullscreen: feature.fullscreen === true };
    }),
  );
}
