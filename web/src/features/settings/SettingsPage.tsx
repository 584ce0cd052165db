// The Settings page: the section strip, the section's header and content, and
// the undo notice every section shares.
import { Navigate, NavLink, useParams } from 'react-router';
import { EmptyState, PageHeader, SectionHeader, Card, cn, platformText } from '@/ui';
import { isDesktop } from '@/platform/settings';
import { SETTINGS_SECTIONS, isSettingsSection, settings, wizard } from '@/platform/routes/routes';
import { NoticeProvider } from '@/parts/connections/frame';
import { ConnectionsView, EssentialsBar } from '@/parts/connections/Connections';
import { GeneralSection } from './GeneralSection';
import { PimSection } from './PimSection';
import { AiSection, MemorySection } from './AiMemory';
import { PrivacySection } from './PrivacySection';

function ConnectionsSection() {
  if (!isDesktop()) {
    return (
      <>
        <SectionHeader title="Connections" />
        <Card>
          <h3 className="text-body font-semibold text-[var(--ink)]">Connections</h3>
          <EmptyState
            title="This belongs to the Tessel desktop app."
            body={platformText('Your keys, your notes folder and your timetable link live on your Mac, so they are set up there.')}
          />
        </Card>
      </>
    );
  }
  return (
    <>
      <SectionHeader title="Connections" action={<EssentialsBar />} />
      <ConnectionsView />
      <footer className="flex flex-col gap-1 border-t border-[var(--line)] pt-3 text-small text-[var(--text-2)]">
        <p>
          Setting up from the start?{' '}
          <NavLink className="text-[var(--link)] underline underline-offset-2" to={wizard(true)}>
            Run the 60-second setup
          </NavLink>
        </p>
        <p>
          Want the whole picture?{' '}
          <NavLink className="text-[var(--link)] underline underline-offset-2" to={settings('privacy')}>
            {platformText('See everything that leaves this Mac')}
          </NavLink>
        </p>
      </footer>
    </>
  );
}

function SectionContent({ section }: { section: string }) {
  switch (section) {
    case 'connections':
      return <ConnectionsSection />;
    case 'general':
      return (
        <>
          <SectionHeader title="General" />
          <GeneralSection />
        </>
      );
    case 'pim':
      return <PimSection />;
    case 'ai':
      return (
        <>
          <SectionHeader title="AI" meta="What AI may do, where, and what it was used for" />
          <AiSection />
        </>
      );
    case 'memory':
      return (
        <>
          <SectionHeader title="Memory" meta="What Pim remembers between chats" />
          <MemorySection />
        </>
      );
    default:
      return <PrivacySection />;
  }
}

export function SettingsPage() {
  const { section } = useParams();
  if (!isSettingsSection(section)) return <Navigate to={settings('connections')} replace />;
  return (
    <NoticeProvider>
      <div className="flex flex-col gap-[var(--gap-group,1.5rem)] pb-16">
        <PageHeader title="Settings" />
        <nav aria-label="Settings sections" className="flex gap-5 border-b border-[var(--line)]">
          {SETTINGS_SECTIONS.map((s) => (
            <NavLink
              key={s.id}
              to={settings(s.id)}
              className={({ isActive }) =>
                cn(
                  '-mb-px border-b-2 pb-2 text-control',
                  isActive ? 'border-[var(--action)] text-[var(--ink)]' : 'border-transparent text-[var(--text-2)] hover:text-[var(--ink)]',
                )
              }
            >
              {s.label}
            </NavLink>
          ))}
        </nav>
        <div key={section} className="flex flex-col gap-[var(--gap-card,1rem)]">
          <SectionContent section={section} />
        </div>
      </div>
    </NoticeProvider>
  );
}
