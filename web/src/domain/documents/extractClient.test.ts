// @vitest-environment node
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import { setNotesEnv } from '@/domain/notes/env';
import {
  cacheFolder,
  cacheKey,
  CANCELLED,
  DESKTOP_ONLY,
  ExtractionError,
  extractFile,
  fnv1a,
  READ_TRIES,
  SETTLE_LOOKS,
  setExtractionRuntime,
  STILL_MS,
  TOO_SLOW,
  type WorkerLike,
} from './extractClient';
import { answer } from './extract.worker';
import { isOfficeFile, sniffKind, DOCX_TYPE, PPTX_TYPE, XLSX_TYPE } from './sniff';
import { makeDocx, makePdf, makePptx, makeWorkbook, rawZip, stored } from './testing';
import type { ExtractionRequest } from './extraction';

const enc = new TextEncoder();

/** A worker on the test's own thread: it answers through the real message loop unless told to stay silent. */
class FakeWorker implements WorkerLike {
  static made: FakeWorker[] = [];
  readonly received: ExtractionRequest[] = [];
  terminated = false;
  silent = false;
  postThrows = false;
  private listeners: Record<string, Array<(event: { data?: unknown }) => void>> = {};

  constructor() {
    FakeWorker.made.push(this);
  }
  addEventListener(type: string, listener: (event: { data?: unknown }) => void): void {
    (this.listeners[type] ??= []).push(listener);
  }
  emit(type: string, data?: unknown): void {
    for (const l of this.listeners[type] ?? []) l({ data });
  }
  postMessage(message: unknown): void {
    if (this.postThrows) throw new Error('DataCloneError: could not clone');
    this.received.push(message as ExtractionRequest);
    if (this.silent) return;
    void answer(structuredClone(message)).then((reply) => {
      if (!this.terminated) this.emit('message', reply);
    });
  }
  terminate(): void {
    this.terminated = true;
  }
}

let env: TestEnv;
let inlineLoads = 0;

function useFakeWorkers(options: { timeoutMs?: number; configure?: (w: FakeWorker) => void } = {}): void {
  // The pause between looks at a changing file is the real one's shape, only shorter.
  setExtractionRuntime({
    makeWorker: () => {
      const w = new FakeWorker();
      options.configure?.(w);
      return w;
    },
    loadInline: async () => {
      inlineLoads += 1;
      return import('./extract.worker');
    },
    timeoutMs: options.timeoutMs ?? 60_000,
    settleMs: 1,
  });
}

/** Requests the workers have been sent, across every worker made. */
const sent = () => FakeWorker.made.flatMap((w) => w.received);

beforeEach(() => {
  env = installTestEnv();
  FakeWorker.made = [];
  inlineLoads = 0;
  useFakeWorkers();
});

afterEach(() => {
  setExtractionRuntime(null);
  setNotesEnv(null);
});

