// What the project folder files need of document extraction: the document
// kind of a file by its name, and the text of a file on disk.
import { notesEnv } from '@/notes/env';

export interface ProjectExtraction {
  kindOfName(name: string): string;
  /** The text of the file at the absolute path, with the extractor's note when it has no text. */
  extractText(path: string): Promise<{ text: string; kind: string; note?: string }>;
}

const TEXT_KINDS: Record<string, string> = { md: 'markdown', markdown: 'markdown', mdown: 'markdown', mkd: 'markdown', txt: 'text', text: 'text', log: 'text', json: 'text', yaml: 'text', yml: 'text', rst: 'text', tex: 'text', bib: 'text' };
const OTHER_KINDS: Record<string, string> = { pdf: 'pdf', docx: 'docx', docm: 'docx', dotx: 'docx', csv: 'sheet', tsv: 'sheet', xls: 'sheet', xlsb: 'sheet', xlsx: 'sheet', xlsm: 'sheet', xltx: 'sheet', xltm: 'sheet', pptx: 'pptx', png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image' };

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

/** Kinds by name, and text read as it is: enough until a document reader is present. */
export const plainExtraction: ProjectExtraction = {
  kindOfName(name) {
    const ext = extensionOf(name);
    if (Object.hasOwn(TEXT_KINDS, ext)) return TEXT_KINDS[ext];
    return Object.hasOwn(OTHER_KINDS, ext) ? OTHER_KINDS[ext] : 'unsupported';
  },
  async extractText(path) {
    const kind = this.kindOfName(path.slice(path.lastIndexOf('/') + 1));
    if (kind !== 'text' && kind !== 'markdown') return { text: '', kind, note: "Tessel can't read this file type." };
    return { text: await notesEnv().files.readText(path), kind };
  },
};

let current: ProjectExtraction = plainExtraction;

export function extraction(): ProjectExtraction {
  return current;
}

/** Replaces the extraction the project files use (null restores the default). */
export function setProjectExtraction(next: ProjectExtraction | null): void {
  current = next ?? plainExtraction;
}
