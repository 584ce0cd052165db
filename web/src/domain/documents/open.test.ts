import { beforeEach, describe, expect, it } from 'vitest';
import { openDocument, readPageText, setViewerEnv, stripComments, SENTENCES, type ViewerEnv } from './open';
import { captionOf, clampPage } from '@/parts/document-viewer/DocumentViewer';
import type { PdfDocument } from './pdf';
import { platformText } from '@/platform/platformWords';

const enc = (text: string) => new TextEncoder().encode(text);
const PDF = enc('%PDF-1.7 pages');
const zip = (member: string) => new Uint8Array([0x50, 0x4b, 0x03, 0x04, ...enc(member)]);
const ZIP = zip('ppt/presentation.xml');
const DOCX = zip('word/document.xml');

interface Call {
  name: string;
  args: Record<string, unknown>;
}

function fakePdf(numPages: number): PdfDocument {
  return { numPages } as unknown as PdfDocument;
}

function world(files: Record<string, Uint8Array>, answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: Call[] = [];
  const reads: string[] = [];
  const env: Partial<ViewerEnv> = {
    isDesktop: () => true,
    notesRoot: async () => '/home/s/Tessel/',
    readFile: async (path) => {
      reads.push(path);
      const bytes = files[path];
      if (!bytes) throw new Error('missing');
      return bytes;
    },
    invoke: async <T,>(name: string, args: Record<string, unknown>) => {
      calls.push({ name, args });
      const answer = answers[name];
      if (!answer) throw 'not here';
      return answer(args) as T;
    },
    openPdf: async (bytes) => {
      if (new TextDecoder().decode(bytes.slice(0, 4)) !== '%PDF') throw new Error('not a pdf');
      return fakePdf(3);
    },
    readSlides: async () => [
      { index: 1, title: 'Cells', lines: ['Membranes'], images: [] },
      { index: 2, title: 'Energy', lines: [], images: [] },
    ],
    readDocx: async () => 'Essay \\*text\\*',
    readSheets: async () => [{ name: 'Marks', rows: [['Unit', 'Mark']] }],
    objectUrl: () => 'blob:picture',
  };
  setViewerEnv(env);
  return { calls, reads };
}

const fail = (sentence: string) => () => {
  throw sentence;
};