describe('sniffKind', () => {
  const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const ole = new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1]);
  const zipWith = (name: string) => rawZip([stored(name, 'x')]);
  test.each([
    ['a PNG named report.pdf is a picture', { bytes: png, name: 'report.pdf' }, 'image', 'image/png'],
    ['"%PDF-" after some junk', { bytes: enc.encode('junk\n%PDF-1.7'), name: 'x' }, 'pdf', 'application/pdf'],
    ['an old .xls is read as a workbook', { bytes: ole, name: 'marks.xls' }, 'sheet', 'application/vnd.ms-excel'],
    ['an old .doc is refused', { bytes: ole, name: 'essay.doc' }, 'unsupported', 'application/x-ole-storage', "Old Office formats (.doc, .ppt) aren't supported. Save it as .docx or PDF."],
    ['a .docx in an OLE box is encrypted', { bytes: ole, name: 'essay.docx' }, 'unsupported', 'application/x-ole-storage', 'This file is protected with a password. Remove the password and add it again.'],
    ['a zip with word/document.xml', { bytes: zipWith('word/document.xml'), name: 'x.zip' }, 'docx', DOCX_TYPE],
    ['a zip with xl/worksheets/', { bytes: zipWith('xl/worksheets/sheet1.xml'), name: '' }, 'sheet', XLSX_TYPE],
    ['a zip with ppt/slides/', { bytes: zipWith('ppt/slides/slide1.xml'), name: 'deck.docx' }, 'pptx', PPTX_TYPE],
    ['an OpenDocument file', { bytes: zipWith('mimetypeapplication/vnd.oasis.opendocument.text'), name: 'a.odt' }, 'unsupported', 'application/vnd.oasis.opendocument.text', "OpenDocument files aren't supported. Save it as .docx or PDF."],
    ['any other zip', { bytes: zipWith('notes/a.txt'), name: 'a.pptx' }, 'unsupported', 'application/zip', "Zip archives aren't extracted. Add the files inside it instead."],
    ['a BMP', { bytes: enc.encode('BM\0\0\0\0'), name: 'a.png' }, 'unsupported', 'image/bmp', "BMP images can't be sent to the model. Convert it to PNG or JPEG."],
    ['a HEIC photo', { bytes: enc.encode('\0\0\0\x18ftypheic'), name: 'IMG.HEIC' }, 'unsupported', 'image/heic', "HEIC images can't be sent to the model. Convert it to PNG or JPEG."],
    ['a .TSV by its extension', { bytes: enc.encode('a\tb'), name: 'DATA.TSV' }, 'sheet', 'text/tab-separated-values'],
    ['a .key deck', { name: 'talk.key', mimeType: '' }, 'unsupported', 'application/octet-stream', "Tessel can't read a .key itself. It converts one with Keynote, which is not installed."],
    ['a dot file has no extension', { bytes: enc.encode('set -e'), name: '.bashrc' }, 'text', 'text/plain'],
    ['CSV by media type with parameters', { name: 'export', mimeType: 'Application/CSV; charset=utf-8' }, 'sheet', 'text/csv'],
    ['another picture type', { name: 'x', mimeType: 'image/avif' }, 'unsupported', 'image/avif', "image/avif images can't be sent to the model. Convert it to PNG or JPEG."],
    ['any text/ type', { name: 'x', mimeType: 'text/x-python' }, 'text', 'text/x-python'],
    ['bytes that look like text keep their type', { bytes: enc.encode('hello there'), name: 'x', mimeType: 'application/x-thing' }, 'text', 'application/x-thing'],
    ['binary bytes with a type', { bytes: new Uint8Array([1, 0, 2, 3]), name: 'x', mimeType: 'application/x-thing' }, 'unsupported', 'application/x-thing', "Tessel can't read application/x-thing files yet."],
    ['binary bytes with nothing else', { bytes: new Uint8Array([1, 0, 2, 3]) }, 'unsupported', 'application/octet-stream', "Tessel couldn't tell what kind of file this is."],
  ])('%s', (_, input, kind, mimeType, note?: string) => {
    expect(sniffKind(input)).toEqual(note ? { kind, mimeType, note } : { kind, mimeType });
  });

  test.each([
    ['Lecture.PPTX', true],
    ['budget.numbers', true],
    ['notes.md', false],
    ['pptx', false],
  ])('%s is an office file: %s', (name, office) => {
    expect(isOfficeFile(name)).toBe(office);
  });
});

