// Cards read from a model's reply: "Q:" lines open a card, "A:" lines start
// its answer, a blank line closes it. Shared by the assistant's flashcard
// artifacts and the week sessions' card making.
import type { Card } from './types';

export const CARDS_READ = 40;

const MARKER = /^\s*(?:[-*]|\d+[.)])\s*/;
const FRONT = /^\s*q\s*[:.]\s*(.*)$/i;
const BACK = /^\s*a\s*[:.]\s*(.*)$/i;

/** The cards of a reply, in order: each with an answer, fronts once (any case), the first 40. */
export function readReplyCards(text: string): Card[] {
  const cards: Card[] = [];
  const seen = new Set<string>();
  let front: string | null = null;
  let back: string[] | null = null;
  const close = () => {
    if (front !== null && back !== null) {
      const answer = back.join('\n').trim();
      const key = front.toLowerCase();
      if (answer && !seen.has(key) && cards.length < CARDS_READ) {
        seen.add(key);
        cards.push({ front, back: answer });
      }
    }
    front = null;
    back = null;
  };
  for (const raw of String(text ?? '').replace(/\r\n?/g, '\n').split('\n')) {
    // Bold markers go first, so a bold "**Q:**" is not taken for a list marker.
    const line = raw.split('**').join('').replace(MARKER, '');
    const q = FRONT.exec(line);
    if (q && q[1].trim()) {
      close();
      front = q[1].trim();
      continue;
    }
    const a = BACK.exec(line);
    if (a && front !== null) {
      back = [a[1].trim()];
      continue;
    }
    if (line.trim() === '') {
      if (back !== null) close();
      continue;
    }
    if (front !== null && back !== null) back.push(line.trim());
  }
  close();
  return cards;
}
