// Pim: where the persona lives and how the notch behaves, its look and
// colour, and the reference style. No undo notice here: each change applies
// to the persona windows at once.
import { useEffect, useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { Card, OnOffSwitch, SectionHeader, SegmentedControl, platformText } from '@/ui';
import { isDesktop, readSettings, writeSetting, type Settings } from '@/platform/settings';
import { applyHome, emitAppearance, notchStatus, onHome, type NotchStatus } from '@/domain/companion/bridge';
import { settings } from '@/platform/routes/routes';
import { HOME_LABELS, PEEK_NOTE, SNEAK_NOTE, homeDescription, hoverOpens, normaliseNoNotch, sneakOn } from '@/domain/companion/texts';
import { LOOKS, normaliseLook } from '@/domain/companion/looks';
import { useNotice } from '@/parts/connections/frame';
import { reportTo } from '@/platform/shell/report';
import { NOT_SAVED } from '@/platform/shell/keep';
import { showStored } from './stored';

type Home = 'notch' | 'orb' | 'menubar';
type NoNotch = 'nothing' | 'pill' | 'orb';
type Look = 'ring' | 'braid' | 'shift';
type Accent = 'navy' | 'teal' | 'moss' | 'violet';
type Citation = 'apa' | 'aglc';

const pick = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;

export const homeNote = homeDescription;

/**
 * The home to show: the stored one, or for "auto" the one in use. A notch
 * home on a screen without a notch shows as what is on screen (the pill,
 * the orb or the tray alone), so the choice names what the student sees.
 */
export function shownHome(stored: string, status: NotchStatus | null): Home {
  const home: Home = stored === 'notch' || stored === 'orb' || stored === 'menubar' ? stored : status?.home ?? 'orb';
  if (home !== 'notch' || !status || status.notch) return home;
  if (status.placement === 'orb') return 'orb';
  if (status.placement === 'nothing') return 'menubar';
  return 'notch';
}

function Labelled({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5 py-3">
      <span className="text-small font-semibold text-[var(--ink)]">{label}</span>
      <div>{children}</div>
      {note && <p className="max-w-[56ch] text-small text-[var(--text-2)]">{platformText(note)}</p>}
    </div>
  );
}

interface HomeSettings {
  home: string;
  noNotch: NoNotch;
  peek: 'hover' | 'click';
  sneak: boolean;
}

function homeSettings(s: Settings): HomeSettings {
  return { home: String(s.pimHome ?? 'auto'), noNotch: normaliseNoNotch(s.pimNoNotch), peek: hoverOpens(s.pimPeek) ? 'hover' : 'click', sneak: sneakOn(s.pimSneak) };
}

function HomeControls() {
  const [values, setValues] = useState<HomeSettings | null>(null);
  const notice = useNotice();
  const [status, setStatus] = useState<NotchStatus | null>(null);
  useEffect(() => {
    let live = true;
    readSettings()
      .then((s) => live && setValues(homeSettings(s)))
      .catch(() => live && setValues({ home: 'auto', noNotch: 'orb', peek: 'hover', sneak: true }));
    notchStatus()
      .then((s) => live && setStatus(s))
      .catch(reportTo("reading Pim's home"));
    const stop = onHome((s) => live && setStatus(s));
    return () => {
      live = false;
      void Promise.resolve(stop).then((fn) => (typeof fn === 'function' ? fn() : undefined));
    };
  }, []);
  if (!values) return null;
  const refused = (before: HomeSettings) => {
    notice(NOT_SAVED);
    showStored(homeSettings, before, setValues);
  };
  const change = (next: Partial<HomeSettings>, key: string, value: string) => {
    setValues({ ...values, ...next });
    void (async () => {
      try {
        await writeSetting(key, value);
      } catch {
        refused(values);
        return;
      }
      try {
        await applyHome();
      } catch (error) {
        console.warn('pim_apply_home failed', error);
      }
      const fresh = await notchStatus().catch(() => null);
      if (fresh) setStatus(fresh);
    })();
  };
  const home = shownHome(values.home, status);
  const notched = status?.notch ?? true;
  // "Menu bar only" is offered while a tray host shows the item, or while it is the choice already.
  const tray = status?.tray ?? true;
  const homes = (['notch', 'orb', 'menubar'] as const).filter((h) => h !== 'menubar' || tray || home === 'menubar');
  const choose = (h: Home) => {
    // Without a notch the pill stands in for it, whatever was chosen for such screens before.
    if (h === 'notch' && !notched) {
      setValues({ ...values, home: h, noNotch: 'pill' });
      void writeSetting('pimNoNotch', 'pill').then(
        () => change({ home: h, noNotch: 'pill' }, 'pimHome', h),
        () => refused(values),
      );
      return;
    }
    change({ home: h }, 'pimHome', h);
  };
  return (
    <>
      <Labelled label="Where Pim lives" note={homeNote(home, notched, home === 'notch' && !notched ? 'pill' : values.noNotch, tray)}>
        <SegmentedControl<Home>
          label="Where Pim lives"
          size="sm"
          value={home}
          options={homes.map((value) => ({ value, label: HOME_LABELS[value] }))}
          onChange={choose}
        />
      </Labelled>
      {home === 'notch' && (
        <>
          <Labelled label="Open on hover" note={PEEK_NOTE}>
            <SegmentedControl<'hover' | 'click'>
              label="Open on hover"
              size="sm"
              value={values.peek}
              options={[
                { value: 'hover', label: 'Peek on hover' },
                { value: 'click', label: 'Click only' },
              ]}
              onChange={(p) => change({ peek: p }, 'pimPeek', p)}
            />
          </Labelled>
          <Labelled label="Sneak peeks" note={SNEAK_NOTE}>
            <OnOffSwitch label="Sneak peeks" size="sm" on={values.sneak} onChange={(on) => change({ sneak: on }, 'pimSneak', on ? 'on' : 'off')} />
          </Labelled>
        </>
      )}
    </>
  );
}

interface LookSettings {
  look: Look;
  accent: Accent;
}

const lookSettings = (s: Settings): LookSettings => ({ look: normaliseLook(s.pimLook), accent: pick(s.pimAccent, ['navy', 'teal', 'moss', 'violet'] as const, 'navy') });

function LookControls() {
  const [values, setValues] = useState<LookSettings | null>(null);
  const notice = useNotice();
  useEffect(() => {
    let live = true;
    readSettings()
      .then((s) => live && setValues(lookSettings(s)))
      .catch(() => live && setValues({ look: 'ring', accent: 'navy' }));
    return () => {
      live = false;
    };
  }, []);
  if (!values) return null;
  const show = (shown: LookSettings) => {
    setValues(shown);
    if (isDesktop()) void Promise.resolve(emitAppearance(shown)).catch(reportTo("showing Pim's new look"));
  };
  // Pim's windows redraw at once; a change the file did not take is taken
  // back in them too, so they never wear a look the next start forgets.
  const change = (next: LookSettings, key: 'pimLook' | 'pimAccent') => {
    const before = values;
    show(next);
    void writeSetting(key, key === 'pimLook' ? next.look : next.accent).catch(() => {
      notice(NOT_SAVED);
      showStored(lookSettings, before, show);
    });
  };
  return (
    <>
      <Labelled label="Look">
        <SegmentedControl<Look>
          label="Pim's look"
          size="sm"
          value={values.look}
          options={LOOKS.map((l) => ({ value: l.id, label: l.label }))}
          onChange={(look) => change({ ...values, look }, 'pimLook')}
        />
      </Labelled>
      <Labelled label="Colour">
        <SegmentedControl<Accent>
          label="Pim's colour"
          size="sm"
          value={values.accent}
          options={[
            { value: 'navy', label: 'Navy' },
            { value: 'teal', label: 'Teal' },
            { value: 'moss', label: 'Moss' },
            { value: 'violet', label: 'Violet' },
          ]}
          onChange={(accent) => change({ ...values, accent }, 'pimAccent')}
        />
      </Labelled>
    </>
  );
}

const citationOf = (s: Settings): Citation => pick(s.pimCitation, ['apa', 'aglc'] as const, 'apa');

function ReferenceStyle() {
  const [style, setStyle] = useState<Citation | null>(null);
  const notice = useNotice();
  useEffect(() => {
    let live = true;
    readSettings()
      .then((s) => live && setStyle(citationOf(s)))
      .catch(() => live && setStyle('apa'));
    return () => {
      live = false;
    };
  }, []);
  if (!style) return null;
  return (
    <Labelled label="Reference style">
      <SegmentedControl<Citation>
        label="Reference style"
        size="sm"
        value={style}
        options={[
          { value: 'apa', label: 'APA 7' },
          { value: 'aglc', label: 'AGLC 4' },
        ]}
        onChange={(c) => {
          const before = style;
          setStyle(c);
          void writeSetting('pimCitation', c).catch(() => {
            notice(NOT_SAVED);
            showStored(citationOf, before, setStyle);
          });
        }}
      />
    </Labelled>
  );
}

export function PimSection() {
  return (
    <>
      <SectionHeader title="Pim" />
      <Card className="gap-0">
        <h3 className="text-body font-semibold text-[var(--ink)]">{platformText('Pim on this Mac')}</h3>
        {!isDesktop() ? (
          <p className="pt-2 text-small text-[var(--text-2)]">{platformText('Pim lives on your Mac, beside the app, so it is set up in the desktop app.')}</p>
        ) : (
          <div className="flex flex-col divide-y divide-[var(--line)]">
            <div>
              <HomeControls />
            </div>
            <div>
              <LookControls />
            </div>
            <Labelled label="Notifications">
              <p className="text-small text-[var(--text-2)]">
                Pim's notifications and quiet hours are set in{' '}
                <Link className="text-[var(--link)] underline underline-offset-2" to={settings('general')}>
                  General
                </Link>
                , with the rest of Tessel's.
              </p>
            </Labelled>
            <ReferenceStyle />
          </div>
        )}
      </Card>
    </>
  );
}
