// What the project folder files need of document extraction: the document
// kind of a file by its name, and the text of a file on disk. The extraction
// client provides both; tests hand in their own.
import { extractFile, type StillWait } from '@/domain/documents/extractClient';
import { sniffKind } from '@/domain/documents/sniff';

export interface ProjectExtraction {
  kindOfName(name: string): string;
  /**
   * The text of the file at the absolute path, with the extractor's note when
   * it has no text; with `whenStill`, read only once the file holds still.
   */
  extractText(path: string, options?: { whenStill?: StillWait }): Promise<{ text: string; kind: string; note?: string }>;
}

export const documentExtraction: ProjectExtraction = {
  kindOfName: (name) => sniffKind({ name }).kind,
  async extractText(path, options) {
    const result = await extractFile(path, options?.whenStill ? { whenStill: options.whenStill } : undefined);
    return result.note ? { text: result.text, kind: result.kind, note: result.note } : { text: result.text, kind: result.kind };
  },
};

let current: ProjectExtraction = documentExtraction;

export function extraction(): ProjectExtraction {
  return current;
}

/** Replaces the extraction the project files use (null restores the document reader). */
export function setProjectExtraction(next: ProjectExtraction | null): void {
  current = next ?? documentExtraction;
}
