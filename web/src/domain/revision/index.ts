// Revision data: study sets and card sources, the review schedule and deck,
// and coverage with the next action.
export * from './types';
export * from './dates';
export * from './schedule';
export * from './sessions';
export * from './studySets';
export * from './sources';
export * from './setRemoval';
export * from './coverage';
export * from './hooks';
