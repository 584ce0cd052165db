// The five connection cards: Canvas, the timetable, the Canvas calendar feed,
// the notes folder and the student's own Claude key. Secrets go only through
// the keychain wrappers; the cards keep no copy of what the stores hold.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Button, SegmentedControl } from '@/ui';
import { useNotesRecount, useStudyData, canvasStatus, TimetableNotSaved, type Live } from '@/domain/study';
import { forgetSnapshot, snapshot, isTokenRejected } from '@/domain/canvas';
import { CalendarError, connectFeed, disconnectFeed, droppedNote, FeedError, readTimetableFile, refreshFeed, useCanvasFeed, feedSummary, type FeedRecord } from '@/domain/calendars';
import { TIMETABLE_NAME, CANVAS_HOST } from '@/platform/institution';
import { deleteSecret, isDesktop, readSettings, secretExists, setSecret, writeSetting } from '@/platform/settings';
import { chooseFolder, firstSetup, resetIndexCache, summary as notesSummary } from '@/domain/notes';
import { haptic } from '@/ui';
import { TIMETABLE_SITE, ANTHROPIC_CONSOLE, KEY_PREFIX_HINT } from './institutionLinks';
import { CANCELLED, CardError, KEYCHAIN_FIX, useCheckRunner } from './checkRunner';
import { calendarProblem, canvasProblem, type CalendarKind, type Fix } from '@/domain/ai/problems';
import { claudeKeyState, clearKeyTest, testKey, useKeyTestResult, type KeyTestResult } from '@/domain/ai/keyCheck';
import { ConnectionCard, Confirmation, FixLine, HowTo, InlineForm, RecoveryAction, useNotice, type MenuItem } from './frame';
import { homePath, plural, syncedAgo } from './text';
import { timetableSummary } from './timetableSummary';
import { modelName } from './models';
import { platformText } from '@/platform/platformWords';
import { reportAnd, reportError, reportTo } from '@/platform/shell/report';

export interface CardProps {
  flat?: boolean;
  attention?: boolean;
}

const stripSlashes = (url: string) => url.replace(/\/+$/, '');

function useCanvasBase(): string {
  const [base, setBase] = useState(`https://${CANVAS_HOST}`);
  useEffect(() => {
    let live = true;
    readSettings()
      .then((s) => live && typeof s.canvasBaseUrl === 'string' && s.canvasBaseUrl && setBase(stripSlashes(s.canvasBaseUrl)))
      .catch(reportTo('reading the Canvas address'));
    return () => {
      live = false;
    };
  }, []);
  return base;
}

