import { warmFrameFonts } from './fonts';

describe('warming the frame fonts', () => {
  it('asks for each face the frame draws with, once', () => {
    const load = vi.fn((_font: string) => Promise.resolve([]));
    warmFrameFonts({ load } as unknown as FontFaceSet);
    const families = load.mock.calls.map(([font]) => font);
    expect(families).toEqual(['400 1em "Geist Variable"', '400 1em "Source Serif 4 Variable"', '400 1em "IBM Plex Mono"', '500 1em "IBM Plex Mono"']);
  });

  it('leaves a font that fails to load, and a page without font loading, to the style sheet', async () => {
    const rejected: unknown[] = [];
    const onRejection = (event: PromiseRejectionEvent) => rejected.push(event.reason);
    window.addEventListener('unhandledrejection', onRejection);
    const load = vi.fn(() => Promise.reject(new Error('the font file is damaged')));
    expect(() => warmFrameFonts({ load } as unknown as FontFaceSet)).not.toThrow();
    expect(() => warmFrameFonts(undefined)).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
    window.removeEventListener('unhandledrejection', onRejection);
    expect(rejected).toEqual([]);
  });
});
