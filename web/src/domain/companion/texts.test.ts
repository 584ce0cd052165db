import { describe, expect, it } from 'vitest';
import { platformText } from '@/platform/platformWords';
import { HOME_LABELS, PEEK_NOTE, SNEAK_NOTE, dropLabels, homeDescription, homeOfferCard, hoverOpens, normaliseHome, normaliseNoNotch, sneakOn } from './texts';

describe('the persona settings as read', () => {
  it.each([
    ['notch', 'notch', 'orb', true, false],
    ['orb', 'orb', 'orb', true, false],
    ['menubar', 'menubar', 'orb', true, false],
    ['Menubar', 'auto', 'orb', true, false],
    ['auto', 'auto', 'orb', true, false],
    [undefined, 'auto', 'orb', true, true],
    ['pill', 'auto', 'pill', true, false],
    ['nothing', 'auto', 'nothing', true, false],
    ['click', 'auto', 'orb', false, false],
    ['off', 'auto', 'orb', true, false],
    ['on', 'auto', 'orb', true, true],
  ])('%s: home %s, no notch %s, hover %s, sneak %s', (value, home, noNotch, hover, sneak) => {
    expect(normaliseHome(value)).toBe(home);
    expect(normaliseNoNotch(value)).toBe(noNotch);
    expect(hoverOpens(value)).toBe(hover);
    expect(sneakOn(value)).toBe(sneak);
  });
});

describe('home descriptions', () => {
  // What a Linux desktop shows: no screen has a notch, so the notch's home is
  // the pill at the top of the screen, and the menu-bar item is in the tray.
  const PILL = 'Pim is a small pill at the top of the screen. Click it, scroll down on it, or press Ctrl+Shift+O to open it.';
  const ORB = 'Pim floats over your windows. Drag it to any edge and it stays there.';
  const TRAY = 'Pim is only in the tray. Click its icon or press Ctrl+Shift+O to open it.';
  it.each([
    ['notch', true, 'orb', PILL],
    ['notch', false, 'pill', PILL],
    ['notch', false, 'nothing', TRAY],
    ['notch', false, 'orb', ORB],
    ['orb', false, 'pill', ORB],
    ['menubar', true, 'orb', TRAY],
  ] as const)('%s (notch %s, %s)', (home, notch, noNotch, here) => {
    const text = homeDescription(home, notch, noNotch);
    expect(text).toBe(here);
    // Shown through a caller that reads platform words again, it stays the same.
    expect(platformText(text)).toBe(text);
  });

  it('names the homes as the desktop shows them', () => {
    expect(HOME_LABELS).toEqual({ notch: 'Pill', orb: 'Floating orb', menubar: 'Tray only' });
    expect(PEEK_NOTE).toBe('Rest the pointer on the pill and it peeks. It only ever opens fully on a click, a scroll down, or the keyboard shortcut.');
    expect(SNEAK_NOTE).toBe('One line drops from the pill for four seconds when Pim has something to tell you. It never shows a mark.');
  });
});

describe('the offer and the drop labels', () => {
  it('offers the notch as an open proposal card', () => {
    expect(homeOfferCard()).toEqual({
      role: 'proposal',
      id: 'pim-home-offer',
      text: 'Move Pim to the pill',
      why: 'The pill sits at the top of the screen, clear of your windows. Not now keeps the floating orb.',
      state: 'open',
      accept: 'Move Pim to the pill',
    });
  });

  it.each([
    ['COMP1010', true, { file: 'File to COMP1010', ask: 'Ask Pim about it' }],
    ['COMP1010', false, { file: 'File to COMP1010', ask: null }],
    [null, true, { file: 'File to your notes', ask: 'Ask Pim about it' }],
    ['', false, { file: 'File to your notes', ask: null }],
  ] as const)('unit %s, asking %s', (unit, ask, want) => {
    expect(dropLabels(unit, ask)).toEqual(want);
  });

  it('offers asking unless told otherwise', () => {
    expect(dropLabels('COMP1010').ask).toBe('Ask Pim about it');
  });
});
