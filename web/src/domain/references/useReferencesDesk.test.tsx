import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import '@/platform/shell/core';
import { installTestEnv, ROOT, type TestEnv } from '@/domain/notes/testing';
import type { DeskMirror, SaidLine } from '@/domain/companion/bridge';
import { STORAGE_KEY } from './records';
import { resetPageDeskForTests, useReferencesDesk } from './useReferencesDesk';

const settings = vi.hoisted(() => ({ pimCitation: 'aglc' as string, fail: false }));
vi.mock('@/platform/settings/settingsAccess', () => ({
  readSettings: async () => {
    if (settings.fail) throw new Error('no settings');
    return { pimCitation: settings.pimCitation };
  },
}));

type Answer = { ok: unknown } | { err: string };
let emitted: Array<{ event: string; payload: unknown }> = [];
let commands: Array<{ name: string; args: Record<string, unknown> | undefined }> = [];
let copyAnswer: Answer = { ok: null };
let room = true;
/** While set, the disk-room answer waits for it. */
let roomHeld: Promise<void> | null = null;
let notes: TestEnv;

function desktop(): void {
  window.webkit = {
    messageHandlers: {
      tessel: {
        postMessage: vi.fn(async (raw: string) => {
          const m = JSON.parse(raw) as { name: string; args?: string };
          const args = m.args === undefined ? undefined : (JSON.parse(m.args) as Record<string, unknown>);
          if (m.name === 'plugin:event|emit') {
            const e = args as { event: string; payload: unknown };
            emitted.push(e);
            // The shell sends every emitted event back to this window too.
            queueMicrotask(() => window.__tessel!.receive({ kind: 'event', event: e.event, payload: e.payload }));
            return JSON.stringify({ ok: null });
          }
          commands.push({ name: m.name, args });
          if (m.name === 'storage_room') {
            if (roomHeld) await roomHeld;
            return JSON.stringify({ ok: room });
          }
          return JSON.stringify(m.name === 'refs_copy' ? copyAnswer : { ok: null });
        }),
      },
    },
  };
}

function deliver(event: string, payload: unknown): void {
  window.__tessel!.receive({ kind: 'event', event, payload });
}

const mirrors = () => emitted.filter((e) => e.event === 'pim://desk').map((e) => e.payload as DeskMirror);
const lastMirror = () => mirrors().at(-1);
const saidLines = () => emitted.filter((e) => e.event === 'pim://said').map((e) => e.payload as SaidLine);

function Host({ units, nextUnit = null }: { units: string[]; nextUnit?: string | null }) {
  useReferencesDesk({ units, nextUnit, nextTitle: nextUnit ? 'Lecture' : null });
  return null;
}

beforeEach(() => {
  emitted = [];
  commands = [];
  copyAnswer = { ok: null };
  room = true;
  roomHeld = null;
  resetPageDeskForTests();
  settings.fail = false;
  settings.pimCitation = 'aglc';
  localStorage.clear();
  window.location.hash = '';
  notes = installTestEnv();
  desktop();
});
afterEach(() => {
  delete window.webkit;
});

