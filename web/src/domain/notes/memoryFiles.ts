// An in-memory folder tree behind the NoteFiles interface, for tests: files
// carry text, a modification time and optional faults; folders can be made
// unreadable; reads can be held to observe how many run at once.
import type { ChangeFeed, NoteDirEntry, NoteFiles, NoteStat, WatchOptions, WriteOptions } from './files';

interface MemFile {
  kind: 'file';
  data: string | Uint8Array;
  mtime: number;
}
interface MemDir {
  kind: 'dir';
}
/** Something that is neither a file nor a folder (a FIFO, a device), reached through a link. */
interface MemOther {
  kind: 'other';
}
/** A symbolic link: listed as a link, followed by stat and reads, as on a real disk. */
interface MemLink {
  kind: 'link';
  target: string;
}
type Node = MemFile | MemDir | MemOther | MemLink;

function parentOf(path: string): string {
  const i = path.lastIndexOf('/');
  return i <= 0 ? '/' : path.slice(0, i);
}

function clean(path: string): string {
  const out = path.replace(/\/+/g, '/');
  return out.length > 1 ? out.replace(/\/$/, '') : out;
}

export class MemoryFiles implements NoteFiles {
  readonly nodes = new Map<string, Node>([['/', { kind: 'dir' }]]);
  /** Folders whose listing fails. */
  readonly unreadable = new Set<string>();
  /** Files whose reads fail. */
  readonly failingReads = new Set<string>();
  /**
   * The folders the file access may reach, as the shell's scope: a path
   * whose links lead outside all of them is refused. Null: everything.
   */
  scope: string[] | null = null;
  /** Files whose reads never settle, as a read stuck in the file system would. */
  readonly hangingReads = new Set<string>();
  clock = 1_700_000_000_000;
  reads = 0;
  readsInFlight = 0;
  maxReadsInFlight = 0;
  /** Every read waits this many milliseconds (0: next microtask). */
  readDelayMs = 0;
  stats = 0;
  /** Offer change feeds, as the shell's file access does. */
  feeds = true;
  /** The feeds running: their folder and what changed below it since the last take. */
  readonly running: Array<{ folder: string; paths: Set<string>; complete: boolean; ended: boolean; onChange?: () => void; told?: boolean }> = [];
  /** Listings give each entry's size and time, as the shell's do. */
  listedInfo = true;
  /** A feed hands over the tree's listings as it starts, as the shell's does. */
  feedListings = true;

  /** Tells the running feeds that the path changed (every change through this class does). */
  changed(path: string): void {
    path = clean(path);
    for (const feed of this.running) {
      if (!path.startsWith(`${feed.folder}/`)) continue;
      feed.paths.add(path.slice(feed.folder.length + 1));
      this.tell(feed);
    }
  }

  /** Ends every running feed (its folder moved away, say): each says so once. */
  endFeeds(): void {
    for (const feed of this.running) this.end(feed);
  }

  /** Takes fail from now on, as they do once the shell's journal is gone. */
  failingTakes = false;

  private end(feed: { ended: boolean; onChange?: () => void; told?: boolean }): void {
    feed.ended = true;
    this.tell(feed);
  }

  /** Ends the feeds of the folder and of every folder below it: they no longer follow anything. */
  private endFeedsAt(path: string): void {
    for (const feed of this.running) if (feed.folder === path || feed.folder.startsWith(`${path}/`)) this.end(feed);
  }

  /** Deletes a folder with everything below it, as another program would. */
  removeFolder(path: string): void {
    path = clean(path);
    for (const p of [...this.nodes.keys()]) if (p === path || p.startsWith(`${path}/`)) this.nodes.delete(p);
    this.changed(path);
    this.endFeedsAt(path);
  }

  /** As the shell's journal does: one word that something changed, then none until a take. */
  private tell(feed: { onChange?: () => void; told?: boolean }): void {
    if (!feed.onChange || feed.told) return;
    feed.told = true;
    feed.onChange();
  }

  /** Adds a file (and its folders); the text's UTF-8 size is its size. */
  put(path: string, data: string | Uint8Array, mtime = this.clock): this {
    path = clean(path);
    this.ensureDirs(parentOf(path));
    this.nodes.set(path, { kind: 'file', data, mtime });
    this.changed(path);
    return this;
  }

  /** A link to a FIFO: listed as a link, not a file or folder; a read of it never ends. */
  fifoLink(path: string): this {
    path = clean(path);
    this.ensureDirs(parentOf(path));
    this.nodes.set(path, { kind: 'other' });
    this.changed(path);
    return this;
  }

  /** A symbolic link at `path` to `target` (which may lie anywhere, outside the notes folder too). */
  symlink(path: string, target: string): this {
    path = clean(path);
    this.ensureDirs(parentOf(path));
    this.nodes.set(path, { kind: 'link', target: clean(target) });
    return this;
  }

