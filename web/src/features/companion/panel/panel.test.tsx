import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '@/platform/shell/core';
import { POLICY_KEY, resetPolicyCache } from '@/domain/ai/policy/aiPolicy';
import { DEFAULT_CHAT, DEFAULT_DESK, type ChatMirror, type DeskMirror } from '@/domain/companion/bridge';
import { ASKING_OFF_DROP, INITIAL_PANEL, isUrgent, panelReducer, shownPanel, type PanelAction, type PanelState } from './state';
import { CompanionPanel } from './CompanionPanel';

// ---------------------------------------------------------------- the state alone

const held = (n: number) => ({ token: `t${n}`, name: `f${n}.pdf` });
const pending = { ...DEFAULT_CHAT, pending: { orb: 'working' as const, label: 'Thinking' } };

describe('panel state', () => {
  const cases: Array<[string, Partial<PanelState>, PanelAction, Partial<PanelState>]> = [
    ['send clears said, held and text, and shows the chat', { said: { text: 'x' }, held: [held(1)], text: 'hi' }, { type: 'sent' }, { said: null, held: [], text: '', choice: 'chat' }],
    ['a fifth held file pushes out the oldest', { held: [1, 2, 3, 4].map(held) }, { type: 'hold', held: held(5) }, { held: [2, 3, 4, 5].map(held) }],
    ['a held file with the same token is replaced at the end', { held: [held(1), held(2)] }, { type: 'hold', held: { token: 't1', name: 'new' } }, { held: [held(2), { token: 't1', name: 'new' }] }],
    ['unhold drops only that file', { held: [held(1), held(2)] }, { type: 'unhold', token: 't1' }, { held: [held(2)] }],
    ['a sent capture clears the picture and the text', { capture: 'AAA', text: 'hm' }, { type: 'capture-sent' }, { capture: null, text: '', choice: 'chat' }],
    ['pasting starts clean', { said: { text: 'old' } }, { type: 'paste-start' }, { said: null, pasting: true }],
    ['a kept link shows the references', { pasting: true }, { type: 'paste-done' }, { pasting: false, view: 'refs', choice: 'refs' }],
    ['a failed paste says why, as an alert', { pasting: true }, { type: 'paste-failed', text: 'No link on the clipboard' }, { pasting: false, said: { text: 'No link on the clipboard', bad: true } }],
    ['toggling from the chat shows the references', {}, { type: 'toggle-refs' }, { view: 'refs', choice: 'refs' }],
    ['toggling from the references goes back', { view: 'refs', choice: 'refs' }, { type: 'toggle-refs' }, { view: 'chat', choice: 'chat' }],
    ['a question handed back fills an empty box', { text: '  ' }, { type: 'back', text: 'why?', capture: null }, { text: 'why?', capture: null }],
    ['a question handed back goes above what was typed since', { text: 'and also' }, { type: 'back', text: 'why?', capture: 'AAA' }, { text: 'why?\nand also', capture: 'AAA' }],
    ['files handed back are held again after those dropped since', { held: [held(3)] }, { type: 'back', text: 'why?', capture: null, files: [held(1), held(2)] }, { text: 'why?', held: [3, 1, 2].map(held) }],
    ['files handed back keep the last four held', { held: [3, 4, 5].map(held) }, { type: 'back', text: '', capture: null, files: [held(1), held(2)] }, { held: [4, 5, 1, 2].map(held) }],
    ['a picture handed back waits only when none is waiting', { capture: 'NEW' }, { type: 'back', text: '', capture: 'OLD' }, { capture: 'NEW' }],
    ['noting clears the text and the said line', { text: 'line', said: { text: 'x' } }, { type: 'noted' }, { text: '', said: null }],
  ];
  it.each(cases)('%s', (_name, from, action, expected) => {
    expect(panelReducer({ ...INITIAL_PANEL, ...from }, action)).toMatchObject(expected);
  });

  it('shows the chat on the board while a request runs, unless the student chose', () => {
    expect(shownPanel({ choice: null, chat: DEFAULT_CHAT })).toBe('due');
    expect(shownPanel({ choice: null, chat: pending })).toBe('chat');
    expect(shownPanel({ choice: 'due', chat: pending })).toBe('due');
  });

  it.each([
    [47, true],
    [49, false],
    [-3, true],
  ])('a due item %i hours away is urgent: %s', (hours, urgent) => {
    const now = new Date(2026, 2, 10, 9);
    expect(isUrgent(new Date(now.getTime() + hours * 3_600_000).toISOString(), now)).toBe(urgent);
  });
});

// ---------------------------------------------------------------- the page in a desktop window

interface Call {
  name: string;
  args: Record<string, unknown> | undefined;
}
let calls: Call[] = [];
let answers: Record<string, unknown> = {};