describe('where a notes-folder file is cached', () => {
  test.each([
    ['a caller-supplied id, cleaned', `${ROOT}/MATH1001/lecture.pdf`, '../4567 final', '4567-final'],
    ['two or more leading digits and "-"', `${ROOT}/MATH1001/12-week-three.pdf`, undefined, '12'],
    ['one leading digit is not enough', `${ROOT}/a/1-intro.pdf`, undefined, `${fnv1a(`${ROOT}/a/1-intro.pdf`)}-1-intro`],
    ['otherwise the path hash and the name without its last extension', `${ROOT}/a/Über notes.v2.docx`, undefined, `${fnv1a(`${ROOT}/a/Über notes.v2.docx`)}--ber-notes.v2`],
  ])('%s', (_, path, fileId, key) => {
    expect(cacheKey(path, fileId)).toBe(key);
  });

  test('the path hash is FNV-1a over UTF-16 code units, low byte first', () => {
    expect(fnv1a('')).toBe('811c9dc5');
    // "a" is fed as 0x61 then 0x00.
    expect(fnv1a('a')).toBe((Math.imul(Math.imul(2166136261 ^ 0x61, 16777619) >>> 0, 16777619) >>> 0).toString(16).padStart(8, '0'));
    expect(fnv1a('é')).not.toBe(fnv1a('\u00e9\u0000'));
  });

  test.each([
    [`${ROOT}/MATH1001/files/w1.pdf`, `${ROOT}/MATH1001/_extracted`],
    [`${ROOT}/MATH1001/FILES/w1.pdf`, `${ROOT}/MATH1001/_extracted`],
    [`${ROOT}/MATH1001/Week 01/w1.pdf`, `${ROOT}/MATH1001/Week 01/_extracted`],
  ])('%s caches into %s', (path, folder) => {
    expect(cacheFolder(path)).toBe(folder);
  });
});

