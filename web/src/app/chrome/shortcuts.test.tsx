import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shortcutAllowed, useShellShortcuts, type ShortcutActions } from './shortcuts';

const CONFIRM = '<div role="dialog" aria-modal="true"><h2>Send this to Anthropic?</h2><button>Send</button></div>';
const FIND = '<div role="dialog" aria-modal="true"><input role="combobox"><div id="find-results" role="listbox"></div></div>';
const SHEET = '<div role="dialog"><h2>Pim</h2></div>';

function fixture(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  return root;
}

describe('which shortcut may act', () => {
  it.each([
    ['nothing open: every key', '', ['k', 'j', 't', '3'], [true, true, true, true]],
    ['a side sheet that is not modal: every key', SHEET, ['k', 'j'], [true, true]],
    ['a confirmation open: none, Find included', CONFIRM, ['k', 'j', 't', '1'], [false, false, false, false]],
    ['Find open alone: only its own key, to close it', FIND, ['k', 'j', 't', '1'], [true, false, false, false]],
    ['a confirmation over Find: none', FIND + CONFIRM, ['k', 'j'], [false, false]],
  ])('%s', (_name, html, keys, expected) => {
    const root = fixture(html);
    expect(keys.map((k) => shortcutAllowed(k, root))).toEqual(expected);
  });
});

function Shortcuts({ actions }: { actions: ShortcutActions }) {
  useShellShortcuts(actions);
  return null;
}

describe('the shell shortcuts', () => {
  let host: HTMLDivElement;
  let root: Root;
  let actions: { [K in keyof ShortcutActions]: ReturnType<typeof vi.fn> };

  beforeEach(() => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    actions = { find: vi.fn(), assistant: vi.fn(), newTab: vi.fn(), tab: vi.fn() };
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    act(() => root.render(<Shortcuts actions={actions as unknown as ShortcutActions} />));
  });
  afterEach(() => {
    act(() => root.unmount());
    document.body.innerHTML = '';
  });

  const press = (key: string) => {
    const e = new KeyboardEvent('keydown', { key, ctrlKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(e);
    return e;
  };

  it('opens Find and the rest with no dialog open, and nothing while a modal dialog waits', () => {
    press('k');
    press('J');
    press('2');
    expect([actions.find.mock.calls.length, actions.assistant.mock.calls.length, actions.tab.mock.calls]).toEqual([1, 1, [[2]]]);
    const dialog = fixture(CONFIRM);
    document.body.append(dialog);
    const e = press('k');
    press('j');
    press('t');
    expect([actions.find.mock.calls.length, actions.assistant.mock.calls.length, actions.newTab.mock.calls.length]).toEqual([1, 1, 0]);
    // Swallowed all the same, so the key does nothing else underneath.
    expect(e.defaultPrevented).toBe(true);
    dialog.remove();
    press('k');
    expect(actions.find).toHaveBeenCalledTimes(2);
  });
});
