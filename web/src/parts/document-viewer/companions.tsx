// Small pieces that pages showing course documents share with the viewer: a
// guarded link opener, the writing area beside a document, and one row of a
// course material list.
import { useState, type HTMLAttributes, type KeyboardEventHandler, type ReactNode } from 'react';
import { SafeMarkdown } from '@/parts/markdown/SafeMarkdown';
import { isDesktop } from '@/platform/shell/core';
import { openUrl } from '@/platform/shell/opener';
import { SegmentedControl, cn } from '@/ui';

/** True only for an address beginning "https://" in any letter case. */
export function isHttpsLink(address: string): boolean {
  return /^https:\/\//i.test(address);
}

/**
 * Opens an https address outside the app: through the link opener in the
 * desktop app, else in a new browsing context that gets no referrer. Anything
 * else is refused. Whether it was handed on.
 */
export async function openHttpsLink(address: string): Promise<boolean> {
  if (typeof address !== 'string' || !isHttpsLink(address)) return false;
  if (isDesktop()) {
    try {
      await openUrl(address);
      return true;
    } catch {
      return false;
    }
  }
  // With noopener the new context is not handed back, so there is nothing to check.
  window.open(address, '_blank', 'noopener,noreferrer');
  return true;
}

/** "1 word" or the count and " words"; words are runs of non-white-space characters. */
export function wordsText(text: string): string {
  const count = text.match(/\S+/g)?.length ?? 0;
  return count === 1 ? '1 word' : `${count} words`;
}

export type WriteMode = 'write' | 'preview';

export interface WriteAreaProps {
  label: string;
  value: string;
  onChange(value: string): void;
  placeholder?: string;
  onKeyDown?: KeyboardEventHandler<HTMLTextAreaElement>;
  /** The student's own text: says that AI actions never edit it. */
  own?: boolean;
  /** Controls beside the word count and the switch. */
  extra?: ReactNode;
  /** A page that keeps the mode itself passes it here. */
  mode?: WriteMode;
  onMode?(mode: WriteMode): void;
  /** What the preview shows in place of the rendered Markdown. */
  preview?: ReactNode;
  className?: string;
  areaClassName?: string;
}

const OWN_LINE = 'Your words. The AI actions write their own files beside this one and never edit it.';

/** A labelled text area with its word count and a Write / Preview switch. */
export function WriteArea(props: WriteAreaProps) {
  const [ownMode, setOwnMode] = useState<WriteMode>('write');
  const mode = props.mode ?? ownMode;
  const setMode = (next: WriteMode) => {
    if (props.mode === undefined) setOwnMode(next);
    props.onMode?.(next);
  };
  return (
    <div data-write-area="" className={cn('flex flex-col gap-2', props.className)}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{props.label}</span>
        <span className="text-sm text-[var(--text-2)]" data-testid="word-count">
          {wordsText(props.value)}
        </span>
        <span className="flex-1" />
        {props.extra}
        <SegmentedControl<WriteMode>
          label={`${props.label} view`}
          size="sm"
          value={mode}
          options={[
            { value: 'write', label: 'Write' },
            { value: 'preview', label: 'Preview' },
          ]}
          onChange={setMode}
        />
      </div>
      {mode === 'preview' ? (
        (props.preview ??
        (props.value.trim() === '' ? (
          <p className="text-sm text-[var(--text-2)]">Nothing written yet.</p>
        ) : (
          <SafeMarkdown text={props.value} className="prose-tessel max-w-none leading-relaxed" />
        )))
      ) : (
        <textarea
          aria-label={props.label}
          value={props.value}
          placeholder={props.placeholder}
          onChange={(e) => props.onChange(e.target.value)}
          onKeyDown={props.onKeyDown}
          className={cn('min-h-[50vh] w-full resize-y rounded-md border border-[var(--line-control)] bg-transparent p-3 leading-relaxed', props.areaClassName)}
        />
      )}
      {props.own && <p className="text-sm text-[var(--text-2)]">{OWN_LINE}</p>}
    </div>
  );
}

const MATERIAL_TYPES: Record<string, string> = { slides: 'Slides', questions: 'Questions', solution: 'Solution', recording: 'Recording' };

/** The type label of a course material: its class's name, or its own type as given. */
export function materialTypeLabel(type: string): string {
  return MATERIAL_TYPES[type] ?? type;
}

/** One course material: title, an optional note, its type, and an action shown on hover or focus. */
export function MaterialRow({
  title,
  note,
  type,
  action,
  className,
  ...rest
}: Omit<HTMLAttributes<HTMLLIElement>, 'title'> & { title: ReactNode; note?: ReactNode; type: string; action?: ReactNode }) {
  return (
    <li {...rest} className={cn('group flex flex-wrap items-center gap-x-3 gap-y-1', className ?? 'rounded-md border border-[var(--line)] p-2')}>
      <span className="flex min-w-0 flex-1 flex-col">
        <span className="truncate">{title}</span>
        {note && <span className="text-xs text-[var(--text-2)]">{note}</span>}
      </span>
      <span className="text-xs text-[var(--text-3)]">{materialTypeLabel(type)}</span>
      {action && (
        <span className="flex items-center gap-2 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100 [@media(hover:none)]:opacity-100">{action}</span>
      )}
    </li>
  );
}