describe('extractFile on notes-folder files', () => {
  const path = `${ROOT}/MATH1001/files/12-notes.txt`;
  const diskFile = `${ROOT}/MATH1001/_extracted/12.json`;

  test('the first read extracts and writes the disk cache; a later page serves it from disk', async () => {
    env.files.put(path, 'Limits and continuity');
    const first = await extractFile(path);
    expect(first).toMatchObject({ kind: 'text', text: 'Limits and continuity', source: 'extracted', name: '12-notes.txt' });
    expect(JSON.parse(env.files.text(diskFile)!)).toMatchObject({ v: 1, size: 21, name: '12-notes.txt', maxChars: 200_000, result: { text: 'Limits and continuity' } });
    expect(env.files.tree(`${ROOT}/MATH1001/_extracted`)).toEqual(['12.json']);

    useFakeWorkers(); // a new page: empty memory
    expect(await extractFile(path)).toMatchObject({ text: 'Limits and continuity', source: 'cache' });
    expect(sent()).toHaveLength(1);
    // ... and after that, memory answers without the disk.
    env.files.put(diskFile, 'garbage');
    expect(await extractFile(path)).toMatchObject({ source: 'cache' });
  });

  test('a changed file misses both caches and is read again', async () => {
    env.files.put(path, 'old words', 1000);
    await extractFile(path);
    env.files.put(path, 'new words!', 2000);
    expect(await extractFile(path)).toMatchObject({ text: 'new words!', source: 'extracted' });
    useFakeWorkers();
    expect(await extractFile(path)).toMatchObject({ text: 'new words!', source: 'cache' });
  });

  test('the disk cache honours the caller\'s limit', async () => {
    env.files.put(path, 'abcdefghijklmnopqrstuvwxyz');
    await extractFile(path, { maxChars: 10 });
    useFakeWorkers();
    // Fewer characters: the cached text is cut again.
    expect(await extractFile(path, { maxChars: 4 })).toMatchObject({ text: 'abcd…', chars: 5, truncated: true, source: 'cache' });
    // More characters than were kept: a miss, read again.
    expect(await extractFile(path, { maxChars: 100 })).toMatchObject({ text: 'abcdefghijklmnopqrstuvwxyz', truncated: false, source: 'extracted' });
    useFakeWorkers();
    // A whole text serves any limit.
    expect(await extractFile(path, { maxChars: 3 })).toMatchObject({ text: 'abc…', truncated: true, source: 'cache' });
    expect(await extractFile(path, { maxChars: 500 })).toMatchObject({ text: 'abcdefghijklmnopqrstuvwxyz', source: 'cache' });
  });

  test('two files whose names start with the same digits never serve each other', async () => {
    const other = `${ROOT}/MATH1001/files/12-other.txt`;
    env.files.put(path, 'first file', 5000);
    env.files.put(other, 'other file', 5000);
    await extractFile(path);
    useFakeWorkers();
    expect(await extractFile(other)).toMatchObject({ text: 'other file', source: 'extracted' });
  });

  test('decks are kept in memory only; files outside the notes folder and bytes are never written', async () => {
    const deck = `${ROOT}/MATH1001/lecture.pptx`;
    env.files.put(deck, makePptx([{ n: 1, paragraphs: ['Slide words'] }]));
    expect(await extractFile(deck)).toMatchObject({ kind: 'pptx', source: 'extracted' });
    expect(await extractFile(deck)).toMatchObject({ kind: 'pptx', source: 'cache' });
    env.files.put('/tmp/outside.txt', 'outside');
    await extractFile('/tmp/outside.txt');
    await extractFile(path.replace('12-notes', 'skip'), { cache: false }).catch(() => {});
    expect(await extractFile(enc.encode('given bytes'), { name: 'b.txt' })).toMatchObject({ text: 'given bytes', source: 'extracted' });
    expect(await extractFile(enc.encode('given bytes'), { name: 'b.txt' })).toMatchObject({ source: 'extracted' });
    expect(env.files.tree('/').filter((p) => p.includes('_extracted'))).toEqual([]);
  });

  test('pictures and unsupported files give an empty result with a note and are not sent to the worker', async () => {
    env.files.put(`${ROOT}/a/photo.jpg`, new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 0]));
    env.files.put(`${ROOT}/a/old.doc`, new Uint8Array([0xd0, 0xcf, 0x11, 0xe0, 0, 0]));
    expect(await extractFile(`${ROOT}/a/photo.jpg`)).toEqual({
      kind: 'image',
      text: '',
      chars: 0,
      truncated: false,
      mimeType: 'image/jpeg',
      name: 'photo.jpg',
      source: 'extracted',
      note: 'Images are sent to the model as pictures, not text.',
    });
    expect(await extractFile(`${ROOT}/a/old.doc`)).toMatchObject({ kind: 'unsupported', note: expect.stringContaining('Old Office formats') });
    expect(sent()).toEqual([]);
    expect(env.files.tree(`${ROOT}/a`)).toEqual(['old.doc', 'photo.jpg']);
  });

  test('a cache folder that cannot be written, or a damaged cache file, never fails the read', async () => {
    env.files.put(path, 'still readable');
    env.files.put(`${ROOT}/MATH1001/_extracted`, 'a file where the folder should be');
    expect(await extractFile(path)).toMatchObject({ text: 'still readable' });
    const other = `${ROOT}/MATH1001/week/34-a.txt`;
    env.files.put(other, 'fresh');
    env.files.put(`${ROOT}/MATH1001/week/_extracted/34.json`, '{"v":1,"size":5,"mtimeMs":');
    expect(await extractFile(other)).toMatchObject({ text: 'fresh', source: 'extracted' });
    // A cache entry with the right size and time but a result of the wrong shape is a miss too.
    env.files.put(`${ROOT}/MATH1001/week/_extracted/34.json`, JSON.stringify({ v: 1, size: 5, mtimeMs: env.files.clock, name: '34-a.txt', maxChars: 200_000, result: { kind: 'virus', text: 1 } }));
    useFakeWorkers();
    expect(await extractFile(other)).toMatchObject({ text: 'fresh', source: 'extracted' });
  });

  test.each([
    ['outside the desktop app', () => (env.desktop = false), `${ROOT}/a.txt`, DESKTOP_ONLY],
    ['a missing file', () => {}, `${ROOT}/gone.pdf`, "Couldn't read gone.pdf"],
    ['a folder', () => env.files.dir(`${ROOT}/folder.pdf`), `${ROOT}/folder.pdf`, "Couldn't read folder.pdf"],
    ['an unreadable file', () => env.files.put(`${ROOT}/locked.txt`, 'x').failingReads.add(`${ROOT}/locked.txt`), `${ROOT}/locked.txt`, "Couldn't read locked.txt"],
    ['a file over 64 MiB', () => env.files.put(`${ROOT}/huge.pdf`, new Uint8Array(67_108_865)), `${ROOT}/huge.pdf`, 'That file is 64 MB; Tessel extracts files up to 64 MB'],
  ])('%s fails with one sentence', async (_, arrange, source, sentence) => {
    arrange();
    const error = await extractFile(source).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ExtractionError);
    expect((error as Error).message).toBe(sentence);
  });

  test('bytes over 64 MiB are refused by size', async () => {
    await expect(extractFile(new Uint8Array(100 * 1_048_576))).rejects.toThrow('That file is 100 MB; Tessel extracts files up to 64 MB');
  });

  test('a file rewritten while it is read is read again once it holds still, and the finished text is cached', async () => {
    env.files.put(path, 'first version');
    const read = env.files.readBytes.bind(env.files);
    let reads = 0;
    env.files.readBytes = async (p: string) => {
      const bytes = await read(p);
      reads += 1;
      // The download is still landing when the first read ends.
      if (reads === 1) env.files.put(path, 'second, longer version', env.files.clock + 1000);
      return bytes;
    };
    expect(await extractFile(path)).toMatchObject({ text: 'second, longer version', source: 'extracted' });
    expect(reads).toBe(2);
    expect(JSON.parse(env.files.text(diskFile) ?? 'null')).toMatchObject({ size: 22, result: { text: 'second, longer version' } });
  });

  test('a file that never holds still fails with one sentence, and nothing is cached', async () => {
    env.files.put(path, 'first version');
    const read = env.files.readBytes.bind(env.files);
    const stat = env.files.stat.bind(env.files);
    let writes = 0;
    // Written to on every look, as a log that a program appends to without pause.
    const grow = () => env.files.put(path, `version ${'x'.repeat((writes += 1))}`, env.files.clock + writes);
    env.files.readBytes = async (p: string) => {
      const bytes = await read(p);
      grow();
      return bytes;
    };
    env.files.stat = async (p: string) => {
      const got = await stat(p);
      grow();
      return got;
    };
    await expect(extractFile(path)).rejects.toThrow(new ExtractionError('12-notes.txt changed while Tessel was reading it. Try again.'));
    // Bounded: a few reads and a few looks each, then the sentence.
    expect(writes).toBeLessThan(READ_TRIES * (SETTLE_LOOKS + 4));
    env.files.readBytes = read;
    env.files.stat = stat;
    expect(await env.files.exists(diskFile)).toBe(false);
    expect(await extractFile(path)).toMatchObject({ text: expect.stringMatching(/^version x+$/), source: 'extracted' });
  });

  test('a failure the worker reports reaches the caller as its sentence, and nothing is cached', async () => {
    env.files.put(`${ROOT}/a/broken.pdf`, enc.encode('%PDF-1.4 nothing more'));
    await expect(extractFile(`${ROOT}/a/broken.pdf`)).rejects.toThrow(new ExtractionError("Couldn't read broken.pdf: it is not a readable PDF."));
    expect(env.files.tree(`${ROOT}/a`)).toEqual(['broken.pdf']);
  });

  test('each kind reaches the worker with its decided media type and the caller\'s limit', async () => {
    env.files.put(`${ROOT}/a/w.docx`, makeDocx(['Words']));
    env.files.put(`${ROOT}/a/m.xlsx`, makeWorkbook({ S: [['x']] }));
    env.files.put(`${ROOT}/a/p.pdf`, makePdf([['Page']]));
    await extractFile(`${ROOT}/a/w.docx`, { maxChars: 50 });
    await extractFile(`${ROOT}/a/m.xlsx`, 'application/octet-stream');
    await extractFile(`${ROOT}/a/p.pdf`, { worker: false });
    expect(sent().map(({ kind, mimeType, maxChars, name }) => ({ kind, mimeType, maxChars, name }))).toEqual([
      { kind: 'docx', mimeType: DOCX_TYPE, maxChars: 50, name: 'w.docx' },
      { kind: 'sheet', mimeType: XLSX_TYPE, maxChars: 200_000, name: 'm.xlsx' },
    ]);
    expect(inlineLoads).toBe(1);
  });
});