describe('opening a notes-folder file', () => {
  beforeEach(() => setViewerEnv(null));

  it('shows a pdf directly, without a caption', async () => {
    const { calls } = world({ '/home/s/Tessel/Unit/Week 1.pdf': PDF }, {});
    const doc = await openDocument({ name: 'Week 1.pdf', path: 'Unit/Week 1.pdf' });
    expect(doc).toMatchObject({ kind: 'pages', count: 3, via: 'file' });
    expect(captionOf(doc)).toBeNull();
    expect(calls).toEqual([]);
  });

  it('takes a preview that is a pdf as the file\'s own pages', async () => {
    world({ '/home/s/Tessel/Talk.key': ZIP }, { quicklook_preview: () => ({ kind: 'pdf', pages: [], pdf: btoa('%PDF-1.4'), omitted: 0 }) });
    const doc = await openDocument({ name: 'Talk.key', path: 'Talk.key' });
    expect(doc).toMatchObject({ kind: 'pages', via: 'quicklook' });
    expect(captionOf(doc)).toBe(platformText('The preview saved inside the file, as Quick Look shows it.'));
    expect(captionOf(doc)).toBe('The preview saved inside the file, as the previewer shows it.');
  });

  it('falls back from a failed preview to conversion, then to the words read from the deck with the reason', async () => {
    const files = { '/home/s/Tessel/Unit/Deck.pptx': ZIP, '/home/s/Tessel/Unit/_converted/Deck.pptx.pdf': PDF };
    const { calls } = world(files, { quicklook_preview: fail('The previewer could not preview that file'), office_to_pdf: () => '/home/s/Tessel/Unit/_converted/Deck.pptx.pdf' });
    const converted = await openDocument({ name: 'Deck.pptx', path: 'Unit/Deck.pptx' });
    expect(converted).toMatchObject({ kind: 'pages', via: 'converter' });
    expect(captionOf(converted)).toBe('Real pages, converted on this computer.');
    expect(calls.map((c) => c.name)).toEqual(['quicklook_preview', 'office_to_pdf']);
    expect(calls[0].args).toEqual({ rel: 'Unit/Deck.pptx' });
    expect(calls[1].args).toEqual({ path: '/home/s/Tessel/Unit/Deck.pptx' });

    world({ '/home/s/Tessel/Unit/Deck.pptx': ZIP }, { office_to_pdf: fail('  No application on this computer could open that file, so it could not be converted ') });
    const deck = await openDocument({ name: 'Deck.pptx', path: 'Unit/Deck.pptx' });
    expect(deck).toMatchObject({ kind: 'deck' });
    expect(captionOf(deck)).toBe(
      'Words and pictures read from the file, not the layout. No application on this computer could open that file, so it could not be converted',
    );
    expect(await readPageText({ name: 'Deck.pptx', path: 'Unit/Deck.pptx' }, 1)).toBe('Cells\nMembranes');

    world({ '/home/s/Tessel/Unit/Deck.pptx': ZIP }, { office_to_pdf: fail('') });
    expect(captionOf(await openDocument({ name: 'Deck.pptx', path: 'Unit/Deck.pptx' }))).toContain('That file could not be converted on this computer.');
  });

  it('converts a workbook with macros without asking for a preview', async () => {
    const { calls } = world({ '/home/s/Tessel/Book.xlsm': ZIP, '/p.pdf': PDF }, { office_to_pdf: () => '/p.pdf' });
    expect(await openDocument({ name: 'Book.xlsm', path: 'Book.xlsm' })).toMatchObject({ kind: 'pages', via: 'converter' });
    expect(calls.map((c) => c.name)).toEqual(['office_to_pdf']);
  });

  it('shows html previews with their caption, and reads page text from the pages when the deck does not match', async () => {
    const pages = Array.from({ length: 20 }, (_, i) => `<html><head><style>p{}</style><title>t</title></head><body><p>Slide\u00a0 ${i + 1}</p>\n  <p>end</p></body></html>`);
    world({ '/home/s/Tessel/Deck.pptx': ZIP }, { quicklook_preview: () => ({ kind: 'slides', pages, width: 960, height: -5, labels: [], pdf: null, omitted: 2 }) });
    const doc = await openDocument({ name: 'Deck.pptx', path: 'Deck.pptx' });
    expect(doc).toMatchObject({ kind: 'html', family: 'slides', width: 960, height: null });
    expect(captionOf(doc)).toBe('A preview drawn on this computer by the office suite. 2 pictures were too large to include.');
    // Two slides were read out of the deck, not twenty: the pages' own text.
    expect(await readPageText({ name: 'Deck.pptx', path: 'Deck.pptx' }, 3)).toBe('Slide 3\nend');
    expect(await readPageText({ name: 'Deck.pptx', path: 'Deck.pptx' }, 21)).toBeNull();
  });

  it('says why when a file cannot be read or has no reader', async () => {
    world({ '/home/s/Tessel/broken.pdf': enc('%PDF') }, {});
    setViewerEnv({ openPdf: async () => Promise.reject(new Error('bad')), isDesktop: () => true, notesRoot: async () => '/home/s/Tessel', readFile: async () => enc('%PDF-') });
    expect(await openDocument({ name: 'broken.pdf', path: 'broken.pdf' })).toEqual({ kind: 'none', reason: SENTENCES.pdfBroken });
    setViewerEnv({ isDesktop: () => false });
    expect(await openDocument({ name: 'a.pdf', path: 'a.pdf' })).toEqual({ kind: 'none', reason: SENTENCES.unreadable });
    world({ '/home/s/Tessel/a.bin': new Uint8Array([0, 1, 2, 3]) }, {});
    expect(await openDocument({ name: 'a.bin', path: 'a.bin' })).toEqual({ kind: 'none', reason: SENTENCES.noReader });
  });

  it('keeps four notes-folder files and reads the first again after a fifth', async () => {
    const files: Record<string, Uint8Array> = {};
    for (let i = 1; i <= 5; i += 1) files[`/home/s/Tessel/n${i}.md`] = enc(`# Note ${i}`);
    const { reads } = world(files, {});
    const first = openDocument({ name: 'n1.md', path: 'n1.md' });
    expect(openDocument({ name: 'n1.md', path: 'n1.md' })).toBe(first);
    for (let i = 2; i <= 5; i += 1) await openDocument({ name: `n${i}.md`, path: `n${i}.md` });
    await openDocument({ name: 'n1.md', path: 'n1.md' });
    expect(reads.filter((r) => r.endsWith('n1.md'))).toHaveLength(2);
  });
});

describe('in-memory documents', () => {
  it('are read here, and office files that need rendering are refused by extension', async () => {
    world({}, {});
    expect(await openDocument({ key: 'k1', name: 'Plan.pages', bytes: zip('Index/Document.iwa') })).toEqual({
      kind: 'none',
      reason: 'Tessel can only show a .pages that is saved in your notes folder.',
    });
    const doc = await openDocument({ key: 'k2', name: 'Essay.docx', bytes: DOCX });
    expect(doc).toEqual({ kind: 'docx', markdown: 'Essay *text*', reason: SENTENCES.inMemory });
    expect(captionOf(doc)).toBe(`Text read from the file, not the original layout. ${SENTENCES.inMemory}`);
  });
});

describe('text and pages', () => {
  it('removes comments from Markdown except inside code', () => {
    const md = 'a <!-- hidden --> b\n`<!-- kept -->`\n```\n<!-- kept too -->\n```\n<!-- gone\nstill gone -->after';
    expect(stripComments(md)).toBe('a  b\n`<!-- kept -->`\n```\n<!-- kept too -->\n```\nafter');
  });

  it('clamps a page into the document', () => {
    expect(clampPage(9, 5)).toBe(5);
    expect(clampPage(0, 5)).toBe(1);
    expect(clampPage(2.6, 5)).toBe(3);
    expect(clampPage(-3, null)).toBe(1);
  });
});
