// The fonts the workspace frame draws with. Asked for while the workspace
// module loads, their files are fetched and decoded by the time the frame is
// first laid out; otherwise that first layout waits on them.
// The variable faces hold every weight in one file; the mono face has a file per weight.
import { reportTo } from '@/platform/shell/report';

const FRAME_FONTS = [
  '400 1em "Geist Variable"',
  '400 1em "Source Serif 4 Variable"',
  '400 1em "IBM Plex Mono"',
  '500 1em "IBM Plex Mono"',
];

/** Starts loading the frame's fonts; a font that fails falls back as the style sheet says. */
export function warmFrameFonts(fonts: FontFaceSet | undefined = document.fonts): void {
  if (!fonts || typeof fonts.load !== 'function') return;
  for (const font of FRAME_FONTS) void fonts.load(font).catch(reportTo('loading a frame font'));
}
