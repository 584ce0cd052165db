// What a feature offers the workspace (routes, badges, glances, Today cards)
// and the context through which pages read the registry's list. It names no
// feature, so a page can read the list without importing the registry.
import { createContext, useContext, type ComponentType, type ReactNode } from 'react';
import type { LucideIcon } from 'lucide-react';

export interface Glance {
  order: number;
  label: string;
  value: ReactNode;
  sub?: ReactNode;
  to: string;
}

export interface FeatureRoute {
  path: string;
  element: ReactNode;
}

export interface FeatureDescriptor {
  id: string;
  label: string;
  icon?: LucideIcon;
  group: 'plan' | 'study' | 'account';
  order: number;
  hidden?: boolean;
  fullscreen?: boolean;
  path: string;
  activeFor?: string[];
  routes: FeatureRoute[];
  useBadge?: () => number | undefined;
  useGlance?: () => Glance[];
  useTodos?: () => Array<{ order: number; [field: string]: unknown }>;
  todayCard?: { order: number; component: ComponentType };
}

const RegistryContext = createContext<readonly FeatureDescriptor[]>([]);
export const RegistryProvider = RegistryContext.Provider;
export const useRegistry = () => useContext(RegistryContext);
