// @vitest-environment node
import { extractBytes, OFFICE_UNPACKED_LIMIT } from './extractBytes';
import { answer } from './extract.worker';
import { base64, capText, decodeText, unescapeXml } from './textTools';
import { resolvePart, slideParagraphs, slideRels, DECK_BUDGET, PICTURE_LIMIT } from './deck';
import { NO_OCR, PPTX_FALLBACK, type ExtractionRequest } from './extraction';
import { DOCX_TYPE, PPTX_TYPE, XLSX_TYPE } from './sniff';
import {
  deflatedZeros,
  makeDocx,
  makePdf,
  makePptx,
  makeWorkbook,
  PNG_1X1,
  rawZip,
  relsXml,
  slideXml,
  stored,
} from './testing';

const enc = new TextEncoder();

function request(kind: string, bytes: Uint8Array, extra: Partial<ExtractionRequest> = {}): Omit<ExtractionRequest, 'id'> {
  const types: Record<string, string> = { pdf: 'application/pdf', docx: DOCX_TYPE, sheet: XLSX_TYPE, pptx: PPTX_TYPE };
  return { kind, bytes, name: `file.${kind}`, mimeType: types[kind] ?? 'text/plain', maxChars: 200_000, ...extra };
}

/** A deck whose named part inflates from a few hundred kilobytes to `mib` MiB of zeros while claiming 100 bytes. */
function bombPart(name: string, mib: number) {
  return { name, data: deflatedZeros(Math.ceil((mib * 1_048_576) / 258)), method: 8 as const, declaredSize: 100 };
}

