import { describe, expect, it } from 'vitest';
import {
  acceptLayout,
  applyLayoutOp,
  BASE_CARDS,
  cardCatalogue,
  effectiveList,
  emptyLayout,
  glanceSlug,
  mergeList,
  packRows,
  tileCatalogue,
  type Catalogues,
  type LayoutEntry,
  type LayoutOp,
  type LayoutState,
} from './layout';

const e = (id: string, hidden = false): LayoutEntry => ({ id, hidden });
const ids = (list: readonly { id: string }[]) => list.map((x) => x.id);
const catalogues: Catalogues = { cards: cardCatalogue([]), tiles: tileCatalogue([{ feature: 'deadlines', label: 'Due this week', order: 1 }]) };

describe('accepting a stored layout', () => {
  const seventy = Array.from({ length: 70 }, (_, i) => e(`c${i}`));
  it.each<[string, unknown, { cards: string[]; tiles: string[] } | null]>([
    ['a whole layout', { version: 1, cards: [e('due'), e('next-up', true)], tiles: [] }, { cards: ['due', 'next-up'], tiles: [] }],
    ['version 2', { version: 2, cards: [], tiles: [] }, null],
    ['version as text', { version: '1', cards: [], tiles: [] }, null],
    ['cards without tiles', { version: 1, cards: [e('due')] }, null],
    ['a list', [{ version: 1, cards: [], tiles: [] }], null],
    ['null', null, null],
    ['text that does not parse', '{"version":1,', null],
    ['the local copy as text', JSON.stringify({ version: 1, cards: [e('due')], tiles: [e('tile:x:y')] }), { cards: ['due'], tiles: ['tile:x:y'] }],
    [
      'bad entries skipped',
      { version: 1, cards: [3, 'due', { id: '' }, { id: 7 }, e('due'), e('changed'), e('due'), null, []], tiles: [] },
      { cards: ['due', 'changed'], tiles: [] },
    ],
    ['70 entries read as 64', { version: 1, cards: seventy, tiles: [] }, { cards: ids(seventy.slice(0, 64)), tiles: [] }],
  ])('%s', (_name, value, expected) => {
    const layout = acceptLayout(value);
    if (expected === null) expect(layout).toBeNull();
    else expect(layout && { cards: ids(layout.cards), tiles: ids(layout.tiles) }).toEqual(expected);
  });

  it('counts hidden only when it is exactly true', () => {
    const layout = acceptLayout({ version: 1, cards: [{ id: 'a', hidden: 'true' }, { id: 'b', hidden: 1 }, { id: 'c', hidden: true }], tiles: [] });
    expect(layout?.cards.map((x) => x.hidden)).toEqual([false, false, true]);
  });
});

describe('merging with the catalogue', () => {
  it.each<[string, LayoutEntry[], string[], string[]]>([
    ['empty gives the catalogue', [], ['next-up', 'semester', 'due', 'changed'], ['next-up', 'semester', 'due', 'changed']],
    [
      'missing ones follow their earlier neighbour',
      [e('changed'), e('next-up')],
      ['changed', 'next-up', 'semester', 'due'],
      ['changed', 'next-up', 'semester', 'due'],
    ],
    ['missing first one goes to the front', [e('due'), e('semester')], ['next-up', 'due', 'changed', 'semester'], ['next-up', 'due', 'changed', 'semester']],
    [
      'a card no longer offered stays in place, not shown',
      [e('semester'), e('card:gone'), e('next-up')],
      ['semester', 'due', 'changed', 'card:gone', 'next-up'],
      ['semester', 'due', 'changed', 'next-up'],
    ],
    ['later duplicates dropped', [e('due'), e('due', true)], ['next-up', 'semester', 'due', 'changed'], ['next-up', 'semester', 'due', 'changed']],
  ])('%s', (_name, stored, merged, shown) => {
    const list = mergeList(stored, catalogues.cards);
    expect(ids(list)).toEqual(merged);
    expect(ids(effectiveList(list, catalogues.cards))).toEqual(shown);
  });

  it('places a feature card by its order and names tiles by slug', () => {
    expect(ids(cardCatalogue([{ id: 'revise', label: 'Revise', todayCard: { order: 25 } }]))).toEqual(['next-up', 'semester', 'card:revise', 'due', 'changed']);
    expect(
      ids(
        tileCatalogue([
          { feature: 'marks', label: 'Degree WAM', order: 2 },
          { feature: 'deadlines', label: 'Due this week', order: 1 },
          { feature: 'study', label: 'Cards due', order: 1.5 },
        ]),
      ),
    ).toEqual(['tile:deadlines:due-this-week', 'tile:study:cards-due', 'tile:marks:degree-wam']);
    expect(['  Hello, World!! ', '***', 'Ünïts 2'].map(glanceSlug)).toEqual(['hello-world', 'item', 'n-ts-2']);
  });
});

