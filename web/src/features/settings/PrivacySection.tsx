// Privacy: where data goes, in one page. Apart from the four live states it is
// fixed text; the hosts come from this build's configuration.
import { useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { ChevronRight } from 'lucide-react';
import { Card, ConnectionText, SectionHeader, cn, platformText, type ConnectionState } from '@/ui';
import { useStudyData, canvasStatus } from '@/domain/study';
import { CANVAS_HOST } from '@/platform/institution';
import { isDesktop } from '@/platform/settings';
import { settings } from '@/platform/routes/routes';
import { useKeyTestResult } from '@/domain/ai/keyCheck';

/** The host the update check reads; agrees with the native configuration. */
export const UPDATE_HOST = 'tessel.fernwick.app';
export const CLAUDE_HOST = 'api.anthropic.com';
const DOWNLOAD_DOMAINS = ['instructure.com', 'canvas-user-content.com', 'inscloudgate.net', 's3.amazonaws.com', 'cloudfront.net'];

interface Destination {
  name: string;
  host: string;
  shown: string;
  what: string;
  when: string;
  also?: string;
}

export const DESTINATIONS: Destination[] = [
  {
    name: 'Updates',
    host: UPDATE_HOST,
    shown: 'Tessel update manifest',
    what: platformText('Nothing you typed, and nothing that identifies you or this Mac. It is a plain read of one small file listing the latest version, so what the host can see is that a copy of Tessel opened, and from which internet address'),
    when: 'a few seconds after the app opens, once per launch. Also when you press check for updates in Settings',
  },
  {
    name: 'Canvas',
    host: CANVAS_HOST,
    shown: "Your university's Canvas",
    what: "Your Canvas token, plus read requests for units, assessments, announcements, modules and marks. A file download goes to whichever of Canvas's storage hosts it hands back, and your token is deliberately not attached to that one",
    when: 'When a page loads or you press sync',
    also: `For a file download only, Canvas's own file service: ${DOWNLOAD_DOMAINS.join(', ')}`,
  },
  {
    name: 'Claude',
    host: CLAUDE_HOST,
    shown: "Anthropic's Claude API",
    what: 'Your Anthropic key, your question, only the notes and Canvas text you chose to include, and, if you use Explain my screen, a picture of the one window you picked. You see that picture before it is sent, and it is never saved anywhere',
    when: 'Only when you ask Pim something',
  },
  { name: 'Timetable', host: 'the .ics host you pasted', shown: 'Your timetable link', what: 'The calendar subscription link you pasted, and nothing else', when: 'When the timetable refreshes' },
  {
    name: 'A link you paste',
    host: 'the page you copied the link from',
    shown: 'The page behind the link',
    what: 'Nothing about you. Tessel reads that page\'s title, author and date so it can write the reference for you, and it sends no key, no Canvas data and nothing from your notes. Tessel cannot reach a page you have not copied: it reads the link off your clipboard when you press the button and takes no address from anywhere else',
    when: 'Only when you press Paste link in Pim',
  },
];

const STATEMENTS = [
  'Your notes stay in the folder you chose. Tessel reads and writes there, and nowhere else on your disk.',
  "In a Pim project, every question carries the project's file list, the text of the files you added to it, your instructions for it and what its chats settled, and you see that list before it is sent. Pim writes in the project's folder only when you press Save, never over a file, and never deletes one. Incognito keeps nothing from the chat.",
  platformText('The microphone is used only after you press the mic, in a study session or while dictating, and stops when you press it again. What you say is turned into text on this Mac. The audio is not sent anywhere and is not kept.'),
  'Canvas is read only. Tessel cannot submit work, post, or change anything in Canvas.',
  platformText("Your Canvas token and Anthropic key sit in the macOS Keychain and are read only by the native layer, never by the app's web view."),
  "Pim runs on your own Anthropic key, under your own account and Anthropic's API terms.",
  `There is no analytics and no crash reporting. One of the destinations above is our own: ${UPDATE_HOST}, which answers the update read. It sees that a copy of Tessel opened and from which internet address, and is told nothing about what you opened, wrote or asked.`,
  'Tessel does check for a new version when it opens. That request goes to the Tessel site, carries no code, no name and no identifier, and you can decline an update it finds.',
];

function Panel({ title, meta, action, footer, flush, className, children }: { title: string; meta?: string; action?: ReactNode; footer?: ReactNode; flush?: boolean; className?: string; children: ReactNode }) {
  return (
    <Card className={cn('gap-3', className)}>
      <div className="flex items-baseline justify-between gap-3">
        <div className="flex items-baseline gap-2">
          <h3 className="text-body font-semibold text-[var(--ink)]">{platformText(title)}</h3>
          {meta && <span className="text-small text-[var(--text-3)]">{meta}</span>}
        </div>
        {action}
      </div>
      <div className={cn('flex flex-col', flush && 'divide-y divide-[var(--line)]')}>{children}</div>
      {footer && <p className="text-small text-[var(--text-3)]">{footer}</p>}
    </Card>
  );
}

const DESCRIPTION =
  platformText('Tessel and your notes folder sit on this Mac. From there it checks the Tessel update manifest for a newer version, reads Canvas, calls the Anthropic API when you ask Pim, fetches your timetable subscription, and reads the title of a link when you paste one into Pim.');

function Arrowhead({ id }: { id: string }) {
  return (
    <marker id={id} viewBox="0 0 10 10" markerWidth={7} markerHeight={7} refX={9} refY={5} orient="auto-start-reverse">
      <path d="M0 0 10 5 0 10z" fill="currentColor" />
    </marker>
  );
}

function Diagram() {
  return (
    <div className="overflow-x-auto">
      <svg viewBox="0 0 600 428" role="img" aria-label={platformText(DESCRIPTION)} className="min-w-[500px] w-full text-[var(--text-3)]">
        <defs>
          <Arrowhead id="privacy-arrow" />
        </defs>
        <rect x={8} y={101} width={236} height={226} rx={10} fill="none" stroke="currentColor" strokeDasharray="5 4" />
        <text x={22} y={123} className="fill-[var(--text-3)] text-[11px] tracking-wider">{platformText('This Mac').toUpperCase()}</text>
        <rect x={22} y={139} width={208} height={64} rx={8} className="fill-[var(--surface-2)] stroke-[var(--line)]" />
        <text x={36} y={165} className="fill-[var(--ink)] text-[13px] font-semibold">Tessel</text>
        <rect x={22} y={239} width={208} height={64} rx={8} className="fill-[var(--surface-2)] stroke-[var(--line)]" />
        <text x={36} y={265} className="fill-[var(--ink)] text-[13px] font-semibold">Your notes folder</text>
        <text x={36} y={285} className="fill-[var(--text-2)] font-mono text-[11px]">Markdown files on disk</text>
        <line x1={126} y1={203} x2={126} y2={239} stroke="currentColor" markerStart="url(#privacy-arrow)" markerEnd="url(#privacy-arrow)" />
        {DESTINATIONS.map((d, r) => {
          const top = 16 + 68 * r;
          return (
            <g key={d.name}>
              <rect x={370} y={top} width={222} height={56} rx={8} className="fill-[var(--surface-2)] stroke-[var(--line)]" />
              <text x={386} y={top + 24} className="fill-[var(--ink)] text-[13px] font-semibold">{d.name}</text>
              <text x={386} y={top + 42} className="fill-[var(--text-2)] font-mono text-[11px]">{d.shown}</text>
              <path d={`M232 171 C300 171 300 ${top + 28} 368 ${top + 28}`} fill="none" stroke="currentColor" markerEnd="url(#privacy-arrow)" />
            </g>
          );
        })}
      </svg>
      <p className="pt-2 text-small text-[var(--text-2)]">
        {platformText(
          `Tessel reaches ${DESTINATIONS.length} places. The update manifest read is the one request you do not start, and it carries nothing about you. The other four are yours, and each one is a request you made: your Canvas token, your Anthropic key, the timetable link you pasted, and the page behind a link you copied and pasted into Pim. Nothing else leaves this Mac.`,
        )}
      </p>
    </div>
  );
}

function DestinationTable() {
  const [open, setOpen] = useState<string | null>(null);
  return (
    <>
      {DESTINATIONS.map((d) => {
        const shown = open === d.name;
        return (
          <div key={d.name} className="py-1">
            <button
              type="button"
              aria-expanded={shown}
              aria-label={`${shown ? 'Hide' : 'Show'} what is sent to ${d.host}`}
              onClick={() => setOpen(shown ? null : d.name)}
              className="flex w-full items-center justify-between gap-3 rounded-md px-1 py-2 text-left hover:bg-[var(--hover)]"
            >
              <span className="flex flex-col">
                <span className="font-mono text-small text-[var(--ink)]">{d.host}</span>
                <span className="text-small text-[var(--text-2)]">{d.shown}</span>
              </span>
              <ChevronRight aria-hidden className={cn('size-4 text-[var(--text-3)] transition-transform', shown && 'rotate-90')} />
            </button>
            {shown && (
              <dl className="grid gap-2 px-1 pb-2 pt-1 text-small">
                {(
                  [
                    ['What is sent', d.what],
                    ['When', d.when],
                    ...(d.also ? [['Also reaches', d.also]] : []),
                    ['Called', d.name],
                  ] as Array<[string, string]>
                ).map(([label, text]) => (
                  <div key={label}>
                    <dt className="text-label text-[var(--text-3)]">{label}</dt>
                    <dd className="text-[var(--ink)]">{platformText(text)}</dd>
                  </div>
                ))}
              </dl>
            )}
          </div>
        );
      })}
    </>
  );
}

export function PrivacySection() {
  const { live, timetable } = useStudyData();
  const keyTest = useKeyTestResult();
  const rows: Array<[string, ConnectionState]> = [
    ['Canvas', canvasStatus(live)],
    ['Timetable', !timetable ? 'off' : live.timetableError ? 'attention' : 'connected'],
    ['Notes folder', live.vault ? 'connected' : 'off'],
    ['AI', keyTest?.rejected ? 'attention' : live.ai ? 'connected' : 'off'],
  ];
  return (
    <>
      <SectionHeader title="Privacy" meta="What Tessel connects to, and what stays here" />
      <div className="grid grid-cols-1 gap-[var(--gap-card,1rem)] lg:grid-cols-12">
        <Panel title="How your data moves" className="lg:col-span-8">
          <Diagram />
        </Panel>
        <Panel
          title="Connections"
          className="lg:col-span-4"
          flush
          action={
            <Link to={settings('connections')} className="text-small text-[var(--link)] underline underline-offset-2">
              Open ›
            </Link>
          }
          footer={isDesktop() ? platformText('Keys are stored in your macOS Keychain') : 'These connect in the Tessel desktop app'}
        >
          {rows.map(([name, state]) => (
            <div key={name} className="flex items-center justify-between gap-3 py-2.5">
              <span className="text-small text-[var(--ink)]">{name}</span>
              <ConnectionText state={state} />
            </div>
          ))}
        </Panel>
      </div>
      <Panel title={platformText('What leaves this Mac')} meta="Tap a row to see what is sent" flush footer="These are all the places Tessel reaches. No analytics and no crash reporting.">
        <DestinationTable />
      </Panel>
      <Panel title="In plain terms" flush>
        {STATEMENTS.map((s) => (
          <p key={s} className="py-2.5 text-small text-[var(--ink)]">
            {s}
          </p>
        ))}
      </Panel>
    </>
  );
}
