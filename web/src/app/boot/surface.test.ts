import { surfaceOf } from './surface';

describe('surfaceOf', () => {
  it.each([
    ['?surface=popover', 'popover'],
    ['?surface=orb', 'orb'],
    ['?surface=ORB', 'workspace'],
    ['?surface=', 'workspace'],
    ['', 'workspace'],
    ['?x=1&surface=orb', 'orb'],
  ])('%s mounts %s', (search, expected) => {
    expect(surfaceOf(search)).toBe(expected);
  });
});