function desktop(): void {
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: vi.fn(async (raw: string) => {
          const m = JSON.parse(raw) as { name: string; args?: string };
          calls.push({ name: m.name, args: m.args ? JSON.parse(m.args) : undefined });
          if (m.name in answers) {
            const a = answers[m.name];
            return JSON.stringify(a instanceof Error ? { err: a.message } : { ok: a });
          }
          return JSON.stringify({ ok: null });
        }),
      },
    },
  };
}

const emitted = (event: string) => calls.filter((c) => c.name === 'plugin:event|emit' && c.args?.event === event).map((c) => c.args?.payload);
const commands = (name: string) => calls.filter((c) => c.name === name);
const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const send = (event: string, payload: unknown) => act(() => window.__tessel!.receive({ kind: 'event', event, payload }));

const liveChat: ChatMirror = { ...DEFAULT_CHAT, live: true };
const ref = (id: string, unit: string | null, title = `Page ${id}`) => ({ id, url: `https://example.org/${id}`, title, site: 'example.org', author: 'A', published: '2024', at: 0, unit, session: null, note: '' });

describe('the companion panel', () => {
  let host: HTMLDivElement;
  let root: Root;

  beforeEach(async () => {
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => new Proxy({}, { get: () => () => undefined }) as unknown as CanvasRenderingContext2D);
    calls = [];
    answers = { pim_notch_status: { home: 'orb', placement: 'orb', notch: false, offer: false, docked: false }, pim_screen_status: true };
    localStorage.clear();
    resetPolicyCache();
    desktop();
    host = document.createElement('div');
    document.body.append(host);
    root = createRoot(host);
    await act(async () => root.render(<CompanionPanel />));
    await flush();
  });
  afterEach(() => {
    act(() => root.unmount());
    host.remove();
    delete window.webkit;
    document.documentElement.removeAttribute('data-theme');
    vi.restoreAllMocks();
  });

  it('asks the workspace for its state once it listens, and shows the next-up item', async () => {
    expect(emitted('pim://ask-next-up')).toHaveLength(1);
    send('pim://next-up', { name: 'Ada', loading: false, next: { kind: 'assessment', title: 'Essay', unit: 'COMP1010', where: null, at: new Date(Date.now() + 86_400_000).toISOString(), overdue: false, to: '/deadlines?id=a1' }, today: [], due: [] });
    expect(host.textContent).toContain('Essay');
    act(() => (host.querySelector('[data-next-up]') as HTMLButtonElement).click());
    await flush();
    expect(emitted('pim://intent')).toEqual([{ kind: 'open', to: '/deadlines?id=a1' }]);
    expect(commands('pim_show_main')).toHaveLength(1);
  });

  it('sends a question on Return, deep on Control-Return, with the held files', async () => {
    send('pim://chat', liveChat);
    send('pim://dropped', { token: 'tok', name: 'notes.pdf' });
    const box = host.querySelector('textarea[aria-label="Ask Pim"]') as HTMLTextAreaElement;
    expect(host.textContent).toContain('notes.pdf');
    const type = (text: string) => act(() => {
      const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!;
      setter.call(box, text);
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    type('  what is this  ');
    act(() => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    type('and why');
    act(() => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', ctrlKey: true, bubbles: true })));
    await flush();
    expect(emitted('pim://question')).toEqual([
      { text: 'what is this', deep: false, files: [{ token: 'tok', name: 'notes.pdf' }] },
      { text: 'and why', deep: true },
    ]);
  });

  it('forgets a file dropped while AI is off for the unit, and notes instead of asking', async () => {
    localStorage.setItem(POLICY_KEY, JSON.stringify({ noAi: false, unitsOff: ['COMP1010'], rules: [] }));
    resetPolicyCache();
    send('pim://chat', liveChat);
    send('pim://desk', { ...DEFAULT_DESK, unit: 'COMP1010', units: ['COMP1010'] } satisfies DeskMirror);
    send('pim://dropped', { token: 'tok', name: 'a.pdf' });
    await flush();
    expect(commands('pim_notch_drop_forget').map((c) => c.args)).toEqual([{ token: 'tok' }]);
    expect(host.textContent).toContain(ASKING_OFF_DROP);
    const box = host.querySelector('textarea[aria-label="Note for Pim"]') as HTMLTextAreaElement;
    expect(box).not.toBeNull();
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(box, 'A line');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', metaKey: true, bubbles: true })));
    await flush();
    expect(emitted('pim://question')).toEqual([]);
    expect(emitted('pim://intent')).toEqual([{ kind: 'capture', text: 'A line' }]);
  });

  it('forgets every held file once asking stops being allowed', async () => {
    send('pim://chat', liveChat);
    send('pim://dropped', { token: 'a', name: 'a.pdf' });
    send('pim://dropped', { token: 'b', name: 'b.pdf' });
    send('pim://chat', { ...liveChat, live: false });
    await flush();
    expect(commands('pim_notch_drop_forget').map((c) => c.args)).toEqual([{ token: 'a' }, { token: 'b' }]);
  });

  it('Escape closes the popover, docked or floating, and docking forces the dark theme back', async () => {
    document.documentElement.setAttribute('data-theme', 'light');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    send('pim://dock', true);
    expect(host.querySelector('[data-docked=true]')).not.toBeNull();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    await flush();
    expect(commands('pim_popover_close')).toHaveLength(2);
    send('pim://dock', false);
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
  });

  it('sends one note for a reference when Return is pressed twice', async () => {
    send('pim://desk', { ...DEFAULT_DESK, unit: 'COMP1010', refs: [ref('r1', 'COMP1010')], units: ['COMP1010'] });
    act(() => (Array.from(host.querySelectorAll('button')).find((b) => b.textContent === 'References 1') as HTMLButtonElement).click());
    const field = host.querySelector('input[aria-label="Note about Page r1"]') as HTMLInputElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(field, 'Key source');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    for (let i = 0; i < 2; i += 1) act(() => void field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    act(() => field.blur());
    await flush();
    expect(emitted('pim://intent')).toEqual([{ kind: 'ref-note', id: 'r1', note: 'Key source' }]);
  });

  it('offers no references toggle when only another unit has references', async () => {
    send('pim://desk', { ...DEFAULT_DESK, unit: 'COMP1010', refs: [ref('r1', 'MATH1001')], units: ['COMP1010', 'MATH1001'] });
    expect(Array.from(host.querySelectorAll('button')).some((b) => b.textContent?.startsWith('References'))).toBe(false);
    send('pim://dock', true);
    expect(host.querySelector('[role=group][aria-label=Show]')?.textContent).not.toContain('References');
  });

  it('shows only the file tile, lit, for a drag over the ask half while asking is off', async () => {
    send('pim://dock', true);
    send('pim://drag', 'ask');
    const tiles = Array.from(host.querySelectorAll('[data-tile]'));
    expect(tiles.map((t) => [t.getAttribute('data-tile'), t.getAttribute('data-lit')])).toEqual([['file', 'true']]);
    send('pim://chat', liveChat);
    expect(Array.from(host.querySelectorAll('[data-tile]')).map((t) => [t.getAttribute('data-tile'), t.getAttribute('data-lit')])).toEqual([
      ['file', 'false'],
      ['ask', 'true'],
    ]);
  });

  it('sends a picked window with the stand-in question when the composer is empty', async () => {
    answers.pim_screen_capture = 'QUJD';
    send('pim://chat', liveChat);
    act(() => (Array.from(host.querySelectorAll('button')).find((b) => b.textContent === 'Explain my screen') as HTMLButtonElement).click());
    await flush();
    expect(host.querySelector('img[alt="The window you picked"]')).not.toBeNull();
    act(() => (Array.from(host.querySelectorAll('button')).find((b) => b.textContent === 'Send' && !b.closest('form')) as HTMLButtonElement).click());
    await flush();
    expect(emitted('pim://question')).toEqual([{ text: 'Explain what is in this window.', images: ['data:image/png;base64,QUJD'] }]);
  });

  it('puts a question the workspace did not send back in the box, and a picture back in view', async () => {
    answers.pim_screen_capture = 'QUJD';
    send('pim://chat', liveChat);
    const box = host.querySelector('textarea[aria-label="Ask Pim"]') as HTMLTextAreaElement;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(box, 'what is this?');
      box.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => void box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
    await flush();
    expect(box.value).toBe('');
    send('pim://question-back', { text: 'what is this?', deep: false, files: [{ token: 't9', name: 'notes.md' }, { token: 7, name: 'bad' }] });
    send('pim://said', { text: 'Not sent. Nothing left this computer.' });
    expect(box.value).toBe('what is this?');
    expect(host.textContent).toContain('Not sent.');
    // The file asked about is held again, as it was before sending.
    expect(Array.from(host.querySelectorAll('button[aria-label^="Remove "]')).map((b) => b.getAttribute('aria-label'))).toEqual(['Remove notes.md']);

    act(() => (Array.from(host.querySelectorAll('button')).find((b) => b.textContent === 'Explain my screen') as HTMLButtonElement).click());
    await flush();
    act(() => (Array.from(host.querySelectorAll('button')).find((b) => b.textContent === 'Send' && !b.closest('form')) as HTMLButtonElement).click());
    await flush();
    expect(host.querySelector('img[alt="The window you picked"]')).toBeNull();
    send('pim://question-back', { text: 'Explain what is in this window.', images: ['data:image/png;base64,QUJD'] });
    expect(host.querySelector('img[alt="The window you picked"]')).not.toBeNull();
    expect(box.value).toBe('');
  });
});
