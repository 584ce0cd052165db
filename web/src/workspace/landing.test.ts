import { landingHash, settleLanding } from './landing';

describe('the landing address', () => {
  it.each([
    ['', '#/today'],
    ['#', '#/today'],
    ['#/', '#/today'],
    ['#/today', null],
    ['#/wizard', null],
    ['#/?unit=BIOL1001', null],
    ['#/inbox', null],
  ])('%j becomes %j', (hash, expected) => {
    expect(landingHash(hash)).toBe(expected);
  });

  it('replaces the address without a history entry, keeping the path and query', () => {
    window.history.replaceState(null, '', '/index.html?x=1');
    const before = window.history.length;
    settleLanding();
    expect(window.location.hash).toBe('#/today');
    expect(window.location.search).toBe('?x=1');
    expect(window.history.length).toBe(before);
  });
});
