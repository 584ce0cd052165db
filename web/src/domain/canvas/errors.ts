// The errors of every Canvas read and of the materials downloader. The message
// is the sentence the student sees; a refusal by Canvas also carries its HTTP
// status, so decisions about the token never read the sentence.

export const DESKTOP_ONLY = 'Canvas is only available in the Tessel desktop app';
export const MATERIALS_DESKTOP_ONLY = 'Course materials are only available in the Tessel desktop app';
export const NO_TOKEN = 'Add your Canvas token in Settings';
export const TOKEN_REJECTED = 'Canvas rejected the token (401). Check it in Settings or make a new one.';
export const FILE_LOCKED = 'That file is locked in Canvas';
export const NO_NOTES_FOLDER = 'No notes folder yet. Choose one in Settings';

export class CanvasError extends Error {
  /** The HTTP status Canvas answered with, when the error is Canvas's answer. */
  readonly status: number | null;

  constructor(message: string, status: number | null = null) {
    super(message);
    this.name = 'CanvasError';
    this.status = status;
  }
}

export class MaterialsError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'MaterialsError';
  }
}

/** The text of anything thrown: a string itself, an object's text `message`, else its text form. */
export function reasonText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason !== null && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

export function toCanvasError(reason: unknown): CanvasError {
  return reason instanceof CanvasError ? reason : new CanvasError(reasonText(reason));
}

/** Canvas refused the token itself (not a sentence that merely mentions 401). */
export function isTokenRejected(error: unknown): boolean {
  return error instanceof CanvasError && error.status === 401;
}
