export * from './routes';
export * from './legacy';
export * from './registry';
export * from './guarded';
export * from './CatchAll';
export * from './classes';
export * from './querySelection';
export * from './lazyPage';
