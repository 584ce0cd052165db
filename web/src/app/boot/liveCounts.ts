// What a page leaves behind once it is left, counted for driven sessions:
// listeners on long-lived targets, pending timers and frames, observers still
// watching the document, object URLs not revoked, workers not ended and the
// document's element count. Each count only falls for what it saw rise, so
// anything registered before the counters were installed stays out of them.
// Targets the page may drop (elements, observers) are held weakly, so the
// counting itself keeps nothing alive.

export interface LiveCounts {
  elements: number;
  /** Listeners on the window and the document, by event type. */
  globalListeners: Record<string, number>;
  /** Listeners on elements still in the document. */
  elementListeners: number;
  /** Listeners on other targets (media queries, signals, workers, channels). */
  otherListeners: number;
  intervals: number;
  timeouts: number;
  frames: number;
  /** Observers watching at least one element still in the document. */
  observers: number;
  objectUrls: number;
  workers: number;
}

type Key = string;
const keyOf = (type: string, listener: unknown, options?: boolean | AddEventListenerOptions): Key | null => {
  if (listener === null || listener === undefined) return null;
  const capture = typeof options === 'boolean' ? options : Boolean(options?.capture);
  return `${type}\u0000${capture ? 1 : 0}`;
};

class Registrations {
  // Per target: listener -> set of type/capture keys it is registered under.
  private byTarget = new WeakMap<EventTarget, Map<unknown, Set<Key>>>();
  private targets = new Set<WeakRef<EventTarget>>();
  private refs = new WeakMap<EventTarget, WeakRef<EventTarget>>();

  add(target: EventTarget, key: Key, listener: unknown): void {
    let map = this.byTarget.get(target);
    if (!map) {
      map = new Map();
      this.byTarget.set(target, map);
      const ref = new WeakRef(target);
      this.refs.set(target, ref);
      this.targets.add(ref);
    }
    let keys = map.get(listener);
    if (!keys) map.set(listener, (keys = new Set()));
    keys.add(key);
  }

  remove(target: EventTarget, key: Key, listener: unknown): void {
    const map = this.byTarget.get(target);
    const keys = map?.get(listener);
    if (!map || !keys) return;
    keys.delete(key);
    if (keys.size === 0) map.delete(listener);
    if (map.size === 0) {
      this.byTarget.delete(target);
      const ref = this.refs.get(target);
      if (ref) this.targets.delete(ref);
    }
  }

  /** Each live target with its registrations, dropping targets already collected. */
  *entries(): Generator<[EventTarget, Map<unknown, Set<Key>>]> {
    for (const ref of this.targets) {
      const target = ref.deref();
      const map = target && this.byTarget.get(target);
      if (!target || !map) {
        this.targets.delete(ref);
        continue;
      }
      yield [target, map];
    }
  }
}

function countListeners(holder: EventTarget, listeners: Registrations, onSignal: EventTarget['addEventListener']): void {
  const add = holder.addEventListener;
  const remove = holder.removeEventListener;
  holder.addEventListener = function (this: EventTarget, type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) {
    add.call(this, type, listener, options);
    const key = keyOf(type, listener, options);
    if (!key) return;
    const once = typeof options === 'object' && options?.once;
    const signal = typeof options === 'object' ? options?.signal : undefined;
    if (signal?.aborted) return;
    listeners.add(this, key, listener);
    // A once listener leaves after its first event; the counters only see
    // that through an event of their own on the same target.
    if (once) add.call(this, type, () => listeners.remove(this, key, listener), { once: true, capture: key.endsWith('1') });
    // A signal from another realm has its own, uncounted method.
    if (signal) (signal instanceof EventTarget ? onSignal : (signal as EventTarget).addEventListener).call(signal, 'abort', () => listeners.remove(this, key, listener), { once: true });
  };
  holder.removeEventListener = function (this: EventTarget, type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions) {
    remove.call(this, type, listener, options);
    const key = keyOf(type, listener, options);
    if (key) listeners.remove(this, key, listener);
  };
}

