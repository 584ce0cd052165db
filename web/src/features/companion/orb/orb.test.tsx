import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { JITTER_PX, OrbPointer, OrbSurface, type OrbCommands } from './OrbSurface';

function recorder() {
  const calls: string[] = [];
  const commands: OrbCommands = {
    drag: (dx, dy) => void calls.push(`drag ${dx},${dy}`),
    drop: () => void calls.push('drop'),
    toggle: () => void calls.push('toggle'),
  };
  return { calls, commands };
}

describe('the orb under the pointer', () => {
  it.each<[string, Array<[number, number]>, string[]]>([
    ['a click with a 3-pixel jitter toggles and does not move', [[3, 0], [0, 3]], ['toggle']],
    ['a move of exactly the jitter limit drags, then drops', [[JITTER_PX, 0]], [`drag ${JITTER_PX},0`, 'drop']],
    ['a drag returning to its start still drops', [[10, 0], [0, 0]], ['drag 10,0', 'drag -10,0', 'drop']],
    ['after the first move every small step follows', [[5, 0], [6, 1]], ['drag 5,0', 'drag 1,1', 'drop']],
  ])('%s', (_name, moves, expected) => {
    const { calls, commands } = recorder();
    const p = new OrbPointer(commands);
    expect(p.down(0, 1, 0, 0)).toBe(true);
    for (const [x, y] of moves) p.move(x, y);
    p.up();
    expect(calls).toEqual(expected);
  });

  it.each([
    ['right button', 2, 2],
    ['middle button', 1, 4],
    ['primary with another button held', 0, 3],
  ])('a %s press does nothing', (_name, button, buttons) => {
    const { calls, commands } = recorder();
    const p = new OrbPointer(commands);
    expect(p.down(button, buttons, 0, 0)).toBe(false);
    p.move(50, 50);
    p.up();
    expect(calls).toEqual([]);
  });
});

describe('the orb page', () => {
  let host: HTMLDivElement;
  beforeEach(() => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => new Proxy({}, { get: () => () => undefined }) as unknown as CanvasRenderingContext2D);
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
    host = document.createElement('div');
    document.body.append(host);
  });
  afterEach(() => {
    host.remove();
    vi.restoreAllMocks();
  });

  it('breathes in the ring look before the workspace answers, and a click and the keyboard toggle', async () => {
    const { calls, commands } = recorder();
    const root = createRoot(host);
    await act(async () => root.render(<OrbSurface commands={commands} />));
    const surface = host.querySelector('[data-surface=orb]')!;
    expect(surface.getAttribute('data-look')).toBe('ring');
    expect(surface.getAttribute('data-state')).toBe('breathing');
    const button = host.querySelector('button[aria-label="Open Pim"]') as HTMLButtonElement;
    const fire = (type: string, init: MouseEventInit) => button.dispatchEvent(new MouseEvent(type, { bubbles: true, ...init }));
    act(() => {
      fire('pointerdown', { button: 0, buttons: 1, screenX: 100, screenY: 100 });
      fire('pointermove', { buttons: 1, screenX: 102, screenY: 101 });
      fire('pointerup', { button: 0, screenX: 102, screenY: 101 });
    });
    act(() => {
      fire('pointerdown', { button: 0, buttons: 1, screenX: 100, screenY: 100 });
      fire('pointermove', { buttons: 1, screenX: 130, screenY: 100 });
      fire('pointercancel', {});
    });
    act(() => {
      button.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    });
    expect(calls).toEqual(['toggle', 'drag 30,0', 'drop', 'toggle']);
    act(() => root.unmount());
  });
});
