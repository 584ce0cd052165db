// General: appearance, notifications with quiet hours, and updates.
import { useEffect, useState } from 'react';
import { Card, OnOffSwitch, SegmentedControl, Skeleton, TextField, cn, platformText } from '@/ui';
import { useAtmosphere, useTheme } from '@/ui/theme';
import { ATMOSPHERES, type Atmosphere, type Theme } from '@/ui/theme/themeStore';
import { isDesktop, readSettings, writeSetting, type Settings } from '@/platform/settings';
import { NOT_SAVED } from '@/platform/shell/keep';
import { UpdatesCard } from '@/parts/updates/UpdatesCard';
import { SettingRow, useNotice } from '@/parts/connections/frame';
import { showStored } from './stored';

const THEME_OPTIONS: Array<{ value: Theme; label: string }> = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

export function Panel({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <Card className="gap-1">
      <h3 className="text-body font-semibold text-[var(--ink)]">{title}</h3>
      <div className="flex flex-col">{children}</div>
    </Card>
  );
}

function AppearancePanel() {
  const { theme, resolved, setTheme } = useTheme();
  const { atmosphere, setAtmosphere } = useAtmosphere();
  const notice = useNotice();
  const chooseTheme = (next: Theme) => {
    if (next === theme) return;
    const previous = theme;
    setTheme(next);
    const label = THEME_OPTIONS.find((o) => o.value === next)?.label ?? next;
    notice(next === 'system' ? platformText('Theme follows your Mac') : `Theme set to ${label}`, () => setTheme(previous));
  };
  const chooseAtmosphere = (next: Atmosphere) => {
    if (next === atmosphere) return;
    const previous = atmosphere;
    setAtmosphere(next);
    const label = ATMOSPHERES.find((o) => o.value === next)?.label ?? next;
    notice(next === 'off' ? 'Atmosphere off' : `Atmosphere set to ${label}`, () => setAtmosphere(previous));
  };
  return (
    <Panel title="Appearance">
      <SettingRow
        label="Theme"
        description={platformText(theme === 'system' ? `Following your Mac, which is ${resolved} right now.` : 'Light or dark whatever your Mac is set to.')}
        control={<SegmentedControl<Theme> label="Theme" size="sm" value={theme} options={THEME_OPTIONS} onChange={chooseTheme} />}
      />
      <SettingRow
        label="Atmosphere"
        description={
          atmosphere === 'off'
            ? 'Off: every page starts on the plain background.'
            : "The colour at the top of Today, Units, Revise and Pim's home. A unit's own pages take that unit's colour."
        }
        control={<SegmentedControl<Atmosphere> label="Atmosphere" size="sm" value={atmosphere} options={[...ATMOSPHERES]} onChange={chooseAtmosphere} />}
      />
    </Panel>
  );
}

interface Quiet {
  on: boolean;
  from: string;
  to: string;
}

const QUIET_DEFAULT: Quiet = { on: true, from: '22:00', to: '07:00' };
const HHMM = /^\d{2}:\d{2}$/;

function writeQuiet(q: Quiet): Promise<unknown> {
  return Promise.all([writeSetting('pimNotify', q.on ? 'on' : 'off'), writeSetting('pimQuietFrom', q.from), writeSetting('pimQuietTo', q.to)]);
}

function quietOf(s: Settings): Quiet {
  const from = typeof s.pimQuietFrom === 'string' && HHMM.test(s.pimQuietFrom) ? s.pimQuietFrom : '22:00';
  const to = typeof s.pimQuietTo === 'string' && HHMM.test(s.pimQuietTo) ? s.pimQuietTo : '07:00';
  return { on: s.pimNotify === 'on', from, to };
}

function NotificationsPanel() {
  const [quiet, setQuiet] = useState<Quiet | null>(null);
  const notice = useNotice();
  useEffect(() => {
    let live = true;
    readSettings()
      .then((s) => live && setQuiet(quietOf(s)))
      .catch(() => live && setQuiet(QUIET_DEFAULT));
    return () => {
      live = false;
    };
  }, []);
  if (!quiet) {
    return (
      <Panel title="Notifications">
        <Skeleton className="my-2 h-4 w-2/3" />
        <Skeleton className="my-2 h-4 w-1/2" />
      </Panel>
    );
  }
  // Said once the file holds the change; a refused one is said as such, and
  // the panel shows again what the file holds.
  const keep = (next: Quiet, previous: Quiet, kept: () => void) => {
    setQuiet(next);
    writeQuiet(next).then(kept, () => {
      notice(NOT_SAVED);
      showStored(quietOf, previous, setQuiet);
    });
  };
  const change = (next: Quiet, message: string) => {
    const previous = quiet;
    keep(next, previous, () => notice(message, () => keep(previous, next, () => {})));
  };
  return (
    <Panel title="Notifications">
      <SettingRow
        label="Notifications"
        description="A class about to start, a deadline tomorrow, a mark released. Each is said once."
        control={<OnOffSwitch label="Notifications" size="sm" on={quiet.on} onChange={(on) => change({ ...quiet, on }, on ? 'Notifications on' : 'Notifications off')} />}
      />
      <SettingRow
        label="Quiet hours"
        description={quiet.on ? 'Nothing is shown between these times. It wraps past midnight.' : 'Notifications are off, so there is nothing to quiet.'}
        control={
          <div className={cn('flex items-center gap-2', !quiet.on && 'opacity-50')}>
            <TextField
              type="time"
              aria-label="Quiet hours start"
              className="w-28"
              value={quiet.from}
              disabled={!quiet.on}
              onChange={(e) => e.target.value && change({ ...quiet, from: e.target.value }, `Quiet from ${e.target.value}`)}
            />
            <span className="text-small text-[var(--text-2)]">to</span>
            <TextField
              type="time"
              aria-label="Quiet hours end"
              className="w-28"
              value={quiet.to}
              disabled={!quiet.on}
              onChange={(e) => e.target.value && change({ ...quiet, to: e.target.value }, `Quiet until ${e.target.value}`)}
            />
          </div>
        }
      />
    </Panel>
  );
}

export function GeneralSection() {
  return (
    <div className="flex flex-col gap-[var(--gap-card,1rem)]">
      <AppearancePanel />
      {isDesktop() && <NotificationsPanel />}
      {isDesktop() && <UpdatesCard />}
    </div>
  );
}
