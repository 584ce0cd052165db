// A saved marking run: the estimate the marking engine made of a draft, kept
// in the workspace's "marking" folder as a note the student can read.
import { readFrontMatter, splitFrontMatter, writeFrontMatter, type FrontMatterValue } from '@/domain/notes/frontmatter';
import { clip, oneDecimal, tableCell } from '@/domain/notes/values';
import { UNIVERSITY_SHORT_NAME } from '@/platform/institution';
import { isSelfKey } from './workspaceState';

export interface RunCriterion {
  id?: string;
  criterion: string;
  band: string | null;
  points: number | null;
  outOf: number | null;
  evidence?: string[];
  missing?: string;
  fix?: string;
}

export interface MarkingRun {
  unit: string;
  assignment: string;
  run: number;
  date: string;
  total: number;
  outOf: number;
  band: string;
  estimatedIfFixed?: number | string | null;
  draftWords?: number;
  model: string;
  criteria: RunCriterion[];
  priorities: string[];
  notes?: string;
}

export interface ReadRun {
  run: number;
  date: string;
  total: number | null;
  outOf: number | null;
  percent: number | null;
  band: string;
  model: string;
  criteria: Array<{ name: string; id?: string; band: string | null; points: number | null; outOf: number | null }>;
  priorities: string[];
}

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function block(text: unknown, limit: number): string {
  return (typeof text === 'string' ? text : '').replace(/\r\n?/g, '\n').replace(/[\u0000-\u0008\u000b-\u001f\u007f]/g, ' ').slice(0, limit).trim();
}

function line(text: unknown, limit: number): string {
  return clip(text, limit);
}

export function runFileName(date: string, run: number): string {
  return `${date}-run${run}.md`;
}

export function writeMarkingRun(run: MarkingRun): string {
  // Figures come from a model's answer: anything that is not a number reads as 0.
  const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  const r: MarkingRun = { ...run, total: finite(run.total), outOf: finite(run.outOf), draftWords: finite(run.draftWords) };
  const percent = r.outOf > 0 ? oneDecimal((r.total / r.outOf) * 100) : 0;
  const ifFixed = r.estimatedIfFixed === null || r.estimatedIfFixed === undefined ? '' : String(r.estimatedIfFixed);
  const ifFixedValue: FrontMatterValue = typeof r.estimatedIfFixed === 'number' && Number.isFinite(r.estimatedIfFixed) ? r.estimatedIfFixed : ifFixed;
  const front: Array<[string, FrontMatterValue]> = [
    ['tags', ['tessel', 'marking']],
    ['generated_by', 'tessel-ai'],
    ['unit', r.unit],
    ['assignment', r.assignment],
    ['run', r.run],
    ['date', r.date],
    ['total', r.total],
    ['out_of', r.outOf],
    ['percent', percent],
    ['band', r.band],
    ['criteria', r.criteria.length],
    ['estimated_if_fixed', ifFixedValue],
    ['draft_words', r.draftWords ?? 0],
    ['model', r.model],
  ];
  const out: string[] = [
    `# Estimated mark: run ${r.run}`,
    '',
    `Estimated, not your mark. Marked as a strict ${UNIVERSITY_SHORT_NAME} marker; between bands, the lower band wins.`,
    '',
    '| | |',
    '|---|---|',
    `| Estimated total | ${tableCell(`${r.total} / ${r.outOf}`)} |`,
    `| Estimated band | ${tableCell(r.band)} |`,
    `| Estimated if fixed | ${tableCell(ifFixed)} |`,
    `| Criteria marked | ${r.criteria.length} |`,
    `| Model | ${tableCell(r.model)} |`,
    '',
  ];
  r.criteria.forEach((c, i) => {
    out.push(`## ${i + 1}. ${line(c.criterion, 300) || `Criterion ${i + 1}`}`);
    if (c.id && isSelfKey(c.id)) out.push(`<!-- criterion: ${c.id} -->`);
    out.push(`- **Band:** ${line(c.band, 200) || '-'}`);
    out.push(`- **Points:** ${num(c.points) ?? '-'} / ${num(c.outOf) ?? '-'}`);
    out.push('- **Evidence from the draft:**');
    for (const quote of c.evidence ?? []) {
      for (const l of block(quote, 1000).split('\n')) out.push(`  > ${l}`);
    }
    out.push(`- **Missing for the next band:** ${line(c.missing, 4000)}`.trimEnd());
    out.push(`- **Fix:** ${line(c.fix, 4000)}`.trimEnd(), '');
  });
  out.push('## Top priorities', '');
  r.priorities.forEach((p) => out.push(`1. ${line(p, 2000)}`));
  out.push('', '## Notes', '', block(r.notes, 20_000));
  return writeFrontMatter(front) + out.join('\n').replace(/\n+$/, '') + '\n';
}

const toNum = (s: string | undefined) => {
  if (s === undefined || s.trim() === '') return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : null;
};

/** A run file read back; run and date come from the file name when the front matter lacks them. */
export function readMarkingRun(text: string, fileName = ''): ReadRun {
  const all = text.slice(0, 2_000_000).replace(/\r\n?/g, '\n');
  const fm = readFrontMatter(all);
  const fromName = /^(\d{4}-\d{2}-\d{2})-run(\d{1,6})\.md$/.exec(fileName);
  const run = toNum(fm.run) ?? (fromName ? Number(fromName[2]) : 0);
  const criteria: ReadRun['criteria'] = [];
  const priorities: string[] = [];
  let section: 'criterion' | 'priorities' | 'other' = 'other';
  for (const l of splitFrontMatter(all).body.split('\n')) {
    if (l.startsWith('## ')) {
      const title = l.slice(3).trim();
      const m = /^\d{1,4}\.\s+(.*)$/.exec(title);
      if (title === 'Top priorities') section = 'priorities';
      else if (m) {
        section = 'criterion';
        criteria.push({ name: m[1], band: null, points: null, outOf: null });
      } else section = 'other';
      continue;
    }
    if (section === 'priorities') {
      const p = /^\d{1,4}\.\s+(.*)$/.exec(l);
      if (p) priorities.push(p[1]);
      continue;
    }
    const c = criteria[criteria.length - 1];
    if (section !== 'criterion' || !c) continue;
    const id = /^<!-- criterion: ([A-Za-z0-9_:.-]{1,80}) -->$/.exec(l);
    if (id) c.id = id[1];
    const band = /^- \*\*Band:\*\* (.*)$/.exec(l);
    if (band) c.band = band[1].trim() === '-' || band[1].trim() === '' ? null : band[1].trim();
    const pts = /^- \*\*Points:\*\* ([^/]{0,40})\/ ?(.{0,40})$/.exec(l);
    if (pts) {
      c.points = toNum(pts[1]);
      c.outOf = toNum(pts[2]);
    }
  }
  return {
    run,
    date: fm.date || (fromName ? fromName[1] : ''),
    total: toNum(fm.total),
    outOf: toNum(fm.out_of),
    percent: toNum(fm.percent),
    band: fm.band ?? '',
    model: fm.model ?? '',
    criteria,
    priorities,
  };
}
