// The persona's host in the workspace window. It draws nothing: it works out
// what the orb, the popover and the notch show, sends it to them, and carries
// out what the student does there. It also keeps the notch's picture of the
// day current, runs the nudge loop and the references desk.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useAssistant } from '@/domain/assistant/conversation';
import { attach, clearAttachments, type Attachment } from '@/domain/assistant/attachments/attachments';
import { BLOCK_TEXT, blockReason, usePolicy } from '@/domain/ai/policy/aiPolicy';
import { allBlocks } from '@/domain/planning/blocks';
import { mappedOrSame } from '@/platform/routes/legacy';
import { readSettings, writeSetting } from '@/platform/settings/settingsAccess';
import { isDesktop } from '@/platform/shell/core';
import { useStudyData } from '@/domain/study';
import { useNow } from '@/ui/useNow';
import { platformText } from '@/platform/platformWords';
import { accentById } from '@/ui/theme/accent';
import { classRouteAt } from '@/domain/units/classRoute';
import { useNudgeLoop } from '@/domain/assistant/nudges';
import { useReferencesDesk } from '@/domain/references/useReferencesDesk';
import {
  applyHome,
  DEFAULT_APPEARANCE,
  dropForget,
  dropGiveBack,
  dropTake,
  emitAppearance,
  emitChat,
  emitNextUp,
  emitQuestionBack,
  emitSaid,
  homeOffer,
  notchStatus,
  onAskNextUp,
  onHome,
  onIntent,
  onProposalAnswer,
  onQuestion,
  showMain,
  type Accent,
  type Appearance,
  type Held,
  type Intent,
  type NotchStatus,
  type ProposalAnswer,
  type Question,
  type SaidLine,
} from '@/domain/companion/bridge';
import { normaliseLook } from '@/domain/companion/looks';
import { useNotchPublisher } from '../notchPublisher';
import { HOME_OFFER_ID } from '@/domain/companion/texts';
import { noteLine } from './capture';
import { chatMirror, isAppRoute, nextUpSnapshot } from './snapshots';
import { reportError, reportTo } from '@/platform/shell/report';

export const NOT_SENT = platformText('Not sent. Nothing left this Mac.');
export const NOT_ATTACHED = 'That file could not be attached';
export const OFFER_ACCEPTED = platformText('Pim is in the notch now.');
export const OFFER_DECLINED = 'Pim stays on the floating orb. You can move it any time in Settings.';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');
const forgetAll = (files: readonly Held[]) => files.forEach((f) => void dropForget(f.token));

export function CompanionHost() {
  const study = useStudyData();
  const assistant = useAssistant();
  useNow();
  const minute = Math.floor(Date.now() / 60_000);
  const codes = useMemo(() => study.units.map((u) => u.code), [study.units]);
  const [status, setStatus] = useState<NotchStatus | null>(null);
  const [offerClosed, setOfferClosed] = useState(false);
  const [appearance, setAppearance] = useState<Appearance>(DEFAULT_APPEARANCE);

  const snapshot = useMemo(
    () =>
      nextUpSnapshot({
        today: study.today,
        clock: new Date(minute * 60_000),
        name: study.live.me?.name,
        syncing: study.live.state === 'syncing',
        events: study.timetable?.events ?? [],
        assessments: study.assessments,
        blocks: allBlocks().map(({ unit, block }) => ({ title: block.title, unit, date: block.date, start: block.start, end: block.end })),
        classRoute: (cls, at) => classRouteAt(cls, at),
      }),
    [study.today, minute, study.live.me?.name, study.live.state, study.timetable, study.assessments],
  );

  const { context } = useReferencesDesk({ units: codes, nextUnit: snapshot.next?.unit ?? null, nextTitle: snapshot.next?.title ?? null, nextKind: snapshot.next?.kind ?? null });
  usePolicy();
  const reason = blockReason({ unit: context.unit });
  const ask = reason === null && assistant.live;
  useNotchPublisher({ unit: context.unit, ask });
  useNudgeLoop();

  const offerOpen = status?.offer === true && !offerClosed;
  const mirror = useMemo(
    () => chatMirror({ chat: assistant.chat, pending: assistant.pending, live: assistant.live, incognito: assistant.incognito, offerOpen }),
    [assistant.chat, assistant.pending, assistant.live, assistant.incognito, offerOpen],
  );

  // Handlers registered once read these at the moment an event arrives.
  const latest = useRef({ assistant, context, snapshot, mirror, appearance });
  latest.current = { assistant, context, snapshot, mirror, appearance };

  const lastNextUp = useRef('');
  useEffect(() => {
    const text = JSON.stringify(snapshot);
    if (text === lastNextUp.current) return;
    lastNextUp.current = text;
    void emitNextUp(snapshot);
  }, [snapshot]);

  useEffect(() => {
    void emitChat(mirror);
  }, [mirror]);

  // Once per window life: the persona's status, the look and the accent.
  useEffect(() => {
    if (!isDesktop()) return;
    let live = true;
    void notchStatus().then((s) => live && setStatus(s));
    readSettings()
      .then((s) => {
        if (!live) return;
        const next: Appearance = { look: normaliseLook(s.pimLook), accent: accentById(s.pimAccent).id as Accent };
        setAppearance(next);
        void emitAppearance(next);
      })
      .catch(reportTo("reading Pim's appearance"));
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    const answerOffer = (accept: boolean) => {
      setOfferClosed(true);
      void emitSaid({ text: accept ? OFFER_ACCEPTED : OFFER_DECLINED });
      void (async () => {
        try {
          await writeSetting('pimHome', accept ? 'notch' : 'orb');
          await homeOffer();
          setStatus(await notchStatus());
        } catch (error) {
          // the offer stays closed here; the status follows the next "home" event
          reportError("answering the offer of Pim's new home", error);
        }
      })();
    };

    const onAnswer = (answer: ProposalAnswer) => {
      if (!answer || typeof answer.id !== 'string' || !answer.id) return;
      if (answer.id === HOME_OFFER_ID) return answerOffer(answer.answer === 'accept');
      const a = latest.current.assistant;
      const index = a.chat.findIndex((m) => m.role === 'proposal' && m.proposal.id === answer.id);
      if (index < 0) return;
      if (answer.answer === 'accept') void a.acceptProposal(index);
      else a.dismissProposal(index);
    };

    const subscriptions = [
      onHome((s) => setStatus(s)),
      onAskNextUp(() => {
        const { snapshot: s, mirror: m, appearance: look } = latest.current;
        void emitNextUp(s);
        void emitChat(m);
        void emitAppearance(look);
      }),
      onQuestion((q) => void answerQuestion(q, latest.current)),
      onProposalAnswer(onAnswer),
      onIntent((intent) => void carryOut(intent, latest.current.context.unit)),
    ];
    return () => {
      for (const s of subscriptions) void s.then((stop) => stop());
    };
  }, []);

  return null;
}

