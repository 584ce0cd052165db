// Small wording helpers shared by the Revise page's tabs and sheets.

export const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** An error's own sentence, else the thrown value as text. */
export const errorText = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));

const SETUP_PREFIXES = ['Add your Anthropic API key in Settings', 'Pim needs the Tessel desktop app'];

/** Claude is not set up yet: shown as a note to act on, not as an alert. */
export const isSetupMessage = (text: string) => SETUP_PREFIXES.some((p) => text.startsWith(p));
