// Reading a PowerPoint deck from its own package: the slides' words in slide
// order and the pictures the slides show. Only slide parts, their
// relationship parts and the pictures those name are ever inflated.
import { tidy, unescapeXml, base64 } from './textTools';
import {
  ArchiveTooLarge,
  EntryTooLarge,
  inflateEntry,
  listZip,
  ZipDamaged,
  type InflateBudget,
  type ZipEntry,
} from './zip';
import type { Slide } from './extraction';

export const MiB = 1_048_576;
/** Largest slide or relationship part read. */
export const DECK_PART_LIMIT = 32 * MiB;
export const DECK_MAX_SLIDES = 400;
export const DECK_MAX_PICTURES = 120;
export const PICTURE_LIMIT = 4 * MiB;
/** Everything one deck may inflate, pictures included. */
export const DECK_BUDGET = 160 * MiB;

const PICTURE_TYPES: ReadonlyMap<string, string> = new Map([
  ['png', 'image/png'],
  ['jpg', 'image/jpeg'],
  ['jpeg', 'image/jpeg'],
  ['gif', 'image/gif'],
  ['webp', 'image/webp'],
  ['bmp', 'image/bmp'],
  ['svg', 'image/svg+xml'],
  ['tiff', 'image/tiff'],
]);

/** A part of the deck that inflates past what Tessel reads. */
export class DeckTooLarge extends Error {}

/** The package path of a relationship target, relative to the slide's folder unless it starts with "/". */
export function resolvePart(slidePath: string, target: string): string {
  const segments = target.startsWith('/') ? [] : slidePath.split('/').slice(0, -1);
  for (const part of target.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') segments.pop();
    else segments.push(part);
  }
  return segments.join('/');
}

/** Each a:p element's a:t contents joined, references decoded, trimmed; empty paragraphs dropped. */
export function slideParagraphs(xml: string): string[] {
  const out: string[] = [];
  for (const piece of xml.split(/<a:p(?=[\s>/])/)) {
    let text = '';
    let at = 0;
    for (;;) {
      const open = piece.indexOf('<a:t', at);
      if (open < 0) break;
      const next = piece.charAt(open + 4);
      const close = piece.indexOf('>', open);
      if (close < 0) break;
      at = close + 1;
      if (next !== '>' && next !== ' ' && next !== '\t' && next !== '\n' && next !== '\r') continue;
      if (piece.charAt(close - 1) === '/') continue;
      const end = piece.indexOf('</a:t>', at);
      if (end < 0) break;
      text += piece.slice(at, end);
      at = end + 6;
    }
    text = unescapeXml(text).trim();
    if (text) out.push(text);
  }
  return out;
}

/**
 * The text between `<name` and the next ">" of each such tag. Scanning only
 * moves forward, so a hostile part costs time in proportion to its length.
 */
function* tags(xml: string, name: string): Generator<string> {
  let at = 0;
  for (;;) {
    const open = xml.indexOf('<' + name, at);
    if (open < 0) return;
    const after = open + 1 + name.length;
    const close = xml.indexOf('>', after);
    if (close < 0) return;
    at = close + 1;
    const next = xml.charAt(after);
    if (next === '>' || next === '/' || next === ' ' || next === '\t' || next === '\n' || next === '\r') yield xml.slice(after, close);
  }
}

const NAME_CHAR = /[\w:.-]/;

/** Attribute names to raw values (the first of a repeated name wins), read in one forward pass. */
function attributes(tag: string): Map<string, string> {
  const out = new Map<string, string>();
  let i = 0;
  while (i < tag.length) {
    if (!NAME_CHAR.test(tag[i])) {
      i += 1;
      continue;
    }
    const start = i;
    while (i < tag.length && NAME_CHAR.test(tag[i])) i += 1;
    const name = tag.slice(start, i);
    while (tag[i] === ' ' || tag[i] === '\t' || tag[i] === '\n' || tag[i] === '\r') i += 1;
    if (tag[i] !== '=') continue;
    i += 1;
    while (tag[i] === ' ' || tag[i] === '\t' || tag[i] === '\n' || tag[i] === '\r') i += 1;
    const quote = tag[i];
    if (quote !== '"' && quote !== "'") continue;
    const end = tag.indexOf(quote, i + 1);
    if (end < 0) break;
    if (!out.has(name)) out.set(name, tag.slice(i + 1, end));
    i = end + 1;
  }
  return out;
}

/** Id to decoded Target of every Relationship that does not point outside the package. */
export function slideRels(xml: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const tag of tags(xml, 'Relationship')) {
    const attrs = attributes(tag);
    const id = attrs.get('Id');
    const target = attrs.get('Target');
    if (id === undefined || target === undefined || attrs.get('TargetMode') === 'External') continue;
    if (!out.has(id)) out.set(id, unescapeXml(target));
  }
  return out;
}

