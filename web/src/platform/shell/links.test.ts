import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';

type Sent = { name: string; args: Record<string, unknown> };
const sent: Sent[] = [];
let answer: (call: Sent) => unknown = () => ({ ok: null });

beforeAll(async () => {
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: vi.fn(async (raw: string) => {
          const message = JSON.parse(raw) as { name: string; args?: string };
          const call = { name: message.name, args: message.args ? JSON.parse(message.args) : {} };
          sent.push(call);
          return JSON.stringify(answer(call));
        }),
      },
    },
  };
  // Installs the page-wide handlers, as boot does.
  await import('./links');
  // Whatever nobody took over stops here instead of navigating the test page.
  window.addEventListener('click', (e) => e.preventDefault());
});

afterEach(() => {
  sent.length = 0;
  document.body.innerHTML = '';
  answer = () => ({ ok: null });
});

function link(href: string, target?: string): HTMLAnchorElement {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = 'link';
  document.body.appendChild(a);
  return a;
}

function click(el: Element, init: MouseEventInit = {}): MouseEvent {
  const event = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  el.dispatchEvent(event);
  return event;
}

const opened = () => sent.filter((s) => s.name === 'plugin:opener|open_url').map((s) => s.args.url);

describe('the link-click interceptor', () => {
  it('hands new-window links of the four schemes to the opener', () => {
    const cases: Array<[string, string | undefined, MouseEventInit, boolean]> = [
      ['https://canvas.harbourside.edu.au/courses/1', '_blank', {}, true],
      ['http://example.org/', '_blank', {}, true],
      ['mailto:tutor@harbourside.edu.au', '_blank', {}, true],
      ['tel:+61000', undefined, { ctrlKey: true }, true],
      ['https://example.org/a', undefined, { shiftKey: true }, true],
      // Plain clicks are left to the window's link policy.
      ['https://example.org/plain', undefined, {}, false],
      // Meta, Alt and other buttons are not taken over.
      ['https://example.org/meta', '_blank', { metaKey: true }, false],
      ['https://example.org/alt', '_blank', { altKey: true }, false],
      ['https://example.org/middle', '_blank', { button: 1 }, false],
      // Other schemes meet the new-window rule instead.
      ['ftp://example.org/file', '_blank', {}, false],
      ['javascript:void(0)', '_blank', {}, false],
      // WebKit would stop a file: link inside the page, unseen by the link
      // policy: every click on one goes to the opener, which refuses and logs it.
      ['file:///home/ada/Documents/Tessel/week%201.md', undefined, {}, true],
      ['file:///etc/passwd', '_blank', {}, true],
      ['FILE:///etc/hosts', undefined, { ctrlKey: true }, true],
      ['file:///etc/passwd', undefined, { metaKey: true }, false],
    ];
    for (const [href, target, init, taken] of cases) {
      sent.length = 0;
      const event = click(link(href, target), init);
      expect({ href, taken: opened().length === 1 }).toEqual({ href, taken });
      if (taken) expect(opened()[0]).toBe(new URL(href).href);
      // A taken click is never followed by the page.
      if (taken) expect(event.defaultPrevented).toBe(true);
    }
  });

  it('takes over a click on an element inside the link', () => {
    const a = link('https://canvas.harbourside.edu.au/', '_blank');
    const span = document.createElement('span');
    a.appendChild(span);
    click(span);
    expect(opened()).toEqual(['https://canvas.harbourside.edu.au/']);
  });

  it('leaves a click that a page handler consumed', () => {
    const a = link('https://canvas.harbourside.edu.au/', '_blank');
    a.addEventListener('click', (e) => e.preventDefault());
    click(a);
    expect(opened()).toEqual([]);
  });

  it('keeps quiet when the opener refuses the address', async () => {
    answer = () => ({ err: 'Tessel does not open https://example.org/ from here.' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const event = click(link('https://example.org/', '_blank'));
    expect(event.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(warn).toHaveBeenCalled());
    warn.mockRestore();
  });
});

describe('drag regions', () => {
  it('start dragging from the region but not from its controls', async () => {
    const { DRAG_REGION_ATTRIBUTE } = await import('./window');
    const bar = document.createElement('div');
    bar.setAttribute(DRAG_REGION_ATTRIBUTE, '');
    const title = document.createElement('span');
    const button = document.createElement('button');
    bar.append(title, button);
    document.body.appendChild(bar);
    const press = (el: Element, init: MouseEventInit = {}) =>
      el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, ...init }));

    press(title);
    press(bar);
    press(button);
    press(title, { button: 2 });
    press(document.body);
    expect(sent.filter((s) => s.name === 'plugin:window|start_dragging')).toHaveLength(2);
  });
});
