// One rubric form for every source: a Canvas rubric, a rubric file in the
// workspace, or text a student pasted. Everything read here comes from outside
// (Canvas, a document, a hand edit), so every scan is linear, sizes are capped
// and nothing recurses over the input.
import { splitFrontMatter } from '@/domain/notes/frontmatter';

export type RubricSource = 'canvas' | 'pasted' | 'extracted' | 'manual';
const SOURCES: readonly RubricSource[] = ['canvas', 'pasted', 'extracted', 'manual'];

export interface Band {
  label: string;
  points: number;
  description: string;
}

export interface Criterion {
  id: string;
  name: string;
  description?: string;
  points: number;
  bands: Band[];
}

export interface Rubric {
  source: RubricSource;
  unit: string;
  assessmentId?: string;
  totalPoints: number;
  criteria: Criterion[];
}

export interface RubricOverrides {
  source?: unknown;
  unit?: unknown;
  assessmentId?: unknown;
  totalPoints?: unknown;
}

export type IssueKind = 'no-bands' | 'missing-band-points' | 'missing-criterion-points' | 'no-criteria' | 'total-mismatch' | 'no-band-labels' | 'unparsed';

export interface ReaderIssue {
  kind: IssueKind;
  message: string;
  criterion?: string;
  line?: number;
  text?: string;
}

export class RubricError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'RubricError';
  }
}

// Bounds on what one rubric may hold; a hostile paste or file stops here.
export const MAX_CRITERIA = 200;
export const MAX_BANDS = 30;
export const MAX_TEXT = 1_000_000;
const MAX_NAME = 500;
const MAX_DESCRIPTION = 20_000;
const MAX_LINE = 4_000;

// ---------------------------------------------------------------- values

/** Rounded to 4 decimals, without a negative zero. */
export function round4(value: number): number {
  const out = Math.round(value * 10_000) / 10_000;
  return out === 0 ? 0 : out;
}

/** A number from a number or from numeric text ("1,250.5", "+3", "-2"); undefined otherwise. */
export function toNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return Number.isFinite(value) ? round4(value) : undefined;
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (text.length > 40) return undefined;
  if (!/^[+-]?(?:\d{1,3}(?:,\d{3})+|\d+)?(?:\.\d+)?$/.test(text) || !/\d/.test(text)) return undefined;
  const n = Number(text.replace(/,/g, ''));
  return Number.isFinite(n) ? round4(n) : undefined;
}

const ENTITIES: Record<string, string> = {
  amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ', ensp: ' ', emsp: ' ', thinsp: ' ',
  ndash: '–', mdash: '—', hellip: '…', lsquo: '‘', rsquo: '’', ldquo: '“', rdquo: '”', bull: '•',
  middot: '·', deg: '°', times: '×', frac12: '½', eacute: 'é',
};

/** Removes tags with one pass: a "<" without its ">" is kept as text. */
function stripTags(text: string): string {
  if (!text.includes('<')) return text;
  let out = '';
  let i = 0;
  while (i < text.length) {
    const open = text.indexOf('<', i);
    if (open < 0) break;
    const close = text.indexOf('>', open + 1);
    if (close < 0) break;
    out += text.slice(i, open) + ' ';
    i = close + 1;
  }
  return out + text.slice(i);
}

function decodeEntities(text: string): string {
  if (!text.includes('&')) return text;
  return text.replace(/&(#[xX][0-9a-fA-F]{1,8}|#\d{1,10}|[a-zA-Z][a-zA-Z0-9]{1,10});/g, (whole, ref: string) => {
    if (ref.startsWith('#')) {
      const code = ref[1] === 'x' || ref[1] === 'X' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10);
      const valid = Number.isInteger(code) && code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff);
      return valid ? String.fromCodePoint(code) : ' ';
    }
    return ENTITIES[ref] ?? whole;
  });
}

/** Tags removed, entities decoded, every kind of white space and control character collapsed, trimmed, cut. */
export function cleanText(value: unknown, limit = MAX_DESCRIPTION): string {
  if (value === null || value === undefined) return '';
  let text = typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
  if (text.length > limit * 4) text = text.slice(0, limit * 4);
  text = decodeEntities(stripTags(text));
  text = text.replace(/[\u0000-\u001f\u007f-\u009f]/g, ' ').replace(/[\s\u00a0\u2028\u2029]+/g, ' ').trim();
  return text.length > limit ? text.slice(0, limit).trim() : text;
}

