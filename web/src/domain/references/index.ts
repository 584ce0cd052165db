// The references desk: records, citations, the sheet and the assistant's fill.
export * from './records';
export * from './format';
export { ReferencesDesk, readPage, shellDeskEnv, type DeskEnv, type DeskState } from './desk';
export { useReferencesDesk, type DeskHostInput } from './useReferencesDesk';
