// The PDF renderer for the viewer, loaded the first time a PDF is shown. The
// build for older engines runs its parser in this same thread, as the
// extraction reader does, so the page needs no worker script of its own.

type PdfLib = typeof import('pdfjs-dist/legacy/build/pdf.mjs');
export type PdfDocument = import('pdfjs-dist/legacy/build/pdf.mjs').PDFDocumentProxy;

let pdfLib: Promise<PdfLib> | null = null;

/**
 * The renderer, loaded once per thread (the page's and the extraction
 * worker's), with its parser running in that same thread. The build for older
 * engines is used: the web view's engine lags the newest browsers the modern
 * build is made for, and Node, which runs the tests, needs it too.
 */
export function loadPdf(): Promise<PdfLib> {
  pdfLib ??= (async () => {
    const [lib, parser] = await Promise.all([import('pdfjs-dist/legacy/build/pdf.mjs'), import('pdfjs-dist/legacy/build/pdf.worker.mjs')]);
    // With the parser's handler on the global object the renderer runs it
    // here instead of fetching a worker script of its own.
    (globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = parser;
    return lib;
  })();
  pdfLib.catch(() => {
    pdfLib = null;
  });
  return pdfLib;
}

/** Opens a PDF from its bytes; rejects when it is not one. */
export async function openPdf(bytes: Uint8Array): Promise<PdfDocument> {
  const lib = await loadPdf();
  return lib.getDocument({
    data: bytes.slice(),
    isEvalSupported: false,
    disableAutoFetch: true,
    disableStream: true,
    disableRange: true,
    useWorkerFetch: false,
    isOffscreenCanvasSupported: false,
    verbosity: lib.VerbosityLevel.ERRORS,
  }).promise;
}

/** The text of one page: items joined, a line feed after each that ends a line, trimmed. */
export async function pdfPageText(doc: PdfDocument, n: number): Promise<string | null> {
  if (!(n >= 1 && n <= doc.numPages)) return null;
  const page = await doc.getPage(n);
  const content = await page.getTextContent();
  let text = '';
  for (const item of content.items) {
    if (!('str' in item)) continue;
    text += item.str;
    if (item.hasEOL) text += '\n';
  }
  const trimmed = text.trim();
  return trimmed || null;
}

/** The scale a page is drawn at: the pixel ratio (at most 2), doubled when presenting, bounded by 4,096 pixels on the longer side and 0.2. */
export function drawScale(pixelRatio: number, presenting: boolean, width: number, height: number): number {
  let scale = Math.min(2, pixelRatio > 0 ? pixelRatio : 1) * (presenting ? 2 : 1);
  const longer = Math.max(width, height);
  if (longer > 0 && longer * scale > 4096) scale = 4096 / longer;
  return Math.max(0.2, scale);
}
