// The floating orb: the persona in a round button. Dragging moves its window
// and a release snaps it to an edge; a click toggles the popover; a posted
// notification makes it pulse. It owns no data: the look comes from the
// workspace.
import { useEffect, useRef, useState, type PointerEvent } from 'react';
import { DEFAULT_APPEARANCE, emitAskNextUp, onAppearance, onNudge, orbDrag, orbDrop, popoverToggle, type Appearance } from '@/domain/companion/bridge';
import { PersonaAvatar } from '../figure/PersonaCanvas';
import { idleState } from '@/domain/companion/looks';
import { cn } from '@/ui/cn';

/** How long the orb stays in its nudge after a notification was posted. */
export const NUDGE_MS = 2_400;
/** A press that has not yet moved this far is still a click. */
export const JITTER_PX = 4;

export interface OrbCommands {
  drag(dx: number, dy: number): void;
  drop(): void;
  toggle(): void;
}

/** The press, follow and release of the orb, apart from the page so it can be driven directly. */
export class OrbPointer {
  private m_last: { x: number; y: number } | null = null;
  private m_moved = false;
  constructor(private readonly commands: OrbCommands) {}

  /** True when the press was taken (the primary button alone). */
  down(button: number, buttons: number, x: number, y: number): boolean {
    if (button !== 0 || (buttons !== 0 && buttons !== 1)) return false;
    this.m_last = { x, y };
    this.m_moved = false;
    return true;
  }

  move(x: number, y: number): void {
    if (!this.m_last) return;
    const dx = x - this.m_last.x;
    const dy = y - this.m_last.y;
    if (!this.m_moved && Math.hypot(dx, dy) < JITTER_PX) return;
    this.m_moved = true;
    this.m_last = { x, y };
    this.commands.drag(dx, dy);
  }

  /** Release and cancel end alike. */
  up(): void {
    if (!this.m_last) return;
    this.m_last = null;
    if (this.m_moved) this.commands.drop();
    else this.commands.toggle();
  }
}

const shellCommands: OrbCommands = {
  drag: (dx, dy) => void orbDrag(dx, dy),
  drop: () => void orbDrop(),
  toggle: () => void popoverToggle(),
};

export function OrbSurface({ commands = shellCommands }: { commands?: OrbCommands }) {
  const [appearance, setAppearance] = useState<Appearance>(DEFAULT_APPEARANCE);
  const [nudging, setNudging] = useState(false);
  const [pressed, setPressed] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const pointer = useRef<OrbPointer | null>(null);
  pointer.current ??= new OrbPointer(commands);

  useEffect(() => {
    let live = true;
    const appearanceOff = onAppearance((a) => setAppearance(a));
    // A nudge during a nudge only restarts its time.
    const nudgeOff = onNudge(() => {
      setNudging(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setNudging(false), NUDGE_MS);
    });
    // Listening first, then asking: the workspace answers with what it has.
    void appearanceOff.then(() => {
      if (live) void emitAskNextUp();
    });
    return () => {
      live = false;
      clearTimeout(timer.current);
      void appearanceOff.then((stop) => stop());
      void nudgeOff.then((stop) => stop());
    };
  }, []);

  const onDown = (e: PointerEvent<HTMLButtonElement>) => {
    if (!pointer.current?.down(e.button, e.buttons, e.screenX, e.screenY)) return;
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setPressed(true);
  };
  const onEnd = (e: PointerEvent<HTMLButtonElement>) => {
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    setPressed(false);
    pointer.current?.up();
  };

  const state = nudging ? 'nudge' : 'breathing';
  return (
    <div data-surface="orb" data-look={appearance.look} data-accent={appearance.accent} data-state={state} className="fixed inset-0 flex items-center justify-center">
      <button
        type="button"
        aria-label="Open Pim"
        onPointerDown={onDown}
        onPointerMove={(e) => pointer.current?.move(e.screenX, e.screenY)}
        onPointerUp={onEnd}
        onPointerCancel={onEnd}
        onKeyDown={(e) => {
          if (e.key === 'Enter' || e.key === ' ') {
            e.preventDefault();
            commands.toggle();
          }
        }}
        className={cn(
          'pim-orb flex h-[72px] w-[72px] items-center justify-center rounded-full bg-transparent shadow-[0_2px_10px_rgb(0_0_0/0.35)] outline-none',
          'focus-visible:ring-[length:var(--focus-w)] focus-visible:ring-[var(--focus-ring)]',
          'motion-safe:transition-transform motion-safe:duration-[120ms] motion-safe:ease-out motion-safe:hover:scale-105',
          pressed ? 'cursor-grabbing' : 'cursor-grab',
        )}
      >
        <PersonaAvatar state={state} resting={idleState(appearance.look)} label="Pim" />
      </button>
    </div>
  );
}
