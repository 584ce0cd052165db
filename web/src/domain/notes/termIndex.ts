// The words of every note, for searches that look at the few notes holding
// a query's terms instead of scanning every text. Kept in memory beside the
// notes index and brought up to date with it: a note whose text is unchanged
// keeps its entry, so a rebuild costs only what changed.
//
// Search terms hold no white space and match anywhere inside a note's
// lower-cased text, so every match lies inside one white-space-free run of
// that text (a "word" here). The index holds, per distinct word of the whole
// folder, the notes it occurs in and how often; a term's matches in a note
// are found by looking for the term in the (far fewer) distinct words, and
// its count of non-overlapping matches is the sum over the matching words of
// their count in the note times the term's non-overlapping matches in the
// word, which is what counting through the whole text gives.
import { noteText, type NoteRecord, type VaultIndex } from './vaultIndex';

/** True for the characters a "\s" expression matches (where queries are split). */
function isSpace(c: number): boolean {
  if (c <= 32) return c === 32 || (c >= 9 && c <= 13);
  if (c < 160) return false;
  return (
    c === 160 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

/** A word kept: a copy of its own, so it does not hold the whole text it was cut from. */
function own(word: string): string {
  return word.length < 13 ? word : (` ${word}`).slice(1);
}

/**
 * A word's count in a note is kept up to this: a term's matches count only
 * up to 10 in a score, and any word counted 10 times or more already gives a
 * term inside it 10 matches.
 */
const MOST_COUNTED = 15;
/** A word-list entry is slot * SLOT + count. */
const SLOT = 16;
/** Entries waiting beside the packed arrays before they are packed in. */
const PACK_AFTER = 20_000;
const NONE = new Int32Array(0);

/** Strings joined by "\n", with where each starts (and, last, the end plus one). */
interface Joined {
  text: string;
  starts: Int32Array;
}

function joinAll(list: string[]): Joined {
  const starts = new Int32Array(list.length + 1);
  let at = 0;
  for (let i = 0; i < list.length; i += 1) {
    starts[i] = at;
    at += list[i].length + 1;
  }
  starts[list.length] = at;
  return { text: list.join('\n'), starts };
}

/** The piece holding position `at`. */
function pieceAt(joined: Joined, at: number): number {
  let lo = 0;
  let hi = joined.starts.length - 2;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (joined.starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Per piece, 1 where it holds the term (which holds no "\n", so no match spans two pieces). */
function holding(joined: Joined, term: string, count: number): Uint8Array {
  const flags = new Uint8Array(count);
  for (let at = joined.text.indexOf(term); at >= 0; ) {
    const piece = pieceAt(joined, at);
    flags[piece] = 1;
    at = joined.text.indexOf(term, joined.starts[piece + 1]);
  }
  return flags;
}

/** One note's entry. */
interface Slot {
  /** Null once retired, so a changed note's old text can go. */
  note: NoteRecord | null;
  /** What the entry was made from: the note's text record (or the record itself). */
  key: object;
  path: string;
  title: string;
  alive: boolean;
}

export interface TermHit {
  note: NoteRecord;
  score: number;
}

export class TermIndex {
  private readonly slots: Slot[] = [];
  private readonly byPath = new Map<string, number>();
  private readonly words: string[] = [];
  /**
   * Per word: its notes, each entry slot * SLOT + its count there. Entries
   * are packed into a fixed array once many have come, and new ones wait in
   * a short list beside it until the next packing.
   */
  private packed: Int32Array[] = [];
  private fresh: number[][] = [];
  private freshEntries = 0;
  /**
   * Words by hash, open addressing (word id + 1; 0 is empty): a note's
   * words are looked up in place, without cutting a string for each.
   */
  private table = new Int32Array(1 << 12);
  private hashes = new Int32Array(1 << 11);
  /** Per word, its count in the note being read (zero between notes). */
  private tally = new Int32Array(1 << 11);
  private dead = 0;
  /** Every word joined by "\n" (which no term holds), with where each starts. */
  private joined: Joined = joinAll([]);
  private joinedWords = 0;
  /** The notes index this one was last brought up to date with, and its notes' slots in its order. */
  private current: VaultIndex | null = null;
  private order = new Int32Array(0);

  /** Brings the entries up to date with `index`, reading only notes whose text changed. */
  update(index: VaultIndex): void {
    if (this.current === index) return;
    const order = new Int32Array(index.notes.size);
    const seen = new Set<number>();
    let n = 0;
    for (const note of index.notes.values()) {
      const key: object = noteText(note) ?? note;
      let slot = this.byPath.get(note.path);
      if (slot !== undefined && this.slots[slot].key === key) {
        this.slots[slot].note = note;
      } else {
        if (slot !== undefined) this.retire(slot);
        slot = this.add(note, key);
        this.byPath.set(note.path, slot);
      }
      seen.add(slot);
      order[n] = slot;
      n += 1;
    }
    for (const [path, slot] of this.byPath) {
      if (seen.has(slot)) continue;
      this.retire(slot);
      this.byPath.delete(path);
    }
    this.order = order;
    this.current = index;
    if (this.dead > 1_000 && this.dead > this.slots.length / 2) this.compact();
    else if (this.freshEntries > PACK_AFTER) this.pack();
  }

  /** Moves the waiting entries into the packed arrays. */
  private pack(): void {
    for (let id = 0; id < this.fresh.length; id += 1) {
      const waiting = this.fresh[id];
      if (waiting.length === 0) continue;
      const held = this.packed[id];
      const merged = new Int32Array(held.length + waiting.length);
      merged.set(held);
      merged.set(waiting, held.length);
      this.packed[id] = merged;
      this.fresh[id] = [];
    }
    this.freshEntries = 0;
  }

  /** True when searching `index` needs no more than `most` notes read first. */
  near(index: VaultIndex, most: number): boolean {
    if (this.current === index) return true;
    let behind = 0;
    for (const note of index.notes.values()) {
      const slot = this.byPath.get(note.path);
      if (slot !== undefined && this.slots[slot].key === (noteText(note) ?? note)) continue;
      behind += 1;
      if (behind > most) return false;
    }
    return true;
  }

  /** Where the last catch-up over an index stopped (its notes before that have entries). */
  private resume: { index: VaultIndex; at: number } | null = null;

  /**
   * Reads notes of `index` without an entry until `until` (a clock reading);
   * true once it is up to date with `index`. Lets a large folder be taken
   * in slices between other work.
   */
  catchUp(index: VaultIndex, until: number, clock: () => number): boolean {
    if (this.current === index) return true;
    let position = 0;
    const from = this.resume?.index === index ? this.resume.at : 0;
    for (const note of index.notes.values()) {
      position += 1;
      if (position <= from) continue;
      const key: object = noteText(note) ?? note;
      const slot = this.byPath.get(note.path);
      if (slot !== undefined && this.slots[slot].key === key) continue;
      if (slot !== undefined) this.retire(slot);
      this.byPath.set(note.path, this.add(note, key));
      if (clock() >= until) {
        this.resume = { index, at: position };
        return false;
      }
    }
    this.resume = null;
    this.update(index);
    return true;
  }

  /** The id of the word text[at, end) with hash h, added when new. */
  private wordOf(text: string, at: number, end: number, h: number): number {
    const mask = this.table.length - 1;
    const len = end - at;
    for (let i = h & mask; ; i = (i + 1) & mask) {
      const held = this.table[i];
      if (held === 0) break;
      const id = held - 1;
      if (this.hashes[id] !== h) continue;
      const word = this.words[id];
      if (word.length !== len) continue;
      let k = 0;
      while (k < len && word.charCodeAt(k) === text.charCodeAt(at + k)) k += 1;
      if (k === len) return id;
    }
    const id = this.words.length;
    this.words.push(own(text.slice(at, end)));
    this.packed.push(NONE);
    this.fresh.push([]);
    if (id >= this.hashes.length) {
      const hashes = new Int32Array(this.hashes.length * 2);
      hashes.set(this.hashes);
      this.hashes = hashes;
      const tally = new Int32Array(this.tally.length * 2);
      tally.set(this.tally);
      this.tally = tally;
    }
    this.hashes[id] = h;
    if ((id + 1) * 2 > this.table.length) this.rehash();
    else this.place(id);
    return id;
  }

  private place(id: number): void {
    const mask = this.table.length - 1;
    let i = this.hashes[id] & mask;
    while (this.table[i] !== 0) i = (i + 1) & mask;
    this.table[i] = id + 1;
  }

  private rehash(): void {
    this.table = new Int32Array(this.table.length * 2);
    for (let id = 0; id < this.words.length; id += 1) this.place(id);
  }

  private add(note: NoteRecord, key: object): number {
    const slot = this.slots.length;
    const text = note.text.toLowerCase();
    const n = text.length;
    const touched: number[] = [];
    let at = 0;
    while (at < n) {
      let c = text.charCodeAt(at);
      if (isSpace(c)) {
        at += 1;
        continue;
      }
      let end = at;
      let h = -2128831035;
      do {
        h = Math.imul(h ^ c, 16777619);
        end += 1;
        c = end < n ? text.charCodeAt(end) : 32;
      } while (!isSpace(c));
      const id = this.wordOf(text, at, end, h);
      if (this.tally[id] === 0) touched.push(id);
      this.tally[id] += 1;
      at = end;
    }
    for (const id of touched) {
      const count = this.tally[id];
      this.fresh[id].push(slot * SLOT + (count < MOST_COUNTED ? count : MOST_COUNTED));
      this.freshEntries += 1;
      this.tally[id] = 0;
    }
    this.slots.push({ note, key, path: note.path.toLowerCase(), title: note.title.toLowerCase(), alive: true });
    this.version += 1;
    return slot;
  }

  private retire(slot: number): void {
    const s = this.slots[slot];
    if (!s.alive) return;
    s.alive = false;
    s.note = null;
    this.dead += 1;
  }

  /** Drops retired entries from the word lists once they are many. */
  private compact(): void {
    const renumber = new Int32Array(this.slots.length).fill(-1);
    const kept: Slot[] = [];
    for (let i = 0; i < this.slots.length; i += 1) {
      if (!this.slots[i].alive) continue;
      renumber[i] = kept.length;
      kept.push(this.slots[i]);
    }
    this.pack();
    this.packed = this.packed.map((list) => {
      const out: number[] = [];
      for (const entry of list) {
        const slot = renumber[Math.floor(entry / SLOT)];
        if (slot >= 0) out.push(slot * SLOT + (entry % SLOT));
      }
      return out.length ? Int32Array.from(out) : NONE;
    });
    this.slots.length = 0;
    this.slots.push(...kept);
    for (const [path, slot] of this.byPath) this.byPath.set(path, renumber[slot]);
    for (let i = 0; i < this.order.length; i += 1) this.order[i] = renumber[this.order[i]];
    this.dead = 0;
    this.version += 1;
  }

  private join(): void {
    if (this.joinedWords === this.words.length) return;
    this.joined = joinAll(this.words);
    this.joinedWords = this.words.length;
  }

  /** Per slot: the term's non-overlapping matches in the note's text, summed over its words (exact up to 10). */
  private countsOf(term: string): Int32Array {
    const counts = new Int32Array(this.slots.length);
    const { text: joined, starts } = this.joined;
    const len = term.length;
    for (let at = joined.indexOf(term); at >= 0; ) {
      const word = pieceAt(this.joined, at);
      const end = starts[word + 1] - 1;
      let inWord = 0;
      for (let hit = at; hit >= 0 && hit + len <= end; hit = joined.indexOf(term, hit + len)) inWord += 1;
      for (const entry of this.packed[word]) counts[Math.floor(entry / SLOT)] += (entry % SLOT) * inWord;
      for (const entry of this.fresh[word]) counts[Math.floor(entry / SLOT)] += (entry % SLOT) * inWord;
      at = joined.indexOf(term, end + 1);
    }
    return counts;
  }
  /** Every slot's lower-cased title (or path) joined by "\n", with where each starts. */
  private names: { version: number; title: Joined; path: Joined } | null = null;
  /** Goes up whenever slots are added or renumbered. */
  private version = 0;

  private joinedNames(): { title: Joined; path: Joined } {
    if (this.names?.version !== this.version) {
      this.names = { version: this.version, title: joinAll(this.slots.map((s) => s.title)), path: joinAll(this.slots.map((s) => s.path)) };
    }
    return this.names;
  }

  /**
   * The notes holding every term (in the title, the path or the text), in
   * the notes index's order, each with its score: 10 for a term in the title,
   * 4 in the path, and its matches in the text up to 10.
   */
  matches(index: VaultIndex, terms: string[]): { slots: number[]; scores: number[] } {
    this.update(index);
    this.join();
    const names = this.joinedNames();
    let candidates: number[] | null = null;
    let scores: number[] = [];
    for (const term of terms) {
      const counts = this.countsOf(term);
      const inTitle = holding(names.title, term, this.slots.length);
      const inPath = holding(names.path, term, this.slots.length);
      const next: number[] = [];
      const nextScores: number[] = [];
      const from = candidates ?? this.order;
      for (let i = 0; i < from.length; i += 1) {
        const slot = from[i];
        const count = counts[slot];
        const title = inTitle[slot];
        const path = inPath[slot];
        if (title === 0 && path === 0 && count === 0) continue;
        next.push(slot);
        nextScores.push((candidates ? scores[i] : 0) + title * 10 + path * 4 + (count < 10 ? count : 10));
      }
      candidates = next;
      scores = nextScores;
      if (candidates.length === 0) break;
    }
    return { slots: candidates ?? [], scores };
  }

  /**
   * The best `limit` notes holding every term, ranked as sorting them all by
   * score, then newest, then index order would: one pass keeping the best.
   */
  top(index: VaultIndex, terms: string[], limit: number): TermHit[] {
    const { slots, scores } = this.matches(index, terms);
    const k = Math.max(0, limit);
    const best: TermHit[] = [];
    if (k === 0) return best;
    for (let i = 0; i < slots.length; i += 1) {
      const score = scores[i];
      const note = this.slots[slots[i]].note!;
      if (best.length === k) {
        const last = best[k - 1];
        if (score < last.score || (score === last.score && note.mtime <= last.note.mtime)) continue;
      }
      // After every kept note ranked at or above it: those came first.
      let lo = 0;
      let hi = best.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        const m = best[mid];
        if (m.score > score || (m.score === score && m.note.mtime >= note.mtime)) lo = mid + 1;
        else hi = mid;
      }
      best.splice(lo, 0, { note, score });
      if (best.length > k) best.pop();
    }
    return best;
  }

  /** Entries, distinct words and word-list entries held, for measuring. */
  size(): { notes: number; words: number; postings: number } {
    let postings = 0;
    for (const list of this.packed) postings += list.length;
    postings += this.freshEntries;
    return { notes: this.slots.length - this.dead, words: this.words.length, postings };
  }
}
