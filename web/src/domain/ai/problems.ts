// Failures from Canvas and from the API-key check turned into what the card
// says: a short title, a next step and whether trying again can help. The
// calendar rules live with the calendars, which word their own failures too.
import { reasonText } from '@/domain/canvas/errors';
import { asSentence, calendarProblem, type Fix, type CalendarKind } from '@/domain/calendars/problems';
import { platformText } from '@/platform/platformWords';

export { calendarProblem, type Fix, type CalendarKind };

function textOf(error: unknown): string {
  if (error === null || error === undefined) return '';
  return reasonText(error);
}

export function keyProblem(error: unknown): Fix {
  const text = textOf(error);
  if (text === 'no_key') return { title: 'No key is saved yet.', body: 'Paste your Anthropic key here to connect it.', next: 'replace' };
  if (text === 'rejected') {
    return {
      title: "Anthropic didn't accept this key.",
      body: 'It may have been revoked or copied short. Make a new key in the Anthropic console, under API keys, and paste it here.',
      next: 'replace',
    };
  }
  if (text === 'unreachable') return { title: "Couldn't reach Anthropic.", body: 'Check your internet, then test again. Your key is still saved.', next: 'retry' };
  const status = /^status:(\d+)$/.exec(text);
  if (status) {
    const code = Number(status[1]);
    if (code === 429) return { title: 'Anthropic is limiting requests on this key.', body: 'Wait a minute, then test again.', next: 'retry' };
    if (code >= 500) {
      return {
        title: 'Anthropic is having trouble right now.',
        body: 'Nothing is wrong with your key that Tessel can see. Test again in a few minutes.',
        next: 'retry',
      };
    }
    return { title: `Anthropic answered with an error (${code}).`, body: 'Test again. If it keeps happening, replace the key.', next: 'both' };
  }
  return { title: asSentence(text, "The key check didn't finish"), body: 'Test again in a moment.', next: 'retry' };
}

export function canvasProblem(error: unknown): Fix {
  const text = textOf(error);
  if (/\b401\b|rejected/i.test(text)) {
    return {
      title: 'Canvas stopped accepting your token.',
      body: 'It may have expired or been deleted. In Canvas open Account, then Settings, make a new access token and paste it here.',
      next: 'replace',
    };
  }
  if (/Add your Canvas token/i.test(text)) {
    return { title: 'No Canvas token is saved.', body: 'Connect Canvas with an access token from your Canvas settings.', next: 'replace' };
  }
  if (/couldn't reach|timed out|connection|dns/i.test(text)) {
    return { title: "Couldn't reach Canvas.", body: platformText('Check your internet, then sync again. What was already synced stays on this Mac.'), next: 'retry' };
  }
  if (/\b(?:500|502|503|504)\b/.test(text)) return { title: 'Canvas is having trouble right now.', body: 'Sync again in a few minutes.', next: 'retry' };
  return { title: "Canvas sync didn't finish.", body: 'Sync again. If it keeps failing, replace your token.', next: 'both' };
}
