import { describe, expect, it } from 'vitest';
import { platformText } from '@/platform/platformWords';
import { dropLabels, homeDescription, homeOfferCard, hoverOpens, normaliseHome, normaliseNoNotch, sneakOn } from './texts';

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
  // The persona's own wording, with the platform words read for this computer.
  it.each([
    ['notch', true, 'orb', 'Pim sits in the notch and takes no screen. Click it, swipe down on it, or press ⌘⇧O to open it.'],
    ['notch', false, 'pill', 'This Mac has no notch right now, so Pim is a small pill under the menu bar.'],
    ['notch', false, 'nothing', 'This Mac has no notch right now, so Pim is only in the menu bar.'],
    ['notch', false, 'orb', 'This Mac has no notch right now, so Pim is the floating orb.'],
    ['orb', false, 'pill', 'Pim floats over your windows. Drag it to any edge and it stays there.'],
    ['menubar', true, 'orb', 'Pim is only in the menu bar. Click its icon or press ⌘⇧O to open it.'],
  ] as const)('%s (notch %s, %s)', (home, notch, noNotch, original) => {
    const text = homeDescription(home, notch, noNotch);
    expect(text).toBe(platformText(original));
    expect(text).not.toMatch(/Mac\b|⌘/);
    // Shown through a caller that reads platform words again, it stays the same.
    expect(platformText(text)).toBe(text);
  });

  it('reads the shortcut and the computer for this platform', () => {
    expect(homeDescription('menubar', true, 'orb')).toBe('Pim is only in the menu bar. Click its icon or press Ctrl+Shift+O to open it.');
    expect(homeDescription('notch', false, 'orb')).toBe('This computer has no notch right now, so Pim is the floating orb.');
  });
});

describe('the offer and the drop labels', () => {
  it('offers the notch as an open proposal card', () => {
    expect(homeOfferCard()).toEqual({
      role: 'proposal',
      id: 'pim-home-offer',
      text: 'Move Pim to the notch',
      why: 'In the notch Pim takes no screen. Not now keeps the floating orb.',
      state: 'open',
      accept: 'Move Pim to the notch',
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