describe('a read that waits for the file to hold still', () => {
  const path = `${ROOT}/MATH1001/files/reading.txt`;
  let reads: number;
  let told: string[];
  const whenStill = (signal?: AbortSignal) => ({
    signal,
    onChanging: () => void told.push('changing'),
    onReading: (found: { size: number }) => void told.push(`reading ${found.size} bytes`),
  });

  beforeEach(() => {
    // The page's clock and the files' times are the fake clock's.
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    env.now = () => Date.now();
    useFakeWorkers();
    setExtractionRuntime({ makeWorker: () => null, loadInline: async () => import('./extract.worker'), stillMs: STILL_MS });
    reads = 0;
    told = [];
    const read = env.files.readBytes.bind(env.files);
    env.files.readBytes = async (p: string) => {
      if (p === path) reads += 1;
      return read(p);
    };
  });
  afterEach(() => vi.useRealTimers());

  /** The read's outcome, the fake clock running on while the read goes through its own timers. */
  async function outcome<T>(result: Promise<T>): Promise<T> {
    let over = false;
    result.then(
      () => (over = true),
      () => (over = true),
    );
    for (let n = 0; !over && n < 10_000; n += 1) await vi.advanceTimersByTimeAsync(10);
    return result;
  }

  test.each([
    ['a little every 200 ms', 200, 40],
    ['a larger step every 900 ms', 900, 8],
  ])('a file copied in %s is read once, when it is whole', async (_how, everyMs, steps) => {
    env.files.put(path, 'x', Date.now());
    const result = extractFile(path, { whenStill: whenStill() });
    for (let n = 2; n <= steps; n += 1) {
      await vi.advanceTimersByTimeAsync(everyMs);
      env.files.put(path, 'x'.repeat(n), Date.now());
    }
    expect(reads).toBe(0);
    await vi.advanceTimersByTimeAsync(STILL_MS);
    expect(await outcome(result)).toMatchObject({ text: 'x'.repeat(steps), source: 'extracted' });
    expect(reads).toBe(1);
    expect(told.at(-1)).toBe(`reading ${steps} bytes`);
    expect(told.slice(0, -1).every((t) => t === 'changing') && told.length > 1).toBe(true);
  });

  test('a file untouched for longer than that is read at once, with no pause', async () => {
    env.files.put(path, 'Old notes', Date.now() - STILL_MS);
    const result = extractFile(path, { whenStill: whenStill() });
    await vi.advanceTimersByTimeAsync(0);
    // Its read began before any time passed.
    expect(told).toEqual(['reading 9 bytes']);
    expect(await outcome(result)).toMatchObject({ text: 'Old notes' });
  });

  test('a file that changes during every read is waited for again each time, not given up on', async () => {
    env.files.put(path, 'v0', Date.now() - STILL_MS);
    const read = env.files.readBytes.bind(env.files);
    env.files.readBytes = async (p: string) => {
      const bytes = await read(p);
      // More tries than a plain read gets before it gives up.
      if (reads <= READ_TRIES + 1) env.files.put(path, `v${reads}`, Date.now());
      return bytes;
    };
    expect(await outcome(extractFile(path, { whenStill: whenStill() }))).toMatchObject({ text: `v${READ_TRIES + 1}` });
    expect(reads).toBe(READ_TRIES + 2);
  });

  test('a wait ends with its signal, and nothing is read', async () => {
    env.files.put(path, 'being written', Date.now());
    const stop = new AbortController();
    const result = extractFile(path, { whenStill: whenStill(stop.signal) });
    const failed = expect(result).rejects.toThrow(new ExtractionError(CANCELLED));
    stop.abort();
    await outcome(result.catch(() => undefined));
    await failed;
    expect(reads).toBe(0);
  });
});

