// Small wording helpers shared by the Revise page's tabs and sheets.

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** An error's own sentence, else the thrown value as text. */
export const errorText = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));

