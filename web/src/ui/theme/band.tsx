import { createContext, useContext, useEffect, type ReactNode } from 'react';
import { cn } from '@/ui/cn';

export type BandHue = { kind: 'app' } | { kind: 'unit'; code: string };

const UNIT_BAND = /^\/units\/([A-Za-z]{4}\d{4})(\/(weeks|assessments|files))?$/;

/** Which band a path carries, if any. */
export function bandFor(path: string): BandHue | null {
  let p = path.split('?')[0].split('#')[0];
  if (p.length > 1) p = p.replace(/\/+$/, '') || '/';
  if (p === '/today' || p === '/units' || p === '/revise' || p === '/pim') return { kind: 'app' };
  const match = UNIT_BAND.exec(p);
  return match ? { kind: 'unit', code: match[1].toUpperCase() } : null;
}

export function AtmosphereBand({ hue, shape = 'band', className, style }: { hue: string; shape?: 'band' | 'full'; className?: string; style?: React.CSSProperties }) {
  return (
    <div aria-hidden className={cn('atmosphere', className)} data-hue={hue} data-shape={shape} style={style}>
      <div className="grain-layer" />
    </div>
  );
}

const OnBandContext = createContext(false);
export const OnBandProvider = OnBandContext.Provider;
export const useOnBand = () => useContext(OnBandContext);
export const onBandClass = (on: boolean) => (on ? 'on-band' : undefined);

type BandSwitch = (show: boolean) => void;
const BandSwitchContext = createContext<BandSwitch>(() => {});
export function BandSwitchProvider({ value, children }: { value: BandSwitch; children: ReactNode }) {
  return <BandSwitchContext.Provider value={value}>{children}</BandSwitchContext.Provider>;
}

/** Lets a page hide the band while it is shown. */
export function useBandVisible(show: boolean): void {
  const set = useContext(BandSwitchContext);
  useEffect(() => {
    set(show);
  }, [set, show]);
  useEffect(() => () => set(true), [set]);
}