describe('the desk in the workspace', () => {
  it('loads the stored list, reads the style once and mirrors the desk', async () => {
    localStorage.setItem(STORAGE_KEY, JSON.stringify([{ id: 'r:1', url: 'https://example.org/a', unit: 'ECON1101' }, { id: 'r:2' }]));
    window.location.hash = '#/units/econ1101/weeks';
    render(<Host units={['ECON1101', 'LAWS1001']} />);
    await act(() => vi.waitFor(() => expect(lastMirror()?.style).toBe('aglc')));
    expect(lastMirror()).toMatchObject({ unit: 'ECON1101', session: null, source: 'page', units: ['ECON1101', 'LAWS1001'], busy: false });
    expect(lastMirror()?.refs).toHaveLength(1);

    const before = mirrors().length;
    await act(async () => deliver('pim://ask-next-up', null));
    expect(mirrors().length).toBe(before + 1);
  });

  it('files a pasted link under the page open, then under a chosen unit', async () => {
    window.location.hash = '#/units/ECON1101';
    render(<Host units={['ECON1101']} nextUnit="MATH1131" />);
    await act(async () => deliver('pim://intent', { kind: 'ref-add', page: { url: 'https://example.org/a', title: 'Loss aversion', site: '', author: '', published: '', untitled: false } }));
    await vi.waitFor(() => expect(saidLines()).toEqual([{ text: 'Kept: Loss aversion' }]));
    await act(async () => deliver('pim://intent', { kind: 'context', unit: 'LAWS1001' }));
    await act(async () => deliver('pim://intent', { kind: 'ref-add', page: { url: 'https://example.org/b', title: '' } }));
    await act(async () => deliver('pim://intent', { kind: 'ref-add', page: { title: 'no link' } }));
    await vi.waitFor(() => expect(lastMirror()?.refs).toHaveLength(2));
    expect(lastMirror()).toMatchObject({ unit: 'LAWS1001', source: 'chosen' });
    expect((lastMirror()?.refs as Array<{ unit: string }>).map((r) => r.unit)).toEqual(['ECON1101', 'LAWS1001']);
    expect(saidLines().at(-1)).toEqual({ text: 'Kept. That page gave no title, so the sheet will mark it.' });

    // A unit that is no unit code and none of the store's is no folder to write into.
    for (const unit of ['../..', 'ECON1101/..', 'x', 7]) {
      await act(async () => deliver('pim://intent', { kind: 'context', unit }));
    }
    expect(lastMirror()).toMatchObject({ unit: 'LAWS1001', source: 'chosen' });
    await act(async () => deliver('pim://intent', { kind: 'context', unit: 'econ1101' }));
    expect(lastMirror()).toMatchObject({ unit: 'ECON1101', source: 'chosen' });
    await act(async () => deliver('pim://intent', { kind: 'context', unit: null }));
    expect(lastMirror()).toMatchObject({ unit: null, source: 'chosen' });
  });

  it('writes the sheet of the unit open into the notes folder and copies it', async () => {
    window.location.hash = '#/units/ECON1101';
    render(<Host units={['ECON1101']} />);
    await act(() => vi.waitFor(() => expect(lastMirror()?.style).toBe('aglc')));
    await act(async () => deliver('pim://intent', { kind: 'ref-add', page: { url: 'https://example.org/a', title: 'Loss aversion', author: 'Kim Lee', published: '2024-03' } }));
    await act(async () => deliver('pim://intent', { kind: 'ref-sheet' }));
    await act(() => vi.waitFor(() => expect(saidLines().at(-1)).toEqual({ text: 'AGLC 4 sheet written to ECON1101/References.md and copied.' })));
    const written = await notes.files.readText(`${ROOT}/ECON1101/References.md`);
    expect(written).toContain("- Kim Lee, 'Loss aversion' (Web Page, March 2024) <https://example.org/a>.\n");
    expect(commands.filter((c) => c.name === 'refs_copy')).toEqual([{ name: 'refs_copy', args: { text: written } }]);
    expect(mirrors().some((m) => m.busy)).toBe(true);
    expect(lastMirror()?.busy).toBe(false);
  });

  it('keeps APA when the settings cannot be read, and reports a failed copy', async () => {
    settings.fail = true;
    copyAnswer = { err: 'Tessel could not write to the clipboard' };
    render(<Host units={[]} />);
    await act(async () => deliver('pim://intent', { kind: 'ref-add', page: { url: 'https://example.org/a', title: 'A' } }));
    await act(async () => deliver('pim://intent', { kind: 'ref-sheet' }));
    await act(() => vi.waitFor(() => expect(saidLines().at(-1)).toEqual({ text: 'APA 7 sheet written to References.md.' })));
    expect(lastMirror()?.style).toBe('apa');
  });

  it('moves, notes and deletes from intents, ignoring malformed ones', async () => {
    render(<Host units={[]} />);
    for (const url of ['https://example.org/1', 'https://example.org/2']) {
      await act(async () => deliver('pim://intent', { kind: 'ref-add', page: { url, title: url.slice(-1) } }));
    }
    await vi.waitFor(() => expect(lastMirror()?.refs).toHaveLength(2));
    const [one, two] = lastMirror()!.refs as Array<{ id: string }>;
    await act(async () => deliver('pim://intent', { kind: 'ref-move', id: two.id, by: -1 }));
    await act(async () => deliver('pim://intent', { kind: 'ref-move', id: one.id, by: 5 }));
    await act(async () => deliver('pim://intent', { kind: 'ref-note', id: one.id, note: 'n'.repeat(250) }));
    await act(async () => deliver('pim://intent', { kind: 'ref-note', id: one.id, note: 7 }));
    await act(async () => deliver('pim://intent', null));
    await vi.waitFor(() => expect((lastMirror()?.refs as Array<{ title: string }>).map((r) => r.title)).toEqual(['2', '1']));
    expect((lastMirror()?.refs as Array<{ note: string }>)[1].note).toHaveLength(200);
    await act(async () => deliver('pim://intent', { kind: 'ref-delete', id: two.id }));
    await vi.waitFor(() => expect(lastMirror()?.refs).toHaveLength(1));
    expect(saidLines().at(-1)).toEqual({ text: 'Deleted.' });
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '[]')).toHaveLength(1);
  });

  it('starts empty and sends nothing outside the desktop app', async () => {
    delete window.webkit;
    localStorage.setItem(STORAGE_KEY, JSON.stringify([{ id: 'r:1', url: 'https://example.org/a' }]));
    let desk: ReturnType<typeof useReferencesDesk>['desk'] | null = null;
    function Probe() {
      desk = useReferencesDesk({ units: [], nextUnit: null, nextTitle: null }).desk;
      return null;
    }
    render(<Probe />);
    expect(desk!.state.refs).toEqual([]);
    expect(emitted).toEqual([]);
  });
});

