// The persona's fixed texts and the readers of its settings, shared by the
// workspace's companion host, the popover and the persona section of Settings.
import { platformText } from '@/platform/platformWords';
import type { Home, MirroredMessage } from './bridge';

export type HomeChoice = Home | 'auto';
export type NoNotch = 'pill' | 'nothing' | 'orb';

/** "notch", "orb" and "menubar" as stored; anything else leaves the choice to the app. */
export function normaliseHome(value: unknown): HomeChoice {
  return value === 'notch' || value === 'orb' || value === 'menubar' ? value : 'auto';
}

/** What stands in for the notch on a screen without one; the orb unless said otherwise. */
export function normaliseNoNotch(value: unknown): NoNotch {
  return value === 'pill' || value === 'nothing' ? value : 'orb';
}

/** Whether resting the pointer on the notch peeks: only "click" turns it off. */
export function hoverOpens(value: unknown): boolean {
  return value !== 'click';
}

/** Sneak peeks are on unless the setting reads anything but "on" (absent counts as on). */
export function sneakOn(value: unknown): boolean {
  return (value ?? 'on') === 'on';
}

export const HOME_LABELS: Readonly<Record<Home, string>> = {
  notch: platformText('Notch'),
  orb: 'Floating orb',
  menubar: platformText('Menu bar only'),
};

export const NO_NOTCH_LABELS: Readonly<Record<NoNotch, string>> = {
  nothing: 'Nothing',
  pill: 'Pill',
  orb: 'Orb',
};

// What each home looks like on a Linux desktop. No Linux screen has a notch:
// the notch's home is the pill hanging from the top of the screen, opened by
// a click, a scroll down on it or the shortcut.
const ORB_NOTE = 'Pim floats over your windows. Drag it to any edge and it stays there.';
const TRAY_NOTE = platformText('Pim is only in the menu bar. Click its icon or press ⌘⇧O to open it.');
const PILL_NOTE = platformText('Pim is a small pill at the top of the screen. Click it, scroll down on it, or press ⌘⇧O to open it.');
// A desktop without a tray host (GNOME as it comes) never shows the tray
// item: there the orb stays, and the note says so.
export const NO_TRAY_NOTE = platformText('This desktop shows no tray right now, so Pim stays on the floating orb. Click it or press ⌘⇧O to open it.');
const NO_NOTCH_NOTES: Readonly<Record<NoNotch, string>> = { pill: PILL_NOTE, nothing: TRAY_NOTE, orb: ORB_NOTE };

/**
 * The line under the home choice, for the home in use, the screen's notch
 * and whether the desktop shows a tray (yes unless told otherwise).
 */
export function homeDescription(home: Home, hasNotch: boolean, noNotch: NoNotch, tray = true): string {
  if (home === 'orb') return ORB_NOTE;
  if (home === 'menubar') return tray ? TRAY_NOTE : NO_TRAY_NOTE;
  if (hasNotch) return PILL_NOTE;
  const note = NO_NOTCH_NOTES[normaliseNoNotch(noNotch)];
  return note === TRAY_NOTE && !tray ? NO_TRAY_NOTE : note;
}

/** Said under "Open on hover" and "Sneak peeks" while Pim lives in the pill. */
export const PEEK_NOTE = platformText('Rest the pointer on the notch and it peeks. It only ever opens fully on a click, a scroll down, or the keyboard shortcut.');
export const SNEAK_NOTE = platformText('One line drops from the notch for four seconds when Pim has something to tell you. It never shows a mark.');

export const HOME_OFFER_ID = 'pim-home-offer';

/** The one-time offer to move the persona from the floating orb into the notch, as a chat card. */
export function homeOfferCard(): Extract<MirroredMessage, { role: 'proposal' }> {
  return {
    role: 'proposal',
    id: HOME_OFFER_ID,
    text: platformText('Move Pim to the notch'),
    why: platformText('The notch sits at the top of the screen, clear of your windows. Not now keeps the floating orb.'),
    state: 'open',
    accept: platformText('Move Pim to the notch'),
  };
}

export interface DropLabels {
  file: string;
  ask: string | null;
}

/** The two halves a dragged file can land on: filing it, and asking about it when that is allowed. */
export function dropLabels(unit: string | null, ask = true): DropLabels {
  return { file: unit ? `File to ${unit}` : 'File to your notes', ask: ask ? 'Ask Pim about it' : null };
}
