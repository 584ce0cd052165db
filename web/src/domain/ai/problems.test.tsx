import { describe, expect, it } from 'vitest';
import { CanvasError } from '@/domain/canvas/errors';
import { calendarProblem, canvasProblem, keyProblem } from './problems';
import { RecoveryAction } from '@/parts/connections/frame';
import { render, screen } from '@testing-library/react';

describe('key check problems', () => {
  it.each([
    ['no_key', 'No key is saved yet.', 'replace'],
    ['rejected', "Anthropic didn't accept this key.", 'replace'],
    ['unreachable', "Couldn't reach Anthropic.", 'retry'],
    ['status:429', 'Anthropic is limiting requests on this key.', 'retry'],
    ['status:500', 'Anthropic is having trouble right now.', 'retry'],
    ['status:529', 'Anthropic is having trouble right now.', 'retry'],
    ['status:404', 'Anthropic answered with an error (404).', 'both'],
    ['  the socket closed  ', 'the socket closed.', 'retry'],
    ['Stopped!', 'Stopped!', 'retry'],
    ['', "The key check didn't finish.", 'retry'],
  ])('%j gives %j', (text, title, next) => {
    const fix = keyProblem(text);
    expect(fix.title).toBe(title);
    expect(fix.next).toBe(next);
  });

  it('reads the text of an error object', () => {
    expect(keyProblem(new Error('unreachable')).title).toBe("Couldn't reach Anthropic.");
    expect(keyProblem({ message: 'status:429' }).title).toBe('Anthropic is limiting requests on this key.');
  });
});

describe('Canvas problems', () => {
  it.each([
    ['Canvas rejected the token (401). Check it in Settings or make a new one.', 'Canvas stopped accepting your token.', 'replace'],
    ['Token REJECTED', 'Canvas stopped accepting your token.', 'replace'],
    ['Add your Canvas token in Settings', 'No Canvas token is saved.', 'replace'],
    ['The request timed out', "Couldn't reach Canvas.", 'retry'],
    ['DNS lookup failed', "Couldn't reach Canvas.", 'retry'],
    // A reply too large or nested too deep to read is no fault of the token.
    ["Couldn't reach canvas.harbourside.edu.au (reply larger than 32 MB)", "Couldn't reach Canvas.", 'retry'],
    ["Couldn't reach canvas.harbourside.edu.au (reply nested more than 256 levels deep)", "Couldn't reach Canvas.", 'retry'],
    ['Canvas answered 503', 'Canvas is having trouble right now.', 'retry'],
    ['Canvas answered 5031', "Canvas sync didn't finish.", 'both'],
    ['something odd', "Canvas sync didn't finish.", 'both'],
  ])('%j gives %j', (text, title, next) => {
    const fix = canvasProblem(text);
    expect(fix.title).toBe(title);
    expect(fix.next).toBe(next);
  });

  it('words a Canvas error by its message', () => {
    expect(canvasProblem(new CanvasError("Couldn't reach Canvas", null)).next).toBe('retry');
  });
});

describe('calendar problems by kind', () => {
  it('words the same failure for each place the link came from', () => {
    expect(calendarProblem('the server returned 404', 'feed')).toEqual({
      title: 'The link stopped working.',
      body: 'In Canvas open Calendar, then Calendar Feed, copy the link it shows, and paste it here.',
      next: 'replace',
    });
    expect(calendarProblem('the server returned 500', 'timetable').title).toBe('The calendar server answered with an error.');
    expect(calendarProblem('no events here', 'outlook').body).toBe('Check the calendar you published has events in it.');
    expect(calendarProblem('weird', 'timetable').title).toBe('weird.');
  });
});

describe('the way out of a fix', () => {
  const labels = () => screen.getAllByRole('button').map((b) => b.textContent);
  it.each([
    ['retry', ['Test']],
    ['replace', ['Fix']],
    ['both', ['Test', 'Fix']],
  ] as const)('next %s offers %j', (next, expected) => {
    render(<RecoveryAction fix={{ title: 't.', body: 'b', next }} usual={{ label: 'Test', onClick: () => {} }} onFix={() => {}} primary={false} />);
    expect(labels()).toEqual(expected);
  });

  it('offers Fix alone when the card has no usual action', () => {
    render(<RecoveryAction fix={{ title: 't.', body: 'b', next: 'retry' }} onFix={() => {}} primary />);
    expect(labels()).toEqual(['Fix']);
  });
});
