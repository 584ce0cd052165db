import { describe, expect, it } from 'vitest';
import { readStoredJson } from './json';

describe('reading stored JSON as far as it can be read', () => {
  const deep = (n: number) => `${'['.repeat(n)}1${']'.repeat(n)}`;
  it.each([
    ['a whole value', '{"a":[1,{"b":2}]}', { a: [1, { b: 2 }] }, true],
    // The object is the first level, so "a" may hold two more.
    ['a value at the limit', `{"a":${deep(2)}}`, { a: [[1]] }, true],
    ['a value one past the limit', `{"a":${deep(3)},"b":1}`, { a: [[null]], b: 1 }, false],
    ['a container past the limit as a whole', `[1,${deep(4)}]`, [1, [[null]]], false],
    ['brackets and quotes inside strings', `{"a":"[[[[[\\"{{{{","b":${deep(4)},"c":"]]}"}`, { a: '[[[[["{{{{', b: [[null]], c: ']]}' }, false],
    ['a backslash ending a string', `{"a":"x\\\\","b":1}`, { a: 'x\\', b: 1 }, true],
    ['an object cut short', '{"a":1,"b":[1,2],"c":{"d":', { a: 1, b: [1, 2] }, false],
    ['an object cut inside a deep value', `{"a":1,"b":${deep(9).slice(0, 12)}`, { a: 1 }, false],
    ['an array damaged in one member', '[1,{"a":x},"three,",[4]]', [1, 'three,', [4]], false],
    ['an array cut short', '["a","b","c', ['a', 'b'], false],
    ['a key that names the prototype', '{"__proto__":{"x":1},"a":2,"b":', { ['__proto__']: { x: 1 }, a: 2 }, false],
  ])('%s', (_what, text, value, whole) => {
    const read = readStoredJson(text, 3);
    expect(read).toEqual({ value, whole });
    expect(Object.getPrototypeOf(read?.value)).toBe(Array.isArray(value) ? Array.prototype : Object.prototype);
  });

  it.each(['', 'not json', '7', '"text"'])('reads nothing from %j unless it parses whole', (text) => {
    const read = readStoredJson(text, 3);
    if (read) expect(read.whole).toBe(true);
    else expect(read).toBeNull();
  });

  it('reads 200,000 nested brackets and a long list without deep recursion', () => {
    const read = readStoredJson(`[${'['.repeat(200_000)}${']'.repeat(200_000)},${'1,'.repeat(100_000)}2`, 8);
    expect(read?.whole).toBe(false);
    expect((read?.value as unknown[]).length).toBe(100_001);
  });
});
