// The error boundary used around the workspace, every page and the persona
// surfaces: one retry, then a reload.
import { Component, Fragment, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { AlertCard, Button } from '@/ui';

interface GuardProps {
  label: string;
  className?: string;
  children?: ReactNode;
}

interface GuardState {
  error: { value: unknown } | null;
  attempts: number;
}

/** The reason a Guard shows: one line, at most 200 characters. */
export function guardReason(value: unknown): string {
  let text: string;
  if (value instanceof Error) text = value.message;
  else if (value === null || value === undefined) text = '';
  else text = String(value);
  text = text.replace(/\s+/g, ' ').trim();
  if (text === '') return 'No reason was reported.';
  if (text.length > 200) return `${text.slice(0, 199).trimEnd()}…`;
  return text;
}

/** Reloads the page; a seam for tests. */
export const pageReload = { run: () => window.location.reload() };

export class Guard extends Component<GuardProps, GuardState> {
  state: GuardState = { error: null, attempts: 0 };

  static getDerivedStateFromError(value: unknown): Partial<GuardState> {
    // A thrown null still shows the card.
    return { error: { value } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`[Tessel] ${this.props.label} threw during render`, error, info.componentStack);
  }

  private retry = () => {
    this.setState((s) => ({ error: null, attempts: s.attempts + 1 }));
  };

  render(): ReactNode {
    const { error, attempts } = this.state;
    if (!error) return <Fragment key={attempts}>{this.props.children}</Fragment>;
    const reason = guardReason(error.value);
    return (
      <div className={this.props.className}>
        <AlertCard
          title={`${this.props.label} could not be shown`}
          body={
            attempts === 0
              ? `${reason} The rest of the app is still working.`
              : `${reason} It failed again after a retry, so reload the app.`
          }
          action={
            attempts === 0 ? (
              <Button variant="outline" size="sm" onClick={this.retry}>
                Try again
              </Button>
            ) : (
              <Button variant="outline" size="sm" onClick={() => pageReload.run()}>
                Reload
              </Button>
            )
          }
        />
      </div>
    );
  }
}

/** Wraps a component in a Guard with the given label. */
export function guardComponent<P extends object>(Inner: ComponentType<P>, label: string): ComponentType<P> {
  const Guarded = (props: P) => (
    <Guard label={label}>
      <Inner {...props} />
    </Guard>
  );
  Guarded.displayName = `Guarded(${Inner.displayName || Inner.name || label})`;
  return Guarded;
}