/** The card's clock for relative times, refreshed every minute. */
export function useCardClock(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const timer = setInterval(() => setNow(new Date()), CARD_CLOCK_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export const CARD_CLOCK_MS = 60_000;

// ---------------------------------------------------------------- Canvas

/** The Canvas problem the store shows, if any. */
export function storeCanvasFix(live: Pick<Live, 'state' | 'error'>): Fix | null {
  return live.state === 'error' ? canvasProblem(live.error ?? '') : null;
}

export function CanvasCard({ flat, attention }: CardProps) {
  const study = useStudyData();
  const notice = useNotice();
  const { live } = study;
  const check = useCheckRunner();
  const now = useCardClock();
  const base = useCanvasBase();
  const [open, setOpen] = useState<'form' | 'confirm' | null>(null);
  const [value, setValue] = useState('');
  const configured = live.canvasConfigured;
  const failedFix = check.outcome.state === 'failed' ? check.outcome.fix : null;
  const fix = failedFix ?? storeCanvasFix(live);
  const status = failedFix && !configured ? 'off' : fix && configured ? 'attention' : canvasStatus(live);
  const detail = status === 'connected' ? (live.state === 'syncing' ? 'syncing' : syncedAgo(live.syncedAt, now)) : undefined;
  const manualFree = study.assessments.filter((a) => !('manual' in a && (a as { manual?: boolean }).manual));
  const found =
    configured && live.state !== 'empty' && study.units.length > 0
      ? `Found ${plural(study.units.length, 'unit')} · ${plural(manualFree.length, 'deadline')}`
      : undefined;
  const openForm = () => {
    check.reset();
    setOpen('form');
  };
  const syncNow = () =>
    void check.run(async () => {
      await study.refresh();
      return null;
    });
  const submit = () => {
    const token = value.trim();
    if (token === '') {
      check.fail({ title: 'Paste your token first.', body: 'Canvas shows it once, under Account, Settings, Approved Integrations.' });
      return;
    }
    if (/\s/.test(token)) {
      check.fail({ title: "That token has spaces in it.", body: 'Copy the token again from Canvas, all on one line, and paste it here.' });
      return;
    }
    void check.run(async () => {
      try {
        await setSecret('canvas_token', token);
      } catch {
        throw new CardError(KEYCHAIN_FIX);
      }
      setOpen(null);
      forgetSnapshot();
      const loaded = snapshot({ force: true });
      try {
        const snap = await loaded;
        return `Connected as ${snap.me.name}. ${plural(snap.units.length, 'unit')} · ${plural(snap.assessments.length, 'deadline')}.`;
      } catch (error) {
        // Only Canvas's own refusal (status 401) means the token is bad; a
        // message that happens to mention 401 is not a refusal.
        if (isTokenRejected(error)) await deleteSecret('canvas_token').catch(reportTo('forgetting a refused Canvas token'));
        throw new CardError(canvasProblem(error));
      } finally {
        // The store takes the load just made rather than reading Canvas again.
        void study.refresh(loaded);
      }
    });
  };
  const menu: MenuItem[] = configured
    ? [
        { label: 'Replace token', onSelect: openForm },
        { label: 'Disconnect', onSelect: () => setOpen('confirm') },
      ]
    : [];
  let action = null;
  if (!open) {
    if (!configured) action = <Button size="sm" onClick={openForm} disabled={check.running}>Connect</Button>;
    else if (fix) action = <RecoveryAction fix={fix} usual={{ label: 'Sync now', onClick: syncNow }} onFix={openForm} primary={Boolean(attention)} disabled={check.running} />;
    else {
      const syncing = check.running || live.state === 'syncing';
      action = (
        <Button size="sm" variant="outline" onClick={syncNow} disabled={syncing}>
          {syncing ? 'Syncing' : 'Sync now'}
        </Button>
      );
    }
  }
  return (
    <ConnectionCard
      id="canvas"
      mark="C"
      name="Canvas"
      status={status}
      detail={detail}
      benefit="Units, deadlines, files and marks"
      found={found}
      leaves={platformText('Your token stays in your Keychain. Requests go straight from this Mac to Canvas, never through Tessel.')}
      action={action}
      menu={open ? [] : menu}
      fix={fix}
      passed={check.outcome.state === 'passed' ? check.outcome.line : null}
      busy={check.running}
      flat={flat}
    >
      {open === 'form' && (
        <InlineForm
          label="Canvas access token"
          name="canvas-token"
          secret
          placeholder="Paste the token from Canvas"
          submitLabel="Connect"
          value={value}
          onChange={setValue}
          onSubmit={submit}
          busy={check.running}
          onCancel={() => {
            setOpen(null);
            check.reset();
          }}
        >
          {fix && <FixLine fix={fix} />}
          <HowTo
            steps={['Sign in to Canvas.', 'Open Account, then Settings.', 'Scroll to Approved Integrations.', 'Press New Access Token, then Generate Token.', 'Copy the token. Canvas shows it once.']}
            button="Open Canvas settings"
            url={`${base}/profile/settings`}
          />
        </InlineForm>
      )}
      {open === 'confirm' && (
        <Confirmation
          question="Disconnect Canvas?"
          detail={platformText('Your token is removed from the Keychain, and units, deadlines and marks from Canvas leave Tessel until you connect again. Your notes and anything you typed in stay.')}
          confirmLabel="Disconnect"
          onCancel={() => setOpen(null)}
          onConfirm={() => {
            setOpen(null);
            void (async () => {
              await deleteSecret('canvas_token').catch(() => notice(platformText('The Canvas token could not be removed from the Keychain.')));
              forgetSnapshot();
              check.reset();
              await study.refresh();
            })();
          }}
        />
      )}
    </ConnectionCard>
  );
}

// ---------------------------------------------------------------- calendar links

type LinkPanel = 'form' | 'confirm' | null;

/** What a calendar-link card keeps: the open panel, the pasted link, its check and its clock. */
function useLinkCard() {
  const check = useCheckRunner();
  const now = useCardClock();
  const [open, setOpen] = useState<LinkPanel>(null);
  const [value, setValue] = useState('');
  return { check, now, open, setOpen, value, setValue };
}

interface LinkCardProps extends CardProps {
  card: ReturnType<typeof useLinkCard>;
  id: string;
  mark: string;
  name: string;
  connected: boolean;
  fix: Fix | null;
  /** Beside the status while the connection works. */
  detail: string;
  benefit: ReactNode;
  found?: string;
  leaves: string;
  /** Fetches the link again; absent when there is no link to fetch. */
  refresh?: () => void;
  openForm(): void;
  replaceLabel: string;
  removeLabel: string;
  form: { label: string; name: string; placeholder: string; onSubmit(): void; extra?: ReactNode; children: ReactNode };
  confirm: { question: string; detail: string; onConfirm(): void };
}

/** A connection that is a calendar link: connect, refresh, replace and remove, one shape for the timetable and the feed. */
function LinkCard({ card, connected, fix, refresh, openForm, attention, form, confirm, ...shown }: LinkCardProps) {
  const { check, open, setOpen } = card;
  const status = !connected ? 'off' : fix ? 'attention' : 'connected';
  let action = null;
  if (!open) {
    if (!connected) action = <Button size="sm" onClick={openForm} disabled={check.running}>Connect</Button>;
    else if (fix) action = <RecoveryAction fix={fix} usual={refresh ? { label: 'Refresh', onClick: refresh } : undefined} onFix={openForm} primary={Boolean(attention)} disabled={check.running} />;
    else if (refresh)
      action = (
        <Button size="sm" variant="outline" onClick={refresh} disabled={check.running}>
          {check.running ? 'Refreshing' : 'Refresh'}
        </Button>
      );
    else action = <Button size="sm" variant="outline" onClick={openForm} disabled={check.running}>Replace</Button>;
  }
  const menu: MenuItem[] = connected && !open
    ? [
        { label: shown.replaceLabel, onSelect: openForm },
        { label: shown.removeLabel, onSelect: () => setOpen('confirm') },
      ]
    : [];
  return (
    <ConnectionCard
      id={shown.id}
      mark={shown.mark}
      name={shown.name}
      status={status}
      detail={status === 'connected' ? shown.detail : undefined}
      benefit={shown.benefit}
      found={shown.found}
      leaves={shown.leaves}
      action={action}
      menu={menu}
      fix={fix}
      passed={check.outcome.state === 'passed' ? check.outcome.line : null}
      busy={check.running}
      flat={shown.flat}
    >
      {open === 'form' && (
        <InlineForm
          label={form.label}
          name={form.name}
          placeholder={form.placeholder}
          submitLabel="Connect"
          value={card.value}
          onChange={card.setValue}
          onSubmit={form.onSubmit}
          busy={check.running}
          onCancel={() => {
            setOpen(null);
            check.reset();
          }}
          extra={form.extra}
        >
          {fix && <FixLine fix={fix} />}
          {form.children}
        </InlineForm>
      )}
      {open === 'confirm' && (
        <Confirmation
          question={confirm.question}
          detail={confirm.detail}
          confirmLabel="Remove"
          onCancel={() => setOpen(null)}
          onConfirm={() => {
            setOpen(null);
            confirm.onConfirm();
            check.reset();
          }}
        />
      )}
    </ConnectionCard>
  );
}

// ---------------------------------------------------------------- Timetable

type Source = 'system' | 'outlook';
const OUTLOOK_LABEL = 'Outlook calendar';

export function TimetableCard({ flat, attention }: CardProps) {
  const study = useStudyData();
  const record = study.timetable;
  const card = useLinkCard();
  const { check, now, open, setOpen, value } = card;
  const [source, setSource] = useState<Source>('system');
  const picker = useRef<HTMLInputElement>(null);
  const subscribed = record?.source.kind === 'subscription' && Boolean(record.source.url);
  const fromOutlook = record?.source.label === OUTLOOK_LABEL;
  const outlookMode = open === 'form' ? source === 'outlook' : fromOutlook;
  const kind: CalendarKind = outlookMode ? 'outlook' : 'timetable';
  const storeFix = record && study.live.timetableError ? calendarProblem(study.live.timetableError, fromOutlook ? 'outlook' : 'timetable') : null;
  const fix = check.outcome.state === 'failed' ? check.outcome.fix : check.outcome.state === 'passed' ? null : storeFix;
  const note = record ? droppedNote(record) : null;
  const summary = record ? `${timetableSummary(record.events, now)}${note ? `. ${note}` : ''}` : '';
  const found = record ? (fix ? `Last good copy ${syncedAgo(record.source.importedAt, now, '').trim()}. ${summary}` : summary) : undefined;
  const openWith = (chosen: Source) => {
    check.reset();
    setSource(chosen);
    setOpen('form');
  };
  const openForm = () => openWith(fromOutlook ? 'outlook' : 'system');
  const refresh = () =>
    void check.run(async () => {
      if (!record?.source.url) return null;
      try {
        await study.subscribeTimetable(record.source.url, record.source.label);
      } catch (error) {
        if (error instanceof TimetableNotSaved) throw error;
        throw new CardError(calendarProblem(error, fromOutlook ? 'outlook' : 'timetable'));
      }
      return null;
    });
  const submit = () => {
    const link = value.trim();
    if (link === '') {
      check.fail({
        title: 'Paste the calendar link first.',
        body: outlookMode ? 'In Outlook on the web, publish your calendar and copy the ICS link.' : `In ${TIMETABLE_NAME}, copy the subscribe or calendar link. It ends in .ics.`,
      });
      return;
    }
    void check.run(async () => {
      let made;
      try {
        made = await study.subscribeTimetable(link, outlookMode ? OUTLOOK_LABEL : TIMETABLE_NAME);
      } catch (error) {
        if (error instanceof TimetableNotSaved) throw error;
        throw new CardError(calendarProblem(error, kind));
      }
      setOpen(null);
      return [`Added. ${timetableSummary(made.events, new Date())}.`, droppedNote(made)].filter(Boolean).join(' ');
    });
  };
  const upload = (file: File) =>
    void check.run(async () => {
      let made;
      try {
        const text = await file.text();
        const label = file.name.replace(/\.ics$/i, '') || 'Timetable file';
        made = await readTimetableFile(text, label);
      } catch (error) {
        if (error instanceof CalendarError) throw new CardError(calendarProblem(error, kind));
        throw new CardError({
          title: "Tessel couldn't read that file.",
          body: outlookMode ? 'Choose the .ics file Outlook gave you.' : `Choose the .ics file ${TIMETABLE_NAME} gave you.`,
        });
      }
      await study.setTimetable(made);
      setOpen(null);
      return [`Added from the file. ${timetableSummary(made.events, new Date())}.`, droppedNote(made)].filter(Boolean).join(' ');
    });
  const benefit = fromOutlook ? (
    'Your classes and events, from your Outlook calendar.'
  ) : (
    <>
      {`Your classes, rooms and times from ${TIMETABLE_NAME}${record ? '.' : ','}`}
      {!open && (
        <>
          {' '}
          <button type="button" className="text-[var(--link)] underline underline-offset-2" onClick={() => openWith('outlook')}>
            {record ? 'Use your Outlook calendar instead' : 'or use your Outlook calendar'}
          </button>
        </>
      )}
    </>
  );
  const benefitShown =
    fromOutlook && !open ? (
      <>
        {benefit}{' '}
        <button type="button" className="text-[var(--link)] underline underline-offset-2" onClick={() => openWith('system')}>
          {`Use ${TIMETABLE_NAME} instead`}
        </button>
      </>
    ) : (
      benefit
    );
  return (
    <LinkCard
      card={card}
      id="timetable"
      mark="T"
      name="Timetable"
      connected={Boolean(record)}
      fix={fix}
      detail={subscribed && record ? syncedAgo(record.source.importedAt, now, 'refreshed') : 'from a file'}
      benefit={benefitShown}
      found={found}
      leaves={record && record.source.kind === 'file' ? platformText('Nothing leaves this Mac. The file was read here.') : platformText('Only the link you paste, straight from this Mac to your timetable, to refresh it when Tessel opens.')}
      refresh={subscribed ? refresh : undefined}
      openForm={openForm}
      replaceLabel={subscribed ? 'Replace link' : 'Replace'}
      removeLabel="Remove timetable"
      attention={attention}
      flat={flat}
      form={{
        label: 'Calendar link',
        name: 'timetable-url',
        placeholder: 'webcal:// or https://',
        onSubmit: submit,
        extra: (
          <>
            <Button type="button" size="sm" variant="outline" disabled={check.running} onClick={() => picker.current?.click()}>
              Upload .ics file
            </Button>
            <input
              ref={picker}
              type="file"
              accept=".ics,text/calendar"
              hidden
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (file) upload(file);
              }}
            />
          </>
        ),
        children: (
          <>
            <div className="flex items-center gap-2">
              <span className="text-small text-[var(--text-2)]">Where from</span>
              <SegmentedControl<Source>
                size="sm"
                label="Where the calendar comes from"
                value={source}
                options={[
                  { value: 'system', label: TIMETABLE_NAME },
                  { value: 'outlook', label: 'Outlook' },
                ]}
                onChange={setSource}
              />
            </div>
            {source === 'outlook' ? (
              <HowTo steps={['Open Outlook on the web, then Calendar.', 'Open Settings, then Shared calendars.', 'Under Publish a calendar, pick your calendar and press Publish.', 'Copy the ICS link, not the HTML one.']} />
            ) : (
              <HowTo
                steps={[
                  `Sign in to ${TIMETABLE_NAME}.`,
                  'Open your timetable for this semester.',
                  'Find the subscribe or calendar link.',
                  'Copy the link, not the page address. It starts with webcal:// or https:// and ends in .ics.',
                ]}
                button={`Open ${TIMETABLE_NAME}`}
                url={TIMETABLE_SITE}
              />
            )}
            {record && <p className="text-small text-[var(--text-2)]">Tessel keeps one timetable, so this replaces the one you have.</p>}
          </>
        ),
      }}
      confirm={{
        question: 'Remove your timetable?',
        detail: 'Your classes leave the calendar and Today until you add a timetable again. Nothing else changes.',
        onConfirm: () =>
          void check.run(async () => {
            await study.setTimetable(null);
            return null;
          }),
      }}
    />
  );
}

