// The assistant's memory notes and saved chats, kept as ordinary notes.
export * from './store';
export * from './memories';
export * from './chats';
export * from './citations';
export {
  chatId,
  clip,
  collapse,
  plainText,
  sentences,
  similarity,
  slug,
  titleFromTurns,
  unitsOf,
  wordSet,
  addItem,
  isFact,
  isOpenThread,
  type TurnLike,
} from './text';
