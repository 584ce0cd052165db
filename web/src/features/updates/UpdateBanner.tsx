// The banner at the top of the workspace's page area: an update found, on its
// way, installed or failed, and once after an update took effect.
import { X } from 'lucide-react';
import { AlertCard, Button, IconButton, NoteCard } from '@/ui';
import { bannerKind, failureCopy } from '@/parts/updates/state';
import { UpdateProgress } from '@/parts/updates/Progress';
import { useUpdater } from '@/parts/updates/useUpdater';

const NOTES = 'whitespace-pre-line line-clamp-2';

export function UpdateBanner({ className }: { className?: string }) {
  const { state, showBanner, canDownload, check, download, restart, dismiss } = useUpdater();
  if (!showBanner) return null;
  const kind = bannerKind(state);
  const version = state.release?.version ?? '';
  const dismissButton = (
    <IconButton label="Dismiss" className="ml-auto" onClick={() => void dismiss()}>
      <X size={16} aria-hidden />
    </IconButton>
  );
  const actions = (...buttons: React.ReactNode[]) => (
    <>
      {buttons}
      {dismissButton}
    </>
  );
  const cls = className;

  switch (kind) {
    case 'updated': {
      const notes = state.updated?.notes?.trim();
      return (
        <NoteCard
          className={cls}
          title={`Tessel updated to ${state.updated?.version ?? ''}`}
          body={notes ? <p className={NOTES}>{notes}</p> : 'Your keys, your notes and your folder are where you left them.'}
          action={actions()}
        />
      );
    }
    case 'failed': {
      const copy = failureCopy(state.failure, state.error);
      // Try again only when a download can really start; otherwise look again.
      const retry = canDownload ? (
        <Button key="retry" variant="secondary" size="sm" onClick={() => void download()}>
          Try again
        </Button>
      ) : (
        <Button key="recheck" variant="secondary" size="sm" onClick={() => void check(true)}>
          Check again
        </Button>
      );
      const Card = copy.loud ? AlertCard : NoteCard;
      return <Card className={cls} title={copy.title} body={copy.body} action={actions(retry)} />;
    }
    case 'downloading':
      return <NoteCard className={cls} title={`Downloading Tessel ${version}`} body={<UpdateProgress state={state} />} action={actions()} />;
    case 'ready':
      return (
        <NoteCard
          className={cls}
          title={`Tessel ${version} is installed`}
          body="Restart Tessel to start using it. Your keys and your notes folder are untouched."
          action={actions(
            <Button key="restart" size="sm" onClick={() => void restart()}>
              Restart to update
            </Button>,
          )}
        />
      );
    case 'available': {
      const notes = state.release?.notes;
      return (
        <NoteCard
          className={cls}
          title={`Tessel ${version} is available`}
          body={notes ? <p className={NOTES}>{notes}</p> : `You are running ${state.release?.currentVersion || 'an older version'}.`}
          action={actions(
            <Button key="download" size="sm" onClick={() => void download()}>
              Download and install
            </Button>,
          )}
        />
      );
    }
    default:
      return null;
  }
}
