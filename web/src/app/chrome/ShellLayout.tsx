// The frame around every page but the fullscreen ones: sidebar, title bar,
// band, page area, and the overlays the features supply.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Outlet, useLocation } from 'react-router';
import { m } from '@/ui/lazyMotion';
import { pageWidth } from '@/platform/routes/routes';
import { AtmosphereBand, BandSwitchProvider, bandFor, OnBandProvider, useAtmosphere } from '@/ui/theme';
import { useStudyData } from '@/domain/study';
import { AssistantPanel } from '@/features/assistant/assistantPanel';
import { SendConfirmationDialog } from '@/parts/send-confirmation/SendConfirmationDialog';
import { Drawer, Rail, Sidebar, SidebarContent, SidebarFoot, useSidebar } from '@/app/sidebar';
import { cn, motionFor, ScrollMarker, useMediaQuery, useMotionAllowed, useScrollMarker, useWideWindow } from '@/ui';
import { AssistantOpenProvider, useAssistantOpen } from '@/domain/assistant/AssistantOpen';
import { FocusModeProvider, useFocusMode } from '@/ui/FocusMode';
import { TabsProvider, useLatestPath, useTabs } from './TabsProvider';
import { ASK_WIDE_PX, SEMESTER_WIDE_PX, TitleBar } from './TitleBar';
import { Toast } from './Toast';
import { useShellShortcuts } from './shortcuts';
import { useFullscreenTracking } from '@/platform/shell/fullscreen';
import { lazyAfterFirstFrame } from '@/ui/lazyAfterFirstFrame';

// What the first frame does not show: effects that draw nothing, and a palette
// and banner that start closed. Their code loads once that frame has painted.
const FindPalette = lazyAfterFirstFrame(() => import('./FindPalette').then((m) => m.FindPalette));
const UpdateBanner = lazyAfterFirstFrame(() => import('@/features/updates').then((m) => m.UpdateBanner));
const IncognitoDefault = lazyAfterFirstFrame(() => import('@/domain/assistant/incognitoDefault').then((m) => m.IncognitoDefault));
const ClassAutoStart = lazyAfterFirstFrame(() => import('@/features/units/ClassAutoStart').then((m) => m.ClassAutoStart));

export function ShellLayout() {
  return (
    <TabsProvider>
      <AssistantOpenProvider>
        <FocusModeProvider>
          <SidebarScope />
        </FocusModeProvider>
      </AssistantOpenProvider>
    </TabsProvider>
  );
}

function SidebarScope() {
  const { on } = useFocusMode();
  // Focus mode gets a sidebar of its own that starts collapsed and is never saved.
  return on ? (
    <Sidebar key="focus" fixedPinned={false}>
      <Frame focus />
    </Sidebar>
  ) : (
    <Sidebar key="shared">
      <Frame focus={false} />
    </Sidebar>
  );
}

const PANEL_WIDTH = 440;
const ATMOSPHERE_HUES = new Set(['crimson', 'navy', 'forest', 'dusk']);

// The title bar only asks whether the column is past each of its steps, so
// the width is kept as the largest step passed. The first guess comes from the
// window; when the first measure agrees, the frame paints without a second
// render and layout.
const WIDTH_STEPS = [ASK_WIDE_PX, SEMESTER_WIDE_PX];
const stepOf = (width: number) => WIDTH_STEPS.find((step) => width >= step) ?? 0;

function useColumnWidthStep(ref: React.RefObject<HTMLElement | null>): number {
  const [step, setStep] = useState(() => stepOf(typeof window === 'undefined' ? 0 : window.innerWidth));
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setStep(stepOf(el.getBoundingClientRect().width));
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => setStep(stepOf(entry.contentRect.width)));
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return step;
}

