// A note's Markdown drawn by our own small renderer: no raw HTML ever reaches
// the page, wiki links open notes inside Brain and web links leave for the
// system browser.
import { Fragment, type ReactNode } from 'react';
import { openUrl } from '@/platform/shell/opener';
import { splitFrontMatter } from '@/domain/notes';
import { reportTo } from '@/platform/shell/report';

export type Block =
  | { kind: 'code'; text: string }
  | { kind: 'heading'; level: number; text: string }
  | { kind: 'rule' }
  | { kind: 'table'; header: string[]; rows: string[][] }
  | { kind: 'quote'; lines: string[]; callout: string | null }
  | { kind: 'list'; items: ListItem[] }
  | { kind: 'paragraph'; lines: string[] };

export interface ListItem {
  depth: number;
  marker: string;
  task: 'open' | 'done' | null;
  text: string;
}

const FENCE = /^```/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const RULE = /^\s{0,3}([-*_])(\s*\1){2,}\s*$/;
const ROW = /^\s*\|.*\|\s*$/;
const SEPARATOR = /^\s*\|?\s*:?-{2,}:?\s*(\|\s*:?-{2,}:?\s*)*\|?\s*$/;
const QUOTE = /^ {0,3}>/;
const LIST = /^(\s*)([-*+]|\d+[.)])\s+(?:\[([ xX])\]\s+)?(.*)$/;
const CALLOUT = /^\[!(\w+)\][+-]?\s*(.*)$/;

function cells(row: string): string[] {
  return row
    .trim()
    .replace(/^\|/, '')
    .replace(/\|$/, '')
    .split('|')
    .map((c) => c.trim());
}

function indentOf(space: string): number {
  let width = 0;
  for (const c of space) width += c === '\t' ? 2 : 1;
  return Math.floor(width / 2);
}

function startsBlock(lines: string[], i: number): boolean {
  const line = lines[i];
  return FENCE.test(line) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line) || LIST.test(line) || (ROW.test(line) && SEPARATOR.test(lines[i + 1] ?? ''));
}

export function parseBlocks(markdown: string): Block[] {
  const { body } = splitFrontMatter(markdown.replace(/\r\n?/g, '\n'));
  const lines = body.split('\n');
  const blocks: Block[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (FENCE.test(line)) {
      const code: string[] = [];
      i += 1;
      while (i < lines.length && !FENCE.test(lines[i])) code.push(lines[i++]);
      i += 1;
      blocks.push({ kind: 'code', text: code.join('\n') });
      continue;
    }
    if (line.trim() === '') {
      i += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: 'heading', level: heading[1].length, text: heading[2].trim() });
      i += 1;
      continue;
    }
    if (RULE.test(line)) {
      blocks.push({ kind: 'rule' });
      i += 1;
      continue;
    }
    if (ROW.test(line) && SEPARATOR.test(lines[i + 1] ?? '')) {
      const header = cells(line);
      const rows: string[][] = [];
      i += 2;
      while (i < lines.length && ROW.test(lines[i])) rows.push(cells(lines[i++]));
      blocks.push({ kind: 'table', header, rows });
      continue;
    }
    if (QUOTE.test(line)) {
      const quoted: string[] = [];
      while (i < lines.length && QUOTE.test(lines[i])) quoted.push(lines[i++].replace(/^ {0,3}> ?/, ''));
      const callout = CALLOUT.exec(quoted[0]?.trim() ?? '');
      if (callout) blocks.push({ kind: 'quote', callout: callout[2].trim() || callout[1], lines: quoted.slice(1) });
      else blocks.push({ kind: 'quote', callout: null, lines: quoted });
      continue;
    }
    if (LIST.test(line)) {
      const items: ListItem[] = [];
      let m: RegExpExecArray | null;
      while (i < lines.length && (m = LIST.exec(lines[i]))) {
        const numbered = /^\d/.test(m[2]);
        items.push({
          depth: indentOf(m[1]),
          marker: numbered ? m[2] : '•',
          task: m[3] === undefined ? null : m[3] === ' ' ? 'open' : 'done',
          text: m[4],
        });
        i += 1;
      }
      blocks.push({ kind: 'list', items });
      continue;
    }
    const para: string[] = [line];
    i += 1;
    while (i < lines.length && lines[i].trim() !== '' && !startsBlock(lines, i)) para.push(lines[i++]);
    blocks.push({ kind: 'paragraph', lines: para });
  }
  return blocks;
}

// ---------------------------------------------------------------- inline

export interface InlineContext {
  links: Record<string, string | null>;
  onOpen: (path: string) => void;
}

const WORDISH = /[\p{L}\p{N}_*]/u;
const TAG_BEFORE = /[\p{L}\p{N}_/&#]/u;

function wikiLabel(target: string, label: string | undefined): string {
  if (label && label.trim()) return label.trim();
  const noHeading = target.split('#')[0];
  const last = noHeading.slice(noHeading.lastIndexOf('/') + 1);
  return last.replace(/\.md$/i, '') || target;
}

export function renderInline(text: string, ctx: InlineContext, key = 'i'): ReactNode[] {
  const out: ReactNode[] = [];
  let plain = '';
  let n = 0;
  const flush = () => {
    if (plain) out.push(plain);
    plain = '';
  };
  const push = (node: ReactNode) => {
    flush();
    out.push(<Fragment key={`${key}-${n++}`}>{node}</Fragment>);
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const prev = i > 0 ? text[i - 1] : '';
    const wiki = /^(!?)\[\[([^\]\n\r]+)\]\]/.exec(rest);
    if (wiki) {
      const inner = wiki[2];
      const bar = inner.indexOf('|');
      const target = (bar < 0 ? inner : inner.slice(0, bar)).trim();
      const label = (wiki[1] ? '↳ ' : '') + wikiLabel(target, bar < 0 ? undefined : inner.slice(bar + 1));
      const path = ctx.links[inner] ?? null;
      push(
        path ? (
          <button type="button" className="text-[var(--link)] underline underline-offset-2 hover:opacity-80" onClick={() => ctx.onOpen(path)}>
            {label}
          </button>
        ) : (
          <span className="border-b border-dashed border-[var(--text-3)] text-[var(--text-2)]" title="Not in your notes yet">
            {label}
          </span>
        ),
      );
      i += wiki[0].length;
      continue;
    }
    const link = /^\[([^\]]+)\]\((https?:\/\/[^\s)]+)\)/.exec(rest);
    if (link) {
      const href = link[2];
      push(
        <a
          href={href}
          className="text-[var(--link)] underline underline-offset-2"
          onClick={(e) => {
            e.preventDefault();
            void openUrl(href).catch(reportTo('opening a link'));
          }}
        >
          {link[1]}
        </a>,
      );
      i += link[0].length;
      continue;
    }
    const bold = /^\*\*([^*]+)\*\*/.exec(rest);
    if (bold) {
      push(<strong>{renderInline(bold[1], ctx, `${key}b${n}`)}</strong>);
      i += bold[0].length;
      continue;
    }
    const code = /^`([^`]+)`/.exec(rest);
    if (code) {
      push(<code className="rounded bg-[var(--surface-2)] px-1 font-mono text-[0.92em]">{code[1]}</code>);
      i += code[0].length;
      continue;
    }
    if (text[i] === '*' && !(prev && WORDISH.test(prev))) {
      const em = /^\*([^*\s][^*]*)\*/.exec(rest);
      const after = em ? text[i + em[0].length] ?? '' : '';
      if (em && !(after && WORDISH.test(after))) {
        push(<em>{renderInline(em[1], ctx, `${key}e${n}`)}</em>);
        i += em[0].length;
        continue;
      }
    }
    if (text[i] === '#' && !(prev && TAG_BEFORE.test(prev))) {
      const tag = /^#\p{L}[\p{L}\p{N}_/-]*/u.exec(rest);
      if (tag) {
        push(<span className="text-[var(--accent-ink,var(--link))]">{tag[0]}</span>);
        i += tag[0].length;
        continue;
      }
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return out;
}

// ---------------------------------------------------------------- view

const HEADING_CLASS = ['text-title', 'text-section', 'text-body-strong', 'text-body-strong', 'text-body-strong', 'text-body-strong'];

function lines(list: string[], ctx: InlineContext, key: string): ReactNode[] {
  return list.flatMap((l, i) => (i === 0 ? renderInline(l, ctx, `${key}-${i}`) : [<br key={`${key}-br${i}`} />, ...renderInline(l, ctx, `${key}-${i}`)]));
}

export function MarkdownView({ markdown, links, onOpen }: { markdown: string; links: Record<string, string | null>; onOpen: (path: string) => void }) {
  const ctx: InlineContext = { links, onOpen };
  const blocks = parseBlocks(markdown);
  return (
    <div className="flex flex-col gap-3 text-body text-[var(--ink)]" data-testid="markdown-view">
      {blocks.map((b, k) => {
        const key = `b${k}`;
        switch (b.kind) {
          case 'code':
            return (
              <pre key={key} className="overflow-x-auto rounded-md bg-[var(--surface-2)] p-3 font-mono text-small">
                {b.text}
              </pre>
            );
          case 'heading': {
            const Tag = `h${b.level}` as 'h1';
            return (
              <Tag key={key} className={HEADING_CLASS[b.level - 1]}>
                {renderInline(b.text, ctx, key)}
              </Tag>
            );
          }
          case 'rule':
            return <hr key={key} className="border-[var(--line)]" />;
          case 'table':
            return (
              <div key={key} className="overflow-x-auto">
                <table className="w-full border-collapse text-small">
                  <thead>
                    <tr>
                      {b.header.map((c, i) => (
                        <th key={i} className="border-b border-[var(--line)] px-2 py-1 text-left font-medium">
                          {renderInline(c, ctx, `${key}h${i}`)}
                        </th>
                      ))}
                    </tr>
                  </thead>
                  <tbody>
                    {b.rows.map((row, r) => (
                      <tr key={r}>
                        {row.map((c, i) => (
                          <td key={i} className="border-b border-[var(--line)] px-2 py-1">
                            {renderInline(c, ctx, `${key}r${r}c${i}`)}
                          </td>
                        ))}
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            );
          case 'quote':
            return (
              <blockquote key={key} className="border-l-2 border-[var(--line)] pl-3 text-[var(--text-2)]">
                {b.callout !== null && <p className="text-body-strong text-[var(--ink)]">{renderInline(b.callout, ctx, `${key}t`)}</p>}
                {b.lines.length > 0 && <p>{lines(b.lines, ctx, key)}</p>}
              </blockquote>
            );
          case 'list':
            return (
              <ul key={key} className="flex flex-col gap-1">
                {b.items.map((item, i) => (
                  <li key={i} className="flex items-start gap-2" style={{ paddingLeft: `${item.depth * 1.25}rem` }}>
                    {item.task ? (
                      <input type="checkbox" disabled checked={item.task === 'done'} readOnly className="mt-1" aria-label={item.task === 'done' ? 'Done' : 'Not done'} />
                    ) : (
                      <span aria-hidden className="min-w-[1ch] text-[var(--text-3)]">
                        {item.marker}
                      </span>
                    )}
                    <span className={item.task === 'done' ? 'text-[var(--text-3)] line-through' : undefined}>{renderInline(item.text, ctx, `${key}l${i}`)}</span>
                  </li>
                ))}
              </ul>
            );
          case 'paragraph':
            return <p key={key}>{lines(b.lines, ctx, key)}</p>;
          default:
            return null;
        }
      })}
    </div>
  );
}