function embeds(xml: string): string[] {
  const out: string[] = [];
  for (const tag of tags(xml, 'a:blip')) {
    const id = attributes(tag).get('r:embed');
    if (id) out.push(id);
  }
  return out;
}

export interface DeckText {
  slides: Slide[];
  text: string;
  /** Reading stopped before the last slide. */
  stoppedEarly: boolean;
}

const utf8 = new TextDecoder('utf-8', { fatal: false });

/**
 * The deck's slides in slide-number order. A package that cannot be listed
 * gives no slides; a slide part that cannot be inflated is left out. Throws
 * `DeckTooLarge` when a slide part or the deck as a whole inflates past its
 * limit, and lets `ZipLocked` through for an encrypted part.
 */
export function readDeck(bytes: Uint8Array, maxChars: number): DeckText {
  let entries: ZipEntry[];
  try {
    entries = listZip(bytes);
  } catch (error) {
    if (error instanceof ZipDamaged) return { slides: [], text: '', stoppedEarly: false };
    throw error;
  }
  const byName = new Map<string, ZipEntry>();
  for (const e of entries) if (!byName.has(e.name)) byName.set(e.name, e);
  const numbered: Array<{ n: number; entry: ZipEntry }> = [];
  for (const [name, entry] of byName) {
    const m = /^ppt\/slides\/slide(\d+)\.xml$/.exec(name);
    if (m) numbered.push({ n: Number(m[1]), entry });
  }
  numbered.sort((a, b) => a.n - b.n || (a.entry.name < b.entry.name ? -1 : 1));

  const budget: InflateBudget = { left: DECK_BUDGET };
  const part = (entry: ZipEntry, limit: number) => {
    try {
      return inflateEntry(bytes, entry, limit, budget);
    } catch (error) {
      if (error instanceof EntryTooLarge || error instanceof ArchiveTooLarge) throw new DeckTooLarge();
      throw error;
    }
  };
  const pictures = new Map<string, string | null>();
  let taken = 0;
  const slides: Slide[] = [];
  const blocks: string[] = [];
  let collected = 0;

  let stoppedEarly = numbered.length > DECK_MAX_SLIDES;
  for (const { n, entry } of numbered.slice(0, DECK_MAX_SLIDES)) {
    if (collected > maxChars) {
      stoppedEarly = true;
      break;
    }
    let xml: string;
    try {
      xml = utf8.decode(part(entry, DECK_PART_LIMIT));
    } catch (error) {
      if (error instanceof ZipDamaged) continue;
      throw error;
    }
    const paragraphs = slideParagraphs(xml);
    const images: string[] = [];
    const ids = taken < DECK_MAX_PICTURES ? embeds(xml) : [];
    if (ids.length) {
      const relsEntry = byName.get(`ppt/slides/_rels/slide${n}.xml.rels`);
      let rels = new Map<string, string>();
      if (relsEntry) {
        try {
          rels = slideRels(utf8.decode(part(relsEntry, DECK_PART_LIMIT)));
        } catch (error) {
          if (!(error instanceof ZipDamaged)) throw error;
        }
      }
      for (const id of ids) {
        if (taken >= DECK_MAX_PICTURES) break;
        const target = rels.get(id);
        if (target === undefined) continue;
        const url = picture(resolvePart(entry.name, target));
        if (url) {
          images.push(url);
          taken += 1;
        }
      }
    }
    const index = slides.length + 1;
    slides.push({ index, title: paragraphs[0] ?? '', lines: paragraphs.slice(1), images });
    const block = [`## Slide ${index}`, ...paragraphs].join('\n');
    blocks.push(tidy(block));
    collected += block.length + 2;
  }
  return { slides, text: blocks.join('\n\n'), stoppedEarly };

  function picture(path: string): string | null {
    const known = pictures.get(path);
    if (known !== undefined) return known;
    let url: string | null = null;
    const type = PICTURE_TYPES.get(path.slice(path.lastIndexOf('.') + 1).toLowerCase());
    const entry = byName.get(path);
    if (type && entry && path.startsWith('ppt/media/') && entry.declaredSize <= PICTURE_LIMIT) {
      try {
        url = `data:${type};base64,${base64(inflateEntry(bytes, entry, PICTURE_LIMIT, budget))}`;
      } catch (error) {
        // A picture larger than it claimed is skipped like one that claimed it;
        // a deck that spends its whole budget is not read at all.
        if (error instanceof ArchiveTooLarge) throw new DeckTooLarge();
        if (!(error instanceof EntryTooLarge || error instanceof ZipDamaged)) throw error;
      }
    }
    pictures.set(path, url);
    return url;
  }
}
