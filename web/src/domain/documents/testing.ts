// Small documents made on the spot for the extraction tests and benchmark: a
// PDF writer, Word and PowerPoint packages, workbooks from the spreadsheet
// library itself, and ZIP archives that lie about what they hold.
import { zipSync, strToU8 } from 'fflate';
import * as XLSX from '@e965/xlsx';

const enc = new TextEncoder();

// ------------------------------------------------------------------ PDF

function pdfString(text: string): string {
  return '(' + text.replace(/[\\()]/g, (c) => '\\' + c) + ')';
}

/**
 * A PDF with one page per entry: lines of Helvetica text, or null for a page
 * with only a grey box (what a scan without a text layer looks like to a
 * text reader). `locked` adds a standard security handler whose empty user
 * password does not open it.
 */
export function makePdf(pages: Array<string[] | null>, options: { locked?: boolean } = {}): Uint8Array {
  const objects: string[] = [];
  const kids: number[] = [];
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>';
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>';
  let next = 4;
  for (const lines of pages) {
    const pageId = next++;
    const contentId = next++;
    kids.push(pageId);
    const stream =
      lines === null
        ? '0.5 g 72 72 400 600 re f'
        : `BT /F1 12 Tf 14 TL 72 720 Td ${lines.map((l) => `${pdfString(l)} Tj T*`).join(' ')} ET`;
    objects[pageId] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId} 0 R >>`;
    objects[contentId] = `<< /Length ${enc.encode(stream).length} >>\nstream\n${stream}\nendstream`;
  }
  objects[2] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`;
  let encryptId = 0;
  if (options.locked) {
    encryptId = next++;
    const junk = 'A5'.repeat(32);
    objects[encryptId] = `<< /Filter /Standard /V 1 /R 2 /O <${junk}> /U <${'5A'.repeat(32)}> /P -4 >>`;
  }
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  for (let id = 1; id < objects.length; id += 1) {
    offsets[id] = enc.encode(out).length;
    out += `${id} 0 obj\n${objects[id]}\nendobj\n`;
  }
  const xref = enc.encode(out).length;
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`;
  for (let id = 1; id < objects.length; id += 1) out += `${String(offsets[id]).padStart(10, '0')} 00000 n \n`;
  const extra = encryptId ? ` /Encrypt ${encryptId} 0 R /ID [<${'01'.repeat(16)}> <${'01'.repeat(16)}>]` : '';
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R${extra} >>\nstartxref\n${xref}\n%%EOF\n`;
  return enc.encode(out);
}

// ------------------------------------------------------------------ Word

function xmlText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const RELS_NS = 'http://schemas.openxmlformats.org/package/2006/relationships';
const REL_DOC = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

export function makeDocx(paragraphs: string[]): Uint8Array {
  const body = paragraphs.map((p) => `<w:p><w:r><w:t xml:space="preserve">${xmlText(p)}</w:t></w:r></w:p>`).join('');
  return zipSync({
    '[Content_Types].xml': strToU8(
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
    ),
    '_rels/.rels': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${RELS_NS}"><Relationship Id="rId1" Type="${REL_DOC}/officeDocument" Target="word/document.xml"/></Relationships>`,
    ),
    'word/document.xml': strToU8(
      `<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`,
    ),
  });
}

// ------------------------------------------------------------------ workbooks

/** A workbook written by the spreadsheet library: "xlsx" or the old binary "biff8" (.xls). */
export function makeWorkbook(sheets: Record<string, unknown[][]>, bookType: 'xlsx' | 'biff8' = 'xlsx'): Uint8Array {
  const book = XLSX.utils.book_new();
  for (const [name, rows] of Object.entries(sheets)) XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(rows), name);
  return new Uint8Array(XLSX.write(book, { type: 'array', bookType }) as ArrayBuffer);
}

// ------------------------------------------------------------------ decks

export interface FixtureSlide {
  /** The number in the part's name (ppt/slides/slide{n}.xml). */
  n: number;
  paragraphs: string[];
  /** Pictures the slide shows: a relationship id, its target, and whether it points outside the package. */
  pictures?: Array<{ id: string; target: string; external?: boolean }>;
}

export const PNG_1X1 = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

export function slideXml(paragraphs: string[], embeds: string[] = []): string {
  const text = paragraphs.map((p) => `<a:p><a:pPr/><a:r><a:rPr lang="en-AU"/><a:t>${xmlText(p)}</a:t></a:r></a:p>`).join('');
  const pics = embeds.map((id) => `<p:pic><p:blipFill><a:blip r:embed="${id}"/></p:blipFill></p:pic>`).join('');
  return (
    '<?xml version="1.0" encoding="UTF-8"?><p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" ' +
    'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">' +
    `<p:cSld><p:spTree><p:sp><p:txBody>${text}</p:txBody></p:sp>${pics}</p:spTree></p:cSld></p:sld>`
  );
}

export function relsXml(pictures: Array<{ id: string; target: string; external?: boolean }>): string {
  const rels = pictures
    .map((p) => `<Relationship Id="${p.id}" Type="${REL_DOC}/image" Target="${xmlText(p.target)}"${p.external ? ' TargetMode="External"' : ''}/>`)
    .join('');
  return `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${RELS_NS}">${rels}</Relationships>`;
}

