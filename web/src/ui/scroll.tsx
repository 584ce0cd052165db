import { useEffect, useRef, useState, type RefObject } from 'react';
import { cn } from './cn';

/**
 * Whether a zero-height marker has left its scroll area on the given side,
 * with that side moved inwards by the offset.
 */
export function useScrollMarker(
  root: RefObject<Element | null> | null,
  side: 'top' | 'bottom' = 'top',
  offset = 24,
): [RefObject<HTMLDivElement | null>, boolean] {
  const marker = useRef<HTMLDivElement | null>(null);
  const [left, setLeft] = useState(false);
  useEffect(() => {
    const el = marker.current;
    if (!el || typeof IntersectionObserver === 'undefined') return;
    const margin = side === 'top' ? `-${offset}px 0px 0px 0px` : `0px 0px -${offset}px 0px`;
    const observer = new IntersectionObserver(
      ([entry]) => {
        if (!entry) return;
        const bounds = entry.rootBounds;
        if (entry.isIntersecting || !bounds) setLeft(false);
        else setLeft(side === 'top' ? entry.boundingClientRect.top < bounds.top : entry.boundingClientRect.bottom > bounds.bottom);
      },
      { root: root?.current ?? null, rootMargin: margin, threshold: 0 },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [root, side, offset]);
  return [marker, left];
}

export function ScrollMarker({ markerRef, className, style }: { markerRef: RefObject<HTMLDivElement | null>; className?: string; style?: React.CSSProperties }) {
  return <div ref={markerRef} aria-hidden className={cn('pointer-events-none h-0 w-full', className)} style={style} />;
}

export function ScrollEdge({ side, active, tint, className }: { side: 'top' | 'bottom'; material?: string; tint?: string; active: boolean; className?: string }) {
  return (
    <div
      aria-hidden
      data-active={active ? '' : undefined}
      className={cn('scroll-edge pointer-events-none absolute inset-x-0 h-px transition-opacity duration-200', side === 'bottom' ? 'top-full' : 'bottom-full', active ? 'opacity-100' : 'opacity-0', className)}
      style={tint ? ({ '--edge-tint': tint } as React.CSSProperties) : undefined}
      data-side={side}
    />
  );
}
