// Boot: chooses the surface from the page's own address and loads only that
// surface's code. The persona windows never load the workspace module.
// The entry holds no component toolkit: each surface brings its own rendering
// root, so the first native request goes out before the toolkit has parsed
// and the surface's chunks load while it does.
import { surfaceOf } from './surface';
import { markBoot, reportFirstPaint } from './firstPaint';
import { warmFrameFonts } from './fonts';
import { prefetchThemeChoices } from '@/ui/theme/themeStore';
import { exposeFeaturesWhenDriven } from './driven';
// The bridge's receiver must exist before any native event arrives.
import '@/platform/shell/core';
// Link clicks for the desktop's browser and the window's drag regions.
import '@/platform/shell/links';
import { markBlurSupport } from '@/platform/shell/rendering';
import { holdStartupWork } from '@/ui/firstFrame';

async function boot(): Promise<void> {
  // Before any surface draws: a view that cannot blur shows solid materials from its first frame.
  markBlurSupport();
  const surface = surfaceOf(window.location.search);
  const element = document.getElementById('root');
  if (!element) return;
  if (surface === 'orb' || surface === 'popover') {
    const [persona] = await Promise.all([import('@/features/companion/mount'), import('@/ui/styles/app.css')]);
    persona.mount(surface, element);
    return;
  }
  // The theme file is the workspace's first question to the native half: ask
  // it while the workspace module loads, so the answer is there when the
  // theme provider mounts.
  prefetchThemeChoices();
  const driven = exposeFeaturesWhenDriven();
  warmFrameFonts();
  markBoot('entry');
  await driven;
  const [workspace] = await Promise.all([import('../workspace/mount'), import('@/ui/styles/app.css')]);
  markBoot('loaded');
  // What the first frame does not show starts once it has painted.
  holdStartupWork();
  workspace.mount(element);
  reportFirstPaint(element);
}

void boot();
