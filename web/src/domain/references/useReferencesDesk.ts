// The desk as the workspace's persona host carries it: it loads the list at
// start, takes the panel's reference intents, answers with said lines and
// mirrors the desk to every window whenever it changes and whenever a late
// window asks.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useStore } from '@/ui/store';
import { emitDesk, emitSaid, onAskNextUp, onIntent, type DeskMirror, type Intent, type SaidLine } from '@/domain/companion/bridge';
import { isDesktop } from '@/platform/shell/core';
import { readSettings } from '@/platform/settings/settingsAccess';
import { ReferencesDesk } from './desk';
import { citationStyle, filingContext, isUnitCode, loadReferences, type FilingContext } from './records';
import { reportTo } from '@/platform/shell/report';

export interface DeskHostInput {
  /** The store's unit codes. */
  units: readonly string[];
  /** The unit and title of the next-up item, when there is one. */
  nextUnit: string | null;
  nextKind?: 'class' | 'assessment' | null;
  nextTitle: string | null;
}

function currentHash(): string {
  return typeof window === 'undefined' ? '' : window.location.hash.replace(/^#/, '');
}

function useLocationHash(): string {
  const [hash, setHash] = useState(currentHash);
  useEffect(() => {
    const update = () => setHash(currentHash());
    window.addEventListener('hashchange', update);
    return () => window.removeEventListener('hashchange', update);
  }, []);
  return hash;
}

function said(line: SaidLine | null): void {
  if (line) void emitSaid(line).catch(reportTo('saying a line of the references desk'));
}

// One desk for the page, whichever host mounts it: a host mounted again (a
// retry after an error) finds the changes the last one was still keeping on
// its list, instead of a list read before they landed that the next change
// would write over.
let pageDesk: ReferencesDesk | null = null;

function deskOfThisPage(): ReferencesDesk {
  if (pageDesk) return pageDesk;
  const desk = new ReferencesDesk({ refs: isDesktop() ? loadReferences() : [] });
  // A page kept for going back to comes back with its desk as it was.
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', (event) => {
      if (!event.persisted) desk.leave();
    });
  }
  pageDesk = desk;
  return desk;
}

/** Lets the next host start a new desk from storage, as a new page would. */
export function resetPageDeskForTests(): void {
  pageDesk = null;
}

/** Runs the references desk for the workspace; answers the filing context it files under. */
export function useReferencesDesk({ units, nextUnit, nextTitle, nextKind }: DeskHostInput): { desk: ReferencesDesk; context: FilingContext } {
  const desk = useMemo(deskOfThisPage, []);
  const state = useStore(desk.store);
  const path = useLocationHash();
  const [chosen, setChosen] = useState<FilingContext | null>(null);
  const context = useMemo(() => filingContext({ chosen, path, nextUnit, nextTitle, nextKind }), [chosen, path, nextUnit, nextTitle, nextKind]);

  const mirror: DeskMirror = useMemo(
    () => ({ refs: [...state.refs], unit: context.unit, session: context.session, source: context.source, units: [...units], style: state.style, busy: state.busy }),
    [state, context, units],
  );

  // Handlers registered once read the latest values when an event arrives.
  // The filing context is worked out then too, from the location and the
  // choice as they are at that moment: a link pasted right after a page change
  // or a unit chosen in the panel, before the next render, files where the
  // student is.
  const chosenNow = useRef<FilingContext | null>(null);
  const latest = useRef({ mirror, units, nextUnit, nextTitle, nextKind });
  latest.current = { mirror, units, nextUnit, nextTitle, nextKind };

  // The style is read once per run; a later change waits for the next start.
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    readSettings()
      .then((s) => live && desk.setStyle(citationStyle(s.pimCitation)))
      .catch(reportTo('reading the citation style'));
    return () => {
      live = false;
    };
  }, [desk]);

  useEffect(() => {
    void emitDesk(mirror);
  }, [mirror]);

  useEffect(() => {
    const handle = (intent: Intent) => {
      if (typeof intent !== 'object' || intent === null) return;
      const { nextUnit: unitNext, nextTitle: titleNext, nextKind: kindNext } = latest.current;
      const ctx = filingContext({ chosen: chosenNow.current, path: currentHash(), nextUnit: unitNext, nextTitle: titleNext, nextKind: kindNext });
      const choose = (unit: string | null) => {
        chosenNow.current = { unit, session: null, source: 'chosen' };
        setChosen(chosenNow.current);
      };
      switch (intent.kind) {
        case 'context': {
          // The unit names a folder the sheet goes into: only the store's
          // units or a unit code are taken, never a path.
          const unit: unknown = intent.unit;
          if (unit === null) choose(null);
          else if (typeof unit === 'string' && latest.current.units.includes(unit)) choose(unit);
          else if (typeof unit === 'string' && isUnitCode(unit)) choose(unit.toUpperCase());
          return;
        }
        case 'ref-add':
          void desk.add(intent.page, ctx).then(said);
          return;
        case 'ref-delete':
          if (typeof intent.id === 'string') void desk.remove(intent.id).then(said);
          return;
        case 'ref-move':
          if (typeof intent.id === 'string' && (intent.by === -1 || intent.by === 1)) void desk.move(ctx.unit, intent.id, intent.by).then(said);
          return;
        case 'ref-note':
          if (typeof intent.id === 'string' && typeof intent.note === 'string') void desk.note(intent.id, intent.note).then(said);
          return;
        case 'ref-sheet':
          void desk.writeSheet(ctx.unit).then(said);
          return;
        case 'ref-fill':
          void desk.fill(ctx.unit).then(said);
          return;
        default:
          return;
      }
    };
    const subscriptions = [onIntent(handle), onAskNextUp(() => void emitDesk(latest.current.mirror))];
    // The desk starts with the persona's host, after the workspace's first
    // frame; a driven session (the end-to-end tests) waits for it to listen
    // before it sends the panel's intents.
    const driven = typeof navigator !== 'undefined' && navigator.webdriver === true;
    if (driven) void Promise.all(subscriptions).then(() => window.__tessel && Object.assign(window.__tessel, { deskListening: true }));
    return () => {
      if (driven && window.__tessel) Object.assign(window.__tessel, { deskListening: false });
      for (const s of subscriptions) void s.then((stop) => stop());
    };
  }, [desk]);

  return { desk, context };
}