describe('extractBytes gives each kind its shape', () => {
  test('a two-page PDF: the pages joined by a blank line, and the page count', async () => {
    const pdf = makePdf([
      ['Lecture 3: Entropy', 'Heat flows from hot to cold.'],
      ['Summary', 'S = k log W'],
    ]);
    expect(await extractBytes(request('pdf', pdf, { name: 'entropy.pdf' }))).toEqual({
      kind: 'pdf',
      text: 'Lecture 3: Entropy\nHeat flows from hot to cold.\n\nSummary\nS = k log W',
      chars: 68,
      truncated: false,
      mimeType: 'application/pdf',
      name: 'entropy.pdf',
      source: 'extracted',
      pages: 2,
    });
  });

  test('a PDF of pages without text is a scan: no text, its page count and the no-OCR note', async () => {
    const result = await extractBytes(request('pdf', makePdf([null, null, null])));
    expect(result).toMatchObject({ kind: 'scanned', text: '', chars: 0, pages: 3, note: NO_OCR });
  });

  test('a PDF stops reading pages once it has more than the limit, and says it was cut', async () => {
    const pages = Array.from({ length: 50 }, (_, i) => [`Page ${i + 1} ${'x'.repeat(80)}`]);
    const result = await extractBytes(request('pdf', makePdf(pages), { maxChars: 200 }));
    expect(result.truncated).toBe(true);
    expect(result.text).toHaveLength(201);
    expect(result.text.endsWith('…')).toBe(true);
    expect(result.pages).toBe(50);
  });

  test('a Word document gives its paragraphs; one without text gives the empty-document note', async () => {
    const doc = await extractBytes(request('docx', makeDocx(['Essay plan', 'Intro: define terms & scope', 'Body'])));
    expect(doc).toMatchObject({ kind: 'docx', text: 'Essay plan\n\nIntro: define terms & scope\n\nBody', mimeType: DOCX_TYPE });
    expect(doc.note).toBeUndefined();
    expect(await extractBytes(request('docx', makeDocx([])))).toMatchObject({
      kind: 'docx',
      text: '',
      note: 'This document has no text in it.',
    });
  });

  test('a workbook with two sheets gives each sheet under its name, blank rows left out', async () => {
    const book = makeWorkbook({
      Marks: [
        ['Unit', 'Mark'],
        [],
        ['MATH1001', 78],
        ['PHYS1002', 64.5],
      ],
      Notes: [['Bring a calculator, pencil']],
      Empty: [],
    });
    expect(await extractBytes(request('sheet', book))).toMatchObject({
      kind: 'sheet',
      text: '## Marks\nUnit\tMark\nMATH1001\t78\nPHYS1002\t64.5\n\n## Notes\nBring a calculator, pencil',
      sheets: ['Marks', 'Notes', 'Empty'],
    });
  });

  test('an old binary .xls workbook is read by the same reader', async () => {
    const xls = makeWorkbook({ Old: [['a', 'b'], [1, 2]] }, 'biff8');
    expect(await extractBytes(request('sheet', xls, { mimeType: 'application/vnd.ms-excel' }))).toMatchObject({
      kind: 'sheet',
      text: '## Old\na\tb\n1\t2',
      sheets: ['Old'],
    });
  });

  test('a workbook whose sheets are all empty keeps every sheet name and says so', async () => {
    expect(await extractBytes(request('sheet', makeWorkbook({ One: [], Two: [[]] })))).toMatchObject({
      kind: 'sheet',
      text: '',
      sheets: ['One', 'Two'],
      note: 'Every sheet in this workbook is empty.',
    });
  });

  test.each([
    ['text/csv', 'name,mark\n"Lee, A",78\n"said ""hi""",\n\n<b>,ID\n', '## Sheet1\nname\tmark\nLee, A\t78\n"said ""hi"""\n<b>\tID'],
    ['application/csv', 'a,b\r\nc,d\r\n', '## Sheet1\na\tb\nc\td'],
    ['text/tab-separated-values', 'a,b\tc\nd\t"e\tf"\n', '## Sheet1\na,b\tc\nd\t"e\tf"'],
    ['text/tsv', 'TABLE\t1\n', '## Sheet1\nTABLE\t1'],
  ])('delimited text of type %s is read with its own separator', async (mimeType, input, text) => {
    expect(await extractBytes(request('sheet', enc.encode(input), { mimeType, name: 'data' }))).toMatchObject({
      kind: 'sheet',
      text,
      sheets: ['Sheet1'],
    });
  });

  test('a deck is read in slide-number order with its pictures; outside links and unusable pictures are skipped', async () => {
    const deck = makePptx(
      [
        {
          n: 10,
          paragraphs: ['Conclusions', 'Entropy rises', '  '],
          pictures: [
            { id: 'rId1', target: '../media/chart.png' },
            { id: 'rId2', target: 'https://example.invalid/x.png', external: true },
            { id: 'rId3', target: '../media/logo.emf' },
            { id: 'rId4', target: '../media/missing.png' },
          ],
        },
        { n: 2, paragraphs: ['Intro &amp; aims', 'Why heat flows'] },
      ],
      { 'ppt/media/chart.png': PNG_1X1, 'ppt/media/logo.emf': new Uint8Array([1, 2, 3]) },
    );
    const result = await extractBytes(request('pptx', deck));
    expect(result).toMatchObject({
      kind: 'pptx',
      text: '## Slide 1\nIntro &amp; aims\nWhy heat flows\n\n## Slide 2\nConclusions\nEntropy rises',
      pages: 2,
      note: PPTX_FALLBACK,
    });
    expect(result.slides).toEqual([
      { index: 1, title: 'Intro &amp; aims', lines: ['Why heat flows'], images: [] },
      {
        index: 2,
        title: 'Conclusions',
        lines: ['Entropy rises'],
        images: [`data:image/png;base64,${Buffer.from(PNG_1X1).toString('base64')}`],
      },
    ]);
  });

  test('a deck picture over 4 MiB is left out, even when its header claims less', async () => {
    const big = { name: 'ppt/media/huge.png', data: deflatedZeros(Math.ceil((PICTURE_LIMIT + 1024) / 258)), method: 8 as const, declaredSize: 10 };
    const deck = rawZip([
      stored('ppt/presentation.xml', '<p:presentation/>'),
      stored('ppt/slides/slide1.xml', slideXml(['Only words'], ['rIdBig', 'rIdSmall'])),
      stored(
        'ppt/slides/_rels/slide1.xml.rels',
        relsXml([
          { id: 'rIdBig', target: '../media/huge.png' },
          { id: 'rIdSmall', target: '/ppt/media/small.png' },
        ]),
      ),
      big,
      stored('ppt/media/small.png', PNG_1X1),
    ]);
    const result = await extractBytes(request('pptx', deck));
    expect(result.slides?.[0].images).toHaveLength(1);
    expect(result.slides?.[0].images[0]).toMatch(/^data:image\/png;base64,/);
  });

  test.each([
    ['text', 'text', '\uFEFFline one\r\nline two\rline three  \n\n', 'line one\nline two\nline three'],
    ['markdown', 'markdown', '# Title\n\nBody\n', '# Title\n\nBody'],
    ['an unknown kind', 'hologram', 'anything', ''],
  ])('%s', async (_, kind, input, text) => {
    const result = await extractBytes(request(kind, enc.encode(input)));
    expect(result.text).toBe(text);
    expect(result.kind).toBe(kind === 'hologram' ? 'unsupported' : kind);
    if (kind === 'hologram') expect(result.note).toBe("Tessel can't read this file type.");
  });
});