/** A deck whose parts are stored in the order given, with the media files named. */
export function makePptx(slides: FixtureSlide[], media: Record<string, Uint8Array> = {}): Uint8Array {
  const files: Record<string, Uint8Array> = {
    '[Content_Types].xml': strToU8(
      '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>',
    ),
    'ppt/presentation.xml': strToU8('<?xml version="1.0" encoding="UTF-8"?><p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"/>'),
  };
  for (const s of slides) {
    files[`ppt/slides/slide${s.n}.xml`] = strToU8(slideXml(s.paragraphs, (s.pictures ?? []).map((p) => p.id)));
    if (s.pictures?.length) files[`ppt/slides/_rels/slide${s.n}.xml.rels`] = strToU8(relsXml(s.pictures));
  }
  for (const [name, data] of Object.entries(media)) files[name] = data;
  return zipSync(files);
}

// ------------------------------------------------------------------ archives that lie

class Bits {
  private at = 0;
  constructor(readonly out: Uint8Array) {}
  /** A number, least significant bit first (header fields, extra bits). */
  value(v: number, count: number): void {
    for (let i = 0; i < count; i += 1) this.bit((v >> i) & 1);
  }
  /** A Huffman code, most significant bit first. */
  code(v: number, length: number): void {
    for (let i = length - 1; i >= 0; i -= 1) this.bit((v >> i) & 1);
  }
  skip(count: number): void {
    this.at += count;
  }
  get bytes(): number {
    return Math.ceil(this.at / 8);
  }
  private bit(b: number): void {
    if (b) this.out[this.at >> 3] |= 1 << (this.at & 7);
    this.at += 1;
  }
}

/**
 * A raw deflate stream of `1 + 258 * repeats` zero bytes, about 1,000 times
 * smaller than what it inflates to: one dynamic block whose codes make each
 * 258-byte copy two zero bits.
 */
export function deflatedZeros(repeats: number): Uint8Array {
  const out = new Uint8Array(32 + Math.ceil((repeats * 2) / 8));
  const w = new Bits(out);
  w.value(1, 1); // last block
  w.value(2, 2); // dynamic codes
  w.value(286 - 257, 5);
  w.value(2 - 1, 5);
  w.value(18 - 4, 4);
  // Code-length code lengths in the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1.
  const clOrder = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1];
  const clLength: Record<number, number> = { 18: 1, 1: 2, 2: 2 };
  for (const s of clOrder) w.value(clLength[s] ?? 0, 3);
  // Canonical code-length codes: 18 -> 0, 1 -> 10, 2 -> 11.
  const cl = (s: number) => (s === 18 ? w.code(0, 1) : w.code(s === 1 ? 2 : 3, 2));
  const zeros = (n: number) => {
    cl(18);
    w.value(n - 11, 7);
  };
  // Literal/length lengths: 0 -> 2, 1..255 -> 0, 256 -> 2, 257..284 -> 0, 285 -> 1; distances 0 and 1 -> 1.
  cl(2);
  zeros(138);
  zeros(117);
  cl(2);
  zeros(28);
  cl(1);
  cl(1);
  cl(1);
  // Canonical literal/length codes: 285 -> 0, 0 -> 10, 256 -> 11; distance 0 -> 0.
  w.code(2, 2); // the first zero byte
  w.skip(repeats * 2); // each copy of 258 bytes at distance 1 is "0" then "0"
  w.code(3, 2); // end of block
  return out.subarray(0, w.bytes);
}

export interface RawEntry {
  name: string;
  /** Stored as given (method 0) or as deflate data (method 8). */
  data: Uint8Array;
  method: 0 | 8;
  /** The uncompressed size written into the headers, true or not. */
  declaredSize: number;
  encrypted?: boolean;
}

/**
 * A ZIP archive written entry by entry with whatever sizes it is told;
 * `repeatCentral` lists the same local entry several times in the central
 * directory, as an overlapping bomb does.
 */
export function rawZip(entries: RawEntry[], repeatCentral = 1): Uint8Array {
  const parts: Uint8Array[] = [];
  const central: Uint8Array[] = [];
  let offset = 0;
  for (const e of entries) {
    const name = enc.encode(e.name);
    const local = new Uint8Array(30 + name.length);
    const dv = new DataView(local.buffer);
    dv.setUint32(0, 0x04034b50, true);
    dv.setUint16(4, 20, true);
    dv.setUint16(6, e.encrypted ? 1 : 0, true);
    dv.setUint16(8, e.method, true);
    dv.setUint32(18, e.data.length, true);
    dv.setUint32(22, e.declaredSize, true);
    dv.setUint16(26, name.length, true);
    local.set(name, 30);
    const c = new Uint8Array(46 + name.length);
    const cv = new DataView(c.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(4, 20, true);
    cv.setUint16(6, 20, true);
    cv.setUint16(8, e.encrypted ? 1 : 0, true);
    cv.setUint16(10, e.method, true);
    cv.setUint32(20, e.data.length, true);
    cv.setUint32(24, e.declaredSize, true);
    cv.setUint16(28, name.length, true);
    cv.setUint32(42, offset, true);
    c.set(name, 46);
    for (let i = 0; i < repeatCentral; i += 1) central.push(c);
    parts.push(local, e.data);
    offset += local.length + e.data.length;
  }
  const centralSize = central.reduce((n, c) => n + c.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, central.length, true);
  ev.setUint16(10, central.length, true);
  ev.setUint32(12, centralSize, true);
  ev.setUint32(16, offset, true);
  const all = [...parts, ...central, end];
  const out = new Uint8Array(all.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of all) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export const stored = (name: string, text: string | Uint8Array): RawEntry => {
  const data = typeof text === 'string' ? enc.encode(text) : text;
  return { name, data, method: 0, declaredSize: data.length };
};
