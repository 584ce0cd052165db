import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setNotesEnv } from '@/domain/notes/env';
import { setIncognito } from '@/domain/notes/memory';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import type { Scope } from '../scope/scope';
import {
  attach,
  attachPastedText,
  attachmentSource,
  chipLine,
  clearAllAttachments,
  clearAttachments,
  fromStoredRef,
  isAvailable,
  prepareForSending,
  reread,
  setAttachmentExtractor,
  tokenCount,
  toStoredRef,
  type AttachContext,
} from './attachments';

let env: TestEnv;
const none: Scope = { kind: 'none' };
const context = (over: Partial<AttachContext> = {}): AttachContext => ({ count: 0, incognito: false, scope: none, chatId: 'chat-1', ...over });
const bytes = (text: string) => new TextEncoder().encode(text);

beforeEach(() => {
  env = installTestEnv();
  setAttachmentExtractor(async (b, name) => {
    const text = new TextDecoder().decode(b);
    return { text: text.slice(0, 200_000), truncated: text.length > 200_000, pages: name.endsWith('.pdf') || name.endsWith('.pptx') ? 3 : undefined };
  });
});
afterEach(() => {
  setIncognito(false);
  setNotesEnv(null);
  setAttachmentExtractor(null);
  clearAllAttachments();
});

describe('attach', () => {
  it('refuses unknown kinds, a full chat and files over 30 MB', async () => {
    await expect(attach({ name: 'run.exe', bytes: bytes('x'), type: 'application/octet-stream' }, context())).rejects.toThrow(
      'run.exe is not a file Tessel can attach. PDF, Word, PowerPoint, Excel, CSV, Markdown, text and images can.',
    );
    await expect(attach({ name: 'a.txt', bytes: bytes('x') }, context({ count: 20 }))).rejects.toThrow('A chat can hold 20 attachments. Start a new chat to attach more.');
    const big = new Uint8Array(31 * 1_048_576);
    await expect(attach({ name: 'big.pdf', bytes: big }, context())).rejects.toThrow('big.pdf is 31 MB. Attachments can be up to 30 MB each.');
    expect(env.files.tree(ROOT)).toEqual([]);
  });

  it('saves documents under a free name in the scope’s folder and holds the rest in memory', async () => {
    const md = await attach({ name: 'notes.md', bytes: bytes('# One') }, context());
    expect(md).toMatchObject({ kind: 'text', mediaType: 'text/markdown', vaultPath: '_tessel/attachments/chat-1/notes.md', text: '# One', size: 5 });
    const again = await attach({ name: 'notes.md', bytes: bytes('# Two') }, context({ count: 1 }));
    expect(again.vaultPath).toBe('_tessel/attachments/chat-1/notes-2.md');
    expect(env.files.text(`${ROOT}/_tessel/attachments/chat-1/notes-2.md`)).toBe('# Two');
    const deck = await attach({ name: 'slides.pptx', bytes: bytes('deck') }, context());
    expect(deck.vaultPath).toBeNull();
    expect(isAvailable(deck)).toBe(true);
    const image = await attach({ name: 'photo', bytes: bytes('img'), type: 'image/webp' }, context());
    expect(image).toMatchObject({ kind: 'image', mediaType: 'image/webp', pages: 1, vaultPath: null });
    expect(image.text).toBeUndefined();
    const pim: Scope = { kind: 'project', unit: '', dir: 'Pim/Projects/Stats', label: 'Stats', pimProject: 'p-stats-0000' };
    const knowledge = await attach({ name: '.hidden: a/b.pdf', bytes: bytes('%PDF') }, context({ scope: pim }));
    expect(knowledge.vaultPath).toBe('Pim/Projects/Stats/Knowledge/hidden a b.pdf');
    const pasted = await attachPastedText('p'.repeat(2500), context());
    expect(pasted).toMatchObject({ name: 'Pasted text', kind: 'text', vaultPath: '_tessel/attachments/chat-1/Pasted text.txt' });
  });

  it('writes nothing in incognito and loses unsaved bytes with the chat', async () => {
    const incognito = await attach({ name: 'notes.md', bytes: bytes('secret') }, context({ incognito: true }));
    setIncognito(true);
    const alsoIncognito = await attach({ name: 'more.txt', bytes: bytes('more') }, context());
    setIncognito(false);
    expect(env.files.tree(ROOT)).toEqual([]);
    expect(incognito.vaultPath).toBeNull();
    expect((await prepareForSending(incognito))?.text).toBe('secret');
    clearAttachments([incognito.id, alsoIncognito.id]);
    expect(await prepareForSending(incognito)).toBeNull();
    expect(chipLine(incognito)).toBe('Not saved, so not sent again');
  });

  it('reads saved copies back after a chat is reopened, and a slide deck cannot be', async () => {
    const pdf = await attach({ name: 'Week 03 lecture.pdf', bytes: bytes('%PDF-text') }, context({ scope: { kind: 'unit', unit: 'COMP1010' } }));
    const deck = await attach({ name: 'wk_4 slides.pptx', bytes: bytes('deck') }, context());
    clearAllAttachments();
    const reopened = fromStoredRef(toStoredRef(pdf));
    expect(reopened.size).toBe(0);
    const read = await reread(reopened);
    expect(read).toMatchObject({ size: 9, text: '%PDF-text', pages: 3 });
    const prepared = await prepareForSending(read);
    expect(prepared).toEqual({ name: 'Week 03 lecture.pdf', kind: 'pdf', mediaType: 'application/pdf', source: { unit: null, week: 3, page: null }, base64: btoa('%PDF-text'), text: '%PDF-text' });
    const lostDeck = fromStoredRef(toStoredRef(deck));
    expect(isAvailable(lostDeck)).toBe(false);
    expect(await prepareForSending(lostDeck)).toBeNull();
    // A stored path that is a link is not followed.
    env.files.symlink(`${ROOT}/_tessel/attachments/chat-1/link.md`, '/etc/passwd');
    expect(await prepareForSending(fromStoredRef({ name: 'link.md', kind: 'text', vaultPath: '_tessel/attachments/chat-1/link.md' }))).toBeNull();
  });
});

