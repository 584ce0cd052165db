// The records the extraction client and the extraction worker exchange, and
// the notes other pages recognise. Kept free of any reader library so the
// page can import it without pulling the worker's weight in.

/** What the client decided a file is; the worker reads by it. */
export type RequestKind = 'pdf' | 'scanned' | 'docx' | 'sheet' | 'pptx' | 'text' | 'markdown';
export type ResultKind = RequestKind | 'image' | 'unsupported';

export interface ExtractionRequest {
  id: number;
  kind: RequestKind | string;
  bytes: Uint8Array;
  name: string;
  mimeType: string;
  /** The most characters (UTF-16 code units) the text may keep, at least 1. */
  maxChars: number;
}

export interface Slide {
  /** Position in the deck, from 1. */
  index: number;
  title: string;
  lines: string[];
  /** Pictures as data URLs. */
  images: string[];
}

export interface ExtractionResult {
  kind: ResultKind;
  text: string;
  /** Length of `text` in UTF-16 code units. */
  chars: number;
  /** The text was cut, or reading stopped early. */
  truncated: boolean;
  mimeType: string;
  name: string;
  source: 'extracted' | 'cache';
  /** PDF page count; slide count for decks. */
  pages?: number;
  sheets?: string[];
  slides?: Slide[];
  note?: string;
}

export type WorkerReply = { id: number; ok: true; result: ExtractionResult } | { id: number; ok: false; error: string };

export const NO_OCR =
  "This PDF has no text layer (it looks like a scan). Tessel doesn't run OCR, so add the key points by hand.";
export const PPTX_FALLBACK =
  'Read from the file itself: the words and the pictures, not the layout. Install Keynote for the real deck.';

/** Largest file the client reads: 64 MiB. */
export const MAX_FILE_BYTES = 67_108_864;
export const DEFAULT_MAX_CHARS = 200_000;