// ---------------------------------------------------------------- Canvas calendar feed

export function feedCountLine(record: FeedRecord): string {
  return feedSummary(record.deadlines);
}

export function FeedCard({ flat, attention }: CardProps) {
  const record = useCanvasFeed();
  const card = useLinkCard();
  const { check, now, setOpen, value } = card;
  const base = useCanvasBase();
  const fix = check.outcome.state === 'failed' ? check.outcome.fix : (record?.error ?? null);
  const openForm = () => {
    check.reset();
    setOpen('form');
  };
  const refresh = () =>
    void check.run(async () => {
      const fresh = await refreshFeed();
      if (fresh?.error) throw new CardError(fresh.error);
      return null;
    });
  const submit = () =>
    void check.run(async () => {
      let made;
      try {
        made = await connectFeed(value, base);
      } catch (error) {
        throw new CardError(error instanceof FeedError ? error.fix : calendarProblem(error, 'feed'));
      }
      setOpen(null);
      return `Connected. ${feedCountLine(made)}.`;
    });
  return (
    <LinkCard
      card={card}
      id="canvas-feed"
      mark="F"
      name="Canvas calendar feed"
      connected={Boolean(record)}
      fix={fix}
      detail={record ? syncedAgo(record.fetchedAt, now, 'refreshed') : ''}
      benefit="Deadlines only, no token needed. A backup if Canvas tokens are switched off."
      found={record ? feedCountLine(record) : undefined}
      leaves={platformText('Only the feed link, straight from this Mac to Canvas. It carries no token of yours.')}
      refresh={refresh}
      openForm={openForm}
      replaceLabel="Replace link"
      removeLabel="Remove feed"
      attention={attention}
      flat={flat}
      form={{
        label: 'Calendar feed link',
        name: 'canvas-feed-url',
        placeholder: 'Paste the Calendar Feed link',
        onSubmit: submit,
        children: (
          <HowTo
            steps={['Sign in to Canvas.', 'Open Calendar.', 'Press Calendar Feed, under the list of calendars.', 'Copy the link it shows. It ends in .ics.']}
            button="Open Canvas calendar"
            url={`${base}/calendar`}
          />
        ),
      }}
      confirm={{
        question: 'Remove the calendar feed?',
        detail: platformText('The link and the deadlines it found are removed from this Mac. Canvas itself is not changed.'),
        onConfirm: () => disconnectFeed(),
      }}
    />
  );
}