describe('changing the layout', () => {
  const start = (cards: LayoutEntry[] = []): LayoutState => ({ layout: { version: 1, cards, tiles: [] }, message: '', undo: null });
  const run = (state: LayoutState, ...ops: LayoutOp[]) => {
    let s = { ...state, changed: false };
    for (const op of ops) s = applyLayoutOp(s, op, catalogues);
    return s;
  };

  it.each<[string, LayoutEntry[], LayoutOp, string[], string, boolean]>([
    ['move to the front', [], { kind: 'move', section: 'cards', id: 'due', target: 0 }, ['due', 'next-up', 'semester', 'changed'], 'Due in the next 7 days moved to position 1 of 4', true],
    ['target clamped to the end', [], { kind: 'move', section: 'cards', id: 'next-up', target: 99.7 }, ['semester', 'due', 'changed', 'next-up'], 'Next up moved to position 4 of 4', true],
    ['negative target clamped', [], { kind: 'move', section: 'cards', id: 'changed', target: -3 }, ['changed', 'next-up', 'semester', 'due'], 'What changed moved to position 1 of 4', true],
    ['moving in place is no change', [], { kind: 'move', section: 'cards', id: 'semester', target: 1 }, ['next-up', 'semester', 'due', 'changed'], 'This semester moved to position 2 of 4', false],
    [
      'last place goes after hidden and unoffered entries',
      [e('next-up'), e('semester'), e('due'), e('changed', true), e('card:gone')],
      { kind: 'move', section: 'cards', id: 'next-up', target: 3, scope: 'visible' },
      ['semester', 'due', 'changed', 'card:gone', 'next-up'],
      'Next up moved to position 3 of 3',
      true,
    ],
    ['moveBy past the end does nothing', [], { kind: 'moveBy', section: 'cards', id: 'changed', step: 1 }, ['next-up', 'semester', 'due', 'changed'], '', false],
    ['moveBy among visible skips hidden', [e('next-up'), e('semester', true), e('due'), e('changed')], { kind: 'moveBy', section: 'cards', id: 'due', step: -1, scope: 'visible' }, ['due', 'next-up', 'semester', 'changed'], 'Due in the next 7 days moved to position 1 of 3', true],
    ['hide', [], { kind: 'setHidden', section: 'cards', id: 'semester', hidden: true }, ['next-up', 'semester', 'due', 'changed'], 'This semester hidden', true],
  ])('%s', (_name, cards, op, order, message, changed) => {
    const out = run(start(cards), op);
    expect(ids(mergeList(out.layout.cards, catalogues.cards))).toEqual(order);
    expect(out.message).toBe(message);
    expect(out.changed).toBe(changed);
  });

  it('saves every current item after a change, and empty lists after a reset', () => {
    const hidden = run(start(), { kind: 'setHidden', section: 'cards', id: 'semester', hidden: true });
    expect(hidden.layout.cards).toEqual([e('next-up'), e('semester', true), e('due'), e('changed')]);
    expect(ids(hidden.layout.tiles)).toEqual(['tile:deadlines:due-this-week']);
    expect(hidden.undo).toEqual({ section: 'cards', id: 'semester', name: 'This semester' });
    const undone = run(hidden, { kind: 'undoHide' });
    expect(undone.message).toBe('This semester shown again');
    expect(undone.undo).toBeNull();
    expect(undone.layout.cards.some((x) => x.hidden)).toBe(false);
    const reset = run(undone, { kind: 'reset' });
    expect(reset.layout).toEqual(emptyLayout());
    expect([reset.changed, reset.message]).toEqual([true, 'Layout reset to the default']);
    expect(run(reset, { kind: 'reset' }).changed).toBe(false);
  });

  it('keeps the message when the undo record is dismissed', () => {
    const out = run(start(), { kind: 'setHidden', section: 'cards', id: 'due', hidden: true }, { kind: 'dismissUndo' });
    expect([out.message, out.undo]).toEqual(['Due in the next 7 days hidden', null]);
    expect(run(out, { kind: 'undoHide' }).layout).toEqual(out.layout);
  });
});

describe('packing cards into rows', () => {
  const widthsOf = (shown: string[]) => shown.map((id) => BASE_CARDS.find((c) => c.id === id)!.width);
  it.each<[string, number[], number[]]>([
    ['every card', widthsOf(['next-up', 'semester', 'due', 'changed']), [7, 5, 12, 12]],
    ['semester hidden widens next up', widthsOf(['next-up', 'due', 'changed']), [12, 12, 12]],
    ['next up hidden widens semester', widthsOf(['semester', 'due', 'changed']), [12, 12, 12]],
    ['a card that does not fit starts a row', [7, 6, 6], [12, 6, 6]],
    ['three fours', [4, 4, 4, 5], [4, 4, 4, 12]],
    ['nothing', [], []],
  ])('%s', (_name, widths, spans) => {
    expect(packRows(widths)).toEqual(spans);
  });
});