describe('attachment source and chip', () => {
  it('reads the unit and week from the record, the saved path or the name', () => {
    const base = { id: 'x', name: 'n', kind: 'pdf' as const, mediaType: 'application/pdf', size: 1 };
    const cases: Array<[Partial<typeof base> & { vaultPath: string | null; unit?: string | null; week?: number | null }, { unit: string | null; week: number | null }]> = [
      [{ vaultPath: 'COMP1010/Week 05/slides.pdf' }, { unit: 'COMP1010', week: 5 }],
      [{ vaultPath: null, name: 'lecture-weeks.007.pdf' }, { unit: null, week: 7 }],
      [{ vaultPath: null, name: 'wk14.pdf' }, { unit: null, week: null }],
      [{ vaultPath: null, name: 'framework 3.pdf' }, { unit: null, week: null }],
      [{ vaultPath: 'comp1010x/a.pdf' }, { unit: null, week: null }],
      [{ vaultPath: 'COMP1010/week2.pdf', unit: 'STAT2020', week: 9 }, { unit: 'STAT2020', week: 9 }],
    ];
    for (const [over, want] of cases) expect(attachmentSource({ ...base, ...over }), JSON.stringify(over)).toEqual({ ...want, page: null });
  });

  it('shows kind, pages, tokens and the cut on the chip', async () => {
    const pdf = await attach({ name: 'a.pdf', bytes: bytes('x'.repeat(400)) }, context());
    expect(chipLine(pdf)).toBe('PDF · 3 pages · about 4.5k tokens');
    const deck = await attach({ name: 'a.pptx', bytes: bytes('x'.repeat(80_000)) }, context());
    expect(chipLine(deck)).toBe('PowerPoint · 3 slides · about 20k tokens');
    const long = await attach({ name: 'a.txt', bytes: bytes('x'.repeat(250_000)) }, context());
    expect(chipLine(long)).toBe('Text · about 50k tokens · first 200k characters only');
    const image = await attach({ name: 'a.png', bytes: bytes('x') }, context());
    expect(chipLine(image)).toBe('Image · about 1.6k tokens');
    expect([999, 1000, 9949, 10_000, 123_456].map(tokenCount)).toEqual(['999', '1.0k', '9.9k', '10k', '123k']);
  });
});
