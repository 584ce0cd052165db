// The study data store: the one app-wide record of the student's course
// picture that every page reads. Canvas units and assessments are loaded at
// each start; what the student changes (status overrides, typed marks,
// manual deadlines, past results) is written to local storage at once and
// read back when the window opens again; the timetable, which can be large,
// is kept where the environment keeps it (a file of the app-data folder in
// the desktop app). A change that cannot be written is not made: the student
// is told and keeps what they had.
import { createContext, startTransition, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { AssessmentRecord, CanvasSnapshot, UnitRecord } from '@/domain/canvas';
import { refreshSubscription, subscribe as subscribeCalendar, DEFAULT_LABEL, reasonText, type Timetable } from '@/domain/calendars';
import { unitTones, type Tone } from '@/ui/tones';
import { useNow } from '@/ui/useNow';
import { useFirstFramePainted } from '@/ui/useFirstFramePainted';
import { onNotesCounted } from '@/domain/notes/folderAccess';
import { studyEnv } from './env';
import {
  assessmentsView,
  newId,
  startingLive,
  unitsFrom,
  type Assessment,
  type AssessmentStatus,
  type Live,
  type ManualDeadline,
  type PastResult,
  type Unit,
} from './records';
import { KEYS, NOT_SAVED, keepKey, readManual, readMarks, readPast, readStatusOverrides } from './storage';
import { announceRefresh, localTimetable, TimetableNotSaved } from './timetableStore';
import { SET_ASIDE } from '@/platform/shell/keep';

export const TOAST_MS = 2_600;
/** Shown once on a page the desktop app brought back after its web process stopped. */
export const RECOVERED = 'Tessel stopped unexpectedly, so this page was loaded again where you were.';

export type ManualInput = Omit<ManualDeadline, 'id'>;
export type PastInput = Omit<PastResult, 'id'>;

export interface StudyData {
  /** Now, as the pages work with it: renewed by each Canvas load and by the clock. */
  today: Date;
  units: Unit[];
  assessments: Assessment[];
  outlineRules: readonly never[];
  live: Live;
  timetable: Timetable | null;
  /**
   * Whether the kept timetable has been read (or one set since). Until it
   * has, a null timetable says nothing about the student's classes: the
   * file, which can be large, is still being read.
   */
  timetableRead: boolean;
  suggestions: Readonly<Record<string, unknown>>;
  captures: readonly unknown[];
  cleaned: boolean;
  toastMessage: string | null;
  past: PastResult[];
  unitTone: (code: string) => Tone | undefined;
  // Each change resolves to whether it was saved. One that was not is not
  // made: the student is told so (the toast) and keeps what they had, and
  // the caller shows no success of its own.
  setStatus: (id: string, status: AssessmentStatus) => Promise<boolean>;
  setMark: (id: string, mark: number | null) => Promise<boolean>;
  addAssessment: (deadline: ManualInput) => Promise<boolean>;
  editAssessment: (id: string, deadline: ManualInput) => Promise<boolean>;
  removeAssessment: (id: string) => Promise<boolean>;
  addPast: (results: readonly PastInput[]) => Promise<boolean>;
  editPast: (id: string, result: PastInput) => Promise<boolean>;
  removePast: (id: string) => Promise<boolean>;
  /** Rejects with a sentence when the timetable could not be kept; the one before stays. */
  setTimetable: (record: Timetable | null) => Promise<void>;
  subscribeTimetable: (url: string, label?: string) => Promise<Timetable>;
  /**
   * Reads the connection status, the timetable and Canvas again. `canvas` is a
   * Canvas load the caller has just begun or made (connecting Canvas does one
   * itself), taken in place of a new one.
   */
  refresh: (canvas?: Promise<CanvasSnapshot>) => Promise<void>;
  toast: (text: string) => void;
  decideSuggestion: (id: string, value: unknown) => void;
  addCapture: (item: unknown) => void;
  setCleaned: (flag: boolean) => void;
}

const StudyContext = createContext<StudyData | null>(null);
const NO_RULES: readonly never[] = [];

export function StudyDataProvider({ children }: { children: ReactNode }) {
  const env = studyEnv();
  const [loadedAt, setLoadedAt] = useState(() => env.now());
  const clock = useNow();
  const [canvas, setCanvas] = useState<{ units: UnitRecord[]; assessments: AssessmentRecord[] }>({ units: [], assessments: [] });
  const [manual, setManual] = useState<ManualDeadline[]>(readManual);
  const [overrides, setOverrides] = useState<Record<string, AssessmentStatus>>(readStatusOverrides);
  const [marks, setMarks] = useState<Record<string, number>>(readMarks);
  const [past, setPastState] = useState<PastResult[]>(readPast);
  // Kept where it is at hand (local storage) it is there from the first frame; a file is read after.
  const [atStart] = useState(() => {
    const keeper = studyEnv().timetable ?? localTimetable;
    return keeper.atHand ? { record: keeper.atHand() } : null;
  });
  const [timetable, setTimetableState] = useState<Timetable | null>(atStart?.record ?? null);
  const [timetableRead, setTimetableRead] = useState(atStart !== null);
  const [live, setLive] = useState<Live>(() => startingLive(env.isDesktop()));
  const [toastMessage, setToastMessage] = useState<string | null>(null);
  const [suggestions, setSuggestions] = useState<Record<string, unknown>>({});
  const [captures, setCaptures] = useState<unknown[]>([]);
  const [cleaned, setCleaned] = useState(false);

  // The timetable as last set, which the drawn one catches up with: it is
  // shown as a transition, and a render in between must not set this back.
  const timetableRef = useRef(timetable);
  const run = useRef(0);
  const mounted = useRef(true);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // The kept timetable, read once; a timetable set meanwhile wins over it.
  const timetableLoad = useRef<Promise<void> | null>(atStart ? Promise.resolve() : null);
  const timetableSet = useRef(false);
  // Every change of the timetable, the student's or a refresh's, takes its
  // turn in one line: a check made at a change's turn sees every change
  // asked for before it already landed.
  const timetableLine = useRef<Promise<unknown>>(Promise.resolve());

  const toast = useCallback((text: string) => {
    setToastMessage(text);
    clearTimeout(toastTimer.current);
    toastTimer.current = setTimeout(() => setToastMessage(null), TOAST_MS);
  }, []);

  // Every page that shows classes draws again when the timetable comes: as a
  // transition, that drawing gives way to the page's other work every few
  // milliseconds instead of holding it for the whole of a crowded week.
  // It is read once it is drawn: the page that waited for it plans around the classes it shows.
  const showTimetable = useCallback(
    (record: Timetable | null) =>
      startTransition(() => {
        setTimetableState(record);
        setTimetableRead(true);
      }),
    [],
  );

  const loadTimetable = useCallback(() => {
    timetableLoad.current ??= (studyEnv().timetable ?? localTimetable).read().then(
      (record) => {
        if (!mounted.current) return;
        if (timetableSet.current || record === null) return startTransition(() => setTimetableRead(true));
        timetableRef.current = record;
        showTimetable(record);
      },
      (error: unknown) => {
        if (!mounted.current) return;
        // What could not be read is told, and pages go on without it.
        toast(reasonText(error));
        startTransition(() => setTimetableRead(true));
      },
    );
    return timetableLoad.current;
  }, [toast, showTimetable]);

  const inTurn = useCallback(<T,>(job: () => Promise<T>): Promise<T> => {
    const turn = timetableLine.current.then(job, job);
    timetableLine.current = turn.catch(() => undefined);
    return turn;
  }, []);

  /**
   * Kept first, shown after: a write that fails leaves the page as it was.
   * `wanted`, asked at the change's turn, may call it off (false comes
   * back); `keep` false shows a record whose classes are kept already.
   */
  const storeTimetable = useCallback(
    (record: Timetable | null, { wanted, keep = true }: { wanted?: () => boolean; keep?: boolean } = {}) =>
      inTurn(async () => {
        if (wanted && !wanted()) return false;
        if (keep) await (studyEnv().timetable ?? localTimetable).write(record);
        timetableSet.current = true;
        timetableRef.current = record;
        if (mounted.current) showTimetable(record);
        return true;
      }),
    [inTurn, showTimetable],
  );

  const setTimetable = useCallback(
    async (record: Timetable | null) => {
      await storeTimetable(record);
      if (record === null || record.source.kind !== 'subscription') setLive((l) => (l.timetableError === null ? l : { ...l, timetableError: null }));
    },
    [storeTimetable],
  );

  const subscribeTimetable = useCallback(
    async (url: string, label: string = DEFAULT_LABEL) => {
      const record = await subscribeCalendar(url, label);
      await storeTimetable(record);
      setLive((l) => ({ ...l, timetableError: null }));
      return record;
    },
    [storeTimetable],
  );

  const refresh = useCallback(async (canvas?: Promise<CanvasSnapshot>) => {
    const mine = ++run.current;
    const current = () => mounted.current && run.current === mine;
    const env = studyEnv();
    if (!env.isDesktop()) return;
    let status;
    try {
      status = await env.readStatus();
    } catch (error) {
      if (current()) setLive((l) => ({ ...l, state: 'error', error: reasonText(error) }));
      return;
    }
    if (!current()) return;
    setLive((l) => ({
      ...l,
      desktop: true,
      canvasConfigured: status.canvas,
      ai: status.anthropic,
      aiRoute: status.aiRoute,
      models: status.models,
      vault: status.vault,
      state: status.canvas ? 'syncing' : 'empty',
    }));

    await loadTimetable();
    if (!current()) return;
    const stored = timetableRef.current;
    if (stored?.source.kind === 'subscription' && stored.source.url) {
      refreshSubscription(stored)
        .then(async ({ record, changed }) => {
          // A timetable the student changed meanwhile is theirs to keep. The
          // check waits for the refreshed copy's turn, behind any import or
          // removal the student asked for while the calendar was fetched.
          const landed = await storeTimetable(record, {
            wanted: () => current() && timetableRef.current === stored,
            // A calendar that has not changed is neither read nor kept again: only its fetch time is new.
            keep: changed,
          });
          if (landed && current()) setLive((l) => ({ ...l, timetableError: null }));
          announceRefresh(landed ? 'kept' : 'set aside');
        })
        .catch((error: unknown) => {
          announceRefresh('failed');
          if (!current()) return;
          const message = reasonText(error);
          // A copy that could not be kept is no fault of the calendar link.
          if (!(error instanceof TimetableNotSaved)) setLive((l) => ({ ...l, timetableError: message }));
          toast(`Timetable not refreshed: ${message}`);
        });
    }

    if (!status.canvas) {
      setCanvas({ units: [], assessments: [] });
      setLive((l) => ({ ...l, me: null, syncedAt: null, error: null }));
      return;
    }
    try {
      const snap = await (canvas ?? env.snapshot({ force: true }));
      if (!current()) return;
      setCanvas({ units: snap.units, assessments: snap.assessments });
      setLoadedAt(env.now());
      setLive((l) => ({ ...l, state: 'live', me: snap.me, syncedAt: snap.syncedAt, error: null }));
    } catch (error) {
      if (!current()) return;
      const message = reasonText(error);
      setLive((l) => ({ ...l, state: 'error', error: message }));
      toast(`Canvas: ${message}`);
    }
  }, [storeTimetable, loadTimetable, toast]);

  // The count read with the status at start-up follows every later reading
  // of the folder, so Settings and the chat agree with Brain all session.
  useEffect(
    () =>
      onNotesCounted((summary) =>
        setLive((l) => {
          const was = l.vault;
          if (was && was.name === summary.name && was.notes === summary.notes && was.warning === summary.warning) return l;
          return { ...l, vault: summary };
        }),
      ),
    [],
  );

  useEffect(() => {
    mounted.current = true;
    void loadTimetable();
    return () => {
      mounted.current = false;
      clearTimeout(toastTimer.current);
    };
  }, [loadTimetable]);
  // The desktop app loads the page again when its web process has stopped
  // unexpectedly, and marks the new page so the student learns why it blinked.
  useEffect(() => {
    if ((window as { __tesselRecovered?: boolean }).__tesselRecovered === true) toast(RECOVERED);
  }, [toast]);
  // A store that set aside a value it could not read says so once, here.
  useEffect(() => {
    const said = (event: Event) => {
      const text: unknown = (event as CustomEvent<unknown>).detail;
      if (typeof text === 'string') toast(text);
    };
    window.addEventListener(SET_ASIDE, said);
    return () => window.removeEventListener(SET_ASIDE, said);
  }, [toast]);
  // The first status and Canvas load begin once the first frame is on screen.
  const painted = useFirstFramePainted();
  useEffect(() => {
    if (painted) void refresh();
  }, [refresh, painted]);

  const keep = useCallback(
    async <T,>(key: string, change: () => T, apply: (value: T) => void): Promise<boolean> => {
      const kept = await keepKey(key, change);
      if (kept === null) {
        if (mounted.current) toast(NOT_SAVED);
        return false;
      }
      if (mounted.current) apply(kept);
      return true;
    },
    [toast],
  );

  const setStatus = useCallback(
    (id: string, status: AssessmentStatus) =>
      keep(KEYS.status, () => ({ ...readStatusOverrides(), [id]: status }), () => setOverrides((o) => ({ ...o, [id]: status }))),
    [keep],
  );

  const setMark = useCallback(
    (id: string, mark: number | null) =>
      keep(
        KEYS.marks,
        () => {
          const stored = readMarks();
          if (mark === null || !Number.isFinite(mark)) delete stored[id];
          else stored[id] = Math.min(100, Math.max(0, mark));
          return stored;
        },
        (stored) =>
          setMarks((m) => {
            const next = { ...m };
            if (id in stored) next[id] = stored[id];
            else delete next[id];
            return next;
          }),
      ),
    [keep],
  );

  const rewriteManual = useCallback(
    (change: (list: ManualDeadline[]) => ManualDeadline[]) => keep(KEYS.manual, () => change(readManual()), setManual),
    [keep],
  );
  const addAssessment = useCallback(
    (deadline: ManualInput) => rewriteManual((list) => [...list, { ...deadline, id: newId('manual', studyEnv().now()) }]),
    [rewriteManual],
  );
  const editAssessment = useCallback(
    (id: string, deadline: ManualInput) => rewriteManual((list) => list.map((m) => (m.id === id ? { ...deadline, id } : m))),
    [rewriteManual],
  );
  const removeAssessment = useCallback((id: string) => rewriteManual((list) => list.filter((m) => m.id !== id)), [rewriteManual]);

  const rewritePast = useCallback(
    (change: (list: PastResult[]) => PastResult[]) => keep(KEYS.past, () => change(readPast()), setPastState),
    [keep],
  );
  const addPast = useCallback(
    (results: readonly PastInput[]) => rewritePast((list) => [...list, ...results.map((r) => ({ ...r, id: newId('past', studyEnv().now()) }))]),
    [rewritePast],
  );
  const editPast = useCallback((id: string, result: PastInput) => rewritePast((list) => list.map((p) => (p.id === id ? { ...result, id } : p))), [rewritePast]);
  const removePast = useCallback((id: string) => rewritePast((list) => list.filter((p) => p.id !== id)), [rewritePast]);

  const decideSuggestion = useCallback((id: string, value: unknown) => setSuggestions((s) => ({ ...s, [id]: value })), []);
  const addCapture = useCallback((item: unknown) => setCaptures((c) => [item, ...c]), []);

  const units = useMemo(() => unitsFrom(canvas.units, manual), [canvas.units, manual]);
  const assessments = useMemo(() => assessmentsView(canvas.assessments, manual, overrides, marks), [canvas.assessments, manual, overrides, marks]);
  const tones = useMemo(() => unitTones(units.map((u) => u.code), past.map((p) => p.code)), [units, past]);
  const unitTone = useCallback((code: string) => tones.get(code.toUpperCase()), [tones]);
  const todayMs = Math.max(loadedAt, clock.getTime());
  const today = useMemo(() => new Date(todayMs), [todayMs]);

  const value = useMemo<StudyData>(
    () => ({
      today,
      units,
      assessments,
      outlineRules: NO_RULES,
      live,
      timetable,
      timetableRead,
      suggestions,
      captures,
      cleaned,
      toastMessage,
      past,
      unitTone,
      setStatus,
      setMark,
      addAssessment,
      editAssessment,
      removeAssessment,
      addPast,
      editPast,
      removePast,
      setTimetable,
      subscribeTimetable,
      refresh,
      toast,
      decideSuggestion,
      addCapture,
      setCleaned,
    }),
    [
      today, units, assessments, live, timetable, timetableRead, suggestions, captures, cleaned, toastMessage, past, unitTone, setStatus, setMark,
      addAssessment, editAssessment, removeAssessment, addPast, editPast, removePast, setTimetable, subscribeTimetable, refresh, toast,
      decideSuggestion, addCapture,
    ],
  );
  return <StudyContext.Provider value={value}>{children}</StudyContext.Provider>;
}

/** The study data store; only inside its provider. */
export function useStudyData(): StudyData {
  const value = useContext(StudyContext);
  if (!value) throw new Error('useStudyData must be used inside the study data store');
  return value;
}

/** The store where one is mounted, else null: for pages that also render on their own. */
export function useStudyDataIfAny(): StudyData | null {
  return useContext(StudyContext);
}