  dir(path: string): this {
    this.ensureDirs(clean(path));
    return this;
  }

  text(path: string): string | undefined {
    const node = this.nodes.get(clean(path));
    if (!node || node.kind !== 'file') return undefined;
    return typeof node.data === 'string' ? node.data : new TextDecoder().decode(node.data);
  }

  /** Every path below the folder, sorted, relative to it (folders end with "/"). */
  tree(root: string): string[] {
    const prefix = clean(root) + '/';
    return [...this.nodes.entries()]
      .filter(([p]) => p.startsWith(prefix))
      .map(([p, n]) => p.slice(prefix.length) + (n.kind === 'dir' ? '/' : ''))
      .sort();
  }

  private ensureDirs(path: string): void {
    const parts = path.split('/').filter(Boolean);
    let cur = '';
    for (const part of parts) {
      cur += '/' + part;
      const node = this.nodes.get(cur);
      if (node && node.kind !== 'dir') throw new Error(`Not a directory: ${cur}`);
      if (!node) {
        this.nodes.set(cur, { kind: 'dir' });
        this.changed(cur);
      }
    }
  }

  private need(path: string): Exclude<Node, MemLink> {
    let at = clean(path);
    let node = this.nodes.get(at);
    for (let hops = 0; node?.kind === 'link' && hops < 8; hops += 1) node = this.nodes.get((at = node.target));
    if (!node || node.kind === 'link') throw new Error(`No such file or directory: ${path}`);
    if (this.scope && !this.scope.some((folder) => at === folder || at.startsWith(`${folder}/`))) throw new Error(`${path} is outside the folders Tessel may read.`);
    return node;
  }

  async exists(path: string): Promise<boolean> {
    return this.nodes.has(clean(path));
  }

  async stat(path: string): Promise<NoteStat> {
    this.stats += 1;
    return this.info(path);
  }

  private info(path: string): NoteStat {
    const node = this.need(path);
    if (node.kind === 'dir') return { isFile: false, isDirectory: true, size: 0, mtime: null };
    if (node.kind === 'other') return { isFile: false, isDirectory: false, size: 0, mtime: null };
    const size = typeof node.data === 'string' ? new TextEncoder().encode(node.data).length : node.data.length;
    return { isFile: true, isDirectory: false, size, mtime: node.mtime };
  }

  async readDir(path: string): Promise<NoteDirEntry[]> {
    return this.list(path);
  }

  private list(path: string): NoteDirEntry[] {
    path = clean(path);
    const node = this.need(path);
    if (node.kind !== 'dir') throw new Error(`Not a directory: ${path}`);
    if (this.unreadable.has(path)) throw new Error(`Permission denied: ${path}`);
    const prefix = path === '/' ? '/' : path + '/';
    const out: NoteDirEntry[] = [];
    for (const [p, n] of this.nodes) {
      if (p === path || !p.startsWith(prefix) || p.slice(prefix.length).includes('/')) continue;
      const entry: NoteDirEntry = {
        name: p.slice(prefix.length),
        isFile: n.kind === 'file',
        isDirectory: n.kind === 'dir',
        isSymlink: n.kind === 'other' || n.kind === 'link',
      };
      if (this.listedInfo) {
        // Links are looked up on their own by the index, as the native listing leaves them.
        const { size, mtime } = n.kind === 'other' || n.kind === 'link' ? { size: 0, mtime: null } : this.info(p);
        Object.assign(entry, { size, mtime });
      }
      out.push(entry);
    }
    return out;
  }

  async readText(path: string): Promise<string> {
    this.reads += 1;
    this.readsInFlight += 1;
    this.maxReadsInFlight = Math.max(this.maxReadsInFlight, this.readsInFlight);
    try {
      await new Promise((resolve) => setTimeout(resolve, this.readDelayMs));
      if (this.failingReads.has(clean(path))) throw new Error(`Permission denied: ${path}`);
      const node = this.need(path);
      if (node.kind === 'other' || this.hangingReads.has(clean(path))) await new Promise<never>(() => {});
      if (node.kind !== 'file') throw new Error(`Is a directory: ${path}`);
      return typeof node.data === 'string' ? node.data : new TextDecoder().decode(node.data);
    } finally {
      this.readsInFlight -= 1;
    }
  }

  async readBytes(path: string): Promise<Uint8Array> {
    this.reads += 1;
    await new Promise((resolve) => setTimeout(resolve, this.readDelayMs));
    if (this.failingReads.has(clean(path))) throw new Error(`Permission denied: ${path}`);
    const node = this.need(path);
    if (node.kind !== 'file') throw new Error(`Is a directory: ${path}`);
    const data = typeof node.data === 'string' ? new TextEncoder().encode(node.data) : node.data;
    return new Uint8Array(data);
  }