function sourceOf(value: unknown, fallback: RubricSource): RubricSource {
  return SOURCES.includes(value as RubricSource) ? (value as RubricSource) : fallback;
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

// ---------------------------------------------------------------- normal form

interface LooseBand {
  label?: unknown;
  points?: unknown;
  description?: unknown;
}

interface LooseCriterion {
  id?: unknown;
  name?: unknown;
  description?: unknown;
  points?: unknown;
  bands?: LooseBand[];
}

function makeBand(raw: LooseBand, i: number): Band {
  return {
    label: cleanText(raw.label, MAX_NAME) || `Band ${i + 1}`,
    points: toNumber(raw.points) ?? 0,
    description: cleanText(raw.description),
  };
}

/** The shared last step: ids made unique, names and points defaulted, bands sorted. */
function build(loose: LooseCriterion[], source: RubricSource, unit: string, assessmentId: string | undefined, total: number | undefined): Rubric {
  const seen = new Set<string>();
  const criteria: Criterion[] = [];
  for (const [i, raw] of loose.slice(0, MAX_CRITERIA).entries()) {
    let base = (typeof raw.id === 'string' || typeof raw.id === 'number' ? String(raw.id) : '').replace(/\s+/g, '').slice(0, 120);
    if (base === '') base = `c${i + 1}`;
    let id = base;
    for (let n = 2; seen.has(id); n += 1) id = `${base}-${n}`;
    seen.add(id);
    const bands = (raw.bands ?? []).slice(0, MAX_BANDS).map(makeBand);
    // A stable sort keeps bands of equal points in the order given.
    bands.sort((a, b) => b.points - a.points);
    const points = toNumber(raw.points) ?? (bands.length ? bands[0].points : 0);
    const description = cleanText(raw.description);
    criteria.push({
      id,
      name: cleanText(raw.name, MAX_NAME) || `Criterion ${i + 1}`,
      ...(description ? { description } : {}),
      points,
      bands,
    });
  }
  const sum = round4(criteria.reduce((s, c) => s + c.points, 0));
  return {
    source,
    unit,
    ...(assessmentId ? { assessmentId } : {}),
    totalPoints: total ?? sum,
    criteria,
  };
}

function overrideText(value: unknown): string | undefined {
  return typeof value === 'string' || typeof value === 'number' ? cleanText(String(value), 200) : undefined;
}

/** Any rubric-shaped object in the normal form; overrides win over what the object says. */
export function normalise(input: unknown, overrides: RubricOverrides = {}): Rubric {
  const o = isObject(input) ? input : {};
  const list = Array.isArray(o.criteria) ? o.criteria : [];
  const loose: LooseCriterion[] = list.slice(0, MAX_CRITERIA).map((c) => {
    const k = isObject(c) ? c : {};
    const bandList = Array.isArray(k.bands) ? k.bands : Array.isArray(k.ratings) ? k.ratings : [];
    return {
      id: k.id,
      name: k.name ?? k.title,
      description: k.description,
      points: k.points,
      bands: bandList.slice(0, MAX_BANDS).map((b) => {
        const r = isObject(b) ? b : {};
        return { label: r.label ?? r.name, points: r.points, description: r.description };
      }),
    };
  });
  return build(
    loose,
    sourceOf(overrides.source ?? o.source, 'manual'),
    overrideText(overrides.unit) ?? overrideText(o.unit) ?? '',
    overrideText(overrides.assessmentId) ?? overrideText(o.assessmentId),
    toNumber(overrides.totalPoints) ?? toNumber(o.totalPoints),
  );
}

const UNIT_CODE = /\b[A-Z]{4}\d{4}\b/;

/** A Canvas assignment (with "rubric" and "rubric_settings") as a rubric. */
export function fromCanvas(assignment: unknown, overrides: RubricOverrides = {}): Rubric {
  const a = isObject(assignment) ? assignment : {};
  const settings = isObject(a.rubric_settings) ? a.rubric_settings : {};
  const list = Array.isArray(a.rubric) ? a.rubric : [];
  const loose: LooseCriterion[] = list
    .slice(0, MAX_CRITERIA)
    .filter(isObject)
    .map((k) => ({
      id: k.id,
      name: k.description,
      description: k.long_description,
      points: k.points,
      bands: (Array.isArray(k.ratings) ? k.ratings : [])
        .slice(0, MAX_BANDS)
        .filter(isObject)
        .map((r) => ({ label: r.description, points: r.points, description: r.long_description })),
    }));
  const course = a.course_id ?? a.courseId;
  const id = a.id ?? a.assignment_id ?? a.assignmentId;
  const known = (v: unknown) => (typeof v === 'number' && Number.isInteger(v)) || (typeof v === 'string' && /^\d+$/.test(v));
  const pair = known(course) && known(id) ? `${course}:${id}` : undefined;
  let unit = '';
  for (const where of [a.course_code, a.course_name, a.name, settings.title, a.html_url]) {
    const m = typeof where === 'string' ? UNIT_CODE.exec(where.slice(0, 2000)) : null;
    if (m) {
      unit = m[0];
      break;
    }
  }
  return build(
    loose,
    sourceOf(overrides.source, 'canvas'),
    overrideText(overrides.unit) ?? unit,
    overrideText(overrides.assessmentId) ?? pair,
    toNumber(overrides.totalPoints) ?? toNumber(settings.points_possible) ?? toNumber(a.points_possible),
  );
}

// ---------------------------------------------------------------- the rubric file

const NEEDS_QUOTES = /^$|^\s|^[>|*&!%@`{}[\]#-]|[:#]|\s$/;

/** A front-matter value, quoted when a reader could take it for something else. */
export function frontValue(value: string): string {
  return NEEDS_QUOTES.test(value) ? `"${value.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"` : value;
}

function unquote(value: string): string {
  const v = value.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) return v.slice(1, -1).replace(/\\(["\\])/g, '$1');
  if (v.length >= 2 && v.startsWith("'") && v.endsWith("'")) return v.slice(1, -1);
  return v;
}

export function writeRubricFile(rubric: Rubric, options: { title?: string; note?: string } = {}): string {
  const lines = ['---', 'tags: [tessel, rubric]', `source: ${frontValue(rubric.source)}`, `unit: ${frontValue(rubric.unit)}`];
  if (rubric.assessmentId) lines.push(`assessmentId: ${frontValue(rubric.assessmentId)}`);
  lines.push(`totalPoints: ${frontValue(String(rubric.totalPoints))}`, `criteria: ${rubric.criteria.length}`, '---', '');
  const title = cleanText(options.title, MAX_NAME);
  lines.push(title ? `# Rubric: ${title}` : '# Rubric', '');
  const note = cleanText(options.note);
  if (note) lines.push(note, '');
  for (const c of rubric.criteria) {
    lines.push(`## ${c.name}`, `- id: \`${c.id}\``, `- points: ${c.points}`);
    if (c.description) lines.push(`- description: ${c.description}`);
    lines.push('');
    for (const b of c.bands) lines.push(`- **${b.label}** (${b.points} pts):${b.description ? ` ${b.description}` : ''}`);
    lines.push('');
  }
  return lines.join('\n').replace(/\n+$/, '') + '\n';
}

const BAND_LINE = /^[-*]\s+\*\*(.{1,600}?)\*\*\s*\(\s*([+-]?[\d,]{0,20}\.?\d{1,10})\s*pts?\s*\)\s*:?\s?(.*)$/;

/** A rubric file read back; refuses an empty file or one without criteria. */
export function readRubricFile(text: string): Rubric {
  const all = String(text ?? '').slice(0, MAX_TEXT).replace(/\r\n?/g, '\n');
  if (all.trim() === '') throw new RubricError('That rubric file is empty.');
  const { inner, body } = splitFrontMatter(all);
  const front: Record<string, string> = {};
  for (const line of inner.split('\n')) {
    const m = /^([A-Za-z_][A-Za-z0-9_]{0,40}):[ \t]*(.*)$/.exec(line);
    if (m && !(m[1] in front)) front[m[1]] = unquote(m[2]);
  }
  const loose: LooseCriterion[] = [];
  let current: LooseCriterion | null = null;
  for (const raw of body.split('\n')) {
    const line = raw.length > MAX_LINE * 8 ? raw.slice(0, MAX_LINE * 8) : raw;
    if (line.startsWith('## ')) {
      if (loose.length >= MAX_CRITERIA) break;
      current = { name: line.slice(3), bands: [] };
      loose.push(current);
      continue;
    }
    if (!current) continue;
    const field = /^[-*]\s+(id|points|description):\s?(.*)$/.exec(line);
    if (field) {
      const value = field[2].trim();
      if (field[1] === 'id') current.id = value.replace(/^`+|`+$/g, '');
      else if (field[1] === 'points') current.points = value;
      else current.description = value;
      continue;
    }
    const band = BAND_LINE.exec(line.length > MAX_LINE ? line.slice(0, MAX_LINE) : line);
    if (band && current.bands!.length < MAX_BANDS) current.bands!.push({ label: band[1], points: band[2], description: band[3] });
  }
  if (loose.length === 0) throw new RubricError('No rubric criteria found in that file.');
  return build(
    loose,
    sourceOf(front.source, 'manual'),
    cleanText(front.unit ?? '', 200),
    front.assessmentId ? cleanText(front.assessmentId, 200) : undefined,
    toNumber(front.totalPoints),
  );
}

// ---------------------------------------------------------------- pasted text

const NUM = String.raw`(\d{1,4}(?:,\d{3})*(?:\.\d{1,4})?)`;
const UNIT = String.raw`(?:marks?|mks|pts?|points|%)`;
const IN_PARENS = new RegExp(String.raw`\(\s*(?:up to\s*)?${NUM}(?:\s*(?:-|–|—|to)\s*${NUM})?\s*${UNIT}?\s*\)`, 'i');
const RANGE = new RegExp(String.raw`${NUM}\s*(?:-|–|—|to)\s*${NUM}\s*${UNIT}?`, 'i');
const OUT_OF = new RegExp(String.raw`\/\s*${NUM}\s*$`);
const N_MARKS = new RegExp(String.raw`${NUM}\s*(?:marks?|mks|pts?|points)\s*$`, 'i');
const LEADING = new RegExp(String.raw`^${NUM}\s*(?:-|:)\s*`);

function tidy(text: string): string {
  return text.replace(/^[\s\-–—:|,.]+|[\s\-–—:|,]+$/g, '').replace(/\s{2,}/g, ' ');
}

/** The points a label states (the upper end of a range) and the label without them. */
export function pointsIn(text: string): { points: number; rest: string } | null {
  const line = text.length > MAX_LINE ? text.slice(0, MAX_LINE) : text;
  for (const re of [IN_PARENS, RANGE, OUT_OF, N_MARKS, LEADING]) {
    const m = re.exec(line);
    if (!m) continue;
    const value = toNumber(m[2] ?? m[1]);
    if (value === undefined) continue;
    return { points: value, rest: tidy(line.slice(0, m.index) + ' ' + line.slice(m.index + m[0].length)) };
  }
  return null;
}

const BAND_WORDS = new RegExp(
  '^(?:' +
    [
      'high distinction', 'hd', 'distinction', 'credit', 'cr', 'pass', 'fail', 'exemplary', 'outstanding', 'excellent', 'very good', 'good',
      'strong', 'proficient', 'competent', 'accomplished', 'developing', 'emerging', 'satisfactory', 'unsatisfactory', 'adequate', 'inadequate',
      'limited', 'minimal', 'needs improvement', 'poor', 'weak', 'absent', 'missing', 'not attempted', 'incomplete', 'complete',
      'partially complete', 'no attempt', 'none',
    ].join('|') +
    String.raw`|(?:band|level|grade|tier)\s*\d{1,3}|[a-f][+-]?)$`,
  'i',
);

export function looksLikeBandLabel(text: string): boolean {
  const label = (pointsIn(text)?.rest ?? text).replace(/[\s.:]+$/, '').trim();
  return label.length <= 40 && BAND_WORDS.test(label);
}

const CRITERION_COLUMN = /criteri|component|element|category|section|item|question|outcome|descriptor|standard|aspect|dimension|marking/i;
const BULLET = /^\s*(?:[-*•+▪◦]|\u2022)\s+/;
const RULE = /^[-=_*~|+:\s]{3,}$/;
const TITLE = /^.{0,60}?(?:assessment criteria|marking guide|criteria|scheme|rubric)\s*:?$/i;
const TOTAL_LINE = new RegExp(String.raw`^\s*(?:total|overall|maximum|max)\D{0,24}?${NUM}`, 'i');
const CELL_POINTS = new RegExp(String.raw`^(?:${NUM}\s*(?:-|–|—|to)\s*)?${NUM}\s*(?:marks?|mks|pts?|points)?\s*(?:$|[-–—:.()\s])\s*`, 'i');

export interface PastedResult {
  rubric: Rubric;
  issues: ReaderIssue[];
  unparsed: string[];
}

interface Draft extends LooseCriterion {
  name: string;
  stated?: number;
  bands: Array<LooseBand & { label: string; hasPoints: boolean }>;
  descriptionParts: string[];
}

/** Leading points of a band cell ("8 - Good", "8-10 marks: …"), the upper end of a range. */
function cellPoints(cell: string): { points: number; rest: string } | null {
  const m = CELL_POINTS.exec(cell.slice(0, MAX_LINE));
  if (!m) return null;
  const value = toNumber(m[2]);
  if (value === undefined || value > 1000) return null;
  return { points: value, rest: tidy(cell.slice(m[0].length)) };
}

/** Text the student pasted (a table or free lines) as a rubric, with what could not be read. */
export function readPastedRubric(input: unknown, options: RubricOverrides = {}): PastedResult {
  const text = String(input ?? '').slice(0, MAX_TEXT).replace(/\r\n?/g, '\n');
  const lines = text.split('\n');
  const issues: ReaderIssue[] = [];
  const unparsed: string[] = [];
  const drafts: Draft[] = [];
  const unreadable = (lineNo: number, line: string, message: string) => {
    issues.push({ kind: 'unparsed', message, line: lineNo, text: line.slice(0, 500) });
    unparsed.push(line);
  };
  const open = (name: string, stated: number | undefined, description?: string): Draft | null => {
    if (drafts.length >= MAX_CRITERIA) return null;
    const d: Draft = { name, stated, bands: [], descriptionParts: description ? [description] : [] };
    drafts.push(d);
    return d;
  };

  let stated: number | undefined;
  let totalLine = -1;
  for (const [i, line] of lines.entries()) {
    const m = TOTAL_LINE.exec(line.slice(0, MAX_LINE));
    if (m) {
      stated = toNumber(m[1]);
      totalLine = i;
      break;
    }
  }

  const tabbed = lines.filter((l) => l.trim() !== '' && l.includes('\t')).length >= 2;
  if (tabbed) {
    const rows = lines.map((l, i) => ({ no: i + 1, raw: l, cells: l.split('\t').slice(0, MAX_BANDS + 1).map((c) => cleanText(c, MAX_LINE)) }))
      .filter((r) => r.raw.trim() !== '');
    let header: Array<{ label: string; points?: number }> | null = null;
    if (rows.length) {
      const first = rows[0].cells;
      const others = first.slice(1);
      const isHeader =
        first.length >= 2 && (first[0] === '' || CRITERION_COLUMN.test(first[0]) || others.filter((c) => c !== '' && looksLikeBandLabel(c)).length >= 2);
      if (isHeader) {
        header = others.map((cell) => {
          const p = pointsIn(cell);
          return p ? { label: p.rest || cell, points: p.points } : { label: cell };
        });
        rows.shift();
      } else {
        issues.push({ kind: 'no-band-labels', message: 'That table has no header row, so the bands were numbered instead of named.' });
      }
    }
    for (const row of rows) {
      const [first, ...rest] = row.cells;
      if (first === '') {
        unreadable(row.no, row.raw, 'A table row had no criterion name.');
        continue;
      }
      if (/^total/i.test(first)) continue;
      const p = pointsIn(first);
      const d = open(p?.rest || first, p?.points);
      if (!d) break;
      rest.forEach((cell, j) => {
        if (cell === '' || d.bands.length >= MAX_BANDS) return;
        const head = header?.[j];
        const own = cellPoints(cell);
        const points = own?.points ?? head?.points;
        d.bands.push({
          label: head?.label || `Band ${j + 1}`,
          points,
          description: own ? own.rest : cell,
          hasPoints: points !== undefined,
        });
      });
    }
  } else {
    let current: Draft | null = null;
    for (const [i, raw] of lines.entries()) {
      const lineNo = i + 1;
      const line = raw.length > MAX_LINE ? raw.slice(0, MAX_LINE) : raw;
      const trimmed = line.trim();
      if (i === totalLine || trimmed === '' || RULE.test(trimmed) || /^total/i.test(trimmed)) continue;
      const unheaded = trimmed.replace(/^#{1,6}\s+/, '');
      if (TITLE.test(unheaded)) continue;
      if (/^#{1,6}\s+/.test(trimmed)) {
        const p = pointsIn(unheaded);
        current = open(p?.rest || unheaded, p?.points);
        if (!current) break;
        continue;
      }
      const bulleted = BULLET.test(line);
      const content = trimmed.replace(BULLET, '').trim();
      const colon = content.indexOf(':');
      if (colon > 0 && colon <= 70 && content.slice(colon + 1).trim() !== '') {
        const labelText = content.slice(0, colon).trim();
        const after = content.slice(colon + 1).trim();
        if (bulleted || looksLikeBandLabel(labelText) || (current !== null && current.bands.length > 0)) {
          if (!current) {
            unreadable(lineNo, raw, 'A band line appeared before any criterion.');
            continue;
          }
          if (current.bands.length >= MAX_BANDS) continue;
          const p = pointsIn(labelText) ?? (() => {
            const own = cellPoints(after);
            return own ? { points: own.points, rest: labelText, description: own.rest } : null;
          })();
          const description = p && 'description' in p ? (p.description as string) : after;
          current.bands.push({ label: p?.rest || labelText, points: p?.points, description, hasPoints: p !== null });
          continue;
        }
        const p = pointsIn(labelText);
        current = open(p?.rest || labelText, p?.points, after);
        if (!current) break;
        continue;
      }
      const p = pointsIn(content);
      if (p && p.rest !== '') {
        current = open(p.rest, p.points);
        if (!current) break;
        continue;
      }
      if (current && current.bands.length === 0) {
        current.descriptionParts.push(content);
        continue;
      }
      if (!current && !bulleted && trimmed.length <= 90) {
        current = open(content, undefined);
        if (!current) break;
        continue;
      }
      unreadable(lineNo, raw, 'Could not tell whether this line is a criterion or a band.');
    }
  }

  for (const d of drafts) {
    const name = cleanText(d.name, MAX_NAME);
    if (d.bands.length === 0) issues.push({ kind: 'no-bands', message: `No bands found for "${name}".`, criterion: name });
    for (const b of d.bands) {
      if (!b.hasPoints) {
        issues.push({ kind: 'missing-band-points', message: `Band "${cleanText(b.label, MAX_NAME)}" of "${name}" has no points; it was stored as 0.`, criterion: name });
      }
    }
    if (d.stated === undefined) {
      const top = d.bands.reduce<number | undefined>((m, b) => {
        const v = toNumber(b.points);
        return v !== undefined && (m === undefined || v > m) ? v : m;
      }, undefined);
      issues.push({
        kind: 'missing-criterion-points',
        message: `No points given for "${name}"; ${top !== undefined ? `taken from its highest band (${top}).` : 'stored as 0.'}`,
        criterion: name,
      });
    }
  }
  if (drafts.length === 0) issues.push({ kind: 'no-criteria', message: 'No rubric criteria could be read out of that text.' });

  const loose: LooseCriterion[] = drafts.map((d) => ({
    name: d.name,
    points: d.stated,
    description: d.descriptionParts.join(' '),
    bands: d.bands.map((b) => ({ label: b.label, points: b.points, description: b.description })),
  }));
  const given = toNumber(options.totalPoints);
  const rubric = build(
    loose,
    sourceOf(options.source, 'pasted'),
    overrideText(options.unit) ?? '',
    overrideText(options.assessmentId),
    given ?? stated,
  );
  if (stated !== undefined && drafts.length > 0) {
    const sum = round4(rubric.criteria.reduce((s, c) => s + c.points, 0));
    if (Math.abs(sum - stated) > 0.01) {
      issues.push({ kind: 'total-mismatch', message: `The text says the total is ${stated} but the criteria add up to ${sum}.` });
    }
  }
  return { rubric, issues, unparsed };
}