describe('the text limit counts UTF-16 code units', () => {
  test.each([
    ['exactly the limit', 'abcde', 5, 'abcde', false],
    ['one more', 'abcdef', 5, 'abcde…', true],
    ['a pair across the cut goes whole', 'abcd😀f', 5, 'abcd…', true],
    ['a pair before the cut stays', 'abc😀ef', 5, 'abc😀…', true],
  ])('%s', (_, input, max, text, truncated) => {
    expect(capText(input, max)).toEqual({ text, truncated });
  });

  test('the result counts its characters after the cut', async () => {
    const result = await extractBytes(request('text', enc.encode('x'.repeat(11)), { maxChars: 10 }));
    expect(result).toMatchObject({ text: 'x'.repeat(10) + '…', chars: 11, truncated: true });
  });
});

describe('what the deck reader makes of slide parts', () => {
  test.each([
    ['ppt/slides/slide1.xml', '../media/a.png', 'ppt/media/a.png'],
    ['ppt/slides/slide1.xml', './x/../../media/./b.png', 'ppt/media/b.png'],
    ['ppt/slides/slide1.xml', '/ppt/media/c.png', 'ppt/media/c.png'],
    ['ppt/slides/slide1.xml', '../../../../etc/passwd', 'etc/passwd'],
  ])('%s + %s resolves to %s', (slide, target, part) => {
    expect(resolvePart(slide, target)).toBe(part);
  });

  test('paragraphs split at each a:p, runs joined, references decoded, blanks dropped', () => {
    const xml =
      '<a:p><a:pPr/><a:r><a:t>Half</a:t></a:r><a:r><a:t xml:space="preserve">-life &lt;t&#189;&gt;</a:t></a:r></a:p>' +
      '<a:p><a:r><a:t>   </a:t></a:r></a:p><a:p><a:r><a:t/></a:r><a:r><a:t>&#x1F600; &amp;lt;</a:t></a:r></a:p><a:p><a:r><a:t>open';
    expect(slideParagraphs(xml)).toEqual(['Half-life <t½>', '😀 &lt;']);
  });

  test('relationships map ids to decoded targets, leaving out external ones', () => {
    const xml =
      `<Relationships><Relationship Id="a" Target="../media/x&amp;y.png"/>` +
      `<Relationship Target='https://x' TargetMode="External" Id="b"/><Relationship Id="a" Target="later.png"/></Relationships>`;
    expect([...slideRels(xml)]).toEqual([['a', '../media/x&y.png']]);
  });

  test.each([[0], [1], [2], [3], [1000]])('Base64 of %i bytes matches the standard encoder', (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 255);
    expect(base64(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  test('XML references: numeric first, then named, "&amp;" last; impossible code points stay as written', () => {
    expect(unescapeXml('&amp;lt; &#65;&#x42; &quot;&apos;&gt; &#xD800; &#1114112;')).toBe('&lt; AB "\'> &#xD800; &#1114112;');
  });

  test('text decoding drops the byte-order mark, replaces bad bytes and ends lines with LF', () => {
    expect(decodeText(new Uint8Array([0xef, 0xbb, 0xbf, 0x61, 0x0d, 0x0a, 0xff, 0x0d, 0x62]))).toBe('a\n\uFFFD\nb');
  });
});

describe('bad input gives one sentence', () => {
  const encryptedEntry = rawZip([{ ...stored('word/document.xml', 'x'), encrypted: true }]);
  test.each([
    ['a corrupt PDF', 'pdf', enc.encode('%PDF-1.4\nthis is not really a PDF'), "Couldn't read report: it is not a readable PDF."],
    ['a password-protected PDF', 'pdf', makePdf([['secret']], { locked: true }), 'report is protected with a password. Remove the password and add it again.'],
    ['an empty PDF', 'pdf', new Uint8Array(0), 'report is empty.'],
    ['a Word document that is not a zip', 'docx', enc.encode('plain words'), "Couldn't read report: it is not a readable Word document."],
    ['a Word document with an encrypted part', 'docx', encryptedEntry, 'report is protected with a password. Remove the password and add it again.'],
    ['a zip without a Word document in it', 'docx', rawZip([stored('hello.txt', 'hi')]), "Couldn't read report: it is not a readable Word document."],
    ['an empty workbook file', 'sheet', new Uint8Array(0), 'report is empty.'],
    ['a workbook that is not one', 'sheet', rawZip([stored('xl/nothing.txt', 'hi')]), "Couldn't read report: it is not a readable workbook."],
  ])('%s', async (_, kind, bytes, sentence) => {
    await expect(extractBytes(request(kind, bytes, { name: 'report' }))).rejects.toThrow(sentence);
  });

  test('a deck that is not a zip, or holds no slides, reads as a deck without slides', async () => {
    for (const bytes of [enc.encode('not a zip'), rawZip([stored('ppt/presentation.xml', '<p/>')])]) {
      expect(await extractBytes(request('pptx', bytes))).toMatchObject({
        kind: 'pptx',
        text: '',
        slides: [],
        pages: 0,
        note: 'No slides could be read out of that file.',
      });
    }
  });

  test('the worker answers every request by id, with the sentence or a plain one for anything else', async () => {
    expect(await answer({ kind: 'text' })).toBeNull();
    expect(await answer({ id: 7, ...request('text', enc.encode('hi')) })).toMatchObject({ id: 7, ok: true, result: { text: 'hi' } });
    expect(await answer({ id: 8, ...request('pdf', new Uint8Array(0), { name: 'a.pdf' }) })).toEqual({
      id: 8,
      ok: false,
      error: 'a.pdf is empty.',
    });
    // A request the reader trips over (bytes that are not bytes) gets no library text.
    expect(await answer({ id: 9, kind: 'sheet', bytes: enc.encode('PK\x03\x04'), name: '', mimeType: 'x', maxChars: 5 })).toEqual({
      id: 9,
      ok: false,
      error: "Couldn't read that file: it is not a readable workbook.",
    });
  });
});

// Each of these inflates a few hundred megabytes before it gives up: slow on a busy machine.
describe('archives that inflate far beyond their size', { timeout: 60_000 }, () => {
  /** The process's peak resident memory, in MiB. */
  const peakMiB = () => process.resourceUsage().maxRSS / 1024;
  const CAP_MIB = 128;

  test(`a deck whose slide inflates to 2 GiB fails with a sentence, and peak memory grows by under ${CAP_MIB} MiB`, async () => {
    const deck = rawZip([stored('ppt/presentation.xml', '<p/>'), bombPart('ppt/slides/slide1.xml', 2048)]);
    expect(deck.length).toBeLessThan(3 * 1_048_576);
    const before = peakMiB();
    await expect(extractBytes(request('pptx', deck, { name: 'bomb.pptx' }))).rejects.toThrow(
      `bomb.pptx unpacks to more than ${DECK_BUDGET / 1_048_576} MB, so Tessel didn't read it.`,
    );
    expect(peakMiB() - before).toBeLessThan(CAP_MIB);
  });

  test('a deck whose many pictures each stay under the picture limit still stops at the deck budget', async () => {
    const pictures = Array.from({ length: 60 }, (_, i) => ({ id: `r${i}`, target: `../media/p${i}.png` }));
    const media = pictures.map((_, i) => bombPart(`ppt/media/p${i}.png`, 3));
    const deck = rawZip([
      stored('ppt/slides/slide1.xml', slideXml(['Pictures'], pictures.map((p) => p.id))),
      stored('ppt/slides/_rels/slide1.xml.rels', relsXml(pictures)),
      ...media,
    ]);
    await expect(extractBytes(request('pptx', deck, { name: 'gallery.pptx' }))).rejects.toThrow(/unpacks to more than 160 MB/);
  });

  test.each([
    ['docx', 'word/document.xml'],
    ['sheet', 'xl/workbook.xml'],
  ])('a %s whose one part is listed 64 times over fails before its reader sees it', async (kind, part) => {
    // 64 directory records of one 64 MiB part: 4 GiB for a reader that trusts the directory.
    const zip = rawZip([bombPart(part, 64)], 64);
    const before = peakMiB();
    await expect(extractBytes(request(kind, zip, { name: 'bomb' }))).rejects.toThrow(
      `bomb unpacks to more than ${OFFICE_UNPACKED_LIMIT / 1_048_576} MB, so Tessel didn't read it.`,
    );
    expect(peakMiB() - before).toBeLessThan(CAP_MIB);
  });
});
