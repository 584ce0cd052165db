import { Guard, guardComponent } from '@/ui/Guard';
import type { FeatureDescriptor } from './registry';

/** Every route's page in a Guard of its own; Today cards guarded too. */
export function guardRegistry(features: readonly FeatureDescriptor[]): FeatureDescriptor[] {
  return features.map((feature) => ({
    ...feature,
    routes: feature.routes.map((route) => ({
      path: route.path,
      element: (
        <Guard key={`page:${feature.id}:${route.path}`} label={feature.label} className="w-full">
          {route.element}
        </Guard>
      ),
    })),
    todayCard: feature.todayCard
      ? { order: feature.todayCard.order, component: guardComponent(feature.todayCard.component, feature.label) }
      : undefined,
  }));
}
