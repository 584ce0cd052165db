process.env.TZ = 'Australia/Sydney';

import { describe, expect, it } from 'vitest';
import { unitInitials, unitTones } from './tones';
import { dueState } from './dueState';
import { connectionState } from './connection';
import { calendarDaysBetween } from './dates';
import { springTransition } from './motion';

describe('unit tones', () => {
  it('gives sorted current codes the spread hues, whatever order they arrive in', () => {
    const tones = unitTones(['MNOP1234', 'IJKL1234', 'ABCD1234', 'EFGH1234', 'ABCD1234', ''], ['AAAA0001', 'IJKL1234']);
    expect(Object.fromEntries(tones)).toEqual({
      ABCD1234: 'olive',
      EFGH1234: 'blue',
      IJKL1234: 'teal',
      MNOP1234: 'magenta',
      AAAA0001: 'green',
    });
  });

  it('wraps around after eight units', () => {
    const codes = Array.from({ length: 9 }, (_, i) => `UNIT000${i}`);
    const tones = unitTones(codes);
    expect([...tones.values()]).toEqual(['olive', 'blue', 'teal', 'magenta', 'green', 'violet', 'cyan', 'rose', 'olive']);
  });

  it.each([
    ['ABCD1234', ['ABCD1234', 'AXYD5674'], '34'],
    ['AXYD5674', ['ABCD1234', 'AXYD5674'], '74'],
    ['abcd1234', ['ABCD1234', 'EFGH5678'], 'A4'],
    ['ABCD1234', ['abcd1234'], 'A4'],
  ])('initials of %s among %j', (code, all, mark) => {
    expect(unitInitials(code, all)).toBe(mark);
  });
});

describe('due state in a fixed time zone', () => {
  // Wednesday 11 March 2026, 10:00 in Sydney.
  const now = new Date('2026-03-11T10:00:00+11:00');
  const at = (iso: string) => new Date(iso);
  const hours = (h: number) => new Date(now.getTime() + h * 3_600_000);
  it.each([
    ['30 minutes ago', hours(-0.5), 'overdue', 'urgent', true],
    ['5 hours ago', hours(-5), 'overdue by 5 h', 'urgent', true],
    ['3 days ago', hours(-72), 'overdue by 3 days', 'urgent', true],
    ['in 20 seconds', new Date(now.getTime() + 20_000), 'in 1 min', 'urgent', false],
    ['in 45 minutes', hours(0.75), 'in 45 min', 'urgent', false],
    ['five hours later today', hours(5), 'in 5 h', 'urgent', false],
    ['tomorrow at 08:00', at('2026-03-12T08:00:00+11:00'), 'tomorrow', 'urgent', false],
    ['47 hours ahead', hours(47), 'in 2 days', 'urgent', false],
    ['100 hours ahead', hours(100), 'in 4 days', 'soon', false],
    ['20 days ahead', hours(20 * 24), 'in 3 weeks', 'none', false],
    ['across the April daylight-saving change', at('2026-04-08T10:00:00+10:00'), 'in 4 weeks', 'none', false],
  ])('%s', (_name, due, text, urgency, overdue) => {
    const state = dueState(due, now);
    expect([state.text, state.urgency, state.overdue]).toEqual([text, urgency, overdue]);
  });

  it('reads no due date for a missing or invalid time', () => {
    expect(dueState(null, now)).toMatchObject({ text: 'no due date', urgency: 'none', hours: Infinity, overdue: false });
    expect(dueState('not a date', now).text).toBe('no due date');
  });

  it('counts calendar days across daylight saving', () => {
    expect(calendarDaysBetween(at('2026-04-04T12:00:00+11:00'), at('2026-04-06T00:30:00+10:00'))).toBe(2);
  });
});

it('connection state', () => {
  expect([connectionState(false, true), connectionState(true, true), connectionState(true, false)]).toEqual(['off', 'attention', 'connected']);
});

it('springs play with bounce from damping and duration from response', () => {
  expect(springTransition('drawer')).toEqual({ type: 'spring', bounce: 0.2, duration: 0.3 });
  expect(springTransition('move', 0)).toEqual({ type: 'spring', bounce: 0, duration: 0.4 });
  expect(springTransition('drop', 120)).toMatchObject({ velocity: 120 });
});
