// While the window is fullscreen the title-bar height is 0: the document
// element carries data-fullscreen and the style sheet does the rest.
import { useEffect } from 'react';
import { isDesktop } from '@/platform/shell/core';
import { currentWindow } from '@/platform/shell/window';

async function isFullscreenNow(): Promise<boolean> {
  if (!isDesktop()) return false;
  if (window.innerWidth < window.screen.width || window.innerHeight < window.screen.height - 48) return false;
  try {
    return await currentWindow.isFullscreen();
  } catch {
    return false;
  }
}

export function useFullscreenTracking(): void {
  useEffect(() => {
    let frame = 0;
    let live = true;
    const check = () => {
      frame = 0;
      void isFullscreenNow().then((full) => {
        if (!live) return;
        if (full) document.documentElement.setAttribute('data-fullscreen', '');
        else document.documentElement.removeAttribute('data-fullscreen');
      });
    };
    const onResize = () => {
      if (!frame) frame = requestAnimationFrame(check);
    };
    check();
    window.addEventListener('resize', onResize);
    return () => {
      live = false;
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener('resize', onResize);
    };
  }, []);
}
