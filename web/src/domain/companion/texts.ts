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
  notch: 'Notch',
  orb: 'Floating orb',
  menubar: 'Menu bar only',
};

export const NO_NOTCH_LABELS: Readonly<Record<NoNotch, string>> = {
  nothing: 'Nothing',
  pill: 'Pill',
  orb: 'Orb',
};

// Written as the persona says them on a Mac; read through the platform words.
const NO_NOTCH_NOTES: Readonly<Record<NoNotch, string>> = {
  pill: platformText('This Mac has no notch right now, so Pim is a small pill under the menu bar.'),
  nothing: platformText('This Mac has no notch right now, so Pim is only in the menu bar.'),
  orb: platformText('This Mac has no notch right now, so Pim is the floating orb.'),
};

/** The line under the home choice, for the home in use and the screen's notch. */
export function homeDescription(home: Home, hasNotch: boolean, noNotch: NoNotch): string {
  let text: string;
  if (home === 'orb') text = 'Pim floats over your windows. Drag it to any edge and it stays there.';
  else if (home === 'menubar') text = platformText('Pim is only in the menu bar. Click its icon or press ⌘⇧O to open it.');
  else if (hasNotch) text = platformText('Pim sits in the notch and takes no screen. Click it, swipe down on it, or press ⌘⇧O to open it.');
  else text = NO_NOTCH_NOTES[normaliseNoNotch(noNotch)];
  return text;
}

export const HOME_OFFER_ID = 'pim-home-offer';

/** The one-time offer to move the persona from the floating orb into the notch, as a chat card. */
export function homeOfferCard(): Extract<MirroredMessage, { role: 'proposal' }> {
  return {
    role: 'proposal',
    id: HOME_OFFER_ID,
    text: 'Move Pim to the notch',
    why: 'In the notch Pim takes no screen. Not now keeps the floating orb.',
    state: 'open',
    accept: 'Move Pim to the notch',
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
