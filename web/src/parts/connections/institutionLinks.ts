// Addresses the cards open in the browser; build configuration of this institution.
export const TIMETABLE_SITE = 'https://mytimetable.harbourside.edu.au/';
export const ANTHROPIC_CONSOLE = 'https://console.anthropic.com';
/** How the vendor's keys start, shown as a hint (never used to judge a key). */
export const KEY_PREFIX_HINT = 'sk-ant-';
