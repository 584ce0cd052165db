// What an AI action of the workspace shows while it runs and after: the
// streamed answer and tool steps under its label, and its error.
import { useState } from 'react';
import { Link } from 'react-router';
import { Button } from '@/ui';
import { settings as settingsRoute } from '@/platform/routes/routes';
import { NO_KEY_HERE, type useAiAction } from './aiAction';

export function ActionPanel({ action, what }: { action: ReturnType<typeof useAiAction>; what: string }) {
  const [hidden, setHidden] = useState(false);
  if (action.error === NO_KEY_HERE) {
    return (
      <p className="text-small text-[var(--text-2)]">
        {`Add your Anthropic API key in Settings to ${what}.`} <Link to={settingsRoute('ai')}>Settings</Link>
      </p>
    );
  }
  if (!action.label && !action.error) return null;
  return (
    <div className="flex flex-col gap-1 rounded-[var(--radius)] bg-[var(--surface-2)] p-2 text-small" aria-live="polite">
      {action.label && (
        <div className="flex items-center gap-2">
          <span className="text-body-strong">{action.label}</span>
          {action.busy && (
            <Button size="xs" variant="ghost" onClick={action.stop}>
              Stop
            </Button>
          )}
          {(action.streamed || action.trace.length > 0) && (
            <Button size="xs" variant="ghost" onClick={() => setHidden(!hidden)}>
              {hidden ? 'Show' : 'Hide'}
            </Button>
          )}
        </div>
      )}
      {!hidden && action.trace.map((t, i) => <p key={i} className="text-[var(--text-3)]">{`${t[0]} ${t[2]}`}</p>)}
      {!hidden && action.streamed && <p className="whitespace-pre-wrap">{action.streamed}</p>}
      {action.error && <p role="alert" className="text-[var(--urgent)]">{action.error}</p>}
    </div>
  );
}