/** Installs the counters once and returns the function that reads them. */
export function installLiveCounts(scope: typeof globalThis = globalThis): () => LiveCounts {
  const listeners = new Registrations();
  const onSignal = scope.EventTarget.prototype.addEventListener;
  // Some engines give the global object methods of its own.
  for (const holder of [scope.EventTarget.prototype, ...(Object.hasOwn(scope, 'addEventListener') ? [scope as unknown as EventTarget] : [])]) countListeners(holder, listeners, onSignal);

  const intervals = new Set<number>();
  const timeouts = new Set<number>();
  const frames = new Set<number>();
  const { setInterval: si, clearInterval: ci, setTimeout: st, clearTimeout: ct, requestAnimationFrame: raf, cancelAnimationFrame: caf } = scope;
  scope.setInterval = ((handler: TimerHandler, ms?: number, ...rest: unknown[]) => {
    const id = si(handler, ms, ...rest);
    intervals.add(id);
    return id;
  }) as typeof setInterval;
  scope.clearInterval = ((id?: number) => {
    if (id !== undefined) intervals.delete(id);
    ci(id);
  }) as typeof clearInterval;
  scope.setTimeout = ((handler: TimerHandler, ms?: number, ...rest: unknown[]) => {
    const run = typeof handler === 'function' ? (...args: unknown[]) => (timeouts.delete(id), (handler as (...a: unknown[]) => void)(...args)) : handler;
    const id: number = st(run, ms, ...rest);
    if (typeof handler === 'function') timeouts.add(id);
    return id;
  }) as typeof setTimeout;
  scope.clearTimeout = ((id?: number) => {
    if (id !== undefined) timeouts.delete(id);
    ct(id);
  }) as typeof clearTimeout;
  if (raf) {
    scope.requestAnimationFrame = (callback: FrameRequestCallback) => {
      const id = raf((t) => (frames.delete(id), callback(t)));
      frames.add(id);
      return id;
    };
    scope.cancelAnimationFrame = (id: number) => {
      frames.delete(id);
      caf(id);
    };
  }

  // Observers: which elements each one watches, weakly on both sides.
  const observers = new Set<WeakRef<object>>();
  const watched = new WeakMap<object, Set<WeakRef<Node>>>();
  for (const name of ['ResizeObserver', 'MutationObserver', 'IntersectionObserver'] as const) {
    const Observer = (scope as unknown as Record<string, { prototype: { observe: (t: Node, ...r: unknown[]) => void; disconnect: () => void; unobserve?: (t: Node) => void } } | undefined>)[name];
    if (!Observer) continue;
    const { observe, disconnect, unobserve } = Observer.prototype;
    Observer.prototype.observe = function (this: object, target: Node, ...rest: unknown[]) {
      observe.call(this, target, ...rest);
      let set = watched.get(this);
      if (!set) {
        watched.set(this, (set = new Set()));
        observers.add(new WeakRef(this));
      }
      set.add(new WeakRef(target));
    };
    Observer.prototype.disconnect = function (this: object) {
      disconnect.call(this);
      watched.get(this)?.clear();
    };
    if (unobserve) {
      Observer.prototype.unobserve = function (this: object, target: Node) {
        unobserve.call(this, target);
        const set = watched.get(this);
        if (set) for (const ref of set) if (ref.deref() === target) set.delete(ref);
      };
    }
  }

  const urls = new Set<string>();
  const { createObjectURL, revokeObjectURL } = scope.URL;
  if (createObjectURL && revokeObjectURL) {
    scope.URL.createObjectURL = (object: Blob | MediaSource) => {
      const url = createObjectURL(object);
      urls.add(url);
      return url;
    };
    scope.URL.revokeObjectURL = (url: string) => {
      urls.delete(url);
      revokeObjectURL(url);
    };
  }

  let workers = 0;
  if (scope.Worker) {
    const Base = scope.Worker;
    const ended = new WeakSet<Worker>();
    scope.Worker = class extends Base {
      constructor(url: string | URL, options?: WorkerOptions) {
        super(url, options);
        workers += 1;
      }
      terminate(): void {
        if (!ended.has(this)) {
          ended.add(this);
          workers -= 1;
        }
        super.terminate();
      }
    };
  }

  return () => {
    const globalListeners: Record<string, number> = {};
    let elementListeners = 0;
    let otherListeners = 0;
    for (const [target, map] of listeners.entries()) {
      let n = 0;
      for (const keys of map.values()) n += keys.size;
      if (target === scope || target === scope.window || (typeof Document !== 'undefined' && target instanceof Document)) {
        for (const keys of map.values()) for (const key of keys) {
          const type = key.split('\u0000')[0];
          globalListeners[type] = (globalListeners[type] ?? 0) + 1;
        }
      } else if (typeof Node !== 'undefined' && target instanceof Node) {
        if (target.isConnected) elementListeners += n;
      } else otherListeners += n;
    }
    let watching = 0;
    for (const ref of observers) {
      const observer = ref.deref();
      const set = observer && watched.get(observer);
      if (!observer || !set || set.size === 0) {
        observers.delete(ref);
        continue;
      }
      if ([...set].some((t) => t.deref()?.isConnected)) watching += 1;
    }
    return {
      elements: scope.document?.getElementsByTagName('*').length ?? 0,
      globalListeners,
      elementListeners,
      otherListeners,
      intervals: intervals.size,
      timeouts: timeouts.size,
      frames: frames.size,
      observers: watching,
      objectUrls: urls.size,
      workers,
    };
  };
}