  async writeText(path: string, text: string, options: WriteOptions = {}): Promise<void> {
    path = clean(path);
    const node = this.nodes.get(path);
    if (node?.kind === 'dir') throw new Error(`Is a directory: ${path}`);
    if (node && options.createNew) throw new Error(`File exists: ${path}`);
    const parent = this.nodes.get(parentOf(path));
    if (!parent || parent.kind !== 'dir') throw new Error(`No such file or directory: ${path}`);
    const before = node && options.append ? this.text(path) ?? '' : '';
    this.clock += 1000;
    this.nodes.set(path, { kind: 'file', data: before + text, mtime: this.clock });
    this.changed(path);
  }

  async writeBytes(path: string, data: Uint8Array, options: { createNew?: boolean } = {}): Promise<void> {
    path = clean(path);
    const node = this.nodes.get(path);
    if (node?.kind === 'dir') throw new Error(`Is a directory: ${path}`);
    if (node && options.createNew) throw new Error(`File exists: ${path}`);
    if (!this.nodes.has(parentOf(path))) throw new Error(`No such file or directory: ${path}`);
    this.clock += 1000;
    this.nodes.set(path, { kind: 'file', data: new Uint8Array(data), mtime: this.clock });
    this.changed(path);
  }

  async mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
    path = clean(path);
    if (this.nodes.has(path)) {
      if (options.recursive && this.nodes.get(path)?.kind === 'dir') return;
      throw new Error(`File exists: ${path}`);
    }
    if (!options.recursive && !this.nodes.has(parentOf(path))) throw new Error(`No such file or directory: ${path}`);
    this.ensureDirs(path);
  }

  async remove(path: string): Promise<void> {
    path = clean(path);
    this.need(path);
    this.nodes.delete(path);
    this.changed(path);
  }

  /** Moves a file or a folder with everything below it. */
  move(from: string, to: string): void {
    from = clean(from);
    to = clean(to);
    for (const [p, n] of [...this.nodes]) {
      if (p !== from && !p.startsWith(`${from}/`)) continue;
      this.nodes.delete(p);
      this.nodes.set(to + p.slice(from.length), n);
    }
    this.changed(from);
    this.changed(to);
    this.endFeedsAt(from);
  }

  /**
   * The listings a feed hands over: every folder below `folder` that can be
   * read, except below links, hidden folders and the unlisted names.
   */
  private treeListings(folder: string, unlisted: string[]): Map<string, NoteDirEntry[]> {
    const out = new Map<string, NoteDirEntry[]>();
    const visit = (rel: string): void => {
      let entries: NoteDirEntry[];
      try {
        entries = this.list(rel ? `${folder}/${rel}` : folder);
      } catch {
        return;
      }
      out.set(rel, entries);
      for (const e of entries) {
        if (e.isDirectory && !e.isSymlink && !e.name.startsWith('.') && !unlisted.includes(e.name)) visit(rel ? `${rel}/${e.name}` : e.name);
      }
    };
    visit('');
    return out;
  }

  async watchChanges(folder: string, options: WatchOptions = {}): Promise<ChangeFeed> {
    if (!this.feeds) throw new Error('Changes here cannot be followed.');
    if (this.nodes.get(clean(folder))?.kind !== 'dir') throw new Error(`Only a folder can be watched, and ${folder} is not one.`);
    const feed = { folder: clean(folder), paths: new Set<string>(), complete: true, ended: false, onChange: options.onChange, told: false };
    this.running.push(feed);
    const listings = this.feedListings ? this.treeListings(feed.folder, options.unlisted ?? []) : undefined;
    return {
      ...(listings && { listings }),
      take: async () => {
        if (this.failingTakes) throw new Error('That change journal is no longer open.');
        const taken = { complete: feed.complete && !feed.ended, ended: feed.ended, paths: [...feed.paths] };
        feed.paths.clear();
        feed.complete = true;
        feed.told = false;
        return taken;
      },
      ...(options.onChange && { tells: true }),
      stop: async () => {
        const at = this.running.indexOf(feed);
        if (at >= 0) this.running.splice(at, 1);
      },
    };
  }

  async rename(from: string, to: string): Promise<void> {
    from = clean(from);
    to = clean(to);
    const node = this.need(from);
    if (node.kind === 'dir') throw new Error(`Is a directory: ${from}`);
    if (this.nodes.get(to)?.kind === 'dir') throw new Error(`Is a directory: ${to}`);
    if (!this.nodes.has(parentOf(to))) throw new Error(`No such file or directory: ${to}`);
    this.nodes.delete(from);
    this.nodes.set(to, node);
    this.changed(from);
    this.changed(to);
  }
}
