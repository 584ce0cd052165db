import { afterEach, describe, expect, it, vi } from 'vitest';
import { HURDLES_KEY, readHurdles, resetHurdleCache, setHurdle, subscribeHurdles } from './hurdles';

afterEach(() => {
  localStorage.clear();
  resetHurdleCache();
});

describe('hurdle store', () => {
  it('drops entries that are not marks from 0 to 100 and reads junk as empty', () => {
    localStorage.setItem(HURDLES_KEY, JSON.stringify({ a: 120, b: 40, c: '50', d: -1 }));
    expect(readHurdles()).toEqual({ b: 40 });
    resetHurdleCache();
    localStorage.setItem(HURDLES_KEY, '{not json');
    expect(readHurdles()).toEqual({});
    resetHurdleCache();
    localStorage.setItem(HURDLES_KEY, '[1,2]');
    expect(readHurdles()).toEqual({});
  });

  it('rounds and clamps what it stores, removes on none, and tells subscribers', () => {
    const heard = vi.fn();
    const stop = subscribeHurdles(heard);
    setHurdle('x', 72.6);
    setHurdle('y', 140);
    expect(JSON.parse(localStorage.getItem(HURDLES_KEY) as string)).toEqual({ x: 73, y: 100 });
    setHurdle('x', null);
    setHurdle('y', Number.NaN);
    expect(readHurdles()).toEqual({});
    expect(heard).toHaveBeenCalledTimes(4);
    expect(Object.isFrozen(readHurdles())).toBe(true);
    stop();
  });

  it('holds nothing local storage refused, so no view lists a hurdle a restart would lose', () => {
    setHurdle('x', 50);
    const heard = vi.fn();
    const stop = subscribeHurdles(heard);
    const full = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    });
    expect(setHurdle('y', 60)).toBe(false);
    full.mockRestore();
    expect(readHurdles()).toEqual({ x: 50 });
    expect(heard).not.toHaveBeenCalled();
    stop();
  });

  it('rereads after another window changes the key', () => {
    setHurdle('x', 50);
    const heard = vi.fn();
    const stop = subscribeHurdles(heard);
    localStorage.setItem(HURDLES_KEY, JSON.stringify({ x: 60 }));
    window.dispatchEvent(new StorageEvent('storage', { key: HURDLES_KEY }));
    expect(heard).toHaveBeenCalledTimes(1);
    expect(readHurdles()).toEqual({ x: 60 });
    stop();
  });
});
