// The notes folder: index, search, quick capture, note files and the layout writers.
export * from './errors';
export { notesEnv, setNotesEnv, shellEnv, type NotesEnv } from './env';
export { shellFiles, type NoteFiles, type NoteStat, type NoteDirEntry } from './files';
export { splitFrontMatter, readFrontMatter, writeFrontMatter, quote } from './frontmatter';
export * from './values';
export * from './time';
export {
  getIndex,
  resetIndexCache,
  markStale,
  onNotesCounted,
  onNotesStale,
  recountNotes,
  countHoldsFor,
  countFollowsChanges,
  summary,
  readNote,
  listNotes,
  notesFolder,
  notesWhere,
  rootLookup,
  type VaultIndex,
  type NoteRecord,
  type NotesSummary,
  type ReadNote,
} from './vaultIndex';
export * from './layout';
export { search, searchIndex, scanIndex, termIndexOf, termIndexSettled, resetTermIndex, type NoteHit } from './search';
export * from './noteFiles';
export { searchNotesTool, readNoteTool, type ToolOutput } from './tools';