interface Latest {
  assistant: ReturnType<typeof useAssistant>;
  context: { unit: string | null };
}

/**
 * A question typed or dropped in the popover, asked in the workspace's
 * conversation. One that does not go out is never dropped: its words and
 * files go back to the popover's box with a line saying why.
 */
export async function answerQuestion(q: Question, { assistant, context }: Latest): Promise<void> {
  if (!q || typeof q !== 'object') return;
  const text = typeof q.text === 'string' ? q.text.trim() : '';
  const files = Array.isArray(q.files) ? q.files.filter((f) => f && typeof f.token === 'string') : [];
  const images = Array.isArray(q.images) ? q.images.filter((i): i is string => typeof i === 'string') : [];
  if (!text && files.length === 0 && images.length === 0) return;
  const handBack = (line: SaidLine, back: readonly Held[] = []) => {
    const question: Question = { text, deep: q.deep === true };
    if (images.length) question.images = images;
    if (back.length) question.files = [...back];
    void emitQuestionBack(question);
    void emitSaid(line);
  };
  // The files were taken for this question; held again, they show in the box
  // as before: exactly the ones the native half says it holds.
  const giveBack = async () => {
    const held = new Set(await dropGiveBack(files.map((f) => f.token)));
    return files.filter((f) => held.has(f.token)).map((f) => ({ token: f.token, name: typeof f.name === 'string' ? f.name : 'file' }));
  };
  const reason = blockReason({ unit: context.unit });
  if (reason) {
    // Refused before any file was taken: each is still held under its token.
    handBack({ text: BLOCK_TEXT[reason] }, files.map((f) => ({ token: f.token, name: typeof f.name === 'string' ? f.name : 'file' })));
    return;
  }
  const mode = q.deep === true ? ('deep' as const) : undefined;
  const made: Attachment[] = [];
  for (const file of files) {
    try {
      const bytes = new Uint8Array(await dropTake(file.token));
      made.push(
        await attach(
          { name: typeof file.name === 'string' ? file.name : 'file', bytes },
          { count: assistant.attachmentCount + made.length, incognito: assistant.offRecord, scope: assistant.scope, chatId: assistant.conversationId },
        ),
      );
    } catch (error) {
      clearAttachments(made.map((a) => a.id));
      forgetAll(files);
      handBack({ text: messageOf(error) || NOT_ATTACHED, bad: true });
      return;
    }
  }
  // The confirmation opens in the workspace window, which must then be in view.
  if (made.length) void showMain();
  const beforeConfirm = () => void showMain();
  // Only a question the ask declined before sending left nothing behind; a
  // failure after sending says what went wrong in the chat itself.
  let sent: boolean;
  try {
    sent = await assistant.ask(text, made.length ? { images, mode, attachments: made, beforeConfirm } : { images, mode, beforeConfirm });
  } catch (error) {
    clearAttachments(made.map((a) => a.id));
    handBack({ text: messageOf(error) || NOT_SENT, bad: true }, await giveBack());
    return;
  }
  if (!sent) {
    clearAttachments(made.map((a) => a.id));
    handBack({ text: NOT_SENT }, await giveBack());
    return;
  }
  // Sent: the files went with it, and their tokens are done with.
  forgetAll(files);
}

/** The intents the host itself carries out; the reference ones belong to the desk. */
export async function carryOut(intent: Intent, unit: string | null): Promise<void> {
  if (!intent || typeof intent !== 'object') return;
  switch (intent.kind) {
    case 'open':
      if (isAppRoute(intent.to)) window.location.hash = `#${mappedOrSame(intent.to)}`;
      return;
    case 'home':
      try {
        await writeSetting('pimHome', intent.home);
        await applyHome();
      } catch (error) {
        // the home stays as it was
        reportError("moving Pim's home", error);
      }
      return;
    case 'capture': {
      const line = await noteLine(typeof intent.text === 'string' ? intent.text : '', unit);
      if (line) void emitSaid(line);
      return;
    }
    default:
      return;
  }
}