// ---------------------------------------------------------------- Notes folder

/** "Tessel in Documents": the folder and the one it sits in. */
export function folderName(path: string): string {
  const parts = path.replace(/\/+$/, '').split('/').filter(Boolean);
  const last = parts[parts.length - 1] ?? 'Tessel';
  return parts.length >= 2 ? `${last} in ${parts[parts.length - 2]}` : last;
}

export function NotesCard({ flat }: CardProps) {
  const study = useStudyData();
  const vault = study.live.vault;
  useNotesRecount(!!vault);
  const check = useCheckRunner();
  const [open, setOpen] = useState<'chooser' | 'include' | null>(null);
  const [value, setValue] = useState('');
  const [setting, setSetting] = useState<{ path: string; include: string }>({ path: '', include: '' });
  const reread = useCallback(async () => {
    try {
      const s = await readSettings();
      setSetting({ path: typeof s.vaultPath === 'string' ? s.vaultPath : '', include: typeof s.vaultInclude === 'string' ? s.vaultInclude : '' });
    } catch (error) {
      // the card shows what it read before
      reportError('reading the notes folder settings', error);
    }
  }, []);
  useEffect(() => {
    void reread();
  }, [reread]);
  const fix = check.outcome.state === 'failed' ? check.outcome.fix : null;
  const status = fix && vault ? 'attention' : vault ? 'connected' : 'off';
  const found = vault
    ? `${setting.path ? `${homePath(setting.path)} · ` : ''}${plural(vault.notes, 'note')}${setting.include ? ` · reading ${setting.include}` : ''}`
    : undefined;
  const ready = async (): Promise<string> => {
    let made;
    try {
      made = await firstSetup();
    } catch {
      throw new CardError({ title: "Tessel can't write there.", body: 'Choose a folder inside your home folder, for example Documents.' });
    }
    const created = made.created.filter((p) => !/\.md$/i.test(p)).length;
    const notes = (await notesSummary().catch(() => null))?.notes ?? 0;
    const name = folderName(made.root);
    return created > 0 ? `${name}. ${plural(notes, 'note')}, ${plural(created, 'folder')} created.` : `${name}. ${plural(notes, 'note')}.`;
  };
  const after = async () => {
    resetIndexCache();
    await reread();
    setOpen(null);
    await study.refresh();
  };
  const choose = async () => {
    const result = await check.run(async () => {
      const before = await readSettings().then((s) => (typeof s.vaultPath === 'string' && s.vaultPath ? s.vaultPath : undefined)).catch(reportAnd('reading the notes folder setting', undefined));
      const picked = await chooseFolder();
      if (!picked) {
        if (vault) return CANCELLED;
        throw new CardError({ title: 'No folder chosen.', body: 'Choose one, or use the default in Documents.' });
      }
      try {
        return await ready();
      } catch (error) {
        // A folder Tessel cannot write to does not replace the one that worked.
        await writeSetting('vaultPath', before).catch(reportTo('restoring the notes folder setting'));
        throw error;
      }
    });
    if (result !== 'busy' && result !== 'cancelled') await after();
  };
  const chooseDefault = async () => {
    const result = await check.run(async () => {
      await writeSetting('vaultPath').catch(reportTo('clearing the notes folder setting'));
      return ready();
    });
    if (result !== 'busy') await after();
  };
  const apply = () =>
    void check.run(async () => {
      const include = value.trim();
      try {
        await writeSetting('vaultInclude', include === '' ? undefined : include);
      } catch {
        throw new CardError({ title: "Tessel couldn't save that.", body: 'Quit and reopen Tessel, then try again.' });
      }
      resetIndexCache();
      const read = await notesSummary().catch(() => null);
      await study.refresh();
      if (read?.warning) throw new CardError({ title: "Some of those folders aren't in your notes folder.", body: read.warning });
      setOpen(null);
      await reread();
      const notes = plural(read?.notes ?? 0, 'note');
      return include === '' ? `Reading every folder. ${notes}.` : `Reading ${include}. ${notes}.`;
    });
  let action = null;
  if (!open) {
    action = vault ? (
      <Button size="sm" variant="outline" onClick={() => void choose()} disabled={check.running}>
        {check.running ? 'Choosing' : 'Change'}
      </Button>
    ) : (
      <Button
        size="sm"
        disabled={check.running}
        onClick={() => {
          check.reset();
          setOpen('chooser');
        }}
      >
        Choose folder
      </Button>
    );
  }
  const menu: MenuItem[] =
    vault && !open
      ? [
          { label: 'Use Documents/Tessel', onSelect: () => void chooseDefault() },
          {
            label: 'Folders to index',
            onSelect: () => {
              check.reset();
              setValue(setting.include);
              setOpen('include');
            },
          },
        ]
      : [];
  return (
    <ConnectionCard
      id="notes"
      mark="N"
      name="Notes folder"
      status={status}
      benefit="Where your notes and files are kept, as plain Markdown files"
      found={found}
      leaves="Tessel keeps them here. Pim reads them only when you ask, and sends what the answer needs to Anthropic."
      action={action}
      menu={menu}
      fix={fix}
      passed={check.outcome.state === 'passed' ? check.outcome.line : null}
      busy={check.running}
      flat={flat}
    >
      {open === 'chooser' && <ChooserPanel busy={check.running} onDefault={() => void chooseDefault()} onChoose={() => void choose()} onCancel={() => { setOpen(null); check.reset(); }} fix={fix} />}
      {open === 'include' && (
        <InlineForm
          label="Folders to index"
          name="vault-include"
          placeholder="Every folder"
          submitLabel="Apply"
          value={value}
          onChange={setValue}
          onSubmit={apply}
          busy={check.running}
          onCancel={() => {
            setOpen(null);
            check.reset();
          }}
        >
          {fix && <FixLine fix={fix} />}
          <p className="text-small text-[var(--text-2)]">Comma-separated, for example University,_Brain. Leave it empty to read every folder. Tessel's own folders are always read.</p>
        </InlineForm>
      )}
    </ConnectionCard>
  );
}

