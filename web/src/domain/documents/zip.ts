// Reading a ZIP archive from a student's file without trusting it: entries are
// listed from the central directory, and every inflate counts the bytes it
// actually produces (never the sizes the archive declares) against a limit
// for the entry and a budget for the whole archive, stopping the moment one
// is passed. A small archive that inflates to gigabytes therefore costs at
// most its limits in memory and time.
import { Inflate } from 'fflate';

export interface ZipEntry {
  name: string;
  method: number;
  /** Bit 0 of the flags: the entry is encrypted. */
  encrypted: boolean;
  compressedSize: number;
  /** What the archive claims; only a hint for skipping early. */
  declaredSize: number;
  localOffset: number;
}

/** The archive's structure is broken (or it is not an archive at all). */
export class ZipDamaged extends Error {}
/** An entry is encrypted. */
export class ZipLocked extends Error {}
/** An entry passed its own limit while inflating. */
export class EntryTooLarge extends Error {}
/** The archive as a whole passed its budget while inflating. */
export class ArchiveTooLarge extends Error {}

/** Bytes still allowed to inflate from one archive. */
export interface InflateBudget {
  left: number;
}

const EOCD = 0x06054b50;
const EOCD64_LOCATOR = 0x07064b50;
const EOCD64 = 0x06064b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
/** Compressed bytes fed to the inflater at a time: its output per step stays near 4 MiB even for a bomb. */
const SLICE = 4096;

