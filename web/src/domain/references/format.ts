// Citations in APA 7 and AGLC 4, the reference sheet, and the assistant's
// fill: a prompt listing what each reference lacks and the merge of its
// answer, which only ever writes fields that are still empty.
import { isRecord, parseJson } from '@/domain/notes/json';
import { LONG_MONTHS as MONTHS } from '@/ui/dates';
import { FILLABLE, STYLE_LABEL, type CitationStyle, type Fillable, type ReferenceRecord } from './records';

export interface ParsedDate {
  year: number;
  month: number | null;
  day: number | null;
}

const DATE = /^(\d{4})(?:-?(\d{2})(?:-?(\d{2}))?)?(?:[T\s].*)?$/su;

export function parseDate(value: string): ParsedDate | null {
  const m = DATE.exec(value.trim());
  if (!m) return null;
  const year = Number(m[1]);
  if (year < 1000 || year > 3000) return null;
  const month = m[2] === undefined ? null : Number(m[2]);
  if (month !== null && (month < 1 || month > 12)) return null;
  const day = m[3] === undefined ? null : Number(m[3]);
  if (day !== null && (day < 1 || day > 31)) return null;
  return { year, month, day };
}

export function missingFields(record: ReferenceRecord): Fillable[] {
  const out: Fillable[] = [];
  if (!record.author.trim()) out.push('author');
  if (!record.title.trim()) out.push('title');
  if (!parseDate(record.published)) out.push('published');
  return out;
}

/** "5 March 2024", in local time. */
export function dayText(ms: number): string {
  const d = new Date(ms);
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`;
}

export function keptCaption(record: ReferenceRecord): string {
  const site = record.site.trim();
  return site ? `${site}, kept ${dayText(record.at)}` : `Kept ${dayText(record.at)}`;
}

function finished(part: string): string {
  return `${part.trim().replace(/[.\s]+$/u, '')}.`;
}

function apaDate(date: ParsedDate | null): string {
  if (!date) return 'n.d.';
  if (date.month === null) return `${date.year}`;
  const month = MONTHS[date.month - 1];
  return date.day === null ? `${date.year}, ${month}` : `${date.year}, ${month} ${date.day}`;
}

function aglcDate(date: ParsedDate | null): string {
  if (!date) return 'n d';
  if (date.month === null) return `${date.year}`;
  const month = MONTHS[date.month - 1];
  return date.day === null ? `${month} ${date.year}` : `${date.day} ${month} ${date.year}`;
}

function formatApa(r: ReferenceRecord): string {
  const date = parseDate(r.published);
  const title = r.title || '[No title]';
  const site = r.site && r.site.toLowerCase() !== r.author.toLowerCase() ? ` ${r.site}.` : '';
  const retrieved = date ? '' : ` Retrieved ${dayText(r.at)}, from`;
  const when = apaDate(date);
  if (r.author) return `${finished(r.author)} (${when}). ${finished(title)}${site}${retrieved} ${r.url}`;
  return `${finished(title)} (${when}).${site}${retrieved} ${r.url}`;
}

function formatAglc(r: ReferenceRecord): string {
  const author = r.author ? `${r.author}, ` : '';
  return `${author}'${r.title || '[No title]'}' (Web Page, ${aglcDate(parseDate(r.published))}) <${r.url}>.`;
}

export function formatReference(record: ReferenceRecord, style: CitationStyle): string {
  return style === 'aglc' ? formatAglc(record) : formatApa(record);
}

export function sheetPath(unit: string | null): string {
  return unit ? `${unit}/References.md` : 'References.md';
}

export function sheetText(unit: string | null, records: readonly ReferenceRecord[], style: CitationStyle, now: number): string {
  const label = STYLE_LABEL[style];
  const tags = unit ? `[references, alderplus, ${unit.toLowerCase()}]` : '[references, alderplus]';
  const lines = ['---', `tags: ${tags}`, `style: ${label}`, `updated: ${new Date(now).toISOString()}`];
  if (unit) lines.push(`unit: ${unit}`);
  lines.push('---', '', unit ? `# References for ${unit}` : '# References', '', `${label}, formatted from what each page said about itself.`, '');
  if (records.length === 0) {
    lines.push('No references kept yet.', '');
    return lines.join('\n');
  }
  for (const r of records) {
    lines.push(`- ${formatReference(r, style)}`);
    if (r.note.trim()) lines.push(`  - ${r.note.trim()}`);
  }
  lines.push('');
  const named = (r: ReferenceRecord) => r.title || r.url;
  const missing = records.map((r) => [r, missingFields(r)] as const).filter(([, m]) => m.length > 0);
  if (missing.length) {
    lines.push('## Still missing', '', 'These pages did not say everything a citation needs. Check them before you submit.', '');
    for (const [r, m] of missing) lines.push(`- ${m.join(', ')}: ${named(r)}`);
    lines.push('');
  }
  const filled = records.filter((r) => r.filled && r.filled.length > 0);
  if (filled.length) {
    lines.push('## Filled by Pim', '', 'Pim suggested these fields because the page did not give them. They are not checked facts.', '');
    for (const r of filled) lines.push(`- ${(r.filled ?? []).join(', ')}: ${named(r)}`);
    lines.push('');
  }
  return lines.join('\n');
}

