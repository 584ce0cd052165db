import { describe, expect, it } from 'vitest';
import { matchPath } from 'react-router';
import { FEATURES, type FeatureDescriptor } from './registry';
import { routeAddresses } from './routeAddresses';

describe('route addresses', () => {
  it('gives every registered route one address that the route itself matches', () => {
    const addresses = routeAddresses(FEATURES);
    expect(addresses).toHaveLength(FEATURES.flatMap((f) => f.routes).length);
    for (const a of addresses) {
      expect(a.path, a.route).not.toContain(':');
      expect(matchPath(a.route, a.path), `${a.route} ← ${a.path}`).not.toBeNull();
    }
  });

  it.each([
    // A feature whose path fits its route keeps it; other parameters take samples.
    [{ path: '/settings/connections', routes: ['/settings/:section'] }, ['/settings/connections']],
    [{ path: '/units', routes: ['/units', '/units/:code/weeks/:week', '/units/:code/assessments/:id'] }, ['/units', '/units/ABCD1234/weeks/1', '/units/ABCD1234/assessments/1']],
    [{ path: '/x', routes: ['/x/:thing'] }, ['/x/sample']],
    [{ path: '/marks', routes: [] }, []],
  ])('fills %j', (shape, paths) => {
    const feature = { id: 'f', label: 'F', group: 'plan', order: 1, path: shape.path, routes: shape.routes.map((path) => ({ path, element: null })) } as FeatureDescriptor;
    expect(routeAddresses([feature]).map((a) => a.path)).toEqual(paths);
  });
});
