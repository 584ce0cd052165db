// "Pim is not set up yet": the one test of whether an error means the student
// has not set the assistant up (no key, not the desktop app, Claude not
// connected), so each surface can offer setup instead of an alert.

/** The opening words of the errors that mean setup is missing. */
export const SETUP_MESSAGES = ['Add your Anthropic API key in Settings', 'Pim needs the Tessel desktop app', 'Claude is not connected'] as const;

/** True when the error text says the assistant has not been set up yet. */
export function isSetupMessage(text: string): boolean {
  return SETUP_MESSAGES.some((words) => text.includes(words));
}
