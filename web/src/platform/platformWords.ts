// Words that name the platform. Texts are written once, in their original
// wording, and pass through platformText() before a student reads them, so
// nobody on Linux is told about a Mac, the Finder or the Command key they do
// not have. This table is the only one in the front end; the native half keeps
// its twin in src/words.

interface Word {
  mac: string;
  here: string;
  /** A modifier symbol: joined to the key after it with "+" ("⌘K" reads "Ctrl+K"). */
  key?: boolean;
  /** The key's name in `aria-keyshortcuts` on this platform. */
  aria?: string;
}

/** Longer phrases come before the words they contain: the first entry that matches wins. */
const TABLE: readonly Word[] = [
  { mac: 'Show in Finder', here: 'Show in Files' },
  { mac: 'System Settings', here: 'Settings' },
  { mac: 'the Finder', here: 'the file manager' },
  { mac: 'The Finder', here: 'The file manager' },
  { mac: 'Finder', here: 'the file manager' },
  { mac: 'macOS Keychain', here: 'keyring' },
  { mac: 'Keychain', here: 'keyring' },
  { mac: 'macOS', here: 'the system' },
  { mac: 'this Mac', here: 'this computer' },
  { mac: 'This Mac', here: 'This computer' },
  { mac: 'Mac', here: 'computer' },
  { mac: 'Quick Look', here: 'the previewer' },
  // Pim's homes: the notch panel hangs from the top of a Linux screen as a
  // pill, and the menu-bar item sits in the tray.
  { mac: 'menu bar', here: 'tray' },
  { mac: 'menu-bar', here: 'tray' },
  { mac: 'Menu-bar', here: 'Tray' },
  { mac: 'Menu bar', here: 'Tray' },
  { mac: 'notch', here: 'pill' },
  { mac: 'Notch', here: 'Pill' },
  { mac: '⌘', here: 'Ctrl', key: true, aria: 'Control' },
  { mac: '⌥', here: 'Alt', key: true, aria: 'Alt' },
  { mac: '⇧', here: 'Shift', key: true, aria: 'Shift' },
  { mac: '↵', here: 'Enter', aria: 'Enter' },
];

const WORD_CHAR = /[A-Za-z0-9]/;
/** A key after a modifier: a letter or digit, or a symbol key (another modifier, an arrow). */
const KEY_CHAR = /[A-Za-z0-9\u0080-\uffff]/;

/**
 * The text with every platform word replaced by its Linux counterpart: "this
 * Mac" → "this computer", "Mac" → "computer", "Show in Finder" → "Show in
 * Files", "Finder" → "the file manager", "System Settings" → "Settings",
 * "macOS Keychain" and "Keychain" → "keyring", "macOS" → "the system",
 * "Quick Look" → "the previewer", "menu bar" → "tray", "notch" → "pill",
 * and the key symbols ⌘ → Ctrl, ⌥ → Alt,
 * ⇧ → Shift ("⌘⇧O" → "Ctrl+Shift+O"), ↵ → Enter. Whole words only
 * ("MacBook" and "iMac" stay); a replacement that opens a sentence starts
 * with a capital. Everything else stays as written.
 */
export function platformText(text: string): string {
  const out: string[] = [];
  // The last character written other than a space: where a sentence may begin.
  let last = '';
  let i = 0;
  while (i < text.length) {
    let hit: Word | undefined;
    for (const w of TABLE) {
      if (!text.startsWith(w.mac, i)) continue;
      if (!w.key) {
        const after = i + w.mac.length;
        if (i > 0 && WORD_CHAR.test(text[i - 1])) continue;
        if (after < text.length && WORD_CHAR.test(text[after])) continue;
      }
      hit = w;
      break;
    }
    if (!hit) {
      const c = text[i++];
      out.push(c);
      if (c !== ' ') last = c;
      continue;
    }
    const capital = last === '' || '.!?\n'.includes(last);
    out.push(capital ? hit.here[0].toUpperCase() + hit.here.slice(1) : hit.here);
    last = hit.here[hit.here.length - 1];
    i += hit.mac.length;
    if (hit.key && i < text.length && KEY_CHAR.test(text[i])) {
      out.push('+');
      last = '+';
    }
  }
  return out.join('');
}

/** Key names as `aria-keyshortcuts` spells them, for keys that hints show by another name. */
const ARIA_KEY: Record<string, string> = {
  esc: 'Escape',
  '⌫': 'Backspace',
  ...Object.fromEntries(TABLE.flatMap((w) => (w.aria && !w.key ? [[w.mac, w.aria]] : []))),
};
/** Modifier symbols, from the table. */
const ARIA_MODIFIER: ReadonlyArray<readonly [string, string]> = TABLE.flatMap((w) => (w.aria && w.key ? [[w.mac, w.aria] as const] : []));

/**
 * A shortcut written as its Mac key hint ("⌘K", "⌥⌘J", "esc") in the form
 * `aria-keyshortcuts` takes on this platform ("Control+K", "Alt+Control+J",
 * "Escape"), so that what assistive technology announces matches the key cap.
 */
export function ariaKeys(hint: string): string {
  const parts: string[] = [];
  let rest = hint.trim();
  for (let hit = ARIA_MODIFIER.find(([mac]) => rest.startsWith(mac)); hit && rest.length > hit[0].length; hit = ARIA_MODIFIER.find(([mac]) => rest.startsWith(mac))) {
    parts.push(hit[1]);
    rest = rest.slice(hit[0].length);
  }
  if (rest === '') return parts.join('+');
  const alone = ARIA_MODIFIER.find(([mac]) => mac === rest);
  parts.push(alone ? alone[1] : ARIA_KEY[rest.toLowerCase()] ?? (rest.length === 1 ? rest.toUpperCase() : rest));
  return parts.join('+');
}