function ChooserPanel({ busy, onDefault, onChoose, onCancel, fix }: { busy: boolean; onDefault: () => void; onChoose: () => void; onCancel: () => void; fix: Fix | null }) {
  const first = useRef<HTMLButtonElement>(null);
  useEffect(() => first.current?.focus(), []);
  return (
    <div className="flex flex-col gap-2 border-t border-[var(--line)] pt-3">
      {fix && <FixLine fix={fix} />}
      <p className="text-small text-[var(--text-2)]">
        A folder in Documents works for most people. Any folder works, including one you already keep notes in: nothing in it is moved.
      </p>
      <div className="flex flex-wrap gap-2">
        <Button ref={first} size="sm" onClick={onDefault} disabled={busy}>
          Use Documents/Tessel
        </Button>
        <Button size="sm" variant="outline" onClick={onChoose} disabled={busy}>
          Choose a folder
        </Button>
        <Button size="sm" variant="ghost" onClick={onCancel} disabled={busy}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------- Your Claude key

export const KEY_TEST_FRESH_MS = 600_000;

/** The passed line of the key card, or null once the test is ten minutes old. */
export function keyPassedLine(result: KeyTestResult | null, keyStored: boolean, busy: boolean, now: number, models: Live['models']): string | null {
  if (!result?.ok || !keyStored || busy || now - result.at >= KEY_TEST_FRESH_MS) return null;
  if (!models) return `Key works. It can use ${plural(result.models.length, 'model')}.`;
  const quick = modelName(models.quick);
  const deep = modelName(models.deep);
  if (result.models.length > 0) {
    const missing = [
      result.models.includes(models.quick) ? null : quick,
      result.models.includes(models.deep) ? null : deep,
    ].filter((m): m is string => m !== null);
    const unique = [...new Set(missing)];
    if (unique.length > 0) return `Key works, but it can't use ${unique.join(' or ')}. Choose another model in Settings, AI.`;
  }
  return `Key works. It can use ${quick} and ${deep}, the two Tessel asks.`;
}

export function useKeyStored(): [boolean, () => Promise<void>] {
  const [stored, setStored] = useState(false);
  const reread = useCallback(async () => {
    if (!isDesktop()) return setStored(false);
    setStored(await secretExists('anthropic_api_key').catch(() => false));
  }, []);
  useEffect(() => {
    void reread();
  }, [reread]);
  return [stored, reread];
}

export function ClaudeCard({ flat, attention, noAi }: CardProps & { noAi?: boolean }) {
  const study = useStudyData();
  const notice = useNotice();
  const result = useKeyTestResult();
  const now = useCardClock();
  const [stored, reread] = useKeyStored();
  const [ownFix, setOwnFix] = useState<Fix | null>(null);
  const [busy, setBusy] = useState(false);
  const [open, setOpen] = useState<'form' | 'confirm' | null>(null);
  const [value, setValue] = useState('');
  const fix = ownFix ?? (result && !result.ok ? result.fix : null);
  const status = claudeKeyState(stored, result);
  const detail = status === 'connected' && result?.ok ? syncedAgo(new Date(result.at), now, 'tested') : undefined;
  const models = study.live.models;
  const found = stored
    ? noAi
      ? 'No-AI mode is on, so none of your unit content is sent. Test still checks the key with Anthropic.'
      : models
        ? `Quick answers use ${modelName(models.quick)} · deep thinking uses ${modelName(models.deep)}`
        : undefined
    : undefined;
  const passed = keyPassedLine(result, stored, busy, now.getTime(), models);
  const openForm = () => {
    setOwnFix(null);
    setOpen('form');
  };
  const runTest = async () => {
    setBusy(true);
    setOwnFix(null);
    const outcome = await testKey();
    setBusy(false);
    haptic(outcome.ok ? 'alignment' : 'generic');
  };
  const submit = async () => {
    const key = value.trim();
    if (key === '') {
      setOwnFix({ title: 'Paste your key first.', body: `It starts with ${KEY_PREFIX_HINT} and comes from the Anthropic console, under API keys.` });
      return;
    }
    if (!/^sk-ant-[A-Za-z0-9_-]+$/.test(key)) {
      setOwnFix({ title: "That doesn't look like an Anthropic key.", body: `It starts with ${KEY_PREFIX_HINT} and comes from the Anthropic console, under API keys.` });
      return;
    }
    setBusy(true);
    setOwnFix(null);
    try {
      await setSecret('anthropic_api_key', key);
    } catch {
      setBusy(false);
      setOwnFix(KEYCHAIN_FIX);
      return;
    }
    setOpen(null);
    const outcome = await testKey();
    if (outcome.rejected) {
      await deleteSecret('anthropic_api_key').catch(reportTo('forgetting a refused Claude key'));
      clearKeyTest();
      setOwnFix(outcome.fix);
    }
    await reread();
    setBusy(false);
    haptic(outcome.ok ? 'alignment' : 'generic');
    void study.refresh();
  };
  let action = null;
  if (!open) {
    if (!stored) action = <Button size="sm" onClick={openForm} disabled={busy}>Add key</Button>;
    else if (fix) action = <RecoveryAction fix={fix} usual={{ label: 'Test', onClick: () => void runTest() }} onFix={openForm} primary={Boolean(attention)} disabled={busy} />;
    else
      action = (
        <Button size="sm" variant="outline" onClick={() => void runTest()} disabled={busy}>
          {busy ? 'Testing' : 'Test'}
        </Button>
      );
  }
  return (
    <ConnectionCard
      id="claude"
      mark="AI"
      name="Your Claude key"
      status={status}
      detail={detail}
      benefit="Ask, rubric checks and flashcards, paid on your own Anthropic account"
      found={found}
      leaves={platformText('Only what you send in a request, straight from this Mac to Anthropic. The key stays in your Keychain.')}
      action={action}
      menu={stored && !open ? [{ label: 'Replace key', onSelect: openForm }, { label: 'Remove key', onSelect: () => setOpen('confirm') }] : []}
      fix={fix}
      passed={passed}
      busy={busy}
      flat={flat}
    >
      {open === 'form' && (
        <InlineForm
          label="Anthropic API key"
          name="anthropic-key"
          secret
          placeholder={`${KEY_PREFIX_HINT}…`}
          submitLabel="Connect"
          value={value}
          onChange={setValue}
          onSubmit={() => void submit()}
          busy={busy}
          onCancel={() => {
            setOpen(null);
            setOwnFix(null);
          }}
        >
          {fix && <FixLine fix={fix} />}
          <p className="text-small text-[var(--text-2)]">
            You pay Anthropic directly for what you use, which for light use is typically a few dollars a month. A Claude Pro or Max subscription can't be used by an app, so a key is the only way in.
          </p>
          <HowTo
            steps={['Sign in to the Anthropic console.', 'Open API keys.', 'Press Create key.', 'Copy it now. Anthropic does not show it again.']}
            button="Open the Anthropic console"
            url={`${ANTHROPIC_CONSOLE}/settings/keys`}
          />
        </InlineForm>
      )}
      {open === 'confirm' && (
        <Confirmation
          question="Remove your Claude key?"
          detail={platformText('The key is deleted from your Keychain, and Ask, rubric checks and flashcards stop until you add one again. Your Anthropic account is not changed.')}
          confirmLabel="Remove key"
          onCancel={() => setOpen(null)}
          onConfirm={() => {
            setOpen(null);
            void (async () => {
              await deleteSecret('anthropic_api_key').catch(() => notice(platformText('The Claude key could not be removed from the Keychain.')));
              clearKeyTest();
              setOwnFix(null);
              await reread();
              await study.refresh();
            })();
          }}
        />
      )}
    </ConnectionCard>
  );
}