function Frame({ focus }: { focus: boolean }) {
  const location = useLocation();
  const path = location.pathname + location.search;
  const { tabs, open: openTab, select } = useTabs();
  const latestPath = useLatestPath();
  const assistant = useAssistantOpen();
  const { pinned } = useSidebar();
  const { atmosphere } = useAtmosphere();
  const { units, unitTone } = useStudyData();
  const allowed = useMotionAllowed();
  const wide = useWideWindow();
  const sm = useMediaQuery('(min-width: 48rem)', true);
  const [findOpen, setFindOpen] = useState(false);
  const [bandShown, setBandShown] = useState(true);
  const column = useRef<HTMLDivElement>(null);
  const railScroll = useRef<HTMLDivElement>(null);
  const askTitle = useRef<HTMLButtonElement>(null);
  const askSide = useRef<HTMLButtonElement>(null);
  const remembered = useRef<HTMLElement | null>(null);
  const columnWidth = useColumnWidthStep(column);

  useFullscreenTracking();

  const onPimPage = location.pathname === '/pim';
  const panelOpen = assistant.open && !onPimPage;

  // Whenever the path changes the window scrolls to the top.
  useEffect(() => {
    window.scrollTo?.(0, 0);
  }, [location.pathname]);

  const band = bandFor(location.pathname);
  let hue: string | null = null;
  if (band && !focus && atmosphere !== 'off' && bandShown) {
    const tone = band.kind === 'unit' && units.some((u) => u.code.toUpperCase() === band.code) ? unitTone(band.code) : undefined;
    hue = tone ?? atmosphere;
  }
  const bandHeight = location.pathname === '/today' ? 480 : 420;
  const [scrollMarker, scrolled] = useScrollMarker(null, 'top', 24);
  const [bandMarker, bandPassed] = useScrollMarker(null, 'top', 48);
  const barState = hue && !scrolled ? 'clear' : hue && !bandPassed ? 'over-band' : 'plain';

  const toggleFromButton = useCallback(
    (button: React.RefObject<HTMLButtonElement | null>) => () => {
      if (!assistant.open) remembered.current = button.current;
      assistant.toggle();
    },
    [assistant],
  );

  const anchor = useCallback(() => {
    const r = remembered.current;
    if (r && r.isConnected) return r;
    return askTitle.current ?? askSide.current;
  }, []);

  useShellShortcuts({
    find: () => setFindOpen((o) => !o),
    assistant: () => {
      if (!assistant.open) {
        const active = document.activeElement as HTMLElement | null;
        const inPanel = active?.closest('#agent-panel');
        remembered.current = active && active !== document.body && !inPanel ? active : null;
      }
      assistant.toggle();
    },
    newTab: () => openTab(latestPath()),
    tab: (n) => {
      const tab = tabs[n - 1];
      if (tab) select(tab.id);
    },
  });

  const width = pageWidth(path);
  const pushed = wide && !focus && panelOpen;
  const sidebarContent = (
    <SidebarContent
      path={path}
      pinButton={!focus}
      assistantOpen={panelOpen}
      onToggleAssistant={toggleFromButton(askSide)}
      assistantButtonRef={askSide}
      onFind={() => setFindOpen(true)}
      scrollArea={railScroll}
    />
  );

  return (
    // A page that bleeds to the edges (Pim's) is exactly the window's height:
    // its own parts scroll, so its message box never leaves the window.
    <div className={cn('flex', width === 'bleed' ? 'h-svh overflow-hidden' : 'min-h-svh', focus && 'focus-mode')} data-pinned={pinned && !focus ? '' : undefined}>
      {sm && (
        <Rail scrollRef={railScroll} foot={<SidebarFoot path={path} />}>
          {sidebarContent}
        </Rail>
      )}
      <m.div
        ref={column}
        className={cn('@container relative flex min-w-0 flex-1 flex-col', width === 'bleed' && 'min-h-0')}
        style={hue ? ({ '--band-hue': ATMOSPHERE_HUES.has(hue) ? `var(--atmo-${hue})` : `var(--u-${hue}-tint)` } as React.CSSProperties) : undefined}
        initial={false}
        animate={{ paddingRight: pushed ? PANEL_WIDTH : 0 }}
        transition={motionFor('move', allowed)}
      >
        {hue && (
          <AtmosphereBand hue={hue} className="pointer-events-none absolute inset-x-0 top-0 z-0" style={{ height: bandHeight }} />
        )}
        <TitleBar
          drawer={sm ? null : <Drawer content={<SidebarContentForDrawer {...{ path, panelOpen, toggle: toggleFromButton(askSide), onFind: () => setFindOpen(true) }} />} foot={<SidebarFoot path={path} />} />}
          assistantOpen={panelOpen}
          onToggleAssistant={toggleFromButton(askTitle)}
          askHidden={onPimPage}
          askRef={askTitle}
          state={barState}
          columnWidth={columnWidth}
        />
        <ScrollMarker markerRef={scrollMarker} />
        {/* Always there: its observer is set up once, and a marker that came and
            went with the band would leave it watching a removed element. */}
        <ScrollMarker markerRef={bandMarker} className="absolute left-0" style={{ top: bandHeight }} />
        <main
          className={cn(
            'relative z-[1] mx-auto flex w-full flex-1 flex-col',
            width === 'bleed' && 'min-h-0',
            width === 'bleed' ? '' : 'px-6 pb-20 pt-6 @5xl:px-9 @5xl:pt-7',
            width === 'reading' && !focus && 'max-w-[calc(968px+4.5rem)]',
          )}
        >
          <UpdateBanner className={width === 'bleed' ? 'mx-6 my-4' : 'mb-4'} />
          <OnBandProvider value={hue !== null}>
            <BandSwitchProvider value={setBandShown}>
              <Outlet />
            </BandSwitchProvider>
          </OnBandProvider>
        </main>
      </m.div>
      <AssistantPanel open={panelOpen} onClose={assistant.close} anchor={anchor} />
      <FindPalette open={findOpen} onClose={() => setFindOpen(false)} />
      <SendConfirmationDialog />
      <IncognitoDefault />
      <ClassAutoStart />
      <Toast />
    </div>
  );
}

function SidebarContentForDrawer({ path, panelOpen, toggle, onFind }: { path: string; panelOpen: boolean; toggle: () => void; onFind: () => void }): ReactNode {
  return <SidebarContent path={path} pinButton={false} assistantOpen={panelOpen} onToggleAssistant={toggle} onFind={onFind} />;
}