// ---------------------------------------------------------------- the fill

export function fillPrompt(records: readonly ReferenceRecord[]): string {
  const wanting = records.map((r) => [r, missingFields(r)] as const).filter(([, m]) => m.length > 0);
  if (wanting.length === 0) return '';
  const blocks = wanting.map(([r, m], i) => {
    const block = [`${i + 1}. id: ${r.id}`, `   link: ${r.url}`];
    if (r.title) block.push(`   title: ${r.title}`);
    if (r.site) block.push(`   site: ${r.site}`);
    block.push(`   missing: ${m.join(', ')}`);
    return block.join('\n');
  });
  return [
    'These references are missing fields a citation needs. Fill only the fields listed as missing.',
    '',
    blocks.join('\n'),
    '',
    'Answer with JSON only, as an array of {"id": "...", "author": "...", "title": "...", "published": "YYYY-MM-DD"}.',
    'Leave a field out entirely when you do not know it. Do not guess an author from the site name.',
    'Do not add any other text.',
  ].join('\n');
}

type FillAnswer = Partial<Record<Fillable, string>>;

/** The answers by id; an answer that is not a JSON array gives none. */
export function readFillAnswer(answer: string): Map<string, FillAnswer> {
  const out = new Map<string, FillAnswer>();
  const start = answer.indexOf('[');
  const end = answer.lastIndexOf(']');
  if (start < 0 || end <= start) return out;
  let value: unknown;
  try {
    value = parseJson(answer.slice(start, end + 1), 8);
  } catch {
    return out;
  }
  if (!Array.isArray(value)) return out;
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.id !== 'string' || entry.id === '') continue;
    const fields: FillAnswer = out.get(entry.id) ?? {};
    for (const f of FILLABLE) if (typeof entry[f] === 'string' && fields[f] === undefined) fields[f] = entry[f] as string;
    out.set(entry.id, fields);
  }
  return out;
}

/** One record with the answer's usable fields written where the record is empty. */
export function fillRecord(record: ReferenceRecord, answer: FillAnswer | undefined): ReferenceRecord {
  if (!answer) return record;
  let next = record;
  for (const f of FILLABLE) {
    const value = answer[f]?.trim() ?? '';
    if (!value || record[f].trim() !== '') continue;
    if (f === 'published' && !parseDate(value)) continue;
    const filled = next.filled ?? [];
    next = { ...next, [f]: value, filled: filled.includes(f) ? filled : [...filled, f] };
  }
  return next;
}