function view(bytes: Uint8Array): DataView {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

function findEnd(bytes: Uint8Array, dv: DataView): number {
  // The end record sits in the last 22 bytes plus at most a 64 KiB comment.
  const stop = Math.max(0, bytes.length - 22 - 0xffff);
  for (let i = bytes.length - 22; i >= stop; i -= 1) {
    if (dv.getUint32(i, true) === EOCD) return i;
  }
  throw new ZipDamaged('no end of central directory');
}

function big(dv: DataView, at: number): number {
  const value = dv.getBigUint64(at, true);
  if (value > BigInt(Number.MAX_SAFE_INTEGER)) throw new ZipDamaged('size out of range');
  return Number(value);
}

/** Every entry of the central directory, in its order. */
export function listZip(bytes: Uint8Array): ZipEntry[] {
  if (bytes.length < 22) throw new ZipDamaged('too short');
  const dv = view(bytes);
  const end = findEnd(bytes, dv);
  let count = dv.getUint16(end + 10, true);
  let size = dv.getUint32(end + 12, true);
  let offset = dv.getUint32(end + 16, true);
  if ((count === 0xffff || size === 0xffffffff || offset === 0xffffffff) && end >= 20 && dv.getUint32(end - 20, true) === EOCD64_LOCATOR) {
    const at = big(dv, end - 12);
    if (at + 56 > bytes.length || dv.getUint32(at, true) !== EOCD64) throw new ZipDamaged('bad zip64 end record');
    count = big(dv, at + 32);
    size = big(dv, at + 40);
    offset = big(dv, at + 48);
  }
  if (offset + size > bytes.length) throw new ZipDamaged('central directory out of range');
  const decoder = new TextDecoder('utf-8', { fatal: false });
  const entries: ZipEntry[] = [];
  let at = offset;
  const stop = offset + size;
  while (at < stop && entries.length < count) {
    if (at + 46 > bytes.length || dv.getUint32(at, true) !== CENTRAL) throw new ZipDamaged('bad central record');
    const flags = dv.getUint16(at + 8, true);
    const method = dv.getUint16(at + 10, true);
    let compressedSize = dv.getUint32(at + 20, true);
    let declaredSize = dv.getUint32(at + 24, true);
    const nameLength = dv.getUint16(at + 28, true);
    const extraLength = dv.getUint16(at + 30, true);
    const commentLength = dv.getUint16(at + 32, true);
    let localOffset = dv.getUint32(at + 42, true);
    const nameAt = at + 46;
    if (nameAt + nameLength + extraLength > bytes.length) throw new ZipDamaged('central record out of range');
    const name = decoder.decode(bytes.subarray(nameAt, nameAt + nameLength));
    if (declaredSize === 0xffffffff || compressedSize === 0xffffffff || localOffset === 0xffffffff) {
      // Zip64 sizes live in extra field 1, only for the fields that overflowed, in this order.
      let e = nameAt + nameLength;
      const eEnd = e + extraLength;
      while (e + 4 <= eEnd) {
        const tag = dv.getUint16(e, true);
        const len = dv.getUint16(e + 2, true);
        if (tag === 1) {
          let p = e + 4;
          if (declaredSize === 0xffffffff && p + 8 <= e + 4 + len) {
            declaredSize = big(dv, p);
            p += 8;
          }
          if (compressedSize === 0xffffffff && p + 8 <= e + 4 + len) {
            compressedSize = big(dv, p);
            p += 8;
          }
          if (localOffset === 0xffffffff && p + 8 <= e + 4 + len) localOffset = big(dv, p);
          break;
        }
        e += 4 + len;
      }
    }
    entries.push({ name, method, encrypted: (flags & 1) === 1, compressedSize, declaredSize, localOffset });
    at = nameAt + nameLength + extraLength + commentLength;
  }
  return entries;
}

function dataOf(bytes: Uint8Array, entry: ZipEntry): Uint8Array {
  const dv = view(bytes);
  const at = entry.localOffset;
  if (at + 30 > bytes.length || dv.getUint32(at, true) !== LOCAL) throw new ZipDamaged(`bad local header for ${entry.name}`);
  const start = at + 30 + dv.getUint16(at + 26, true) + dv.getUint16(at + 28, true);
  const end = start + entry.compressedSize;
  if (end > bytes.length) throw new ZipDamaged(`${entry.name} runs past the end`);
  return bytes.subarray(start, end);
}

/**
 * Inflates one entry, giving up with `EntryTooLarge` past `limit` bytes and
 * with `ArchiveTooLarge` once the archive's budget is spent. What it inflated
 * before giving up still counts against the budget. With `keep` false the
 * output is counted and dropped.
 */
export function inflateEntry(bytes: Uint8Array, entry: ZipEntry, limit: number, budget: InflateBudget, keep = true): Uint8Array {
  if (entry.encrypted) throw new ZipLocked(entry.name);
  if (entry.method !== 0 && entry.method !== 8) throw new ZipDamaged(`${entry.name} uses compression method ${entry.method}`);
  const data = dataOf(bytes, entry);
  if (entry.method === 0) {
    take(data.length, data.length, limit, budget);
    return keep ? data.slice() : EMPTY;
  }
  const chunks: Uint8Array[] = [];
  let total = 0;
  const inflater = new Inflate((chunk) => {
    total += chunk.length;
    take(chunk.length, total, limit, budget);
    if (keep && chunk.length) chunks.push(chunk);
  });
  try {
    if (data.length === 0) throw new ZipDamaged(`${entry.name} is empty`);
    for (let p = 0; p < data.length; p += SLICE) inflater.push(data.subarray(p, p + SLICE), p + SLICE >= data.length);
  } catch (error) {
    if (error instanceof EntryTooLarge || error instanceof ArchiveTooLarge || error instanceof ZipDamaged) throw error;
    throw new ZipDamaged(`${entry.name} does not inflate`);
  }
  if (!keep) return EMPTY;
  if (chunks.length === 1) return chunks[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

const EMPTY = new Uint8Array(0);

function take(step: number, total: number, limit: number, budget: InflateBudget): void {
  budget.left -= step;
  if (total > limit) throw new EntryTooLarge();
  if (budget.left < 0) throw new ArchiveTooLarge();
}

/**
 * Inflates every entry once and throws the output away, so a reader library
 * that inflates whole entries may be given the archive afterwards: it meets no
 * more bytes than this walk counted. Fails with `ArchiveTooLarge` past `limit`.
 */
export function checkUnpackedSize(bytes: Uint8Array, limit: number): void {
  const budget: InflateBudget = { left: limit };
  for (const entry of listZip(bytes)) {
    try {
      inflateEntry(bytes, entry, limit, budget, false);
    } catch (error) {
      throw error instanceof EntryTooLarge ? new ArchiveTooLarge() : error;
    }
  }
}
