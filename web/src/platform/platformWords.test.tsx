import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { platformText } from './platformWords';
import { AskPimButton } from '@/features/assistant/assistantPanel';

describe('platform words', () => {
  it.each([
    ['Open this Mac’s settings', 'Open this computer’s settings'],
    ['Works on any Mac', 'Works on any computer'],
    ['Mac only', 'Computer only'],
    ['Done. Mac apps differ', 'Done. Computer apps differ'],
    ['Show in Finder', 'Show in Files'],
    ['Open in Finder', 'Open in the file manager'],
    ['Ask the Finder first', 'Ask the file manager first'],
    ['The Finder is busy', 'The file manager is busy'],
    ['Finder is busy', 'The file manager is busy'],
    ['Open System Settings to allow it', 'Open Settings to allow it'],
    ['⌘K', 'Ctrl+K'],
    ['⌘⌥I', 'Ctrl+Alt+I'],
    ['⌥-click a link', 'Alt-click a link'],
    ['Hold ⌘ and click', 'Hold Ctrl and click'],
    ['⌘+J', 'Ctrl+J'],
    // Whole words only; nothing else changes.
    ['MacBook, iMac, Machine, Macintosh, Finders', 'MacBook, iMac, Machine, Macintosh, Finders'],
    ['Keys live in your macOS Keychain.', 'Keys live in your keyring.'],
    ['They sit in the Keychain', 'They sit in the keyring'],
    ['macOS will ask for the microphone', 'The system will ask for the microphone'],
    ['Made for macOS', 'Made for the system'],
    ['mac and macOSX', 'mac and macOSX'],
    ['as Quick Look shows it', 'as the previewer shows it'],
    ["Quick Look's preview", "The previewer's preview"],
    ['QuickLook and Quick Looks', 'QuickLook and Quick Looks'],
    ['press ⌘⇧O to open it', 'press Ctrl+Shift+O to open it'],
    ['⇧⌘O', 'Shift+Ctrl+O'],
    ['⇧-click to pick a range', 'Shift-click to pick a range'],
    ['⌘↵', 'Ctrl+Enter'],
    ['Press ↵ to send', 'Press Enter to send'],
    ['', ''],
    ['Café → notes', 'Café → notes'],
    ['The menu bar and the notch', 'The tray and the pill'],
    ['Menu bar. Notch.', 'Tray. Pill.'],
    ['the menu-bar item', 'the tray item'],
    ['notched, notches, menu barrel', 'notched, notches, menu barrel'],
  ])('%s', (original, here) => {
    expect(platformText(original)).toBe(here);
  });

  it('makes every replacement in a long text', () => {
    const original = '⌘K Mac Finder. '.repeat(20_000);
    expect(platformText(original)).toBe('Ctrl+K computer the file manager. '.repeat(20_000));
  });
});

// Each text the front end shows that names the platform, beside its original
// wording and what a student here reads.
describe('platform words in use', () => {
  it.each([
    ['Search units, files and notes (⌘K)', 'Search units, files and notes (Ctrl+K)'],
    ['⌘K', 'Ctrl+K'],
    ['⌘J', 'Ctrl+J'],
    ['Ask Pim (⌘J)', 'Ask Pim (Ctrl+J)'],
    ['Pim is only in the menu bar. Click its icon or press ⌘⇧O to open it.', 'Pim is only in the tray. Click its icon or press Ctrl+Shift+O to open it.'],
    ['Menu bar only', 'Tray only'],
    ['Notch', 'Pill'],
    ['Move Pim to the notch', 'Move Pim to the pill'],
    ['Pim is in the notch now.', 'Pim is in the pill now.'],
    ['The preview saved inside the file, as Quick Look shows it.', 'The preview saved inside the file, as the previewer shows it.'],
    ["Quick Look's preview, rendered on this Mac as the Finder shows it.", "The previewer's preview, rendered on this computer as the file manager shows it."],
    [
      'Drop or paste anything here and it is copied into files/. Files you save into this folder from Word or the Finder appear on their own. Nothing here is ever deleted or overwritten.',
      'Drop or paste anything here and it is copied into files/. Files you save into this folder from Word or the file manager appear on their own. Nothing here is ever deleted or overwritten.',
    ],
    ['Show in Finder', 'Show in Files'],
    [
      'Nothing was installed and the app on your Mac is untouched. Do not install it by hand. Report it, because either the update server or the file it points at is wrong.',
      'Nothing was installed and the app on your computer is untouched. Do not install it by hand. Report it, because either the update server or the file it points at is wrong.',
    ],
    ["Your Canvas token and Anthropic key sit in the macOS Keychain and are read only by the native layer, never by the app's web view.", "Your Canvas token and Anthropic key sit in the keyring and are read only by the native layer, never by the app's web view."],
    ['macOS will ask next.', 'The system will ask next.'],
    ['Send ⌘↵', 'Send Ctrl+Enter'],
  ])('%s', (original, here) => {
    expect(platformText(original)).toBe(here);
  });

  it('the title-bar button names the Ctrl key', () => {
    render(<AskPimButton open={false} onToggle={() => {}} />);
    expect(screen.getByRole('button', { name: 'Ask Pim' }).getAttribute('title')).toBe('Ask Pim (Ctrl+J)');
  });
});
