import { describe, expect, it } from 'vitest';
import { NO_KEY } from '@/domain/assistant/ask/ask';
import { DESKTOP_ONLY } from '@/domain/assistant/tools/runner';
import { NOT_CONNECTED } from '@/domain/assistant/sessionNotes/make';
import { isSetupMessage } from './setupCheck';

describe('the not-set-up check', () => {
  it.each([
    [NO_KEY, true],
    [`${NO_KEY} to ask about your units and notes.`, true],
    [DESKTOP_ONLY, true],
    [NOT_CONNECTED, true],
    ['That did not generate: Claude is not connected.', true],
    ['Claude is busy. Try again in a minute.', false],
    ['Add your Canvas token in Settings', false],
    ['', false],
  ])('%j is setup: %s', (text, setup) => {
    expect(isSetupMessage(text)).toBe(setup);
  });
});
