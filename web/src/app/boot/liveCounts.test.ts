import { installLiveCounts } from './liveCounts';

const read = installLiveCounts();
const baseline = read();
const globals = () => Object.values(read().globalListeners).reduce((a, b) => a + b, 0) - Object.values(baseline.globalListeners).reduce((a, b) => a + b, 0);

describe('live counts', () => {
  it('counts listeners on the window and document until each way of leaving', async () => {
    const plain = () => {};
    window.addEventListener('resize', plain);
    document.addEventListener('keydown', plain, true);
    expect(read().globalListeners.resize).toBe(1);
    expect(globals()).toBe(2);

    // Removing with the other capture flag leaves it registered, as the browser does.
    document.removeEventListener('keydown', plain);
    expect(globals()).toBe(2);
    document.removeEventListener('keydown', plain, { capture: true });
    window.removeEventListener('resize', plain);
    expect(globals()).toBe(0);

    window.addEventListener('focus', plain, { once: true });
    expect(globals()).toBe(1);
    window.dispatchEvent(new Event('focus'));
    expect(globals()).toBe(0);

    const controller = new AbortController();
    window.addEventListener('blur', plain, { signal: controller.signal });
    window.addEventListener('blur', () => {}, { signal: controller.signal });
    expect(globals()).toBe(2);
    controller.abort();
    expect(globals()).toBe(0);

    // The same listener twice is one registration.
    window.addEventListener('scroll', plain);
    window.addEventListener('scroll', plain);
    expect(globals()).toBe(1);
    window.removeEventListener('scroll', plain);
    expect(globals()).toBe(0);
  });

  it('counts element listeners only while the element is in the document', () => {
    const el = document.createElement('div');
    el.addEventListener('click', () => {});
    expect(read().elementListeners).toBe(0);
    document.body.append(el);
    expect(read().elementListeners).toBe(1);
    el.remove();
    expect(read().elementListeners).toBe(0);
  });

  it('counts timers until they are cleared or have run', async () => {
    const interval = setInterval(() => {}, 1000);
    const timeout = setTimeout(() => {}, 1000);
    let ran = false;
    setTimeout(() => (ran = true), 0);
    expect(read()).toMatchObject({ intervals: baseline.intervals + 1, timeouts: baseline.timeouts + 2 });
    await vi.waitFor(() => expect(ran).toBe(true));
    expect(read().timeouts).toBe(baseline.timeouts + 1);
    clearInterval(interval);
    clearTimeout(timeout);
    expect(read()).toMatchObject({ intervals: baseline.intervals, timeouts: baseline.timeouts });
  });

  it('counts observers watching the document and object URLs not revoked', () => {
    const el = document.createElement('p');
    document.body.append(el);
    const observer = new MutationObserver(() => {});
    observer.observe(el, { childList: true });
    expect(read().observers).toBe(1);
    el.remove();
    expect(read().observers).toBe(0);
    document.body.append(el);
    observer.disconnect();
    expect(read().observers).toBe(0);
    el.remove();

    if (typeof URL.createObjectURL !== 'function') return;
    const url = URL.createObjectURL(new Blob(['x']));
    expect(read().objectUrls).toBe(1);
    URL.revokeObjectURL(url);
    expect(read().objectUrls).toBe(0);
  });
});
