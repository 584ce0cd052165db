// The pictures a composer without file attachments holds for the next
// question: only the kinds Claude reads, each under 5 MiB, the last four kept.
import { IMAGE_TYPES } from '@/domain/ai/prompt/builder';

export const IMAGE_BYTES = 5_242_880;
export const KEPT_IMAGES = 4;
export const IMAGE_ONLY_QUESTION = "What's in this image?";
export const WRONG_KIND = 'Attach a PNG, JPEG, GIF or WebP image';
export const TOO_LARGE = 'Images need to be under 5 MB';

export interface ComposerImage {
  id: string;
  name: string;
  /** A base64 data URL, the form the conversation sends. */
  url: string;
}

/** Why a file cannot go with the question as a picture, or null when it can. */
export function imageProblem(file: { type: string; size: number }): string | null {
  if (!IMAGE_TYPES.includes(file.type)) return WRONG_KIND;
  if (file.size >= IMAGE_BYTES) return TOO_LARGE;
  return null;
}

/** The held pictures with the new ones after them, only the newest four kept. */
export function keepLast<T>(held: readonly T[], added: readonly T[]): T[] {
  return [...held, ...added].slice(-KEPT_IMAGES);
}

/** What is sent: the trimmed text, or the picture question when only pictures go. */
export function questionText(text: string, images: number): string {
  const trimmed = text.trim();
  return trimmed === '' && images > 0 ? IMAGE_ONLY_QUESTION : trimmed;
}

let next = 0;

function dataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('That image could not be read'));
    reader.readAsDataURL(file);
  });
}

/**
 * Reads the files that can go as pictures; the first problem found is
 * reported, and files with a problem are left out.
 */
export async function readImages(files: readonly File[]): Promise<{ images: ComposerImage[]; problem: string | null }> {
  const images: ComposerImage[] = [];
  let problem: string | null = null;
  for (const file of files) {
    const wrong = imageProblem(file);
    if (wrong) {
      problem ??= wrong;
      continue;
    }
    try {
      images.push({ id: `image-${++next}`, name: file.name, url: await dataUrl(file) });
    } catch {
      problem ??= WRONG_KIND;
    }
  }
  return { images, problem };
}
