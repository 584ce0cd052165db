import { describe, expect, it, vi } from 'vitest';
import { act } from 'react';
import { render, screen } from '@testing-library/react';
import { bump, createChanges, useStore, valueStore, whileWatched } from './store';

describe('the store helper', () => {
  it('runs the watch only while a follower is subscribed, once for many', () => {
    const start = vi.fn();
    const stop = vi.fn();
    const store = whileWatched(valueStore(1), () => {
      start();
      return stop;
    });
    const heard = vi.fn();
    const a = store.subscribe(() => heard());
    const b = store.subscribe(() => heard());
    expect(start).toHaveBeenCalledTimes(1);
    store.setState(2, true);
    expect(heard).toHaveBeenCalledTimes(2);
    a();
    a();
    expect(stop).not.toHaveBeenCalled();
    b();
    expect(stop).toHaveBeenCalledTimes(1);
    store.subscribe(heard)();
    expect(start).toHaveBeenCalledTimes(2);
    expect(stop).toHaveBeenCalledTimes(2);
  });

  it('re-renders a follower of a value read elsewhere after each bump', () => {
    const changes = createChanges();
    let value = 'a';
    function Reader() {
      return <span>{useStore(changes, () => value)}</span>;
    }
    render(<Reader />);
    expect(screen.getByText('a')).toBeTruthy();
    value = 'b';
    act(() => bump(changes));
    expect(screen.getByText('b')).toBeTruthy();
  });
});
