// Page-wide handlers installed once at boot: link clicks that belong in the
// desktop's browser or mail program, and the window's drag regions.
import { isDesktop } from './core';
import { openUrl } from './opener';
import { installDragRegions } from './window';

const OPENED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);
// WebKit stops these inside the page before the window's link policy sees
// them, so nothing would record the refusal: any click on one goes to the
// opener, whose allow list refuses it and says so in the log.
const STOPPED_SCHEMES = new Set(['file:']);

/**
 * The address a click should hand to the opener, or null to leave the click
 * to the page and the window's link policy: an unconsumed primary-button
 * click without Meta or Alt, on a link with an address that opens in a new
 * window (target "_blank") or is clicked with Control or Shift, whose scheme
 * is http, https, mailto or tel; or any such click on a file: link.
 */
export function linkToOpen(event: MouseEvent): string | null {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return null;
  const target = event.target;
  if (!(target instanceof Element)) return null;
  const link = target.closest('a[href]');
  if (!(link instanceof HTMLAnchorElement)) return null;
  let url: URL;
  try {
    url = new URL(link.href);
  } catch {
    return null;
  }
  if (STOPPED_SCHEMES.has(url.protocol)) return url.href;
  const wantsNewWindow = link.target === '_blank' || event.ctrlKey || event.shiftKey;
  if (!wantsNewWindow) return null;
  return OPENED_SCHEMES.has(url.protocol) ? url.href : null;
}

let linksInstalled = false;

/**
 * Takes over such clicks in this page: the page does not follow the link and
 * the opener gets the address (it opens only what its allow list admits).
 * Runs after the page's own handlers, so a click they consumed is left alone.
 */
export function installLinkInterceptor(doc: Document = document): void {
  if (linksInstalled || !isDesktop()) return;
  linksInstalled = true;
  doc.addEventListener('click', (event) => {
    const url = linkToOpen(event);
    if (url === null) return;
    event.preventDefault();
    openUrl(url).catch((reason: unknown) => {
      console.warn('[Tessel] the link was not opened:', reason);
    });
  });
}

installLinkInterceptor();
installDragRegions();
