// The "Updates" card of the General settings: what runs, what was found, and
// the same check, download and restart as the banner.
import { useEffect, useState } from 'react';
import { getVersion } from '@/platform/shell/app';
import { isDesktop } from '@/platform/shell/core';
import { AlertCard, BusyButton, Button, Card, NoteCard, SectionHeader, platformText } from '@/ui';
import { canCheck, canRestart, failureCopy, statusLabel } from './state';
import { UpdateProgress } from './Progress';
import { useUpdater } from './useUpdater';

export function UpdatesCard() {
  if (!isDesktop()) return null;
  return <UpdatesCardBody />;
}

function UpdatesCardBody() {
  const { state, canDownload, check, download, restart } = useUpdater();
  const [running, setRunning] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getVersion().then(
      (v) => live && setRunning(v),
      () => live && setRunning(null),
    );
    return () => {
      live = false;
    };
  }, []);
  const version = running ?? state.release?.currentVersion ?? null;
  const downloading = state.phase === 'downloading';
  const failure = state.phase === 'failed' ? failureCopy(state.failure, state.error) : null;

  return (
    <Card tier="standard" aria-labelledby="updates-title">
      <SectionHeader
        title={<span id="updates-title">Updates</span>}
        meta={downloading ? undefined : statusLabel(state)}
        action={
          <BusyButton variant="secondary" size="sm" busy={state.phase === 'checking'} busyLabel="Checking" disabled={!canCheck(state)} onClick={() => void check(true)}>
            Check for updates
          </BusyButton>
        }
      />
      <p className="text-body text-[var(--text-2)]">
        {version ? platformText(`Tessel ${version} is running on this Mac. `) : ''}
        Updates come from the Tessel site and are checked against a signing key built into this app.
      </p>
      <details className="text-body text-[var(--text-2)]">
        <summary className="cursor-pointer text-[var(--ink)]">What happens when a signature does not match</summary>
        <p className="mt-2">
          Tessel asks the Tessel site whether a newer version exists, downloads it, and checks it against a signing key built into this app. Anything that does not match is
          thrown away and nothing is installed: the copy you are running is untouched, and Tessel says so rather than offering you a restart.
        </p>
      </details>
      {failure && (failure.loud ? <AlertCard title={failure.title} body={failure.body} /> : <NoteCard title={failure.title} body={failure.body} />)}
      {downloading && <UpdateProgress state={state} />}
      {state.release && !downloading && (
        <div className="flex flex-col gap-1">
          <h3 className="text-body-strong text-[var(--ink)]">Release notes</h3>
          <p className="whitespace-pre-line text-body text-[var(--text-2)]">{state.release.notes ?? 'No release notes.'}</p>
        </div>
      )}
      {(canDownload || canRestart(state)) && (
        <div className="flex gap-2">
          {canDownload && (
            <Button size="sm" onClick={() => void download()}>
              {state.phase === 'failed' ? 'Try the download again' : 'Download and install'}
            </Button>
          )}
          {canRestart(state) && (
            <Button size="sm" onClick={() => void restart()}>
              Restart to update
            </Button>
          )}
        </div>
      )}
    </Card>
  );
}