/** Holds the disk-room answers until the returned function is called. */
function holdRoom(): () => void {
  let release: () => void = () => {};
  roomHeld = new Promise<void>((resolve) => {
    release = () => {
      roomHeld = null;
      resolve();
    };
  });
  return release;
}

const stored = () => JSON.parse(localStorage.getItem(STORAGE_KEY) ?? '[]') as Array<{ url: string; unit: string | null }>;
const add = (url: string) => deliver('pim://intent', { kind: 'ref-add', page: { url, title: url.slice(-1) } });

describe('a pasted link that reaches the desk is kept or said not to be', () => {
  // Each moves the student somewhere and pastes at once, before the host has
  // drawn again.
  const moves: Array<[string, () => void]> = [
    ['opens another unit', () => (window.location.hash = '#/units/LAWS1001')],
    ['chooses another unit in the panel', () => deliver('pim://intent', { kind: 'context', unit: 'LAWS1001' })],
  ];
  it.each(moves)('files under the unit the student %s just before', async (_what, move) => {
    window.location.hash = '#/units/ECON1101';
    render(<Host units={['ECON1101', 'LAWS1001']} />);
    await act(async () => {
      move();
      add('https://example.org/a');
    });
    await vi.waitFor(() => expect(saidLines()).toEqual([{ text: 'Kept: a' }]));
    expect(stored().map((r) => r.unit)).toEqual(['LAWS1001']);
  });

  it('keeps a link on the list of a host mounted again while the disk was asked', async () => {
    const release = holdRoom();
    const first = render(<Host units={[]} />);
    await act(async () => add('https://example.org/a'));
    await vi.waitFor(() => expect(commands.some((c) => c.name === 'storage_room')).toBe(true));
    first.unmount();
    render(<Host units={[]} />);
    await act(async () => release());
    await vi.waitFor(() => expect(saidLines()).toEqual([{ text: 'Kept: a' }]));
    await act(async () => add('https://example.org/b'));
    await vi.waitFor(() => expect(saidLines()).toHaveLength(2));
    expect(stored().map((r) => r.url)).toEqual(['https://example.org/a', 'https://example.org/b']);
    expect((lastMirror()?.refs as Array<{ url: string }>).map((r) => r.url)).toEqual(['https://example.org/a', 'https://example.org/b']);
  });

  it('says a link was not kept when the page goes while the disk is asked', async () => {
    holdRoom();
    render(<Host units={[]} />);
    await act(async () => add('https://example.org/a'));
    await vi.waitFor(() => expect(commands.some((c) => c.name === 'storage_room')).toBe(true));
    await act(async () => {
      window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
    });
    await vi.waitFor(() => expect(saidLines()).toEqual([{ text: "Tessel couldn't save that.", bad: true }]));
    expect(stored()).toEqual([]);
  });
});