describe('the worker', () => {
  test('replies are matched by id when they come back out of order', async () => {
    let held: Array<() => void> = [];
    setExtractionRuntime({
      makeWorker: () => {
        const w = new FakeWorker();
        w.silent = true;
        const post = w.postMessage.bind(w);
        w.postMessage = (m: unknown) => {
          post(m);
          held.push(() => void answer(structuredClone(m)).then((r) => w.emit('message', r)));
        };
        return w;
      },
      timeoutMs: 60_000,
    });
    const a = extractFile(enc.encode('alpha'), { name: 'a.txt' });
    const b = extractFile(enc.encode('beta'), { name: 'b.txt' });
    await vi.waitFor(() => expect(held).toHaveLength(2));
    held.reverse().forEach((go) => go());
    held = [];
    expect([(await a).text, (await b).text]).toEqual(['alpha', 'beta']);
  });

  test('a worker that never answers: the slow request times out, the others are cancelled, and the next request gets a new worker', async () => {
    useFakeWorkers({ timeoutMs: 50, configure: (w) => (w.silent = FakeWorker.made.length === 1) });
    const slow = extractFile(enc.encode('one'), { name: 'one.txt' }).catch((e: Error) => e);
    await new Promise((r) => setTimeout(r, 20));
    const waiting = extractFile(enc.encode('two'), { name: 'two.txt' }).catch((e: Error) => e);
    const [first, second] = await Promise.all([slow, waiting]);
    expect(first).toEqual(new ExtractionError(TOO_SLOW));
    expect(second).toEqual(new ExtractionError(CANCELLED));
    expect(FakeWorker.made[0].terminated).toBe(true);

    expect(await extractFile(enc.encode('three'), { name: 'three.txt' })).toMatchObject({ text: 'three' });
    expect(FakeWorker.made).toHaveLength(2);
    expect(inlineLoads).toBe(0);
  });

  test('a worker error switches workers off: waiting requests are cancelled and later ones run on the page', async () => {
    useFakeWorkers({ configure: (w) => (w.silent = true) });
    const waiting = extractFile(enc.encode('one'), { name: 'one.txt' }).catch((e: Error) => e);
    await vi.waitFor(() => expect(sent()).toHaveLength(1));
    FakeWorker.made[0].emit('error');
    expect(await waiting).toEqual(new ExtractionError(CANCELLED));
    expect(await extractFile(enc.encode('two'), { name: 'two.txt' })).toMatchObject({ text: 'two' });
    expect(FakeWorker.made).toHaveLength(1);
    expect(inlineLoads).toBe(1);
  });

  test('a message that cannot be posted runs that request on the page and switches workers off', async () => {
    useFakeWorkers({ configure: (w) => (w.postThrows = true) });
    expect(await extractFile(enc.encode('posted'), { name: 'p.txt' })).toMatchObject({ text: 'posted' });
    expect(await extractFile(enc.encode('again'), { name: 'q.txt' })).toMatchObject({ text: 'again' });
    expect(FakeWorker.made).toHaveLength(1);
    expect(inlineLoads).toBe(2);
  });

  test('without worker threads the request runs on the page', async () => {
    setExtractionRuntime({ makeWorker: () => null, loadInline: async () => (inlineLoads++, import('./extract.worker')), timeoutMs: 1000 });
    expect(await extractFile(enc.encode('inline'), 'text/plain')).toMatchObject({ kind: 'text', text: 'inline', mimeType: 'text/plain' });
    expect(inlineLoads).toBe(1);
  });
});
