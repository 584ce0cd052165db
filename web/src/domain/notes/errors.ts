// The notes error: every refusal of the notes layer, so callers can tell
// "not set up yet" from other failures.
export class NotesError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NotesError';
  }
}

export const DESKTOP_ONLY = 'Your notes are only available in the Tessel desktop app';
export const NO_NOTES_FOLDER = 'No notes folder yet. Choose one in Settings';
export const NOTE_MISSING = "That note isn't in your notes";

export function isNotesError(error: unknown): error is NotesError {
  return error instanceof NotesError;
}
