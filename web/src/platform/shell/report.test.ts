import { afterEach, describe, expect, it, vi } from 'vitest';
import { reportAnd, reportError, reportTo } from './report';

describe('the background-failure reporter', () => {
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.restoreAllMocks();
  });

  it('logs each failure once with where it happened, and only when a test run asks', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    reportError('a quiet place', new Error('quiet'));
    expect(warn).not.toHaveBeenCalled();

    vi.stubEnv('TESSEL_REPORT_ERRORS', '1');
    const failure = new Error('the disk is full');
    reportError('saving the layout', failure);
    reportError('saving the layout', new Error('the disk is full'));
    await Promise.reject(new Error('gone')).catch(reportTo('reading the theme'));
    reportError('saving the layout', 'not an Error');
    expect(warn.mock.calls).toEqual([
      ['[Tessel] saving the layout failed:', failure],
      ['[Tessel] reading the theme failed:', new Error('gone')],
      ['[Tessel] saving the layout failed:', 'not an Error'],
    ]);
  });

  it('stands in the fallback after reporting', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await expect(Promise.reject(new Error('no')).catch(reportAnd('reading settings', 'fallback'))).resolves.toBe('fallback');
  });
});
