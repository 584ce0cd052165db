export * from '@/platform/routes/routes';
export * from '@/platform/routes/legacy';
export * from './registry';
export * from './guarded';
export * from './CatchAll';
export * from '@/platform/routes/classes';
export * from './querySelection';
export * from './lazyPage';
