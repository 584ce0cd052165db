// The words of every note, for searches that look at the few notes holding
// a query's terms instead of scanning every text. Kept in memory beside the
// notes index and brought up to date with it: a note whose text is unchanged
// keeps its entry, so a rebuild costs only what changed.
//
// Search terms hold no white space and match anywhere inside a note's
// lower-cased text, so every match lies inside one white-space-free run of
// that text (a "word" here). The index holds each note's distinct words with
// how often each occurs; a term's matches in a note are then found by looking
// for the term in the (far fewer) distinct words of the whole folder, and its
// count of non-overlapping matches is the sum over the matching words of
// their count in the note times the term's non-overlapping matches in the
// word, which is what counting through the whole text gives.
import { noteText, type NoteRecord, type VaultIndex } from './vaultIndex';

/** A word kept as a key: a copy of its own, so it does not hold the whole text it was cut from. */
function own(word: string): string {
  return word.length < 13 ? word : (` ${word}`).slice(1);
}

/** One note's entry. */
interface Slot {
  /** Null once retired, so a changed note's old text can go. */
  note: NoteRecord | null;
  /** What the entry was made from: the note's text record (or the record itself). */
  key: object;
  path: string;
  title: string;
  words: Int32Array;
  counts: Int32Array;
  alive: boolean;
}

export interface TermHit {
  note: NoteRecord;
  score: number;
}

export class TermIndex {
  private readonly slots: Slot[] = [];
  private readonly byPath = new Map<string, number>();
  private readonly vocabulary = new Map<string, number>();
  private readonly words: string[] = [];
  /** Per word: the slots holding it and how often, side by side. */
  private postSlots: number[][] = [];
  private postCounts: number[][] = [];
  private dead = 0;
  /** Every word joined by "\n" (which no term holds), with where each starts. */
  private joined = '';
  private starts = new Int32Array(0);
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
  }

  private add(note: NoteRecord, key: object): number {
    const slot = this.slots.length;
    // The same white space the query is split at, so no term spans two words.
    const found = new Map<string, number>();
    for (const word of note.text.toLowerCase().split(/\s+/)) {
      if (word !== '') found.set(word, (found.get(word) ?? 0) + 1);
    }
    const words = new Int32Array(found.size);
    const counts = new Int32Array(found.size);
    let k = 0;
    for (const [word, count] of found) {
      let id = this.vocabulary.get(word);
      if (id === undefined) {
        id = this.words.length;
        const kept = own(word);
        this.vocabulary.set(kept, id);
        this.words.push(kept);
        this.postSlots.push([]);
        this.postCounts.push([]);
      }
      words[k] = id;
      counts[k] = count;
      this.postSlots[id].push(slot);
      this.postCounts[id].push(count);
      k += 1;
    }
    this.slots.push({ note, key, path: note.path.toLowerCase(), title: note.title.toLowerCase(), words, counts, alive: true });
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
    this.postSlots = this.words.map(() => []);
    this.postCounts = this.words.map(() => []);
    for (let slot = 0; slot < kept.length; slot += 1) {
      const { words, counts } = kept[slot];
      for (let k = 0; k < words.length; k += 1) {
        this.postSlots[words[k]].push(slot);
        this.postCounts[words[k]].push(counts[k]);
      }
    }
    this.slots.length = 0;
    this.slots.push(...kept);
    for (const [path, slot] of this.byPath) this.byPath.set(path, renumber[slot]);
    for (let i = 0; i < this.order.length; i += 1) this.order[i] = renumber[this.order[i]];
    this.dead = 0;
  }

  private join(): void {
    if (this.joinedWords === this.words.length) return;
    this.joined = this.words.join('\n');
    const starts = new Int32Array(this.words.length + 1);
    let at = 0;
    for (let i = 0; i < this.words.length; i += 1) {
      starts[i] = at;
      at += this.words[i].length + 1;
    }
    starts[this.words.length] = at;
    this.starts = starts;
    this.joinedWords = this.words.length;
  }

  /** The word holding position `at` of the joined words. */
  private wordAt(at: number): number {
    let lo = 0;
    let hi = this.joinedWords - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** Per slot: the term's non-overlapping matches in the note's text, summed over its words. */
  private countsOf(term: string): Int32Array {
    const counts = new Int32Array(this.slots.length);
    const joined = this.joined;
    const len = term.length;
    for (let at = joined.indexOf(term); at >= 0; ) {
      const word = this.wordAt(at);
      const end = this.starts[word + 1] - 1;
      let inWord = 0;
      for (let hit = at; hit >= 0 && hit + len <= end; hit = joined.indexOf(term, hit + len)) inWord += 1;
      const slots = this.postSlots[word];
      const times = this.postCounts[word];
      for (let k = 0; k < slots.length; k += 1) counts[slots[k]] += times[k] * inWord;
      at = joined.indexOf(term, end + 1);
    }
    return counts;
  }

  /**
   * The notes holding every term (in the title, the path or the text), in
   * the notes index's order, each with its score: 10 for a term in the title,
   * 4 in the path, and its matches in the text up to 10.
   */
  matches(index: VaultIndex, terms: string[]): TermHit[] {
    this.update(index);
    this.join();
    let candidates: number[] | null = null;
    let scores: number[] = [];
    for (const term of terms) {
      const counts = this.countsOf(term);
      const next: number[] = [];
      const nextScores: number[] = [];
      const consider = (slot: number, before: number): void => {
        const s = this.slots[slot];
        const inTitle = s.title.includes(term);
        const inPath = s.path.includes(term);
        const count = counts[slot];
        if (!inTitle && !inPath && count === 0) return;
        next.push(slot);
        nextScores.push(before + (inTitle ? 10 : 0) + (inPath ? 4 : 0) + (count < 10 ? count : 10));
      };
      if (candidates === null) for (const slot of this.order) consider(slot, 0);
      else for (let i = 0; i < candidates.length; i += 1) consider(candidates[i], scores[i]);
      candidates = next;
      scores = nextScores;
      if (candidates.length === 0) break;
    }
    return (candidates ?? []).map((slot, i) => ({ note: this.slots[slot].note!, score: scores[i] }));
  }

  /** Entries, distinct words and word-list entries held, for measuring. */
  size(): { notes: number; words: number; postings: number } {
    let postings = 0;
    for (const list of this.postSlots) postings += list.length;
    return { notes: this.slots.length - this.dead, words: this.words.length, postings };
  }
}
